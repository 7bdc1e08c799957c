/*
 * Percent-encodes text through one shared encoder that differs only in the set of ASCII marks it
 * keeps, and decodes escapes into text that must be UTF-8. It also strips a fixed punctuation set,
 * decoded once from a string into code points, and checks web-address shape against one PCRE2
 * pattern compiled on first use. Function-local statics hold the only shared state.
 */
#include "kit/common/text/qv_url_encode.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <cerrno>
#include <cstdint>
#include <iconv.h>
#include <mutex>
#include <pcre2.h>
#include <set>
#include <vector>

#include "kit/common/text/qv_text_codec.h"
#include "os/log.h"

namespace {

std::string percentEncode(const std::string& bytes, const char* keep) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (unsigned char c : bytes) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // Bytes of 0x80 and above are always escaped: "é" (C3 A9) becomes "%C3%A9", with hex[0xC3
        // >> 4] giving 'C'.
        if (alnum || (c != 0 && c < 0x80 &&
                      std::string_view(keep).find(static_cast<char>(c)) != std::string_view::npos)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The cleaning set, written as it always was: a bracket expression followed
// by |\n|\r|\t, every character of which is removed.
const std::set<uint32_t>& trimmingSet() {
    // Every code point in the text joins the set, including the '[', ']', '|' and backslash of its
    // regex-like spelling. That is why URLTrimming also removes those characters. Bytes that are
    // not UTF-8 are skipped.
    static const std::set<uint32_t> set = [] {
        const std::string text =
            "[ _`~!@#$%^&*()+=|{}':;',\\[\\].<>/?~！@#￥%……&*（）——+|{}【】‘；：”“’。，、？]|\n|\r|\t";
        std::set<uint32_t> s;
        uint32_t cp = 0;
        for (size_t i = 0; i < text.size();) {
            if (qvNextCodePoint(text, i, cp)) {
                s.insert(cp);
            } else {
                ++i;
            }
        }
        return s;
    }();
    return set;
}

} // namespace

std::string URLEncode(const std::string& text) {
    return percentEncode(text, "-._~/?");
}

std::optional<std::string> URLDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Fewer than two characters after '%' fails: in "abc%4", i=3 and 3+2 >= 5.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        int hi = qvHexDigitValue(text[i + 1]);
        int lo = qvHexDigitValue(text[i + 2]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        // Escapes may produce any byte; whole-string UTF-8 validity is checked only at the end, so
        // "%C3" alone is refused there.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    if (!qvIsValidUTF8(out)) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> urlEncodeUsingEncoding(const std::string& text, const char* encoding) {
    // The input must be UTF-8, because it is the source encoding given to iconv.
    if (!qvIsValidUTF8(text)) {
        return std::nullopt;
    }
    std::string converted;
    if (!encoding || std::string_view(encoding) == "UTF-8") {
        converted = text;
    } else {
        iconv_t cd = iconv_open(encoding, "UTF-8");
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            return std::nullopt;
        }
        std::vector<char> in(text.begin(), text.end());
        std::vector<char> out(text.size() * 4 + 16);
        char* inPtr = in.data();
        size_t inLeft = in.size();
        char* outPtr = out.data();
        size_t outLeft = out.size();
        size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        iconv_close(cd);
        // Any error from the single iconv call, or input left unconverted, gives nothing rather
        // than a partial result.
        if (rc == static_cast<size_t>(-1) || inLeft != 0) {
            return std::nullopt;
        }
        converted.assign(out.data(), out.size() - outLeft);
    }
    // Unlike URLEncode, this keeps only "-_.", so '~', '/' and '?' are escaped.
    return percentEncode(converted, "-_.");
}

std::string URLTrimming(const std::string& text) {
    const std::set<uint32_t>& drop = trimmingSet();
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t start = i;
        uint32_t cp = 0;
        if (!qvNextCodePoint(text, i, cp)) {
            // A byte that starts no valid sequence is copied alone, and the scan resumes at the
            // next byte.
            out += text[start]; // not UTF-8: kept as it is
            i = start + 1;
            continue;
        }
        if (!drop.count(cp)) {
            out.append(text, start, i - start);
        }
    }
    return out;
}

bool isValidateUrlString(const std::string& text) {
    if (text.empty()) {
        os::log("isValidateUrlString : %d", 0);
        return false;
    }
    // The pattern is compiled once on the first call with non-empty text. If compilation fails, re
    // stays null and every later call answers false.
    static pcre2_code* re = [] {
        const char* pattern =
            R"(((http[s]{0,1})://((([0-9]{1,3}\.){3}[0-9]{1,3})|(www.[a-zA-Z0-9\.\-]+\.([a-zA-Z]{2,4})))(:\d+)?(/[a-zA-Z0-9\.\-~!@#$%^&*+?:_/=<>]*)?))";
        int error = 0;
        PCRE2_SIZE offset = 0;
        return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                             PCRE2_ANCHORED | PCRE2_ENDANCHORED, &error, &offset, nullptr);
    }();
    bool valid = false;
    if (re) {
        // Match data is created per call, so concurrent callers share only the read-only compiled
        // pattern.
        pcre2_match_data* match = pcre2_match_data_create_from_pattern(re, nullptr);
        valid = pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, match,
                            nullptr) >= 0;
        pcre2_match_data_free(match);
    }
    os::log("isValidateUrlString : %d", valid ? 1 : 0);
    return valid;
}
