// The kit's text codec helpers: the one hex-digit reader and the one UTF-8
// validity check, for every kit layer that reads escaped or outside text (URL
// decoding, user data sent as hex, annotation colours, diagnosis files).
// Stateless; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The value of one hexadecimal digit (0-9, a-f, A-F), or -1 for any other
// character.
int qvHexDigitValue(char c);

// Decodes the code point that starts at `i` and moves `i` past it; false (and
// `i` unchanged) on invalid UTF-8: a stray or missing continuation byte, a
// sequence cut by the end, an overlong form, a surrogate or a value past
// U+10FFFF.
bool qvNextCodePoint(std::string_view text, size_t& i, uint32_t& codePoint);

// Whether the bytes are valid UTF-8 throughout (empty text is).
bool qvIsValidUTF8(std::string_view bytes);
