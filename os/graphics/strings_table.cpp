/*
 * Parses key-value string tables. StringsCursor walks the text by index, skipping white space and
 * comments and reading quoted texts with their escapes. parseStringsTable drives it through the
 * pattern quoted key, '=', quoted value, ';' and stores each complete entry. When any step fails,
 * it resumes after the next semicolon, so one bad entry loses only itself.
 */
#include "os/graphics/strings_table.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace os {

namespace {

// Writes one code point of at most 0xFFFF, which is all a four-digit escape can produce: 0xE9
// becomes the bytes C3 A9.
void stringsAppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

struct StringsCursor {
    // Held by reference, so the text must outlive the cursor.
    const std::string& s;
    size_t i = 0;

    bool atEnd() const { return i >= s.size(); }
    // Skips white space and comments.
    void skip() {
        while (i < s.size()) {
            char c = s[i];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++i;
            } else if (s.compare(i, 2, "//") == 0) {
                size_t nl = s.find('\n', i);
                i = nl == std::string::npos ? s.size() : nl + 1;
            } else if (s.compare(i, 2, "/*") == 0) {
                size_t end = s.find("*/", i + 2);
                // An unterminated block comment runs to the end of the text.
                i = end == std::string::npos ? s.size() : end + 2;
            } else {
                return;
            }
        }
    }
    // A quoted text; false when none starts here or it never ends.
    bool quoted(std::string& out) {
        out.clear();
        if (i >= s.size() || s[i] != '"')
            return false;
        ++i;
        while (i < s.size()) {
            char c = s[i++];
            if (c == '"')
                return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i >= s.size())
                return false;
            char e = s[i++];
            switch (e) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            // Reads up to four hex digits. With fewer, or with a surrogate value, the digits are
            // consumed and nothing is written.
            case 'u':
            case 'U': {
                uint32_t cp = 0;
                int digits = 0;
                while (digits < 4 && i < s.size() && isxdigit(static_cast<unsigned char>(s[i]))) {
                    char h = s[i++];
                    cp = cp * 16 + static_cast<uint32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
                    ++digits;
                }
                // Lone surrogates cannot be written as UTF-8.
                if (digits == 4 && (cp < 0xD800 || cp > 0xDFFF))
                    stringsAppendUtf8(out, cp);
                break;
            }
            // Any other escaped character stands for itself, which covers \" and \\.
            default:
                out += e;
                break;
            }
        }
        return false;
    }
};

} // namespace

std::map<std::string, std::string> parseStringsTable(const std::string& text) {
    std::map<std::string, std::string> table;
    StringsCursor cur{text};
    std::string key, value;
    while (true) {
        cur.skip();
        if (cur.atEnd())
            break;
        size_t start = cur.i;
        bool ok = cur.quoted(key);
        if (ok) {
            cur.skip();
            ok = !cur.atEnd() && text[cur.i] == '=';
        }
        if (ok) {
            ++cur.i;
            cur.skip();
            ok = cur.quoted(value);
        }
        if (ok) {
            cur.skip();
            ok = !cur.atEnd() && text[cur.i] == ';';
        }
        if (ok) {
            ++cur.i;
            // A repeated key keeps its last value.
            table[key] = value;
            continue;
        }
        // Resynchronise after the next semicolon (always move on).
        size_t semi = text.find(';', std::max(cur.i, start + 1));
        if (semi == std::string::npos)
            break;
        cur.i = semi + 1;
    }
    return table;
}

} // namespace os
