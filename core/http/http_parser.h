// Incremental parser of one HTTP/1.1 message at a time: head lines go into the
// owner's head (CHttpResponseHeaderMgr for a client, CHttpRequestHeaderMgr for
// a server), then the body is collected by Content-Length, chunked coding or,
// for a response with neither, until the connection closes. Held by value in
// its connection and used on that connection's thread only; no locks.
//
// Owner protocol: on each receive call Analyse while the package holds unread
// bytes; after a finished message take the body (GetContent), call Clear and
// go on with the same package: bytes behind a finished message are left unread
// and start the next one (pipelined messages are never taken as body).
// On connection close call HandleConnectionClosed.
#pragma once

#include <strings.h>

#include <memory>
#include <string>

#include "core/base/base_types.h"
#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/http/http_body_chain.h"
#include "core/http/http_chunked_decoder.h"

template <class HeadType, class HandleType> class CHttpParserT {
public:
    enum : DWORD {
        MAX_LINE = 8192,              // one head line
        MAX_HEAD = 65536,             // the whole head, every byte counted whatever the reads
        MAX_FIELDS = 100,             // header field lines (lookups are linear in them)
        DEFAULT_MAX_BODY = 0x8000000, // body bytes held at once (128 MiB)
        // Largest declared length collected as shared received blocks (a
        // larger one grows in one buffer as it arrives, as any other body).
        SHARED_BODY_MAX = 0x2000000 // 32 MiB
    };

    CHttpParserT(HeadType& head, HandleType* handle) : m_Header(head), m_pHandle(handle) { Clear(); }

    // 0: bytes taken and the message is complete, or (with part callback) more
    // body may follow; RV_ERROR_PARTIAL_DATA: more bytes needed;
    // RV_ERROR_FAILURE: malformed message or a size limit exceeded.
    int Analyse(CDataPackage& data) {
        if (m_finished)
            return 0; // the owner clears before the next message
        if (!m_Header.HaveAllHeaders()) {
            int rv = ParseHead(data);
            if (rv != 0)
                return rv;
            if (!m_Header.HaveAllHeaders())
                return RV_ERROR_PARTIAL_DATA;
        }
        return HandleContent(data);
    }

    int ParseHead(CDataPackage& data) {
        if (m_Header.HaveAllHeaders())
            QV_ASSERT_LOG_("!m_Header.HaveAllHeaders()");
        std::string text = data.FlattenPackage();
        size_t used = 0;
        while (!m_Header.HaveAllHeaders()) {
            size_t lf = text.find('\n', used);
            if (lf == std::string::npos) {
                if (m_lineBuffer.size() + (text.size() - used) > MAX_LINE ||
                    m_headBytes + (text.size() - used) > MAX_HEAD) {
                    QV_LOG_ERROR_THIS("head line too long");
                    return RV_ERROR_FAILURE;
                }
                // Counted now: a peer that ends each read just before a line
                // feed must not pass the head limit.
                m_headBytes += static_cast<DWORD>(text.size() - used);
                m_lineBuffer.append(text, used, std::string::npos);
                used = text.size();
                break;
            }
            m_lineBuffer.append(text, used, lf + 1 - used);
            m_headBytes += static_cast<DWORD>(lf + 1 - used);
            used = lf + 1;
            if (m_lineBuffer.size() > MAX_LINE || m_headBytes > MAX_HEAD) {
                QV_LOG_ERROR_THIS("head line or head too long");
                return RV_ERROR_FAILURE;
            }
            if (m_lineBuffer.size() < 2 || m_lineBuffer[m_lineBuffer.size() - 2] != '\r') {
                QV_LOG_ERROR_THIS("not \"\\r\\n\"!,pszBuf=" << text.substr(used));
                return RV_ERROR_FAILURE;
            }
            if (m_Header.HaveFirstLine() && m_lineBuffer.size() > 2 && ++m_fieldLines > MAX_FIELDS) {
                QV_LOG_ERROR_THIS("too many header lines, max=" << MAX_FIELDS);
                return RV_ERROR_FAILURE;
            }
            if (!m_Header.ParseLine(m_lineBuffer))
                return RV_ERROR_FAILURE;
            m_lineBuffer.clear();
        }
        data.AdvancePackageReadPtr(static_cast<DWORD>(used));
        return 0;
    }

    int HandleContent(CDataPackage& data) {
        if (!m_contentStarted) {
            int rv = StartBody();
            if (rv != 0)
                return rv;
            m_contentStarted = true;
        }
        if (m_pChunkedDecoder) {
            std::string text = data.FlattenPackage();
            size_t before = m_content.size();
            DWORD consumed = 0;
            if (!m_pChunkedDecoder->HandleChunkedContent(text.data(), static_cast<DWORD>(text.size()),
                                                         m_content, consumed))
                return RV_ERROR_FAILURE;
            data.AdvancePackageReadPtr(consumed);
            m_contentRead += static_cast<DWORD>(m_content.size() - before);
        } else {
            DWORD avail = data.GetPackageLength();
            DWORD take = avail;
            if (!m_closeDelimited && m_contentLength - m_contentRead < take) {
                QV_LOG_WARN_THIS("m_contentRead=" << (m_contentRead + avail)
                                                  << " ,m_contentLength=" << m_contentLength);
                take = m_contentLength - m_contentRead;
            }
            // With part callback a received block that is all body goes on
            // as it is (shared, not copied); once one did, the following
            // pieces queue behind it until the owner takes them.
            const bool passOn =
                m_bPartCallback && take > 0 && (m_body.GetLength() > 0 || IsWholeBlock(data, take));
            if (take > 0 && (m_sharedBody || passOn)) {
                const DWORD expected = passOn ? take : m_contentLength - m_contentRead;
                const int rv = m_body.Take(data, take, expected);
                if (rv != 0) {
                    QV_LOG_ERROR_THIS("body not collected, rv=" << rv);
                    return RV_ERROR_FAILURE;
                }
                m_contentRead += take;
            } else if (take > 0) {
                size_t old = m_content.size();
                m_content.resize(old + take);
                data.Read(&m_content[old], take, nullptr, TRUE);
                m_contentRead += take;
            }
        }
        if (m_content.size() + m_body.GetLength() > m_maxBodySize) {
            QV_LOG_ERROR_THIS("body too large, max=" << m_maxBodySize);
            return RV_ERROR_FAILURE;
        }
        bool complete = m_pChunkedDecoder ? m_pChunkedDecoder->IsDone()
                                          : (!m_closeDelimited && m_contentRead == m_contentLength);
        if (!complete)
            return m_bPartCallback ? 0 : RV_ERROR_PARTIAL_DATA;
        Finish();
        return 0;
    }

    // The connection closed. 0 when this ends the message (a body delimited
    // by the close) or it had already ended; RV_ERROR_PARTIAL_DATA when the
    // message was cut short; RV_ERROR_NOT_INITIALIZED when none had started.
    int HandleConnectionClosed() {
        if (m_finished)
            return 0;
        if (!m_Header.HaveFirstLine() && m_lineBuffer.empty())
            return RV_ERROR_NOT_INITIALIZED;
        if (m_Header.HaveAllHeaders() && !m_contentStarted) {
            int rv = StartBody();
            if (rv != 0)
                return rv;
            m_contentStarted = true;
            if (!m_closeDelimited && !m_pChunkedDecoder && m_contentLength == 0) {
                Finish();
                return 0;
            }
        }
        if (m_contentStarted && m_closeDelimited) {
            Finish();
            return 0;
        }
        return RV_ERROR_PARTIAL_DATA;
    }

    // Hands over the collected body (null when empty) as a new package that the
    // caller frees with DestroyPackage. With part callback the handed bytes are
    // dropped, so the next call gives only new ones.
    int GetContent(CDataPackage*& out) {
        if (!m_finished && !m_bPartCallback) {
            QV_ASSERT_LOG_("m_finished || m_bPartCallback");
            return RV_ERROR_NOT_INITIALIZED;
        }
        out = nullptr;
        if (m_bPartCallback && m_body.GetLength() > 0) {
            // The copied bytes came first; the passed-on blocks follow them
            // and leave the chain to the caller.
            CDataPackage* copied = nullptr;
            if (!m_content.empty()) {
                CDataPackage wrap(static_cast<DWORD>(m_content.size()), m_content.data(),
                                  CDataPackage::DONT_DELETE, static_cast<DWORD>(m_content.size()));
                copied = wrap.DuplicatePackage();
                if (!copied)
                    return RV_ERROR_OUT_OF_MEMORY;
                m_content.clear();
            }
            CDataPackage* passed = m_body.Detach();
            if (copied)
                copied->Append(passed);
            out = copied ? copied : passed;
            return 0;
        }
        if (m_sharedBody) {
            // The blocks are shared with the package handed over, not copied.
            if (m_body.GetLength() == 0)
                return 0;
            out = m_body.Duplicate();
            return out ? 0 : RV_ERROR_OUT_OF_MEMORY;
        }
        if (m_content.empty())
            return 0;
        CDataPackage wrap(static_cast<DWORD>(m_content.size()), m_content.data(), CDataPackage::DONT_DELETE,
                          static_cast<DWORD>(m_content.size()));
        out = wrap.DuplicatePackage();
        if (!out)
            return RV_ERROR_OUT_OF_MEMORY;
        if (m_bPartCallback)
            m_content.clear();
        return 0;
    }

    BOOL IsFinished() const { return m_finished; }

    void Clear() {
        m_Header.Clear();
        m_lineBuffer.clear();
        m_content.clear();
        m_body.Clear();
        m_sharedBody = false;
        m_headBytes = 0;
        m_fieldLines = 0;
        m_contentStarted = false;
        m_finished = false;
        m_closeDelimited = false;
        m_contentLength = 0;
        m_contentRead = 0;
        m_pChunkedDecoder.reset();
    }

    // The message has no body whatever its head says (answer to HEAD).
    void SetNoContent(bool v) { m_bNoContent = v; }
    // Body bytes are handed over as they come instead of once at the end.
    void SetPartCallback(bool v) { m_bPartCallback = v; }
    // Most body bytes held at once (with part callback: per receive).
    void SetMaxBodySize(DWORD v) { m_maxBodySize = v; }
    BOOL IsCloseDelimited() const { return m_closeDelimited; }

private:
    int StartBody() {
        m_contentLength = 0;
        if (m_bNoContent || m_Header.BodyForbidden())
            return 0;
        std::string te;
        if (m_Header.GetHeader(CHttpAtomList::Transfer_Encoding, te)) {
            if (IsChunkedLast(te)) {
                m_pChunkedDecoder = std::make_unique<CHttpChunkedDataDecoder>(m_maxBodySize);
                return 0;
            }
            if (m_Header.BodyRunsToClose()) {
                m_closeDelimited = true;
                return 0;
            }
            QV_LOG_ERROR_THIS("unsupported Transfer-Encoding=" << te);
            return RV_ERROR_FAILURE;
        }
        if (!m_Header.IsContentLengthValid()) {
            QV_LOG_ERROR_THIS("bad Content-Length");
            return RV_ERROR_FAILURE;
        }
        if (m_Header.BodyRunsToClose()) {
            m_closeDelimited = true;
            return 0;
        }
        DWORD len = m_Header.GetContentLength();
        if (len == 0xFFFFFFFF)
            len = 0;
        if (len > m_maxBodySize && !m_bPartCallback) {
            QV_LOG_ERROR_THIS("body too large, length=" << len << " max=" << m_maxBodySize);
            return RV_ERROR_FAILURE;
        }
        m_contentLength = len;
        // A body of known length that is handed over whole keeps the blocks
        // it arrived in: no copy here, no regrowth, and they are handed over.
        m_sharedBody = !m_bPartCallback && len > 0 && len <= SHARED_BODY_MAX;
        return 0;
    }

    // One level of a received block holding exactly the body bytes to take,
    // and enough of them to be worth passing on uncopied.
    static bool IsWholeBlock(CDataPackage& data, DWORD take) {
        return data.GetNext() == nullptr && data.GetDataBlock() && data.GetTopLevelLength() == take &&
               take >= CHttpBodyChain::kShareFrom;
    }

    // Chunked is the coding when it is the last one applied (RFC 9112 6.3).
    static bool IsChunkedLast(const std::string& te) {
        std::string::size_type comma = te.rfind(',');
        std::string last = te.substr(comma == std::string::npos ? 0 : comma + 1);
        while (!last.empty() && (last.front() == ' ' || last.front() == '\t'))
            last.erase(0, 1);
        while (!last.empty() && (last.back() == ' ' || last.back() == '\t'))
            last.pop_back();
        return last.size() == 7 && strncasecmp(last.c_str(), "chunked", 7) == 0;
    }

    void Finish() {
        m_finished = true;
        if (m_pHandle)
            m_pHandle->OnResponseFinished();
    }

    HeadType& m_Header;
    HandleType* m_pHandle; // the owning connection; outlives the parser
    std::string m_lineBuffer;
    DWORD m_headBytes = 0;
    DWORD m_fieldLines = 0;
    std::unique_ptr<CHttpChunkedDataDecoder> m_pChunkedDecoder;
    bool m_contentStarted = false;
    bool m_finished = false;
    bool m_closeDelimited = false;
    DWORD m_contentLength = 0;
    DWORD m_contentRead = 0;
    std::string m_content;
    CHttpBodyChain m_body;     // the body when its length is known in advance
    bool m_sharedBody = false; // m_body collects this message's body
    bool m_bNoContent = false;
    bool m_bPartCallback = false;
    DWORD m_maxBodySize = DEFAULT_MAX_BODY;
};
