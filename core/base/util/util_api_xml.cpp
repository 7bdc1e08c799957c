// XML escaping and the text-search lookup of elements and attributes that the
// players use on small XML fragments. No parser: these work on the raw text.
#include <cstring>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/util/util_api.h"

namespace {

// The four whitespace characters XML allows after a tag or attribute name.
bool IsXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The '>' that ends the tag starting at `from`, stepping over quoted attribute
// values (which may hold a '>'); npos when there is none.
size_t FindTagEnd(const std::string& xml, size_t from) {
    // Holds the quote character that opened the current value, so only that same character closes
    // it and the other kind inside is plain text.
    char quote = 0;
    for (size_t i = from; i < xml.size(); ++i) {
        const char c = xml[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string::npos;
}

} // namespace

// Replaces each of the five characters with its predefined entity and copies every other byte, so
// multi-byte UTF-8 passes through. out is cleared first, and the result is always RV_OK.
int CUtilAPI::XMLSCEncode(const std::string& text, std::string& out) {
    out.clear();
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
        case '\'':
            out += "&apos;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out.push_back(c);
        }
    }
    return RV_OK;
}

// Accepts only the five named entities, matched case-sensitively. Anything else after '&' returns
// RV_ERROR_NOT_OPEN, with out holding what was decoded before that '&'.
int CUtilAPI::XMLSCDecode(const std::string& text, std::string& out) {
    static const struct {
        const char* entity;
        size_t len;
        char c;
    } kEntities[] = {
        {"&gt;", 4, '>'}, {"&lt;", 4, '<'}, {"&amp;", 5, '&'}, {"&apos;", 6, '\''}, {"&quot;", 6, '"'}};
    out.clear();
    out.reserve(text.size());
    size_t pos = 0;
    const size_t dwLen = text.size();
    while (pos < dwLen) {
        const size_t nPos2 = text.find('&', pos);
        if (nPos2 == std::string::npos) {
            out.append(text, pos, std::string::npos);
            break;
        }
        out.append(text, pos, nPos2 - pos);
        QV_ASSERT(dwLen >= (nPos2 + 3));
        bool known = false;
        for (const auto& e : kEntities) {
            // compare clips the length at the end of the text, so a cut "&lt" is shorter than
            // "&lt;" and counts as unknown.
            if (text.compare(nPos2, e.len, e.entity) == 0) {
                out.push_back(e.c);
                pos = nPos2 + e.len;
                known = true;
                break;
            }
        }
        if (!known) {
            QV_ASSERT(FALSE);
            return RV_ERROR_NOT_OPEN;
        }
    }
    return RV_OK;
}

// Finds the first element named name at or after offset and moves offset one past its end; on
// failure out and offset stay as they were. For "<a x='1'>t</a>" the content is "t" and offset
// becomes 14.
int CUtilAPI::XMLGetElement(const std::string& xml, DWORD& offset, const std::string& name, std::string& out,
                            BOOL whole) {
    if (offset > xml.size() || name.empty())
        return RV_ERROR_FAILURE;
    const std::string open = "<" + name;
    size_t start = offset;
    for (;;) {
        start = xml.find(open, start);
        if (start == std::string::npos)
            return RV_ERROR_FAILURE;
        const size_t after = start + open.size();
        // A name at the very end has no following character to test and no tag end.
        if (after >= xml.size())
            return RV_ERROR_FAILURE;
        // "<Page" must not match "<PageInfo".
        const char next = xml[after];
        if (IsXmlSpace(next) || next == '>' || next == '/')
            break;
        // Step one byte on so the next search starts past this partial match.
        start += 1;
    }
    const size_t gt = FindTagEnd(xml, start + open.size());
    if (gt == std::string::npos)
        return RV_ERROR_FAILURE;
    // A '/' just before '>' marks an empty element, so out is the tag itself whatever whole says.
    if (xml[gt - 1] == '/') {
        out.assign(xml, start, gt + 1 - start);
        offset = static_cast<DWORD>(gt + 1);
        return RV_OK;
    }
    const std::string close = "</" + name + ">";
    // The first closing tag ends the element and nesting is not counted, so
    // "<Page>a<Page>b</Page>" gives "a<Page>b".
    const size_t end = xml.find(close, gt + 1);
    if (end == std::string::npos)
        return RV_ERROR_FAILURE;
    if (whole)
        out.assign(xml, start, end + close.size() - start);
    else
        out.assign(xml, gt + 1, end - gt - 1);
    offset = static_cast<DWORD>(end + close.size());
    return RV_OK;
}

// A match counts only if whitespace precedes it, then optional whitespace, '=', optional
// whitespace and a quote follow. The value comes back raw, with entities not decoded.
int CUtilAPI::XMLGetAttribute(const std::string& element, const std::string& name, std::string& value) {
    if (name.empty())
        return RV_ERROR_NOT_FOUND;
    const size_t size = element.size();
    for (size_t pos = element.find(name); pos != std::string::npos; pos = element.find(name, pos + 1)) {
        if (pos == 0 || !IsXmlSpace(element[pos - 1]))
            continue;
        size_t at = pos + name.size();
        while (at < size && IsXmlSpace(element[at]))
            ++at;
        if (at >= size || element[at] != '=')
            continue;
        ++at;
        while (at < size && IsXmlSpace(element[at]))
            ++at;
        if (at >= size || (element[at] != '"' && element[at] != '\''))
            continue; // e.g. a name-like word inside another value
        const size_t close = element.find(element[at], at + 1);
        // An unterminated value stops the search without trying later matches.
        if (close == std::string::npos)
            return RV_ERROR_NOT_FOUND;
        value.assign(element, at + 1, close - at - 1);
        return RV_OK;
    }
    return RV_ERROR_NOT_FOUND;
}
