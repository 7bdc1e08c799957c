// The kit's text codec helpers: the one hex-digit reader and the one UTF-8
// validity check, for every kit layer that reads escaped or outside text (URL
// decoding, user data sent as hex, annotation colours, diagnosis files).
// Stateless; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

// The core's text as the platform's: the text itself when it is valid UTF-8,
// else empty (a null pointer is empty too).
std::string qvValidUTF8OrEmpty(const std::string& text);
std::string qvValidUTF8OrEmpty(const char* text);

// Text for an XML parser that jumps over a whole sequence from its lead byte
// and would otherwise step past the end of a text cut inside one: the text's
// own characters when it is valid UTF-8 throughout, else a copy in `repaired`
// in which every byte that starts no valid sequence is U+FFFD.
const char* qvWholeUTF8(const std::string& text, std::string& repaired);
