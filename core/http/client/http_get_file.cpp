/*
 * Downloads one URL at a time into a file, or into memory when no save path is given, and queues
 * any request that arrives while one runs. Downlaod_i opens or creates the file to learn how many
 * bytes it holds (m_base), then Connect_i makes an IHttpClient with this object as its sink.
 * OnConnect asks for the bytes from ResumeOffset on with a Range header and sends the request.
 * OnReceive checks each response head once through HandleHead_i, buffers the pieces, writes them
 * in WRITE_BLOCK units, and ends on an empty piece or on reaching Content-Length. Lost connections
 * pass through HandleDrop_i, which reconnects on m_reconnectTimer when resuming is possible;
 * m_watchdogTimer treats a stalled transfer as a drop. End_i reports once, clears m_url and starts
 * the next queued request on m_queueTimer.
 */
#include "core/http/client/http_get_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/http/http_base.h"
#include "core/http/http_manager.h"
#include "core/http/http_range.h"

namespace {

// Keeps the object alive across a sink call that may drop the last reference.
class CSelfHold {
public:
    explicit CSelfHold(IReferenceControl* self) : m_self(self) { m_self->AddReference(); }
    ~CSelfHold() { m_self->ReleaseReference(); }
    CSelfHold(const CSelfHold&) = delete;
    CSelfHold& operator=(const CSelfHold&) = delete;

private:
    IReferenceControl* m_self;
};

} // namespace

extern "C" IHttpGetFile* CreateHttpGetFile() {
    return new CHttpGetFile();
}

CHttpGetFile::CHttpGetFile() {
    m_strBuf.reserve(65536);
}

// The order matters: the timers first, so no callback runs, then the client, which also closes the
// fd, then the flush, which reopens the file by its path through WriteFile_i, then the final
// close.
CHttpGetFile::~CHttpGetFile() {
    m_reconnectTimer.Cancel();
    m_queueTimer.Cancel();
    DropClient_i();
    // What arrived is kept so that a later download of the file resumes behind it.
    if (m_url && !m_inMemory && !m_strBuf.empty())
        SaveData_i();
    CloseFile_i();
    if (m_memData)
        m_memData->DestroyPackage();
    QV_LOG_INFO_THIS("~CHttpGetFile url=" << m_urlText);
}

// An empty URL is refused at once; otherwise the request is queued or started, with no real URL
// behind it.
int CHttpGetFile::Downlaod(const std::string& strURL, IHttpGetFileSink* sink, const std::string& strSaveFile,
                           BOOL retry, BOOL b404ForceGet) {
    if (strURL.empty()) {
        QV_ASSERT_LOG_("strURL.length() > 0");
        return RV_ERROR_INVALID_ARG;
    }
    return Enqueue(strURL, std::string(), sink, strSaveFile, retry, b404ForceGet);
}

// The proxy URL is the one connected to first. strURL is kept as the real URL, which Connect_i
// uses only after a connect to the proxy URL has failed. Both are parsed now, so the caller learns
// at once of a bad one.
int CHttpGetFile::DownloadWithProxy(const std::string& strURL, const std::string& strProxyURL,
                                    IHttpGetFileSink* sink, const std::string& strSaveFile, BOOL retry,
                                    BOOL b404ForceGet) {
    if (strURL.empty() || strProxyURL.empty()) {
        QV_ASSERT_LOG_("!strURL.empty() && !strProxyURL.empty()");
        return RV_ERROR_INVALID_ARG;
    }
    CHttpUrl real;
    if (!real.Initialize(strURL)) {
        QV_LOG_WARN_THIS("wrong url, strURL=" << strURL);
        return RV_ERROR_INVALID_ARG;
    }
    return Enqueue(strProxyURL, strURL, sink, strSaveFile, retry, b404ForceGet);
}

// URLs are checked before queueing so that a caller learns of a bad one at once.
int CHttpGetFile::Enqueue(const std::string& url, const std::string& realUrl, IHttpGetFileSink* sink,
                          const std::string& saveFile, BOOL retry, BOOL b404ForceGet) {
    CHttpUrl check;
    if (!check.Initialize(url)) {
        QV_LOG_WARN_THIS("wrong url, strURL=" << url);
        return RV_ERROR_INVALID_ARG;
    }
    // A set m_url means a download is running. The request is copied to the back of the queue and
    // 0 is returned, so this caller hears only through its sink; two identical requests are queued
    // twice.
    if (m_url) {
        CWaitRequest wait;
        wait.m_url = url;
        wait.m_realUrl = realUrl;
        wait.m_sink = sink;
        wait.m_saveFile = saveFile;
        wait.m_retry = retry;
        wait.m_404ForceGet = b404ForceGet;
        m_queue.push_back(wait);
        QV_LOG_INFO_THIS("queued, strURL=" << url << ", waiting=" << m_queue.size());
        return RV_OK;
    }
    return Downlaod_i(url, sink, saveFile, retry, b404ForceGet, realUrl);
}

int CHttpGetFile::Downlaod_i(const std::string& url, IHttpGetFileSink* sink, const std::string& saveFile,
                             BOOL retry, BOOL b404ForceGet, const std::string& realUrl) {
    QV_LOG_INFO_THIS("strSaveFile=" << saveFile << ", strURL=" << url << ",b404ForceGet=" << int(b404ForceGet)
                                    << ",realurl=" << realUrl);
    CSmartPointer<CHttpUrl> parsed(new CHttpUrl());
    if (!parsed->Initialize(url)) {
        QV_LOG_WARN_THIS("wrong url, strURL=" << url);
        return RV_ERROR_INVALID_ARG;
    }
    // The file is opened first: a download that cannot be stored is not started.
    // It is created exclusively so that it is known whether this download made
    // it (only such a file may be deleted later).
    uint64_t have = 0;
    bool created = false;
    struct stat made {};
    // O_EXCL tells whether this call made the file. On EEXIST the existing file is opened, and its
    // bytes become the resume base: for example, 1000 bytes already there give m_base 1000 and
    // later "Range: bytes=1000-".
    if (!saveFile.empty()) {
        int fd = ::open(saveFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // The device and inode of a file made here are kept, so IsOwnFile_i can later tell
            // whether the same file still lies at the path.
            created = ::fstat(fd, &made) == 0 && S_ISREG(made.st_mode);
        } else if (errno == EEXIST) {
            fd = ::open(saveFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        }
        if (fd < 0) {
            QV_LOG_WARN_THIS("can't open, strSaveFile=" << saveFile << ", errno=" << errno);
            return RV_ERROR_FAILURE;
        }
        // The end offset is the file's size; a failed lseek (-1) counts as 0.
        off_t pos = ::lseek(fd, 0, SEEK_END);
        have = pos > 0 ? static_cast<uint64_t>(pos) : 0;
        ::close(fd);
        if (have != 0)
            QV_LOG_INFO_THIS("have get size=" << have);
    }
    m_createdFile = created;
    m_fileDev = created ? made.st_dev : 0;
    m_fileIno = created ? made.st_ino : 0;
    m_reconnectTimer.Cancel();
    m_retry = retry ? 1 : 0;
    m_404ForceGet = b404ForceGet ? 1 : 0;
    m_realUrl = realUrl;
    m_useRealUrl = 0;
    m_url = parsed;
    m_sink = sink;
    m_saveFile = saveFile;
    m_inMemory = saveFile.empty() ? 1 : 0;
    // UNKNOWN_LENGTH marks that no response head has been taken yet; HandleHead_i and HandleDrop_i
    // both test for it.
    m_dwLength = UNKNOWN_LENGTH;
    m_lengthKnown = false;
    m_bSupportContinue = 1;
    m_strBuf.clear();
    if (m_memData) {
        m_memData->DestroyPackage();
        m_memData = nullptr;
    }
    m_base = have;
    m_dwRecved = 0;
    m_urlText = url;
    m_path = parsed->GetPath();
    m_stalls = 0;
    // If the connect fails, the caller gets the result directly and the object goes idle again
    // (m_url null). A file that this call made is removed; the queue is not advanced here.
    int rv = Connect_i();
    if (rv != 0) {
        QV_LOG_WARN_THIS("can't open, strURL=" << url << ", rv=" << rv);
        DropClient_i();
        if (IsOwnFile_i())
            ::unlink(saveFile.c_str());
        m_createdFile = false;
        m_url = nullptr;
        m_sink = nullptr;
        return rv;
    }
    return RV_OK;
}

// A second client is refused. After a failed connect to the proxy URL, m_useRealUrl switches to a
// fresh parse of the real URL. A failing AsyncOpen drops the client, and then no OnConnect
// follows.
int CHttpGetFile::Connect_i() {
    if (m_httpclient) {
        QV_ASSERT_LOG_("!m_httpclient.Get()");
        return RV_ERROR_NOT_OPEN;
    }
    if (!m_url)
        return RV_ERROR_NOT_INITIALIZED;
    CSmartPointer<CHttpUrl> target = m_url;
    if (m_useRealUrl && !m_realUrl.empty()) {
        target = new CHttpUrl();
        if (!target->Initialize(m_realUrl))
            return RV_ERROR_INVALID_ARG;
    }
    IHttpClient* client = nullptr;
    int rv = CHttpManager::Instance()->Client(client, target.Get(), 0);
    if (rv != 0)
        return rv;
    m_httpclient = client;
    client->ReleaseReference(); // the smart pointer holds it now
    rv = m_httpclient->AsyncOpen(this);
    if (rv != 0)
        m_httpclient = nullptr;
    return rv;
}

// Callbacks from a client that has already been dropped fail this test and are ignored.
bool CHttpGetFile::IsCurrentClient(const ITransport* transport) const {
    return m_httpclient && static_cast<const ITransport*>(m_httpclient.Get()) == transport;
}

void CHttpGetFile::CloseFile_i() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void CHttpGetFile::DropClient_i() {
    // The connection's end ends the file's use for now; a reconnection or a
    // last write opens it again by its path.
    CloseFile_i();
    m_watchdogTimer.Cancel();
    // The member is cleared before Disconnect, so a callback made during the disconnect fails
    // IsCurrentClient; the local smart pointer keeps the client alive across the call.
    if (m_httpclient) {
        CSmartPointer<IHttpClient> client = m_httpclient;
        m_httpclient = nullptr;
        client->Disconnect(0);
    }
}

// On failure, an untried real URL is used next at zero delay. Otherwise m_useRealUrl goes back to
// 0, so a retry after m_retryDelay starts again from the first URL; without retry the download
// ends with the connect result.
void CHttpGetFile::OnConnect(int result, IHttpClient* client) {
    QV_LOG_INFO_THIS("inResult=" << result << ", m_dwRecved=" << m_dwRecved << ", base=" << m_base);
    if (!IsCurrentClient(client))
        return;
    if (result != 0) {
        DropClient_i();
        QV_LOG_WARN_THIS("can't create connect, url" << m_urlText);
        // Only an empty result is discarded: bytes kept from earlier stay for a resume.
        if (ResumeOffset() == 0)
            DiscardResult_i(Discard::RemoveOwn);
        if (!m_useRealUrl && !m_realUrl.empty()) {
            m_useRealUrl = 1;
            m_reconnectTimer.Schedule(this, CTimeValueWrapper(0, 0), 1);
            return;
        }
        m_useRealUrl = 0;
        if (m_retry) {
            m_reconnectTimer.Schedule(this, m_retryDelay, 1);
            return;
        }
        End_i(result);
        return;
    }
    BYTE noContentLength = 1;
    client->SetOption(HTTP_OPT_NO_CONTENT_LENGTH, &noContentLength);
    bool part = true;
    // Part callbacks hand each piece over as it comes, and an empty piece marks the end of the
    // response, which OnReceive depends on.
    client->SetOption(HTTP_OPT_PART_CALLBACK, &part);
    // The next byte wanted: what the file held at the start plus what this
    // transfer has brought (all of it written out before a reconnection).
    uint64_t offset = ResumeOffset();
    if (offset != 0) {
        // For example, 1500 bytes held give "bytes=1500-". At offset 0 the empty value removes any
        // Range header left from an earlier attempt.
        client->SetOrAddRequestHeader("RANGE", "bytes=" + std::to_string(offset) + "-");
        QV_LOG_INFO_THIS("set range=" << offset);
    } else {
        client->SetOrAddRequestHeader("RANGE", "");
    }
    // The next piece is treated as the start of a new response. The watchdog runs every
    // m_watchdogPeriod and compares the current time with m_lastActivity.
    m_firstResponse = 1;
    m_lastActivity = static_cast<uint64_t>(get_tick_count64());
    m_watchdogTimer.Schedule(this, m_watchdogPeriod, 0);
    // An empty package writes the head alone. RV_ERROR_PARTIAL_DATA only means the write is
    // pending, so it is not handled as a drop.
    CDataPackage empty;
    int rv = client->SendData(empty);
    if (rv != 0 && rv != RV_ERROR_PARTIAL_DATA) {
        QV_LOG_WARN_THIS("send failed, rv=" << rv);
        HandleDrop_i(rv);
    }
}

// False when the response ended the piece's use (restart, failure).
bool CHttpGetFile::HandleHead_i() {
    // Returns true when the body may be taken; otherwise the download was restarted, rescheduled
    // or ended here.
    int status = 0;
    m_httpclient->GetResponseStatus(status);
    uint64_t offset = ResumeOffset();
    bool restart = false;
    if (status == 200 || status == 206) {
        // A 200 to a range request carries the whole resource, so what is kept is emptied and
        // writing starts again at byte 0.
        if (status == 200 && offset != 0) {
            // The whole resource came back: what is kept is replaced, not extended.
            QV_LOG_INFO_THIS("got 200 to a range request from " << offset << ", writing from byte 0");
            if (DiscardResult_i(Discard::Empty) != 0) {
                End_i(RV_ERROR_FAILURE);
                return false;
            }
            m_dwLength = UNKNOWN_LENGTH;
        }
        if (status == 206) {
            std::string range;
            uint64_t first = 0;
            int64_t total = -1;
            // A 206 must carry a Content-Range that parses, starts at the asked offset and, once a
            // length is known, has a total equal to m_base + m_dwLength. For example, with base
            // 1000 and length 4000 after 1500 bytes, "bytes 2500-4999/5000" fits; anything else
            // restarts from byte 0.
            if (m_httpclient->GetResponseHeader("Content-Range", range) != 0 ||
                !qv_http::ParseContentRange(range, first, total) || first != offset ||
                (m_lengthKnown && m_dwLength != UNKNOWN_LENGTH && total >= 0 &&
                 static_cast<uint64_t>(total) != m_base + m_dwLength)) {
                QV_LOG_INFO_THIS("range does not fit, Content-Range=" << range << ", offset=" << offset);
                restart = true;
            } else {
                QV_LOG_INFO_THIS("CONTINUE range=" << range);
            }
        }
        if (!restart) {
            // The length is set only by the first head of a download; resumed heads keep it, so
            // progress counts against the first response's size. Resuming counts as supported for
            // a 206, or when any Accept-Ranges header is present, whatever its value.
            if (m_dwLength == UNKNOWN_LENGTH) {
                std::string text;
                DWORD length = 0;
                m_lengthKnown = m_httpclient->GetResponseHeader("Content-Length", text) == 0 &&
                                qv_http::ParseContentLength(text, length);
                m_dwLength = m_lengthKnown ? length : 0;
                std::string ranges;
                m_bSupportContinue =
                    (status == 206 || m_httpclient->GetResponseHeader("Accept-Ranges", ranges) == 0) ? 1 : 0;
                if (!ranges.empty() && strcasecmp(ranges.c_str(), "bytes") != 0)
                    QV_LOG_INFO_THIS("Accept-Ranges=" << ranges);
                m_dwRecved = 0;
                QV_LOG_INFO_THIS("content length=" << (m_lengthKnown ? std::to_string(m_dwLength) : "unknown")
                                                   << ", m_bSupportContinue=" << int(m_bSupportContinue));
                m_reportZero = true;
            }
            return true;
        }
    }
    // A misfit range, a 416, or a 404 with b404ForceGet set throws away what is kept and asks
    // again from byte 0 after m_retryDelay; a 416 to a request without a range ends the download.
    if (restart || status == 416 || (status == 404 && m_404ForceGet)) {
        QV_LOG_INFO_THIS("get 416, try get it from begin, status=" << status);
        if (offset == 0 && status == 416) {
            End_i(RV_ERROR_FAILURE); // no range was asked: starting again cannot help
            return false;
        }
        m_dwLength = UNKNOWN_LENGTH;
        m_lengthKnown = false;
        DropClient_i();
        if (DiscardResult_i(Discard::Empty) != 0) {
            End_i(RV_ERROR_FAILURE);
            return false;
        }
        m_reconnectTimer.Schedule(this, m_retryDelay, 1);
        return false;
    }
    QV_LOG_INFO_THIS("get wrong status, nStatus=" << status);
    // Any other status ends the download. A 404 with nothing kept also removes a file this
    // download made, and it is reported as RV_ERROR_NOT_FOUND rather than RV_ERROR_FAILURE.
    if (status == 404 && offset == 0)
        DiscardResult_i(Discard::RemoveOwn);
    End_i(status == 404 ? RV_ERROR_NOT_FOUND : RV_ERROR_FAILURE);
    return false;
}

void CHttpGetFile::OnReceive(CDataPackage& data, ITransport* transport) {
    if (!IsCurrentClient(transport))
        return;
    m_lastActivity = static_cast<uint64_t>(get_tick_count64());
    if (m_firstResponse) {
        m_firstResponse = 0;
        if (!HandleHead_i())
            return;
        if (m_reportZero) {
            m_reportZero = false;
            if (m_sink) {
                // The sink may cancel or release the object from inside.
                AddReference();
                m_sink->OnDownloadPercent(0, this);
                // A returned count of 0, or a client swapped during the callback, means this piece
                // no longer belongs to a live download.
                if (ReleaseReference() == 0 || !IsCurrentClient(transport))
                    return;
            }
        }
    }
    DWORD len = data.GetPackageLength();
    bool written = false;
    // A large piece bypasses the buffer only when the buffer is empty, so the file keeps the bytes
    // in order; each level of the package chain is written in turn.
    if (len >= WRITE_BLOCK && m_strBuf.empty() && !m_inMemory) {
        // A large piece goes to the file as it lies, not through the buffer.
        m_dwRecved += len;
        int rv = 0;
        for (const CDataPackage* level = &data; level && rv == 0; level = level->GetNext())
            rv = WriteFile_i(level->GetTopLevelReadPtr(), level->GetTopLevelLength());
        if (rv != 0) {
            End_i(rv);
            return;
        }
        written = true;
    } else if (len > 0) {
        size_t old = m_strBuf.size();
        m_strBuf.resize(old + len);
        data.Read(&m_strBuf[old], len, nullptr, FALSE);
        m_dwRecved += len;
    }
    // An empty piece marks the end of the response (body of unknown length
    // ended by the chunked coding or by the connection's close).
    bool end = len == 0 || (m_lengthKnown && m_dwRecved >= m_dwLength);
    // Smaller pieces wait in the buffer until it reaches WRITE_BLOCK or the response ends.
    if (!written && m_strBuf.size() < WRITE_BLOCK && !end)
        return;
    int rv = SaveData_i();
    if (rv != 0) {
        End_i(rv);
        return;
    }
    // More bytes than the announced length removes a file this download made, resets the counters,
    // and goes on as a drop; a resumable download then starts again from byte 0.
    if (m_lengthKnown && m_dwRecved > m_dwLength) {
        QV_LOG_INFO_THIS("recv complemented, m_dwRecved=" << m_dwRecved << ", m_dwLength=" << m_dwLength);
        DiscardResult_i(Discard::RemoveOwn);
        HandleDrop_i(RV_ERROR_FAILURE);
        return;
    }
    if (end) {
        if (m_lengthKnown && m_dwRecved < m_dwLength) {
            HandleDrop_i(RV_ERROR_END_OF_DATA); // the response ended short
            return;
        }
        DropClient_i();
        End_i(0);
        return;
    }
    // Progress is reported only in the middle of a transfer; the end is told through
    // OnDownloadResult.
    ReportPercent_i();
}

void CHttpGetFile::ReportPercent_i() {
    if (m_sink)
        m_sink->OnDownloadPercent(GetDownloadPercent(), this);
}

// For example, 1500 of 4000 bytes gives 37.5, truncated to 37; without a known, non-zero length
// the result is always 0.
BYTE CHttpGetFile::GetDownloadPercent() {
    if (!m_lengthKnown || m_dwLength == UNKNOWN_LENGTH || m_dwLength == 0)
        return 0;
    double percent = static_cast<double>(m_dwRecved) * 100.0 / m_dwLength;
    return static_cast<BYTE>(percent > 100.0 ? 100 : percent);
}

int CHttpGetFile::SaveData_i() {
    if (m_strBuf.empty())
        return RV_OK;
    // In memory mode the buffer is copied into a new package and appended to the chain. In file
    // mode the buffer is cleared only after a successful write, so a failed write keeps its bytes.
    if (m_inMemory) {
        CDataPackage wrap(static_cast<DWORD>(m_strBuf.size()), m_strBuf.data(), CDataPackage::DONT_DELETE,
                          static_cast<DWORD>(m_strBuf.size()));
        CDataPackage* copy = wrap.DuplicatePackage();
        if (!copy)
            return RV_ERROR_OUT_OF_MEMORY;
        if (m_memData)
            m_memData->Append(copy);
        else
            m_memData = copy;
        m_strBuf.clear();
        return RV_OK;
    }
    int rv = WriteFile_i(m_strBuf.data(), m_strBuf.size());
    if (rv == 0)
        m_strBuf.clear();
    return rv;
}

int CHttpGetFile::WriteFile_i(const char* bytes, size_t size) {
    // The file stays open while the transfer runs: opening and closing it for
    // every block costs more than writing the block.
    if (m_fd < 0) {
        // Without O_EXCL, a path emptied or deleted by DiscardResult_i is opened or created again
        // on the next write.
        m_fd = ::open(m_saveFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (m_fd < 0) {
            QV_LOG_INFO_THIS("can't open the file:" << m_saveFile << ", errorno = " << errno);
            return RV_ERROR_FAILURE;
        }
    }
    size_t written = 0;
    while (written < size) {
        // Short writes continue from where they stopped and EINTR is retried. A zero return fails
        // like an error, and the fd is closed so the next write reopens the path.
        const ssize_t n = ::write(m_fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            QV_LOG_ERROR_THIS("write failed, file=" << m_saveFile << ", written=" << written << " of " << size
                                                    << ", errno=" << errno);
            CloseFile_i();
            return RV_ERROR_FAILURE;
        }
        written += static_cast<size_t>(n);
    }
    return RV_OK;
}

// lstat does not follow links, and the device and inode must match the file this download made; a
// link, or a different file now at the path, does not count as its own.
bool CHttpGetFile::IsOwnFile_i() const {
    struct stat st {};
    return m_createdFile && !m_saveFile.empty() && ::lstat(m_saveFile.c_str(), &st) == 0 &&
           S_ISREG(st.st_mode) && st.st_dev == m_fileDev && st.st_ino == m_fileIno;
}

// Empty always empties the file. RemoveOwn deletes only a file this download made, and Remove
// deletes any regular file; both fall back to emptying when no deletion happens. Either way the
// resume base and counters go back to 0.
int CHttpGetFile::DiscardResult_i(Discard how) {
    CloseFile_i(); // the path may be deleted or emptied: the next write opens it again
    m_strBuf.clear();
    m_base = 0;
    m_dwRecved = 0;
    if (m_inMemory) {
        if (m_memData) {
            m_memData->DestroyPackage();
            m_memData = nullptr;
        }
        return RV_OK;
    }
    if (m_saveFile.empty())
        return RV_OK;
    // The path may name a file the caller made, a link or a device node (a
    // save path of /dev/null): only a regular file is ever deleted or emptied.
    struct stat link {};
    const bool isRegular = ::lstat(m_saveFile.c_str(), &link) == 0 && S_ISREG(link.st_mode);
    if ((how == Discard::RemoveOwn && IsOwnFile_i()) || (how == Discard::Remove && isRegular)) {
        // A file that is already gone counts as removed.
        if (::unlink(m_saveFile.c_str()) == 0 || errno == ENOENT) {
            m_createdFile = false;
            return RV_OK;
        }
        QV_LOG_ERROR_THIS("can't remove " << m_saveFile << ", errno=" << errno);
    }
    struct stat target {};
    if (::stat(m_saveFile.c_str(), &target) != 0 || !S_ISREG(target.st_mode))
        return RV_OK; // gone, or nothing that holds old bytes
    if (::truncate(m_saveFile.c_str(), 0) != 0) {
        QV_LOG_ERROR_THIS("can't truncate " << m_saveFile << ", errno=" << errno);
        // If emptying fails, a file this download made is deleted instead; only when that is
        // impossible is the result a failure.
        if (!IsOwnFile_i() || ::unlink(m_saveFile.c_str()) != 0)
            return RV_ERROR_FAILURE; // old bytes would stay in front of the new ones
        m_createdFile = false;
    }
    return RV_OK;
}

void CHttpGetFile::OnSend(ITransport* /*transport*/) {
    QV_ASSERT_LOG_("FALSE");
}

// The drop of an old client is ignored; the current one's loss goes through the common drop path.
void CHttpGetFile::OnDisconnect(int reason, ITransport* transport) {
    if (!IsCurrentClient(transport))
        return;
    QV_LOG_INFO_THIS("CHttpGetFile::OnDisconnect, inReason=" << reason << ", m_dwRecved=" << m_dwRecved
                                                             << ", m_dwLength=" << m_dwLength);
    HandleDrop_i(reason);
}

void CHttpGetFile::HandleDrop_i(int reason) {
    // Buffered bytes are written first, so the next Range starts behind everything received.
    DropClient_i();
    int rv = SaveData_i();
    if (rv != 0) {
        End_i(rv);
        return;
    }
    // No head yet and no retry: the drop reason itself ends the download.
    if (m_dwLength == UNKNOWN_LENGTH && !m_retry) {
        End_i(reason); // no answer at all
        return;
    }
    // While m_bSupportContinue stays at its initial 1, a drop before any head also reconnects.
    if (m_bSupportContinue) {
        // The next request asks for the bytes behind what is written.
        m_firstResponse = 1;
        m_reconnectTimer.Schedule(this, m_retryDelay, 1);
        return;
    }
    // Without resume support, a partial result cannot be continued, so a file made here is removed
    // and the download fails.
    DiscardResult_i(Discard::RemoveOwn);
    End_i(RV_ERROR_FAILURE);
}

void CHttpGetFile::OnTimer(CTimerWrapper* timer) {
    if (timer == &m_reconnectTimer) {
        if (!m_url)
            return;
        int rv = Connect_i();
        if (rv != 0) {
            QV_LOG_WARN_THIS("reconnect failed, rv=" << rv);
            if (m_retry) {
                m_reconnectTimer.Schedule(this, m_retryDelay, 1);
                return;
            }
            End_i(rv);
        }
    } else if (timer == &m_watchdogTimer) {
        uint64_t now = static_cast<uint64_t>(get_tick_count64());
        // A transfer without data for m_stallMs is handled as a drop. After the eleventh stall
        // m_retry is cleared, so a failed reconnect then ends the download instead of trying
        // again.
        if (m_httpclient && now - m_lastActivity >= m_stallMs) {
            QV_LOG_INFO_THIS("CHttpGetFile::OnTimer, too long don't get data, some wrong, re-connect");
            if (++m_stalls > 10)
                m_retry = 0;
            HandleDrop_i(RV_ERROR_FAILURE);
        }
    } else if (timer == &m_queueTimer) {
        StartNextQueued_i();
    }
}

void CHttpGetFile::ScheduleQueue_i() {
    if (!m_queue.empty())
        m_queueTimer.Schedule(this, m_queueDelay, 1);
}

// Queued requests start only while no download runs. A request that cannot start is reported to
// its own sink, and the next one is scheduled before that report.
void CHttpGetFile::StartNextQueued_i() {
    if (m_url || m_queue.empty())
        return; // a download runs: the next one starts when it is over
    CWaitRequest next = m_queue.front();
    m_queue.pop_front();
    int rv = Downlaod_i(next.m_url, next.m_sink, next.m_saveFile, next.m_retry, next.m_404ForceGet,
                        next.m_realUrl);
    if (rv == 0)
        return;
    // That caller is told, and the queue moves on.
    QV_LOG_WARN_THIS("queued download failed to start, rv=" << rv << ", url=" << next.m_url);
    ScheduleQueue_i();
    if (next.m_sink) {
        CSelfHold hold(this);
        next.m_sink->OnDownloadResult(rv, this);
    }
}

// The state is cleared before the sink is called, so the sink may start a new download from inside
// its callback; that call finds m_url null and starts at once instead of queueing. The queue timer
// fires only after this call returns.
void CHttpGetFile::End_i(int result) {
    QV_LOG_INFO_THIS("download over, rv=" << result << ", url=" << m_urlText);
    DropClient_i();
    m_reconnectTimer.Cancel();
    m_url = nullptr;
    m_firstResponse = 0;
    IHttpGetFileSink* sink = m_sink;
    m_sink = nullptr;
    ScheduleQueue_i();
    if (sink) {
        CSelfHold hold(this);
        sink->OnDownloadResult(result, this);
    }
}

// No result is reported to the sink. Discard::Remove deletes any regular file at the save path,
// bytes from earlier downloads included; the queue is left as it is.
int CHttpGetFile::Cancel() {
    QV_LOG_INFO_THIS("Cancel, url=" << m_urlText);
    DropClient_i();
    m_reconnectTimer.Cancel();
    if (m_url)
        DiscardResult_i(Discard::Remove);
    m_url = nullptr;
    m_sink = nullptr;
    m_firstResponse = 0;
    m_strBuf.clear();
    return 0;
}
