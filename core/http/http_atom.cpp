/*
 * Holds the fixed header-field and method names as static atoms, plus one process-wide table that
 * maps any spelling of a name, ignoring case, to a single stored text. CreateAtomTable loads the
 * built-in atoms once under the mutex. ResolveAtom trims a name and looks it up. When asked to, it
 * adds a heap copy of an unknown name, and the list owns that copy until it is destroyed.
 * ResolveAtom uses the token check before adding a name; the line-break check is a separate helper
 * for callers.
 */
#include "core/http/http_atom.h"

#include <strings.h>

#include <cstring>

#include "core/base/log/log_wrapper.h"
#include "core/base/singleton.h"

// Defines each static atom member from its literal text.
#define QV_ATOM(member, text) const CHttpAtom CHttpAtomList::member(text)
QV_ATOM(Accept, "Accept");
QV_ATOM(Accept_Charset, "Accept-Charset");
QV_ATOM(Accept_Encoding, "Accept-Encoding");
QV_ATOM(Accept_Language, "Accept-Language");
QV_ATOM(Accept_Ranges, "Accept-Ranges");
QV_ATOM(Age, "Age");
QV_ATOM(Allow, "Allow");
QV_ATOM(Authentication, "Authentication");
QV_ATOM(Authorization, "Authorization");
QV_ATOM(Cache_Control, "Cache-Control");
QV_ATOM(Connection, "Connection");
QV_ATOM(Content_Base, "Content-Base");
QV_ATOM(Content_Encoding, "Content-Encoding");
QV_ATOM(Content_Language, "Content-Language");
QV_ATOM(Content_Length, "Content-Length");
QV_ATOM(Content_Location, "Content-Location");
QV_ATOM(Content_MD5, "Content-MD5");
QV_ATOM(Content_Range, "Content-Range");
QV_ATOM(Content_Transfer_Encoding, "Content-Transfer-Encoding");
QV_ATOM(Content_Type, "Content-Type");
QV_ATOM(Date, "Date");
QV_ATOM(Derived_From, "Derived-From");
// Stored as "Etag"; lookups ignore case, so "ETag" resolves to this entry.
QV_ATOM(ETag, "Etag");
QV_ATOM(Expect, "Expect");
QV_ATOM(Expires, "Expires");
QV_ATOM(From, "From");
QV_ATOM(Forwarded, "Forwarded");
QV_ATOM(Host, "Host");
QV_ATOM(If_Match, "If-Match");
QV_ATOM(If_Match_Any, "If-Match-Any");
QV_ATOM(If_Modified_Since, "If-Modified-Since");
QV_ATOM(If_None_Match, "If-None-Match");
QV_ATOM(If_None_Match_Any, "If-None-Match-Any");
QV_ATOM(If_Range, "If-Range");
QV_ATOM(If_Unmodified_Since, "If-Unmodified-Since");
QV_ATOM(Keep_Alive, "Keep-Alive");
QV_ATOM(Last_Modified, "Last-Modified");
QV_ATOM(Link, "Link");
QV_ATOM(Location, "Location");
QV_ATOM(Max_Forwards, "Max-Forwards");
QV_ATOM(Message_Id, "Message-Id");
QV_ATOM(Mime, "Mime");
QV_ATOM(Pragma, "Pragma");
QV_ATOM(Vary, "Vary");
QV_ATOM(Proxy_Authenticate, "Proxy-Authenticate");
QV_ATOM(Proxy_Authorization, "Proxy-Authorization");
QV_ATOM(Proxy_Connection, "Proxy-Connection");
QV_ATOM(Range, "Range");
QV_ATOM(Referer, "Referer");
QV_ATOM(Retry_After, "Retry-After");
QV_ATOM(Server, "Server");
QV_ATOM(TE, "TE");
QV_ATOM(Title, "Title");
QV_ATOM(Trailer, "Trailer");
QV_ATOM(Transfer_Encoding, "Transfer-Encoding");
QV_ATOM(Upgrade, "Upgrade");
QV_ATOM(URI, "URI");
QV_ATOM(User_Agent, "User-Agent");
QV_ATOM(Version, "Version");
QV_ATOM(Warning, "Warning");
QV_ATOM(WWW_Authenticate, "WWW-Authenticate");
QV_ATOM(Set_Cookie, "Set-Cookie");
QV_ATOM(Cookie, "Cookie");
QV_ATOM(Content_Disposition, "Content-Disposition");
// Lower-case entries match any spelling too, because the table compares without case.
QV_ATOM(X_Forwarded_For, "x-forwarded-for");
QV_ATOM(X_Real_IP, "X-Real-IP");
QV_ATOM(Sec_websocket_key, "sec-websocket-key");
QV_ATOM(websocketVersion, "websocketVersion");
QV_ATOM(origin, "origin");
QV_ATOM(sec_websocket_origin, "sec-websocket-origin");
QV_ATOM(sec_websocket_protocol, "sec-websocket-protocol");
QV_ATOM(sec_websocket_extensions, "sec-websocket-extensions");
// Method names share the table with header names, so "get" resolves to the GET atom.
QV_ATOM(Options, "OPTIONS");
QV_ATOM(Head, "HEAD");
QV_ATOM(Post, "POST");
QV_ATOM(Put, "PUT");
QV_ATOM(Get, "GET");
QV_ATOM(Index, "INDEX");
QV_ATOM(Delete, "DELETE");
QV_ATOM(Trace, "TRACE");
QV_ATOM(Connect, "CONNECT");
QV_ATOM(M_Post, "M-POST");
#undef QV_ATOM

// The explicit length 3 keeps the NUL in the set; a plain literal would end at it and leave only
// CR and LF.
bool HasLineBreakOrNul(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// A token is one or more digits, ASCII letters, or the listed punctuation. Bytes at 0x80 and above
// fail because they match none of these.
bool IsHttpToken(const std::string& text) {
    if (text.empty())
        return false;
    for (unsigned char c : text) {
        if (c >= '0' && c <= '9')
            continue;
        // OR-ing 0x20 folds an upper-case ASCII letter to lower case: 'A' (0x41) becomes 'a'
        // (0x61). A byte that lands in a..z this way can only be a letter.
        if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
            continue;
        // strchr finds the terminator when c is 0, so a NUL byte has to be rejected explicitly.
        if (!std::strchr("!#$%&'*+-.^_`|~", c) || c == 0)
            return false;
    }
    return true;
}

// Case-insensitive ordering makes "host" and "Host" one key in the set.
bool CHttpAtomList::CaseLess::operator()(const char* a, const char* b) const {
    return strcasecmp(a, b) < 0;
}

CHttpAtomList::CHttpAtomList() {
    CreateAtomTable();
}

// Frees only the copies ResolveAtom made; built-in texts belong to the static atoms.
CHttpAtomList::~CHttpAtomList() {
    for (char* p : m_allocated)
        delete[] p;
}

// All users share one list through the singleton.
CHttpAtomList* CHttpAtomList::Instance() {
    return CSingletonT<CHttpAtomList>::Instance();
}

void CHttpAtomList::CreateAtomTable() {
    // Lock and m_built make building the table idempotent, even with concurrent callers.
    CLockObjT<CMutexWrapper> guard(m_mutex);
    if (m_built)
        return;
    static const CHttpAtom* const kBuiltIn[] = {&Accept,
                                                &Accept_Charset,
                                                &Accept_Encoding,
                                                &Accept_Language,
                                                &Accept_Ranges,
                                                &Age,
                                                &Allow,
                                                &Authentication,
                                                &Authorization,
                                                &Cache_Control,
                                                &Connection,
                                                &Content_Base,
                                                &Content_Encoding,
                                                &Content_Language,
                                                &Content_Length,
                                                &Content_Location,
                                                &Content_MD5,
                                                &Content_Range,
                                                &Content_Transfer_Encoding,
                                                &Content_Type,
                                                &Date,
                                                &Derived_From,
                                                &ETag,
                                                &Expect,
                                                &Expires,
                                                &From,
                                                &Forwarded,
                                                &Host,
                                                &If_Match,
                                                &If_Match_Any,
                                                &If_Modified_Since,
                                                &If_None_Match,
                                                &If_None_Match_Any,
                                                &If_Range,
                                                &If_Unmodified_Since,
                                                &Keep_Alive,
                                                &Last_Modified,
                                                &Link,
                                                &Location,
                                                &Max_Forwards,
                                                &Message_Id,
                                                &Mime,
                                                &Pragma,
                                                &Vary,
                                                &Proxy_Authenticate,
                                                &Proxy_Authorization,
                                                &Proxy_Connection,
                                                &Range,
                                                &Referer,
                                                &Retry_After,
                                                &Server,
                                                &TE,
                                                &Title,
                                                &Trailer,
                                                &Transfer_Encoding,
                                                &Upgrade,
                                                &URI,
                                                &User_Agent,
                                                &Version,
                                                &Warning,
                                                &WWW_Authenticate,
                                                &Set_Cookie,
                                                &Cookie,
                                                &Content_Disposition,
                                                &X_Forwarded_For,
                                                &X_Real_IP,
                                                &Sec_websocket_key,
                                                &websocketVersion,
                                                &origin,
                                                &sec_websocket_origin,
                                                &sec_websocket_protocol,
                                                &sec_websocket_extensions,
                                                &Options,
                                                &Head,
                                                &Post,
                                                &Put,
                                                &Get,
                                                &Index,
                                                &Delete,
                                                &Trace,
                                                &Connect,
                                                &M_Post};
    // The table stores each atom's own text pointer, so a lookup returns that stored text.
    for (const CHttpAtom* atom : kBuiltIn)
        m_table.insert(atom->get());
    m_built = true;
}

// Counts only names that ResolveAtom added at run time; built-ins are not included.
size_t CHttpAtomList::GetCreatedCount() const {
    CLockObjT<CMutexWrapper> guard(m_mutex);
    return m_allocated.size();
}

// Returns an empty atom for a blank name, an unknown name when create is 0, or a name that is not
// a token.
CHttpAtom CHttpAtomList::ResolveAtom(const std::string& name, BYTE create) {
    std::string text(name);
    LTrimString(text);
    RTrimString(text);
    if (text.empty()) {
        QV_ASSERT_LOG_("!strValue.empty()");
        return CHttpAtom();
    }
    CLockObjT<CMutexWrapper> guard(m_mutex);
    // CreateAtomTable takes m_mutex itself, so the lock is released first. The retry passes the
    // untrimmed name, which is trimmed again.
    if (!m_built) {
        guard.UnLock();
        CreateAtomTable();
        return ResolveAtom(name, create);
    }
    // The trimmed text is matched without case, and the stored spelling is returned:
    // "content-length" yields the built-in "Content-Length" text.
    auto it = m_table.find(text.c_str());
    if (it != m_table.end())
        return CHttpAtom(*it);
    if (!create)
        return CHttpAtom();
    if (!IsHttpToken(text)) {
        QV_LOG_WARN_THIS(
            "refused header name that is not a token, length=" << static_cast<DWORD>(text.size()));
        return CHttpAtom();
    }
    // Copies the name with its terminator. The insert happens under the held lock, so two threads
    // cannot both add the same name, and m_allocated owns the copy until the list is destroyed.
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    m_table.insert(copy);
    m_allocated.push_back(copy);
    return CHttpAtom(copy);
}
