// Test helper: POSIX extended regular expression match (whole text when the
// pattern is anchored). Used by the log-line tests of this folder.
#pragma once

#include <regex.h>

#include <string>

inline bool RegexSearch(const std::string& text, const char* pattern) {
    regex_t re;
    if (regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB) != 0)
        return false;
    bool found = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&re);
    return found;
}
