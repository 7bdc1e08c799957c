// Interned HTTP header and method names. A CHttpAtom points at the one
// canonical spelling of a name in the process-wide CHttpAtomList; two names
// are equal exactly when their atoms are the same pointer. The list is shared
// by every thread (lookups and insertions hold its mutex); the built-in atoms
// are constants usable without the lock.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "core/base/base_types.h"
#include "core/base/mutex_wrapper.h"

class CHttpAtom {
public:
    CHttpAtom() = default;
    explicit CHttpAtom(const char* spelling) : m_name(spelling) {}

    const char* get() const { return m_name; }
    bool IsNull() const { return m_name == nullptr; }
    bool operator==(const CHttpAtom& other) const { return m_name == other.m_name; }
    bool operator!=(const CHttpAtom& other) const { return m_name != other.m_name; }

private:
    const char* m_name = nullptr;
};

// Only the ASCII space counts: tabs and other white space are kept.
struct CIsSpace {
    bool operator()(char c) const { return c == ' '; }
};

template <class IsSpace = CIsSpace> void LTrimString(std::string& text) {
    IsSpace isSpace;
    std::string::size_type i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    text.erase(0, i);
}

template <class IsSpace = CIsSpace> void RTrimString(std::string& text) {
    IsSpace isSpace;
    std::string::size_type n = text.size();
    while (n > 0 && isSpace(text[n - 1]))
        --n;
    text.erase(n);
}

// True when every byte is an RFC 9110 token character (the only bytes allowed
// in a header or method name on the wire); false for an empty text.
bool IsHttpToken(const std::string& text);

// True when the text holds a CR, an LF or a NUL: it would end a header line
// early (or be cut at the NUL) if written into a head.
bool HasLineBreakOrNul(const std::string& text);

class CHttpAtomList {
public:
    CHttpAtomList();
    ~CHttpAtomList();
    CHttpAtomList(const CHttpAtomList&) = delete;
    CHttpAtomList& operator=(const CHttpAtomList&) = delete;

    static CHttpAtomList* Instance();

    // The atom of `name` (spaces trimmed, case ignored). With `create` a name
    // that is not in the table is added, but only when it is a valid token, so
    // a caller can never make an atom that would break a head line. Without
    // `create`, or for an empty or invalid name, an unknown name gives the null
    // atom. Names received from a peer are looked up without `create`: the
    // table is process-wide and never shrinks.
    CHttpAtom ResolveAtom(const std::string& name, BYTE create);

    void CreateAtomTable();
    // Number of names added at run time (for tests of the no-growth rule).
    size_t GetCreatedCount() const;

    static const CHttpAtom Accept, Accept_Charset, Accept_Encoding, Accept_Language, Accept_Ranges, Age,
        Allow, Authentication, Authorization, Cache_Control, Connection, Content_Base, Content_Encoding,
        Content_Language, Content_Length, Content_Location, Content_MD5, Content_Range,
        Content_Transfer_Encoding, Content_Type, Date, Derived_From, ETag, Expect, Expires, From, Forwarded,
        Host, If_Match, If_Match_Any, If_Modified_Since, If_None_Match, If_None_Match_Any, If_Range,
        If_Unmodified_Since, Keep_Alive, Last_Modified, Link, Location, Max_Forwards, Message_Id, Mime,
        Pragma, Vary, Proxy_Authenticate, Proxy_Authorization, Proxy_Connection, Range, Referer, Retry_After,
        Server, TE, Title, Trailer, Transfer_Encoding, Upgrade, URI, User_Agent, Version, Warning,
        WWW_Authenticate, Set_Cookie, Cookie, Content_Disposition, X_Forwarded_For, X_Real_IP,
        Sec_websocket_key, websocketVersion, origin, sec_websocket_origin, sec_websocket_protocol,
        sec_websocket_extensions, Options, Head, Post, Put, Get, Index, Delete, Trace, Connect, M_Post;

private:
    struct CaseLess {
        bool operator()(const char* a, const char* b) const;
    };

    mutable CMutexWrapper m_mutex;
    std::set<const char*, CaseLess> m_table; // guarded by m_mutex
    std::vector<char*> m_allocated;          // guarded by m_mutex
    bool m_built = false;                    // guarded by m_mutex
};
