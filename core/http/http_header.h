// HTTP message heads: CHttpHeaderMgr holds the header fields in the order they
// were first set; CHttpRequestHeaderMgr and CHttpResponseHeaderMgr add the
// request line and the status line. A head belongs to one connection object
// and is used on that object's thread only; it has no lock.
#pragma once

#include <string>
#include <vector>

#include "core/base/base_types.h"
#include "core/http/http_atom.h"

class CHttpHeaderMgr {
public:
    // One header field. Names received from a peer that are not in the atom
    // table keep a null atom and their own spelling in `m_name`, so a peer
    // cannot grow the process-wide table.
    struct CEntry {
        CHttpAtom m_atom;
        std::string m_name;
        std::string m_value;
        const char* GetName() const { return m_atom.IsNull() ? m_name.c_str() : m_atom.get(); }
    };

    static const char* const s_httpHeaderNewLine; // "\r\n"
    enum : DWORD { DEFAULT_MAX_CONTENT_LENGTH = 0x200000 };

    CHttpHeaderMgr() = default;
    virtual ~CHttpHeaderMgr() = default;

    // Sets, merges or (for an empty value) removes one header. FALSE, with
    // nothing changed, for a null atom or a value holding CR, LF or NUL: such a
    // value would end the head line and smuggle further lines onto the wire.
    BOOL SetHeader(const CHttpAtom& atom, const std::string& value, BYTE merge);
    BOOL GetHeader(const CHttpAtom& atom, std::string& value) const;
    BOOL PeekHeader(const CHttpAtom& atom) const;
    void LookupEntry(const CHttpAtom& atom, const CEntry*& entry) const;
    static BOOL CanAppendToHeader(const CHttpAtom& atom);
    // Whether a comma-separated field value (Connection, Upgrade) holds the
    // token, in any case, with spaces and tabs around items ignored.
    static bool HasToken(const std::string& list, const char* token);
    // Appends "name: value\r\n" per field. A merged Set-Cookie or
    // *-Authenticate value is written as one line per original value.
    void Flatten(std::string& out) const;
    // One field line without its terminator; received names are looked up,
    // not interned.
    BOOL ParseHeaderLine(const char* line, CHttpAtom* atomOut = nullptr, std::string* valueOut = nullptr);
    // One head line with its "\r\n".
    BOOL ParseLine(const std::string& line);
    BOOL HaveAllHeaders() const { return m_haveAllHeaders; }
    BOOL HaveFirstLine() const { return m_haveFirstLine; }
    // The Content-Length value, or 0xFFFFFFFF when absent or not valid.
    virtual DWORD GetContentLength() const;
    // FALSE when a Content-Length is present but is not a plain decimal number
    // below 0xFFFFFFFF, or when a peer sent two different values.
    BOOL IsContentLengthValid() const;
    // Whether the body of this message, with neither Content-Length nor
    // chunked coding, runs until the connection closes (responses only).
    virtual BOOL BodyRunsToClose() const { return FALSE; }
    // Whether the message never has a body whatever its head says.
    virtual BOOL BodyForbidden() const { return FALSE; }
    virtual BOOL Clear();

    void SetCheckContentLength(bool check) { m_checkContentLength = check; }
    void SetMaxContentLength(DWORD max) { m_maxContentLength = max; }
    DWORD GetMaxContentLength() const { return m_maxContentLength; }
    const std::vector<CEntry>& GetEntries() const { return m_entries; }

protected:
    virtual BOOL ParseFirstLine_t(const char* line);
    CEntry* FindEntry(const CHttpAtom& atom);
    const CEntry* FindEntry(const CHttpAtom& atom) const;

    bool m_haveAllHeaders = false;
    bool m_haveFirstLine = false;
    bool m_checkContentLength = false;
    bool m_conflictingContentLength = false;
    DWORD m_maxContentLength = DEFAULT_MAX_CONTENT_LENGTH;
    std::vector<CEntry> m_entries;
};

class CHttpRequestHeaderMgr : public CHttpHeaderMgr {
public:
    CHttpRequestHeaderMgr() { Clear(); }

    // The request line and the header lines, without the closing empty line.
    std::string Flatten() const;
    using CHttpHeaderMgr::Flatten;
    // Only the ten built-in methods are accepted.
    BOOL SetMethod(const CHttpAtom& method);
    CHttpAtom GetMethod() const { return m_method; }
    void SetVersion(int version) { m_version = version; }
    int GetVersion() const { return m_version; }
    // FALSE for a target holding a space or a control byte (it would break
    // the request line).
    BOOL SetPath(const std::string& path);
    const std::string& GetPath() const { return m_path; }
    BOOL Clear() override;

protected:
    BOOL ParseFirstLine_t(const char* line) override;

private:
    CHttpAtom m_method;
    int m_version = 0;
    std::string m_path;
};

class CHttpResponseHeaderMgr : public CHttpHeaderMgr {
public:
    CHttpResponseHeaderMgr() { Clear(); }

    std::string Flatten() const;
    using CHttpHeaderMgr::Flatten;
    void SetVersion(int version) { m_version = version; }
    int GetVersion() const { return m_version; }
    void SetStatus(int status) { m_status = status; }
    int GetStatus() const { return m_status; }
    // FALSE for a text holding CR, LF or NUL.
    BOOL SetStatusText(const std::string& text);
    const std::string& GetStatusText() const { return m_statusText; }
    // 0 for 1xx, 204, 205 and 304 answers, else the base result.
    DWORD GetContentLength() const override;
    BOOL BodyRunsToClose() const override;
    BOOL BodyForbidden() const override;
    BOOL Clear() override;

protected:
    BOOL ParseFirstLine_t(const char* line) override;

private:
    int m_version = 0;
    int m_status = -1;
    std::string m_statusText;
};
