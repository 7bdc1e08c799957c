/*
 * Turns font-markup text into an attributed string. parseFontMarkup scans for '<', decodes
 * entities in the text between tags into a pending buffer, and keeps a stack of styles whose top
 * sets that buffer's size and colour. Each recognised opening or closing tag first flushes the
 * pending text as one run. markupOpenTag reads a tag's attributes into a copy of the current
 * style, so a tag that fails to parse changes nothing and its '<' is kept as text.
 * escapeMarkupText writes entities that markupAppendDecoded reads back.
 */
#include "os/graphics/rich_text_markup.h"

#include <cctype>
#include <cstdlib>
#include <optional>
#include <vector>

namespace os {

namespace {

struct MarkupStyle {
    double size;
    Color color;
};

bool markupIsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Only the text is lowered, so word must already be lower case; running past the end of s counts
// as a mismatch.
bool markupStartsWithNoCase(const std::string& s, size_t at, const char* word) {
    for (size_t k = 0; word[k]; ++k) {
        if (at + k >= s.size() || std::tolower(static_cast<unsigned char>(s[at + k])) != word[k])
            return false;
    }
    return true;
}

std::optional<Color> markupColor(const std::string& v) {
    // Accepts exactly '#' and six hex digits in either case: '#FF8000' packs to 0xFF8000 and gives
    // red 1.0, green 128/255 and blue 0.
    if (v.size() != 7 || v[0] != '#')
        return std::nullopt;
    unsigned value = 0;
    for (size_t i = 1; i < 7; ++i) {
        char c = v[i];
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                       ? c - '0'
                                                       : (c | 0x20) - 'a' + 10);
    }
    return Color::rgba(((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0);
}

// Reads "<font attrs>" at i; on success moves i past it and applies the
// attributes to style.
bool markupOpenTag(const std::string& s, size_t& i, MarkupStyle& style) {
    if (!markupStartsWithNoCase(s, i, "<font"))
        return false;
    size_t j = i + 5;
    // Rejects names such as '<fonts', which are not font tags; at the end of input the loop below
    // rejects the tag.
    if (j < s.size() && s[j] != '>' && !markupIsSpace(s[j]))
        return false;
    MarkupStyle next = style;
    while (true) {
        while (j < s.size() && markupIsSpace(s[j]))
            ++j;
        if (j >= s.size())
            return false;
        if (s[j] == '>')
            break;
        size_t nameStart = j;
        while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '-'))
            ++j;
        if (j == nameStart)
            return false;
        std::string name = s.substr(nameStart, j - nameStart);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        while (j < s.size() && markupIsSpace(s[j]))
            ++j;
        std::string value;
        // An attribute without '=' keeps an empty value, which the size and colour checks both
        // reject.
        if (j < s.size() && s[j] == '=') {
            ++j;
            while (j < s.size() && markupIsSpace(s[j]))
                ++j;
            if (j >= s.size())
                return false;
            // A quoted value runs to the next matching quote, so it cannot contain that quote.
            if (s[j] == '\'' || s[j] == '"') {
                char q = s[j++];
                size_t end = s.find(q, j);
                if (end == std::string::npos)
                    return false;
                value = s.substr(j, end - j);
                j = end + 1;
            } else {
                size_t start = j;
                while (j < s.size() && !markupIsSpace(s[j]) && s[j] != '>')
                    ++j;
                value = s.substr(start, j - start);
            }
        }
        if (name == "size") {
            char* end = nullptr;
            double v = std::strtod(value.c_str(), &end);
            // strtod takes a leading number, so 'size=12pt' gives 12; values outside (0, 1000] are
            // ignored.
            if (end && end != value.c_str() && v > 0 && v <= 1000)
                next.size = v;
        } else if (name == "color") {
            if (auto c = markupColor(value))
                next.color = *c;
        }
        // "face" and unknown attributes do not change the look here.
    }
    i = j + 1;
    style = next;
    return true;
}

void markupAppendDecoded(std::string& out, const std::string& s, size_t begin, size_t end) {
    static const struct {
        const char* entity;
        const char* text;
    } kEntities[] = {{"&amp;", "&"},   {"&lt;", "<"},   {"&gt;", ">"},
                     {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}};
    // Output is never rescanned, so '&amp;lt;' decodes once, to '&lt;'. An '&' that starts no
    // listed entity is copied as it is.
    for (size_t i = begin; i < end;) {
        if (s[i] == '&') {
            bool done = false;
            for (const auto& e : kEntities) {
                size_t n = std::char_traits<char>::length(e.entity);
                if (i + n <= end && s.compare(i, n, e.entity) == 0) {
                    out += e.text;
                    i += n;
                    done = true;
                    break;
                }
            }
            if (done)
                continue;
        }
        out += s[i++];
    }
}

} // namespace

AttributedString parseFontMarkup(const std::string& s, const MarkupDefaults& defaults) {
    AttributedString result;
    // The bottom entry holds the defaults and is never popped, so text after a stray closing tag
    // uses them.
    std::vector<MarkupStyle> stack{{defaults.fontSize, defaults.color}};
    std::string pending;
    auto flush = [&] {
        if (pending.empty())
            return;
        TextAttributes a;
        a.font = Font::systemFont(stack.back().size);
        a.color = stack.back().color;
        result.append(AttributedString(pending, a));
        pending.clear();
    };
    size_t i = 0;
    while (i < s.size()) {
        size_t lt = s.find('<', i);
        size_t stop = lt == std::string::npos ? s.size() : lt;
        markupAppendDecoded(pending, s, i, stop);
        i = stop;
        if (i >= s.size())
            break;
        // The tag is parsed against a copy of the top style, so a nested tag inherits any
        // attribute it does not set.
        MarkupStyle style = stack.back();
        size_t at = i;
        if (markupOpenTag(s, at, style)) {
            // Text before the tag belongs to the outer style, so it is emitted before the stack
            // changes.
            flush();
            // Deep nesting is bounded so hostile markup cannot grow the stack.
            if (stack.size() < 64)
                stack.push_back(style);
            else
                stack.back() = style;
            i = at;
            continue;
        }
        if (markupStartsWithNoCase(s, i, "</font")) {
            // Spaces may sit before '>', as in '</font >'; anything else, such as '</fontx>',
            // leaves the '<' as text.
            size_t j = i + 6;
            while (j < s.size() && markupIsSpace(s[j]))
                ++j;
            if (j < s.size() && s[j] == '>') {
                flush();
                if (stack.size() > 1)
                    stack.pop_back();
                i = j + 1;
                continue;
            }
        }
        // Not markup: a literal "<".
        pending += '<';
        ++i;
    }
    flush();
    return result;
}

// Each character that markupAppendDecoded turns back is written as an entity, so 'a<b' becomes
// 'a&lt;b' and parses back to 'a<b'.
std::string escapeMarkupText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace os
