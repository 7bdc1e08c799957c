// Reads a strings table (the platform's ".strings" text format): lines of
// "key" = "value"; with C-style escapes (\" \\ \n \t \uXXXX) and // or /* */
// comments. Entries that do not parse are skipped; the rest are kept.
// Callable from any thread.
#pragma once

#include <map>
#include <string>

namespace os {

std::map<std::string, std::string> parseStringsTable(const std::string& text);

} // namespace os
