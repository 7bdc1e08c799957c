// Percent-encoding helpers for query values and form bodies, a punctuation
// cleaner and a web-address shape test. Stateless; callable from any thread.
#pragma once

#include <optional>
#include <string>

// Encodes every UTF-8 byte except ASCII letters, digits and - . _ ~ / ? as
// "%XX" (upper-case hex).
std::string URLEncode(const std::string& text);
// Decodes "%XX" escapes ("+" stays a plus sign); nothing for a malformed
// escape or bytes that are not UTF-8.
std::optional<std::string> URLDecode(const std::string& text);
// Converts to the iconv encoding named (UTF-8 by default) and encodes every
// byte except ASCII letters, digits and - _ . ; nothing when the text cannot
// be converted.
std::optional<std::string> urlEncodeUsingEncoding(const std::string& text, const char* encoding = "UTF-8");
// Removes the ASCII and full-width punctuation, spaces, line feeds, carriage
// returns and tabs of the kit's cleaning set.
std::string URLTrimming(const std::string& text);
// Whether the whole text is an http(s) address with an IPv4 host or a
// www-host, an optional port and path.
bool isValidateUrlString(const std::string& text);
