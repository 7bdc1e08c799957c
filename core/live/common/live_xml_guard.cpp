#include "core/live/common/live_xml_guard.h"

#include <tinyxml.h>

#include <cctype>
#include <cstring>
#include <strings.h>

#include "core/base/log/log_wrapper.h"
#include "core/base/util/util_api.h"

namespace {

// The scan follows TinyXML's own reading of markup closely enough that it
// never sees fewer open elements than TinyXML would. Markup it cannot follow
// (where TinyXML would stop with a parse error, or a declaration that could
// be read two ways) ends the scan as too deep: such a document is dropped
// rather than guessed at.
class CLiveXmlDepthScan {
public:
    CLiveXmlDepthScan(const std::string& text, int maxDepth) : m_text(text), m_max(maxDepth) {}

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

} // namespace

int LiveXmlDepth(const std::string& text, int maxDepth) {
    return CLiveXmlDepthScan(text, maxDepth).Run();
}

bool LiveXmlDepthWithin(const std::string& text, int maxDepth) {
    return LiveXmlDepth(text, maxDepth) <= maxDepth;
}

bool LiveParseCommandXml(TiXmlDocument& doc, const std::string& text) {
    if (!LiveXmlDepthWithin(text)) {
        QV_LOG_ERROR("xml nested deeper than " << kLiveXmlMaxDepth
                                                << " levels or unreadable, dropped, length=" << text.size());
        return false;
    }
    std::string wholeText;
    doc.Parse(CUtilAPI::WholeUTF8(text, wholeText), nullptr, TIXML_ENCODING_UTF8);
    return true;
}
