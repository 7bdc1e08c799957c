/*
 * Flattens the filter's trie into arrays indexed by state number. States are numbered breadth
 * first, so each state's children take consecutive numbers. Per-state code points go in m_codes,
 * and states with many children get an open-addressing table in m_slots. Root code points below
 * 0x10000 are indexed directly through m_bmpRoots.
 */
#include "core/live/key_matcher.h"

#include <utility>

#include "core/live/key_text.h"

namespace SensiviteTextFilter {

void CKeyMatcher::Clear() {
    // Swapping with empty vectors releases their capacity as well as their contents.
    std::vector<uint32_t>().swap(m_bmpRoots);
    std::vector<State>().swap(m_states);
    std::vector<DWORD>().swap(m_codes);
    std::vector<Slot>().swap(m_slots);
}

void CKeyMatcher::Build(const std::map<DWORD, CKeyNode*>& roots) {
    Clear();
    if (roots.empty())
        return;
    // Breadth first: a state's children are appended together, in code
    // point order (the map and the child arrays are sorted), right behind
    // the states already numbered.
    std::vector<const CKeyNode*> nodes; // by state; the top state has none
    // State 0 is the top state. Its null node and placeholder code keep nodes, m_codes and
    // m_states aligned by index.
    nodes.push_back(nullptr);
    m_states.emplace_back();
    m_codes.push_back(0);
    m_states[kTopState].first = 1;
    m_states[kTopState].count = static_cast<uint32_t>(roots.size());
    for (const auto& root : roots) {
        nodes.push_back(root.second);
        m_codes.push_back(root.first);
        m_states.emplace_back();
    }
    // nodes grows while this loop runs, so it reads as a queue. Setting first to the current size
    // before appending the children gives them consecutive numbers, and a leaf keeps count 0.
    for (size_t at = 1; at < nodes.size(); ++at) {
        const CKeyNode* node = nodes[at];
        State& state = m_states[at];
        state.end = node->m_end ? 1 : 0;
        state.first = static_cast<uint32_t>(nodes.size());
        if (!node->m_children)
            continue;
        state.count = static_cast<uint32_t>(node->m_children->size());
        for (const auto& child : *node->m_children) {
            nodes.push_back(child.second);
            m_codes.push_back(child.first);
            m_states.emplace_back();
        }
    }
    for (State& state : m_states) {
        if (state.count <= kLinearUpTo)
            continue;
        // The table size is the smallest power of two of at least 16 and at least twice the child
        // count. For 20 children: 16, 32, then 64 slots with mask 63. Because the table is at most
        // half full, a probe always reaches an empty slot, which is how Next stops.
        uint32_t size = 16;
        while (size < state.count * 2)
            size <<= 1;
        state.table = static_cast<uint32_t>(m_slots.size());
        state.mask = size - 1;
        m_slots.resize(m_slots.size() + size);
        // The pointer is taken after resize because resize may reallocate m_slots.
        Slot* table = m_slots.data() + state.table;
        for (uint32_t k = 0; k < state.count; ++k) {
            const DWORD code = m_codes[state.first + k];
            uint32_t at = SlotOf(code, state.mask);
            while (table[at].code != kNoCode)
                at = (at + 1) & state.mask;
            table[at].code = code;
            table[at].state = state.first + k;
        }
    }
    // The 65536-entry root table is allocated only when some root lies below 0x10000; every other
    // entry stays kNone. Roots above that range go through Next(kTopState).
    for (uint32_t k = 0; k < m_states[kTopState].count; ++k) {
        const uint32_t state = m_states[kTopState].first + k;
        if (m_codes[state] >= 0x10000)
            continue;
        if (m_bmpRoots.empty())
            m_bmpRoots.assign(0x10000, kNone);
        m_bmpRoots[m_codes[state]] = state;
    }
}

} // namespace SensiviteTextFilter
