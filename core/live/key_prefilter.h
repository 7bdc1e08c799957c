// CKeyPrefilter: one pass over a text, with tables built once from the word
// filter's list, that names every place where a listed word could start.
//
// The filter's own walk (CKeyText::Filter) lets separators stand inside a
// word and tries a walk from every code point, several trie steps per code
// point read. A walk can only mask a word whose code points, separators left
// out, appear in the text with its separators left out. So the tables hold
// the first bytes (up to four, as UTF-8) of each word without its
// separators, and the pass reads the text's bytes with separators dropped
// and ASCII letters lowered, looking up the next four bytes at each code
// point: where no word's first bytes are found, the filter's result is the
// text itself; elsewhere the filter walks only from the places named. The
// walk decides what is masked, so every rule of the filter stays as it is.
// A look-up may answer yes where no word starts (a hashed table): that only
// costs a walk. (An Aho-Corasick automaton over the same bytes was measured
// first: with ten thousand words its states miss the cache at almost every
// byte and it read no faster than the walk itself.)
//
// Only for valid UTF-8 (RFC 3629): other texts take the filter's full walk.
// Built under CKeyText's exclusive lock and then only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "core/base/base_types.h"

namespace SensiviteTextFilter {

class CKeyNode;

class CKeyPrefilter {
public:
    // Replaces the tables with the words of the trie under these roots.
    void Build(const std::map<DWORD, CKeyNode*>& roots);
    void Clear();
    // False with no words, or when a word is made of separators only (it
    // could start anywhere): then every text takes the full walk.
    bool IsUsable() const { return m_usable; }

    // Reads text (valid UTF-8). For each place a listed word could start,
    // calls mark(runStart, start): `start` is the byte offset of the code
    // point the word's first non-separator would match, `runStart` that of
    // the run of separators just before it (a word may begin with
    // separators). Returns whether mark was called.
    template <class Mark> bool Scan(const char* text, size_t size, Mark&& mark) const;

    // The text is valid UTF-8: shortest forms, no surrogates, at most U+10FFFF.
    static bool IsValidUtf8(const char* text, size_t size);

private:
    static constexpr int kHashBits = 20;

    static bool IsSkipCode(DWORD code);
    static uint32_t Hash(uint32_t bytes) { return (bytes * 0x9E3779B1u) >> (32 - kHashBits); }
    static bool Test(const std::vector<uint64_t>& bits, uint32_t at) {
        return bits[at >> 6] >> (at & 63) & 1;
    }

    // Whether a word's first bytes are the `available` (1-4) bytes of
    // `bytes`, the first in the low byte.
    bool Starts(uint32_t bytes, int available) const {
        if (m_first[0].size() && Test(m_first[0], bytes & 0xFF))
            return true;
        if (available >= 2 && m_first[1].size() && Test(m_first[1], bytes & 0xFFFF))
            return true;
        if (available >= 3 && m_first[2].size() && Test(m_first[2], Hash(bytes & 0xFFFFFF)))
            return true;
        return available >= 4 && m_first[3].size() && Test(m_first[3], Hash(bytes));
    }

    bool m_usable = false;
    // By length - 1: the first 1, 2, 3 or 4 bytes of the words as long as
    // that or (for 4) longer; 1 and 2 bytes by value, 3 and 4 hashed.
    // Empty for a length no word has.
    std::vector<uint64_t> m_first[4];
    bool m_skipAscii[128] = {}; // the separators below 0x80
};

template <class Mark> bool CKeyPrefilter::Scan(const char* text, size_t size, Mark&& mark) const {
    // Per stripped byte read: the offsets of its code point and of the
    // separators before that code point, to name where a word may start.
    thread_local std::vector<uint32_t> starts;
    thread_local std::vector<uint32_t> runStarts;
    if (starts.size() < size) {
        starts.resize(size);
        runStarts.resize(size);
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    bool found = false;
    uint32_t window = 0; // the last four stripped bytes, the oldest in the low byte
    size_t read = 0;     // stripped bytes
    size_t runStart = 0; // just past the last code point read
    // The stripped bytes from `at` on are `bytes` (`available` of them).
    auto check = [&](size_t at, uint32_t bytes, int available) {
        if ((bytes & 0xC0) == 0x80)
            return; // inside a code point
        if (Starts(bytes, available)) {
            mark(static_cast<size_t>(runStarts[at]), static_cast<size_t>(starts[at]));
            found = true;
        }
    };
    for (size_t i = 0; i < size;) {
        const uint8_t lead = p[i];
        size_t length = 1;
        if (lead < 0x80) {
            if (m_skipAscii[lead]) {
                ++i;
                continue;
            }
        } else {
            length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            // The separators beyond ASCII are three-byte code points with
            // these lead bytes (U+2014, U+3000, U+FF01-FF5E, U+FFE5).
            if (length == 3 && (lead == 0xE2 || lead == 0xE3 || lead == 0xEF)) {
                const DWORD code = (static_cast<DWORD>(lead & 0x0F) << 12) |
                                   (static_cast<DWORD>(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
                if (IsSkipCode(code)) {
                    i += 3;
                    continue;
                }
            }
        }
        const uint32_t thisRun = static_cast<uint32_t>(runStart);
        runStart = i + length;
        for (size_t k = 0; k < length; ++k) {
            uint8_t byte = p[i + k];
            if (byte >= 'A' && byte <= 'Z')
                byte = static_cast<uint8_t>(byte + ('a' - 'A'));
            window = window >> 8 | static_cast<uint32_t>(byte) << 24;
            starts[read] = static_cast<uint32_t>(i);
            runStarts[read] = thisRun;
            ++read;
            if (read >= 4)
                check(read - 4, window, 4);
        }
        i += length;
    }
    // The last three places, with fewer bytes after them.
    for (size_t at = read > 3 ? read - 3 : 0; at < read; ++at) {
        const int available = static_cast<int>(read - at);
        check(at, window >> (8 * (4 - available)), available);
    }
    if (starts.size() > 65536) {
        // An unusually long text does not stay held.
        std::vector<uint32_t>().swap(starts);
        std::vector<uint32_t>().swap(runStarts);
    }
    return found;
}

} // namespace SensiviteTextFilter
