/*
 * Reads UTF-8 one code point at a time with qvNextCodePoint, on which the validity check, the
 * repair for the XML parser and the URL helpers all rely. qvWholeUTF8 returns the caller's own
 * characters when they are valid, and otherwise returns characters held in the caller-supplied
 * repaired string.
 */
#include "kit/common/text/qv_text_codec.h"

int qvHexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Precondition: i < s.size(), since the lead byte is read before any length check.
bool qvNextCodePoint(std::string_view s, size_t& i, uint32_t& cp) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the count of continuation bytes. For example, 0xC3 >> 5 is 6, so one
    // follows. A lone continuation byte (10xxxxxx) or a byte of 0xF8 and above gives -1.
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    // This refuses a sequence cut by the end: "ab\xC9" at i=2 leaves 1 byte, which is <= 1 extra.
    if (extra < 0 || s.size() - i <= static_cast<size_t>(extra)) {
        return false;
    }
    uint32_t value = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k <= extra; ++k) {
        auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        if ((c & 0xC0) != 0x80) {
            return false;
        }
        value = (value << 6) | (c & 0x3F);
    }
    // Each length has a smallest value it may encode: "\xC0\xAF" decodes to 0x2F, below 0x80, so
    // it is refused as overlong.
    static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (value < minimum[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return false;
    }
    cp = value;
    i += static_cast<size_t>(extra) + 1;
    return true;
}

bool qvIsValidUTF8(std::string_view bytes) {
    uint32_t cp = 0;
    for (size_t i = 0; i < bytes.size();) {
        if (!qvNextCodePoint(bytes, i, cp)) {
            return false;
        }
    }
    return true;
}

const char* qvWholeUTF8(const std::string& text, std::string& repaired) {
    size_t i = 0;
    uint32_t cp = 0;
    // This advances over the valid prefix; the copy below happens only when a bad byte stops it
    // short of the end.
    while (i < text.size() && qvNextCodePoint(text, i, cp)) {
    }
    if (i == text.size()) {
        return text.c_str();
    }
    repaired.assign(text, 0, i);
    while (i < text.size()) {
        const size_t start = i;
        if (qvNextCodePoint(text, i, cp)) {
            repaired.append(text, start, i - start);
        } else {
            repaired += "\xEF\xBF\xBD";
            // Only one byte is replaced before the scan resyncs, so "\xE2\x82" yields two U+FFFD.
            // The returned pointer is valid as long as repaired is unchanged.
            ++i;
        }
    }
    return repaired.c_str();
}

std::string qvValidUTF8OrEmpty(const std::string& text) {
    return qvIsValidUTF8(text) ? text : std::string();
}

std::string qvValidUTF8OrEmpty(const char* text) {
    return text ? qvValidUTF8OrEmpty(std::string(text)) : std::string();
}
