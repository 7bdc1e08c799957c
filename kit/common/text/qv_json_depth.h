// How deep a JSON text nests, told before it is parsed: the parsed value's
// copies and dumps recurse once per level, so a peer's answer nested
// thousands of levels deep would overflow the stack in the first copy.
// Stateless; callable from any thread.
#pragma once

#include <cstddef>
#include <string>

// The deepest answer a service sends is a handful of levels; 256 leaves room.
inline constexpr size_t kQVMaxJsonDepth = 256;

// True when the text's lists and objects (outside strings) nest deeper than
// limit. The text need not be valid JSON.
bool QVJsonNestedDeeperThan(const std::string& text, size_t limit = kQVMaxJsonDepth);
