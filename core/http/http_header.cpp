/*
 * Stores the header fields of one HTTP head in a vector of entries kept in the order they were
 * first set. Each lookup is a linear scan, by atom or, for received names missing from the atom
 * table, by case-insensitive spelling. SetHeader is the path for known names: it refuses line
 * breaks, trims, removes a field on an empty value, and either merges or replaces. ParseLine takes
 * head lines in order, handing the first line to the subclass's ParseFirstLine_t and later lines
 * to ParseHeaderLine, and an empty line closes the head after an optional Content-Length check.
 * Flatten writes the fields back, and the request and response subclasses add their start lines
 * and body rules.
 */
#include "core/http/http_header.h"

#include <strings.h>

#include <cstring>

#include "core/base/log/log_wrapper.h"

const char* const CHttpHeaderMgr::s_httpHeaderNewLine = "\r\n";

namespace {

// Headers whose merged values are kept one per line, because their values
// may themselves hold commas.
bool MergesWithLineFeed(const CHttpAtom& atom) {
    return atom == CHttpAtomList::Set_Cookie || atom == CHttpAtomList::WWW_Authenticate ||
           atom == CHttpAtomList::Proxy_Authenticate;
}

bool SameName(const CHttpHeaderMgr::CEntry& entry, const CHttpAtom& atom) {
    if (entry.m_atom == atom)
        return true;
    // A received name that was not in the table when it arrived may have been
    // interned by our own code since.
    return entry.m_atom.IsNull() && strcasecmp(entry.m_name.c_str(), atom.get()) == 0;
}

// Strict decimal: digits only, below 0xFFFFFFFF.
bool ParseDecimal(const std::string& text, DWORD& out) {
    // At most ten digits, so v stays below 10^10 and the 64-bit accumulator cannot overflow;
    // leading zeros pass, so "007" gives 7.
    if (text.empty() || text.size() > 10)
        return false;
    unsigned long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    // 0xFFFFFFFF itself is refused because GetContentLength returns that value to mean absent or
    // invalid; "4294967295" fails here.
    if (v >= 0xFFFFFFFFull)
        return false;
    out = static_cast<DWORD>(v);
    return true;
}

} // namespace

// A null atom matches nothing, not even entries whose own atom is null. Otherwise the first entry
// that SameName accepts is returned.
CHttpHeaderMgr::CEntry* CHttpHeaderMgr::FindEntry(const CHttpAtom& atom) {
    if (atom.IsNull())
        return nullptr;
    for (CEntry& e : m_entries)
        if (SameName(e, atom))
            return &e;
    return nullptr;
}

const CHttpHeaderMgr::CEntry* CHttpHeaderMgr::FindEntry(const CHttpAtom& atom) const {
    // Both overloads share one search, which does not modify the entries.
    return const_cast<CHttpHeaderMgr*>(this)->FindEntry(atom);
}

// Splits at each comma and compares each trimmed item with the token, ignoring case. For example,
// "keep-alive, Upgrade" holds "upgrade" because " Upgrade" trims to "Upgrade". An empty list
// matches only an empty token.
bool CHttpHeaderMgr::HasToken(const std::string& list, const char* token) {
    size_t pos = 0;
    const size_t tokenLen = std::strlen(token);
    // The <= makes the text after the last comma, even an empty one, count as an item.
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        if (comma == std::string::npos)
            comma = list.size();
        size_t b = pos, e = comma;
        while (b < e && (list[b] == ' ' || list[b] == '\t'))
            ++b;
        while (e > b && (list[e - 1] == ' ' || list[e - 1] == '\t'))
            --e;
        if (e - b == tokenLen && strncasecmp(list.data() + b, token, tokenLen) == 0)
            return true;
        // After the last item comma equals list.size(), so pos passes the end and the loop stops.
        pos = comma + 1;
    }
    return false;
}

// The sixteen fields listed below return FALSE, so SetHeader replaces their value instead of
// appending a second one.
BOOL CHttpHeaderMgr::CanAppendToHeader(const CHttpAtom& atom) {
    static const CHttpAtom* const kSingle[] = {&CHttpAtomList::Accept_Charset,
                                               &CHttpAtomList::Content_Type,
                                               &CHttpAtomList::Content_Length,
                                               &CHttpAtomList::User_Agent,
                                               &CHttpAtomList::Referer,
                                               &CHttpAtomList::Host,
                                               &CHttpAtomList::Authorization,
                                               &CHttpAtomList::Proxy_Authorization,
                                               &CHttpAtomList::If_Modified_Since,
                                               &CHttpAtomList::If_Unmodified_Since,
                                               &CHttpAtomList::From,
                                               &CHttpAtomList::Location,
                                               &CHttpAtomList::Max_Forwards,
                                               &CHttpAtomList::Last_Modified,
                                               &CHttpAtomList::ETag,
                                               &CHttpAtomList::Expires};
    for (const CHttpAtom* a : kSingle)
        if (*a == atom)
            return FALSE;
    return TRUE;
}

BOOL CHttpHeaderMgr::SetHeader(const CHttpAtom& atom, const std::string& value, BYTE merge) {
    if (atom.IsNull())
        return FALSE;
    // This check runs on the untrimmed value, so a trailing CR or LF is refused too, not trimmed
    // away.
    if (HasLineBreakOrNul(value)) {
        QV_LOG_ERROR_THIS("refused header value with a line break, name=" << atom.get());
        return FALSE;
    }
    std::string text(value);
    LTrimString(text);
    RTrimString(text);
    // Through SameName this also finds an entry stored by spelling from a peer, once its name has
    // become an atom.
    CEntry* entry = FindEntry(atom);
    // A value that is empty after trimming removes the field, or does nothing if the field is
    // absent, and still succeeds.
    if (text.empty()) {
        // entry points into m_entries, so its distance from data() is its index.
        if (entry)
            m_entries.erase(m_entries.begin() + (entry - m_entries.data()));
        return TRUE;
    }
    if (!entry) {
        m_entries.push_back(CEntry{atom, std::string(), text});
        return TRUE;
    }
    // With merge zero an existing value is kept unchanged and TRUE is still returned; a Host of
    // "two" stays "two".
    if (!merge)
        return TRUE;
    if (CanAppendToHeader(atom)) {
        // Appendable fields join as "a, b"; Set-Cookie and the *-Authenticate fields join as
        // "x=1\ny=2", which Flatten splits again.
        entry->m_value += MergesWithLineFeed(atom) ? "\n" : ", ";
        entry->m_value += text;
    } else {
        // The last Content-Length wins, but a differing earlier one is flagged so
        // IsContentLengthValid fails. Repeating the same value is not a conflict.
        if (atom == CHttpAtomList::Content_Length && entry->m_value != text)
            m_conflictingContentLength = true;
        entry->m_value = text;
    }
    return TRUE;
}

// On FALSE, value is left as it was.
BOOL CHttpHeaderMgr::GetHeader(const CHttpAtom& atom, std::string& value) const {
    const CEntry* e = FindEntry(atom);
    if (!e)
        return FALSE;
    value = e->m_value;
    return TRUE;
}

BOOL CHttpHeaderMgr::PeekHeader(const CHttpAtom& atom) const {
    return FindEntry(atom) != nullptr;
}

void CHttpHeaderMgr::LookupEntry(const CHttpAtom& atom, const CEntry*& entry) const {
    entry = FindEntry(atom);
}

// Appends to out without clearing it. Each entry yields one line per '\n'-separated part of its
// value.
void CHttpHeaderMgr::Flatten(std::string& out) const {
    for (const CEntry& e : m_entries) {
        std::string::size_type start = 0;
        for (;;) {
            // Only merged one-per-line values hold a line feed (SetHeader
            // refuses any other), and each part goes out as its own field.
            std::string::size_type lf = e.m_value.find('\n', start);
            out += e.GetName();
            out += ": ";
            // The count is lf - start for a middle part, or npos to take the rest after the last
            // line feed.
            out.append(e.m_value, start, lf == std::string::npos ? std::string::npos : lf - start);
            out += s_httpHeaderNewLine;
            if (lf == std::string::npos)
                break;
            start = lf + 1;
        }
    }
}

// The separator is the first ':', or, only if there is none, the first space, then tab, then '='.
// So "Foo bar" gives name "Foo" and "k=v" gives name "k". A null line, no separator, or a
// separator at the start is ignored with TRUE.
BOOL CHttpHeaderMgr::ParseHeaderLine(const char* line, CHttpAtom* atomOut, std::string* valueOut) {
    if (!line)
        return TRUE;
    const char* sep = std::strchr(line, ':');
    if (!sep)
        sep = std::strchr(line, ' ');
    if (!sep)
        sep = std::strchr(line, '\t');
    if (!sep)
        sep = std::strchr(line, '=');
    if (!sep || sep == line)
        return TRUE;
    std::string name(line, static_cast<size_t>(sep - line));
    // FALSE means lookup only, so a peer's unknown name is never interned.
    CHttpAtom atom = CHttpAtomList::Instance()->ResolveAtom(name, FALSE);
    std::string value(sep + 1);
    // Unknown names skip SetHeader's rules: any repeat is joined with ", ", with no single-value
    // or line-feed handling.
    if (atom.IsNull()) {
        LTrimString(name);
        RTrimString(name);
        // A name that is not a token would corrupt the head if echoed back.
        if (IsHttpToken(name)) {
            std::string text(value);
            LTrimString(text);
            RTrimString(text);
            CEntry* entry = nullptr;
            // Only entries stored by spelling are compared here.
            for (CEntry& e : m_entries)
                if (e.m_atom.IsNull() && strcasecmp(e.m_name.c_str(), name.c_str()) == 0)
                    entry = &e;
            if (text.empty()) {
                if (entry)
                    m_entries.erase(m_entries.begin() + (entry - m_entries.data()));
            } else if (!entry) {
                m_entries.push_back(CEntry{CHttpAtom(), name, text});
            } else {
                entry->m_value += ", ";
                entry->m_value += text;
            }
        }
    } else {
        // Merge is on, and the result is ignored, so a refused value still makes this method
        // return TRUE.
        SetHeader(atom, value, TRUE);
    }
    // For unknown or dropped names the null atom is reported. valueOut gets the untrimmed text
    // after the separator.
    if (atomOut)
        *atomOut = atom;
    if (valueOut)
        *valueOut = value;
    return TRUE;
}

BOOL CHttpHeaderMgr::ParseLine(const std::string& inLine) {
    // Lines arriving after the head is complete are ignored with a logged assertion.
    if (m_haveAllHeaders) {
        QV_ASSERT_LOG_("!m_haveAllHeaders");
        return TRUE;
    }
    std::string line(inLine);
    // A line of two or more bytes without the terminator is logged and then handled as it stands.
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
        line.resize(line.size() - 2);
    } else {
        QV_LOG_ERROR_THIS("not a line. line=" << line);
        if (line.size() < 2)
            return FALSE;
    }
    // A NUL or stray CR inside a head line is never valid (RFC 9112 5).
    if (line.find('\r') != std::string::npos || line.find('\0') != std::string::npos) {
        QV_LOG_ERROR_THIS("not a line. line=" << line.c_str());
        return FALSE;
    }
    if (!line.empty()) {
        // If the first line fails, m_haveFirstLine stays false, so the next line is again taken as
        // a first line.
        if (!m_haveFirstLine) {
            BOOL ok = ParseFirstLine_t(line.c_str());
            if (ok)
                m_haveFirstLine = true;
            return ok;
        }
        // Header lines always succeed, even when ParseHeaderLine drops them.
        ParseHeaderLine(line.c_str());
        return TRUE;
    }
    if (!m_haveFirstLine) {
        QV_LOG_ERROR_THIS("no first line!,inLine=" << inLine);
        return FALSE;
    }
    // With the check on, a missing Content-Length fails too: GetContentLength gives 0xFFFFFFFF,
    // which exceeds the default 0x200000. So does 2097153, which is 0x200001.
    if (m_checkContentLength) {
        DWORD len = GetContentLength();
        if (!IsContentLengthValid() || len > m_maxContentLength) {
            QV_LOG_WARN_THIS("content too long! length=" << len << " max=" << m_maxContentLength);
            return FALSE;
        }
    }
    m_haveAllHeaders = true;
    return TRUE;
}

// A conflicting repeat still yields the last value set, since IsContentLengthValid alone reports
// the conflict.
DWORD CHttpHeaderMgr::GetContentLength() const {
    const CEntry* e = FindEntry(CHttpAtomList::Content_Length);
    DWORD v = 0;
    if (!e || !ParseDecimal(e->m_value, v))
        return 0xFFFFFFFF;
    return v;
}

// An absent Content-Length counts as valid.
BOOL CHttpHeaderMgr::IsContentLengthValid() const {
    const CEntry* e = FindEntry(CHttpAtomList::Content_Length);
    if (!e)
        return TRUE;
    DWORD v = 0;
    return !m_conflictingContentLength && ParseDecimal(e->m_value, v);
}

// m_checkContentLength and m_maxContentLength survive, so limits set before parsing apply to the
// next message too.
BOOL CHttpHeaderMgr::Clear() {
    m_entries.clear();
    m_haveAllHeaders = false;
    m_haveFirstLine = false;
    m_conflictingContentLength = false;
    return TRUE;
}

// The base class has no start line to parse, so ParseLine on a plain CHttpHeaderMgr fails at its
// first line.
BOOL CHttpHeaderMgr::ParseFirstLine_t(const char* /*line*/) {
    QV_ASSERT_LOG_("!\"CHttpHeaderMgr::ParseFirstLine_t\"");
    return FALSE;
}

// ---- request head ------------------------------------------------------

static const char* VersionText(int version) {
    // Only 10 and 11 have text, and both Flatten methods assert on any other version.
    return version == 10 ? "1.0" : version == 11 ? "1.1" : nullptr;
}

// Example output is "GET /a?b=1 HTTP/1.1\r\nHost: h\r\n".
std::string CHttpRequestHeaderMgr::Flatten() const {
    std::string out;
    QV_ASSERT(!m_method.IsNull());
    if (!m_method.IsNull())
        out += m_method.get();
    out += ' ';
    out += m_path;
    out += " HTTP/";
    if (const char* v = VersionText(m_version))
        out += v;
    else
        QV_ASSERT_LOG_("FALSE");
    out += s_httpHeaderNewLine;
    CHttpHeaderMgr::Flatten(out);
    return out;
}

// An atom outside the list leaves m_method unchanged and returns FALSE.
BOOL CHttpRequestHeaderMgr::SetMethod(const CHttpAtom& method) {
    static const CHttpAtom* const kMethods[] = {
        &CHttpAtomList::Options, &CHttpAtomList::Head,  &CHttpAtomList::Post,   &CHttpAtomList::Put,
        &CHttpAtomList::Get,     &CHttpAtomList::Index, &CHttpAtomList::Delete, &CHttpAtomList::Trace,
        &CHttpAtomList::Connect, &CHttpAtomList::M_Post};
    for (const CHttpAtom* m : kMethods) {
        if (*m == method) {
            m_method = method;
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CHttpRequestHeaderMgr::SetPath(const std::string& path) {
    // Read as unsigned char, bytes from 0x80 up pass and only space, controls and DEL are refused.
    for (unsigned char c : path) {
        if (c <= 0x20 || c == 0x7f) {
            QV_LOG_ERROR_THIS("refused request target with a space or control byte");
            return FALSE;
        }
    }
    m_path = path;
    return TRUE;
}

BOOL CHttpRequestHeaderMgr::Clear() {
    m_method = CHttpAtom();
    m_version = 0;
    m_path.clear();
    // Subclass fields are reset first, then the base fields and flags.
    return CHttpHeaderMgr::Clear();
}

// The method ends at the first space and the version starts after the last space, so the path is
// everything between them. "GET /a b HTTP/1.1" gives the path "/a b".
BOOL CHttpRequestHeaderMgr::ParseFirstLine_t(const char* pLine) {
    std::string line(pLine);
    std::string::size_type sp1 = line.find(' ');
    if (sp1 == std::string::npos || sp1 == 0) {
        m_method = CHttpAtom();
        QV_LOG_ERROR_THIS("unknow method. line=" << line);
        return FALSE;
    }
    // Only methods we know: a peer must not grow the atom table.
    m_method = CHttpAtomList::Instance()->ResolveAtom(line.substr(0, sp1), FALSE);
    if (m_method.IsNull()) {
        QV_LOG_ERROR_THIS("unknow method. line=" << line);
        return FALSE;
    }
    // This overwrites any earlier SetCheckContentLength, turning the check on for POST and off for
    // every other method.
    m_checkContentLength = (m_method == CHttpAtomList::Post);
    std::string::size_type sp2 = line.rfind(' ');
    // sp2 == sp1 means one space only, as in "GET /a". sp1 + 1 means an empty path between two
    // adjacent spaces.
    if (sp2 == sp1 || sp2 == sp1 + 1) {
        QV_LOG_ERROR_THIS("unknow method. line=" << line);
        return FALSE;
    }
    m_path = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string version = line.substr(sp2 + 1);
    if (strcasecmp(version.c_str(), "HTTP/1.1") == 0) {
        m_version = 11;
    } else if (strcasecmp(version.c_str(), "HTTP/1.0") == 0) {
        m_version = 10;
    } else {
        QV_LOG_ERROR_THIS("unknow HTTP version. line=" << line);
        m_version = 10;
    }
    return TRUE;
}

// ---- response head -----------------------------------------------------

std::string CHttpResponseHeaderMgr::Flatten() const {
    std::string out("HTTP/");
    if (const char* v = VersionText(m_version)) {
        out += v;
        out += ' ';
    } else {
        QV_ASSERT_LOG_("FALSE");
    }
    // After Clear, m_status is -1 until SetStatus is called.
    out += std::to_string(m_status);
    out += ' ';
    out += m_statusText;
    out += s_httpHeaderNewLine;
    CHttpHeaderMgr::Flatten(out);
    return out;
}

BOOL CHttpResponseHeaderMgr::SetStatusText(const std::string& text) {
    if (HasLineBreakOrNul(text))
        return FALSE;
    m_statusText = text;
    return TRUE;
}

BOOL CHttpResponseHeaderMgr::BodyForbidden() const {
    // Covers 1xx, 204, 205 and 304.
    return (m_status >= 100 && m_status < 200) || m_status == 204 || m_status == 205 || m_status == 304;
}

DWORD CHttpResponseHeaderMgr::GetContentLength() const {
    // With status 204 and "Content-Length: 10" this returns 0, so no body is read.
    return BodyForbidden() ? 0 : CHttpHeaderMgr::GetContentLength();
}

// RFC 9112 6.3: without Content-Length, or with a transfer coding other than
// chunked last, a response body ends when the connection closes.
BOOL CHttpResponseHeaderMgr::BodyRunsToClose() const {
    if (BodyForbidden())
        return FALSE;
    // Any Transfer-Encoding field makes this TRUE; the coding list itself is not read here.
    return !PeekHeader(CHttpAtomList::Content_Length) || PeekHeader(CHttpAtomList::Transfer_Encoding);
}

BOOL CHttpResponseHeaderMgr::Clear() {
    m_version = 0;
    m_status = -1;
    m_statusText.clear();
    return CHttpHeaderMgr::Clear();
}

// "HTTP" is matched in any case. The status starts at index 9 when there is a slash, or at index 5
// otherwise: "HTTP/1.1 404 Not Found" gives "404 Not Found", and "HTTP 200 OK" gives "200 OK" with
// version 1.0.
BOOL CHttpResponseHeaderMgr::ParseFirstLine_t(const char* pLine) {
    std::string line(pLine);
    if (line.size() < 4 || strncasecmp(line.c_str(), "HTTP", 4) != 0) {
        QV_LOG_ERROR_THIS("no HTTP ahead. line=" << line);
        return FALSE;
    }
    std::string status;
    if (line.size() > 4 && line[4] == '/') {
        // The version is the three bytes after the slash; the byte at index 8 is skipped without
        // being checked.
        std::string ver = line.substr(5, 3);
        if (ver == "1.0")
            m_version = 10;
        else if (ver == "1.1")
            m_version = 11;
        else {
            QV_LOG_ERROR_THIS("unknow HTTP version. line=" << line.substr(5));
            return FALSE;
        }
        status = line.size() > 9 ? line.substr(9) : std::string();
    } else {
        m_version = 10;
        status = line.size() > 5 ? line.substr(5) : std::string();
    }
    // The status code is exactly three digits (RFC 9112 4); anything else
    // would be read as some unrelated code.
    LTrimString(status);
    // "abc" fails on its first digit and "2000 X" fails because index 3 is '0' and not a space.
    if (status.size() < 3 || status[0] < '1' || status[0] > '9' || status[1] < '0' || status[1] > '9' ||
        status[2] < '0' || status[2] > '9' || (status.size() > 3 && status[3] != ' ')) {
        QV_LOG_ERROR_THIS("bad status code. line=" << line);
        return FALSE;
    }
    // "404" gives 4*100 + 0*10 + 4 = 404.
    m_status = (status[0] - '0') * 100 + (status[1] - '0') * 10 + (status[2] - '0');
    std::string::size_type sp = status.find(' ');
    // A bare code gets the text "OK" whatever its value, so "HTTP/1.1 404" also reads "OK".
    m_statusText = sp == std::string::npos ? std::string("OK") : status.substr(sp + 1);
    return TRUE;
}
