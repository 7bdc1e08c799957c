// Test and fuzz support: how deeply a tree that TinyXML built nests its
// elements, walked without recursion, since the trees these checks look at
// may be deeper than the stack would allow. Header only; any thread.
#pragma once

#include <tinyxml.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace qvtest {

// The deepest element of a parsed document (1 for a lone root, 0 for none).
inline int TinyXmlTreeDepth(const TiXmlDocument& doc) {
    int deepest = 0;
    std::vector<std::pair<const TiXmlNode*, int>> stack;
    for (const TiXmlNode* n = doc.FirstChild(); n; n = n->NextSibling())
        stack.push_back({n, 1});
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (!node->ToElement())
            continue;
        deepest = std::max(deepest, depth);
        for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling())
            stack.push_back({c, depth + 1});
    }
    return deepest;
}

} // namespace qvtest
