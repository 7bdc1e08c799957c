// How deeply an XML text nests its elements, measured before TinyXML sees
// it: TinyXML parses one stack frame per nesting level, so a text from
// outside that nests deeply enough would exhaust the stack. Header only, so
// that the engine and the kit's own TinyXML readers share one measure
// without a link between them. Pure functions; any thread.
#pragma once

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

// The depth bound of every outside XML text handed to TinyXML.
constexpr int kXmlMaxDepth = 64;

// Internal to each user: the kit's libraries export their symbols, and
// nothing of the engine may show among them.
namespace {

// The scan follows TinyXML's own reading of markup closely enough that it
// never sees fewer open elements than TinyXML would. Markup it cannot follow
// (where TinyXML would stop with a parse error, or a declaration that could
// be read two ways) ends the scan as too deep: such a document is dropped
// rather than guessed at.
class CXmlDepthScan {
public:
    CXmlDepthScan(const std::string& text, int maxDepth) : m_text(text), m_max(maxDepth) {}

    int Run() {
        const size_t n = m_text.size();
        while (m_p < n) {
            if (m_text[m_p] != '<') {
                ++m_p;
                continue;
            }
            if (At("</")) {
                SkipPast(">");
                if (m_depth > 0)
                    --m_depth;
            } else if (m_text.size() - m_p >= 5 && strncasecmp(m_text.c_str() + m_p, "<?xml", 5) == 0) {
                if (Declaration() != Step::Ok)
                    return m_max + 1;
            } else if (At("<!--")) {
                SkipPast("-->");
            } else if (At("<![CDATA[")) {
                SkipPast("]]>");
            } else if (m_p + 1 < n && NameStart(m_text[m_p + 1])) {
                // Counted before the tag is read: a "<a/>" is a level of
                // its own while it is parsed.
                if (++m_depth > m_deepest)
                    m_deepest = m_depth;
                if (m_deepest > m_max)
                    return m_deepest;
                bool empty = false;
                if (ElementTag(empty) != Step::Ok)
                    return m_max + 1;
                if (empty)
                    --m_depth;
            } else {
                // Other markup ("<!DOCTYPE", "<?pi", a stray '<') ends at
                // the next '>', quotes or not.
                SkipPast(">");
            }
        }
        return m_deepest;
    }

private:
    enum class Step { Ok, Stop };

    static bool NameStart(char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u >= 0x80 || std::isalpha(u) || c == '_';
    }
    static bool NameChar(char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u >= 0x80 || std::isalnum(u) || c == '_' || c == '-' || c == '.' || c == ':';
    }
    static bool Space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

    bool At(const char* s) const { return m_text.compare(m_p, std::strlen(s), s) == 0; }
    void SkipPast(const char* end) {
        const size_t at = m_text.find(end, m_p + 1);
        m_p = at == std::string::npos ? m_text.size() : at + std::strlen(end);
    }
    void SkipSpace() {
        while (m_p < m_text.size() && Space(m_text[m_p]))
            ++m_p;
    }
    size_t NameEnd(size_t from) const {
        while (from < m_text.size() && NameChar(m_text[from]))
            ++from;
        return from;
    }

    // After '<' and a name start: the attributes up to '>' or "/>".
    Step ElementTag(bool& empty) {
        const size_t n = m_text.size();
        m_p = NameEnd(m_p + 1);
        for (;;) {
            SkipSpace();
            if (m_p >= n)
                return Step::Stop;
            if (m_text[m_p] == '/') {
                if (m_p + 1 >= n || m_text[m_p + 1] != '>')
                    return Step::Stop;
                m_p += 2;
                empty = true;
                return Step::Ok;
            }
            if (m_text[m_p] == '>') {
                ++m_p;
                return Step::Ok;
            }
            const size_t nameEnd = NameEnd(m_p);
            if (nameEnd == m_p)
                return Step::Stop;
            m_p = nameEnd;
            SkipSpace();
            if (m_p >= n || m_text[m_p] != '=')
                return Step::Stop;
            ++m_p;
            SkipSpace();
            if (m_p >= n)
                return Step::Stop;
            const char quote = m_text[m_p];
            if (quote == '"' || quote == '\'') {
                const size_t close = m_text.find(quote, m_p + 1);
                if (close == std::string::npos)
                    return Step::Stop;
                m_p = close + 1;
                continue;
            }
            while (m_p < n && !Space(m_text[m_p]) && m_text[m_p] != '/' && m_text[m_p] != '>') {
                if (m_text[m_p] == '"' || m_text[m_p] == '\'')
                    return Step::Stop;
                ++m_p;
            }
        }
    }

    // "<?xml ... >": quoted values are honoured after "name =", and refused
    // when they hold '<' or '>', so the declaration ends at its first '>'
    // however its values are read.
    Step Declaration() {
        const size_t n = m_text.size();
        m_p += 5;
        for (;;) {
            SkipSpace();
            if (m_p >= n)
                return Step::Stop;
            if (m_text[m_p] == '>') {
                ++m_p;
                return Step::Ok;
            }
            size_t q = NameEnd(m_p);
            if (q > m_p) {
                while (q < n && Space(m_text[q]))
                    ++q;
                if (q < n && m_text[q] == '=') {
                    ++q;
                    while (q < n && Space(m_text[q]))
                        ++q;
                    if (q < n && (m_text[q] == '"' || m_text[q] == '\'')) {
                        const size_t close = m_text.find(m_text[q], q + 1);
                        if (close == std::string::npos)
                            return Step::Stop;
                        if (m_text.find_first_of("<>", q + 1) < close)
                            return Step::Stop;
                        m_p = close + 1;
                        continue;
                    }
                }
            }
            while (m_p < n && !Space(m_text[m_p]) && m_text[m_p] != '>')
                ++m_p;
        }
    }

    const std::string& m_text;
    const int m_max;
    size_t m_p = 0;
    int m_depth = 0;
    int m_deepest = 0;
};

// The deepest element nesting of an XML text (1 for a lone root), counted
// as TinyXML would open the elements: comments, CDATA sections, declarations
// and quoted attribute values open nothing. Counting stops, with a result
// above maxDepth, as soon as maxDepth is passed, and markup that TinyXML
// would refuse (an attribute without a value or quote end, a declaration
// value holding '<' or '>') also gives a result above maxDepth.
inline int XmlDepth(const std::string& text, int maxDepth = kXmlMaxDepth) {
    return CXmlDepthScan(text, maxDepth).Run();
}

inline bool XmlDepthWithin(const std::string& text, int maxDepth = kXmlMaxDepth) {
    return XmlDepth(text, maxDepth) <= maxDepth;
}

} // namespace
