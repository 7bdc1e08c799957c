// CKeyMatcher: the word filter's trie compiled into one flat automaton for
// matching. States are numbered breadth first, so the children of a state
// are consecutive states, and their code points lie side by side in one
// array (sorted): a step reads a few adjacent entries instead of chasing
// nodes across the heap. A state with many children (the first letters of
// a large list) finds the child in a small hash table of its own, and the
// first code points of the Basic Multilingual Plane find their state in
// one table. Built once per word list from the
// trie (CKeyNode) and then only read, so any number of threads may match
// with it at once.
// Owned by CKeyText, built and cleared under its exclusive lock.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/base/base_types.h"

namespace SensiviteTextFilter {

class CKeyNode;

class CKeyMatcher {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    // Replaces the automaton with the trie under these roots.
    void Build(const std::map<DWORD, CKeyNode*>& roots);
    void Clear();
    bool IsEmpty() const { return m_states.empty(); }

    // The state of a word's first (lower-cased) code point, or kNone.
    uint32_t Root(DWORD code) const {
        if (code < 0x10000)
            return m_bmpRoots.empty() ? kNone : m_bmpRoots[code];
        return IsEmpty() ? kNone : Next(kTopState, code);
    }
    // The state after code in state, or kNone.
    uint32_t Next(uint32_t state, DWORD code) const {
        const State& s = m_states[state];
        if (s.count <= kLinearUpTo) {
            const DWORD* first = m_codes.data() + s.first;
            for (uint32_t k = 0; k < s.count; ++k)
                if (first[k] >= code)
                    return first[k] == code ? s.first + k : kNone;
            return kNone;
        }
        const Slot* table = m_slots.data() + s.table;
        for (uint32_t at = SlotOf(code, s.mask);; at = (at + 1) & s.mask) {
            if (table[at].code == code)
                return table[at].state;
            if (table[at].code == kNoCode)
                return kNone;
        }
    }
    bool IsEnd(uint32_t state) const { return m_states[state].end != 0; }
    bool HasChildren(uint32_t state) const { return m_states[state].count != 0; }

private:
    static constexpr uint32_t kTopState = 0; // above every root; never matched
    static constexpr uint32_t kLinearUpTo = 12;
    static constexpr DWORD kNoCode = 0xFFFFFFFFu; // above any decoded code point

    struct State {
        uint32_t first = 0; // the first child's state (= index into m_codes)
        uint32_t count = 0; // children
        uint32_t end = 0;   // a listed word ends here
        uint32_t table = 0; // with more than kLinearUpTo children: its slots in m_slots
        uint32_t mask = 0;  // and their count - 1 (a power of two, at most half used)
    };
    struct Slot {
        DWORD code = kNoCode;
        uint32_t state = kNone;
    };

    static uint32_t SlotOf(DWORD code, uint32_t mask) { return (code * 0x9E3779B1u) >> 7 & mask; }

    std::vector<uint32_t> m_bmpRoots; // by code point; empty while no root is in the plane
    std::vector<State> m_states;      // by state
    std::vector<DWORD> m_codes;       // by state: the code point that leads into it
    std::vector<Slot> m_slots;        // the tables of the states with many children
};

} // namespace SensiviteTextFilter
