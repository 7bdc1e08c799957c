/*
 * Builds CKeyPrefilter's bit tables from every word of the trie and checks texts for valid UTF-8.
 * Build walks the trie depth first, removes separators from each word, encodes it as UTF-8, and
 * sets one bit for its first one to four bytes in the table for that length. Scan then tests the
 * text's bytes against these tables. Scan takes each code point's length from its lead byte alone,
 * so it relies on IsValidUtf8 having accepted the text first.
 */
#include "core/live/key_prefilter.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/base/util/util_api.h"
#include "core/live/key_text.h"

namespace SensiviteTextFilter {

namespace {

// The word's code points without its separators, as UTF-8.
void AppendStripped(const std::vector<DWORD>& codes, std::vector<uint8_t>& bytes) {
    bytes.clear();
    for (DWORD code : codes) {
        if (CKeyText::IsSkip(code))
            continue;
        BYTE buf[6];
        // size goes in as the buffer's capacity and is read back as the number of bytes to append.
        int size = sizeof(buf);
        CUtilAPI::Unicode2UTF8(code, buf, size);
        bytes.insert(bytes.end(), buf, buf + size);
    }
}

void Set(std::vector<uint64_t>& bits, uint32_t at) {
    // Example: at 130 sets bit 2 of word 2.
    bits[at >> 6] |= uint64_t{1} << (at & 63);
}

} // namespace

bool CKeyPrefilter::IsSkipCode(DWORD code) {
    return CKeyText::IsSkip(code) != FALSE;
}

void CKeyPrefilter::Clear() {
    m_usable = false;
    for (auto& bits : m_first)
        std::vector<uint64_t>().swap(bits);
}

void CKeyPrefilter::Build(const std::map<DWORD, CKeyNode*>& roots) {
    Clear();
    for (DWORD c = 0; c < 0x80; ++c)
        m_skipAscii[c] = CKeyText::IsSkip(c) != FALSE;
    if (roots.empty())
        return;
    // Every word of the filter's trie: depth first, the path's code points kept.
    std::vector<DWORD> path;
    std::vector<uint8_t> stripped;
    std::vector<std::pair<const CKeyNode*, size_t>> stack; // node, its depth
    for (const auto& root : roots)
        stack.emplace_back(root.second, 0);
    while (!stack.empty()) {
        // path is cut back to the popped node's depth and then extended with its code, so it
        // always holds the codes from the root down to this node.
        const auto [node, depth] = stack.back();
        stack.pop_back();
        path.resize(depth);
        path.push_back(node->m_code);
        // A word is recorded at each node that ends a word and at each leaf.
        if (node->m_end || !node->HasChildren()) {
            AppendStripped(path, stripped);
            if (stripped.empty()) {
                Clear(); // such a word may start anywhere: no place can be ruled out
                return;
            }
            const size_t length = std::min<size_t>(stripped.size(), 4);
            uint32_t bytes = 0;
            // The first byte goes in the low byte, matching Scan's window. Example: "ab" packs to
            // 0x6261.
            for (size_t k = 0; k < length; ++k)
                bytes |= static_cast<uint32_t>(stripped[k]) << (8 * k);
            std::vector<uint64_t>& bits = m_first[length - 1];
            if (bits.empty())
                bits.assign(length == 1 ? 4 : length == 2 ? 1024 : (size_t{1} << kHashBits) / 64, 0);
            // A word longer than four bytes is filed under its first four.
            Set(bits, length <= 2 ? bytes : Hash(bytes));
        }
        if (node->m_children)
            for (const auto& child : *node->m_children)
                stack.emplace_back(child.second, depth + 1);
    }
    // Usable only when every word has at least one non-separator byte.
    m_usable = true;
}

bool CKeyPrefilter::IsValidUtf8(const char* text, size_t size) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    size_t i = 0;
    while (i < size) {
        // Eight ASCII bytes at a time.
        if (i + 8 <= size) {
            uint64_t word;
            // memcpy reads the eight bytes without needing alignment.
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const uint8_t lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        uint8_t low = 0x80, high = 0xBF; // the second byte's range
        // 0xC0 and 0xC1 would encode values below U+0080, and leads above 0xF4 would exceed
        // U+10FFFF, so both are rejected.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0; // shortest form
            else if (lead == 0xED)
                high = 0x9F; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F; // at most U+10FFFF
        } else {
            return false;
        }
        // The size check comes before reading p[i + 1]. This point is reached only for lengths 2
        // to 4.
        if (size - i < length || p[i + 1] < low || p[i + 1] > high)
            return false;
        // The third and fourth bytes only need the continuation pattern 10xxxxxx; the limits are
        // enforced on the second byte alone.
        for (size_t k = 2; k < length; ++k)
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

} // namespace SensiviteTextFilter
