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
#include <string_view>

// The depth bound of every outside XML text handed to TinyXML.
constexpr int kXmlMaxDepth = 64;

// Internal to each user: the kit's libraries export their symbols, and
// nothing of the engine may show among them.
namespace {

// The scan follows TinyXML's own reading of markup closely enough that it
// never sees fewer open elements than TinyXML would, whether TinyXML reads
// the text as UTF-8 or byte by byte. Markup it cannot follow (where TinyXML
// would stop with a parse error, a declaration that could be read two ways,
// a UTF-8 sequence cut short where TinyXML reads characters) ends the scan
// as too deep: such a document is dropped rather than guessed at.
class CXmlDepthScan {
public:
    // TinyXML reads a text up to its first NUL.
    CXmlDepthScan(std::string_view text, int maxDepth)
        : m_text(text.substr(0, text.find('\0'))), m_max(maxDepth) {}

    int Run() {
        const size_t n = m_text.size();
        while (m_p < n) {
            if (m_text[m_p] != '<') {
                if (TextStep(m_p) != Step::Ok)
                    return m_max + 1;
                continue;
            }
            if (At("</")) {
                SkipPast(m_p + 2, ">");
                if (m_depth > 0)
                    --m_depth;
            } else if (n - m_p >= 5 && strncasecmp(m_text.data() + m_p, "<?xml", 5) == 0) {
                if (Declaration() != Step::Ok)
                    return m_max + 1;
            } else if (At("<!--")) {
                // The end is looked for after the opening: "<!-->" opens.
                SkipPast(m_p + 4, "-->");
            } else if (At("<![CDATA[")) {
                SkipPast(m_p + 9, "]]>");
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
                SkipPast(m_p + 1, ">");
            }
        }
        return m_deepest;
    }

private:
    enum class Step { Ok, Stop };

    // TinyXML takes every byte from 0x7F up as a letter, whatever the
    // encoding.
    static bool NameStart(char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u >= 0x7F || std::isalpha(u) || c == '_';
    }
    static bool NameChar(char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u >= 0x7F || std::isalnum(u) || c == '_' || c == '-' || c == '.' || c == ':';
    }
    static bool Space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
    // The length TinyXML gives a character by its first byte when it reads
    // UTF-8 (1 for bytes that start no sequence).
    static size_t Utf8Length(char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u >= 0xC2 && u <= 0xDF ? 2 : u >= 0xE0 && u <= 0xEF ? 3 : u >= 0xF0 && u <= 0xF4 ? 4 : 1;
    }

    bool At(const char* s) const { return m_text.compare(m_p, std::strlen(s), s) == 0; }
    bool AtNoCase(const char* s) const {
        const size_t len = std::strlen(s);
        return m_text.size() - m_p >= len && strncasecmp(m_text.data() + m_p, s, len) == 0;
    }
    // EF BB BF, EF BF BE, EF BF BF: where TinyXML reading UTF-8 skips
    // blanks it skips these too; read byte by byte they are letters.
    bool AtByteOrderMark() const {
        const std::string_view rest = m_text.substr(m_p);
        return rest.size() >= 3 && rest[0] == '\xEF' &&
               ((rest[1] == '\xBB' && rest[2] == '\xBF') ||
                (rest[1] == '\xBF' && (rest[2] == '\xBE' || rest[2] == '\xBF')));
    }
    void SkipPast(size_t from, const char* end) {
        const size_t at = m_text.find(end, from);
        m_p = at == std::string_view::npos ? m_text.size() : at + std::strlen(end);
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

    // One character of a text or a quoted value, read as TinyXML reads
    // them: "&#...;" runs to the next ';' wherever it is (TinyXML gives up
    // when that is not a number), and in UTF-8 a lead byte takes its whole
    // sequence. A sequence cut short is read two ways (by encoding), so it
    // stops the scan; a whole one holds only bytes from 0x80 up, which no
    // reading takes for markup.
    Step TextStep(size_t& p) const {
        const size_t n = m_text.size();
        if (m_text[p] == '&' && p + 2 < n && m_text[p + 1] == '#') {
            const bool hex = m_text[p + 2] == 'x';
            if (hex && p + 3 >= n)
                return Step::Stop;
            const size_t semi = m_text.find(';', p + (hex ? 3 : 2));
            if (semi == std::string_view::npos)
                return Step::Stop;
            // Read back from the ';' to the nearest 'x' or '#', as TinyXML does.
            for (size_t q = semi - 1; m_text[q] != (hex ? 'x' : '#'); --q) {
                if (!(hex ? std::isxdigit(static_cast<unsigned char>(m_text[q]))
                          : std::isdigit(static_cast<unsigned char>(m_text[q]))))
                    return Step::Stop;
            }
            p = semi + 1;
            return Step::Ok;
        }
        const size_t len = Utf8Length(m_text[p]);
        for (size_t k = 1; k < len; ++k) {
            if (p + k >= n || (static_cast<unsigned char>(m_text[p + k]) & 0xC0) != 0x80)
                return Step::Stop;
        }
        p += len;
        return Step::Ok;
    }

    // After the opening quote: up to the closing one, read as TinyXML reads
    // values. end: where the closing quote is.
    Step QuotedValue(char quote, size_t& end) {
        while (m_p < m_text.size()) {
            if (m_text[m_p] == quote) {
                end = m_p++;
                return Step::Ok;
            }
            if (TextStep(m_p) != Step::Ok)
                return Step::Stop;
        }
        return Step::Stop;
    }

    // At a name: "name = value", quoted or not. A declaration's quoted
    // value must not hold '<' or '>' (declarationValue).
    Step Attribute(bool declarationValue) {
        const size_t n = m_text.size();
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
            const size_t start = ++m_p;
            size_t end = start;
            if (QuotedValue(quote, end) != Step::Ok)
                return Step::Stop;
            if (declarationValue &&
                m_text.substr(start, end - start).find_first_of("<>") != std::string_view::npos)
                return Step::Stop;
            return Step::Ok;
        }
        while (m_p < n && !Space(m_text[m_p]) && m_text[m_p] != '/' && m_text[m_p] != '>') {
            if (m_text[m_p] == '"' || m_text[m_p] == '\'')
                return Step::Stop;
            ++m_p;
        }
        return Step::Ok;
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
            if (Attribute(false) != Step::Ok)
                return Step::Stop;
        }
    }

    // "<?xml ... >" as TinyXML reads it: a value is taken (quoted or not)
    // only after a name beginning "version", "encoding" or "standalone"
    // (any case); every other word runs to a blank or '>', quotes or not.
    // Refused: a quoted value holding '<' or '>', and a byte order mark
    // before a word (TinyXML skips it when reading UTF-8 and not
    // otherwise), so the declaration ends at the same '>' however it is
    // read.
    Step Declaration() {
        const size_t n = m_text.size();
        m_p += 5;
        for (;;) {
            if (m_p >= n)
                return Step::Stop;
            if (m_text[m_p] == '>') {
                ++m_p;
                return Step::Ok;
            }
            SkipSpace();
            if (m_p >= n || AtByteOrderMark())
                return Step::Stop;
            if (AtNoCase("version") || AtNoCase("encoding") || AtNoCase("standalone")) {
                if (Attribute(true) != Step::Ok)
                    return Step::Stop;
                continue;
            }
            while (m_p < n && !Space(m_text[m_p]) && m_text[m_p] != '>')
                ++m_p;
        }
    }

    const std::string_view m_text;
    const int m_max;
    size_t m_p = 0;
    int m_depth = 0;
    int m_deepest = 0;
};

// The deepest element nesting of an XML text (1 for a lone root), counted
// as TinyXML would open the elements: comments, CDATA sections, declarations
// and quoted attribute values open nothing. The text ends at its first NUL,
// as for TinyXML; measure the very text TinyXML is given (after any UTF-8
// repair). Counting stops, with a result above maxDepth, as soon as maxDepth
// is passed, and markup that TinyXML would refuse (an attribute without a
// value or quote end, a declaration value holding '<' or '>', "&#" without
// a number up to its ';') or could read two ways (a UTF-8 sequence cut
// short in a text or value) also gives a result above maxDepth.
inline int XmlDepth(std::string_view text, int maxDepth = kXmlMaxDepth) {
    return CXmlDepthScan(text, maxDepth).Run();
}

inline bool XmlDepthWithin(std::string_view text, int maxDepth = kXmlMaxDepth) {
    return XmlDepth(text, maxDepth) <= maxDepth;
}

} // namespace
