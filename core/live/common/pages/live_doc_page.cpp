/*
 * Moves one page between fetching, in file, loaded and failed from two callbacks: OnTimer sends
 * the request or releases memory, and OnRequestEnd keeps the body and writes the file. The one
 * timer serves as send delay, retry delay and release delay, chosen by m_status. The memory copy
 * is held either as received blocks in m_pBody or joined in m_strBuf, and ClearBuffer drops both.
 */
#include "core/live/common/pages/live_doc_page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/live/common/pages/live_page_files.h"

namespace {

// Splits milliseconds into seconds and microseconds: 1500 gives 1 s and 500000 µs.
CTimeValueWrapper DocPageDelay(DWORD ms) {
    return CTimeValueWrapper(static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000));
}

} // namespace

CDocPage::CDocPage(std::string strUrl, std::string strName, std::string strCacheDir)
    : m_strName(std::move(strName)), m_strUrl(std::move(strUrl)) {
    // The directory and name are joined with no separator added, so strCacheDir must end in one.
    m_strFullName = std::move(strCacheDir) + m_strName;
}

CDocPage::~CDocPage() {
    m_timer.Cancel();
    ReleaseRequest();
    ClearBuffer();
}

void CDocPage::ReleaseRequest() {
    // A request that is still running may be held elsewhere for a moment:
    // it must not report to a page that let it go (or is gone).
    if (m_request) {
        m_request->SetSink(nullptr);
        m_request = nullptr;
    }
}

void CDocPage::ClearBuffer() {
    std::string().swap(m_strBuf);
    if (m_pBody)
        m_pBody->DestroyPackage();
    m_pBody = nullptr;
}

int CDocPage::Fetch(BOOL bRetry) {
    // The request is replaced before the status check, so even a page already in its file gets a
    // fresh one.
    ReleaseRequest();
    m_request = CreateHttpRequest();
    if (bRetry) {
        // OnFailed deletes the file and memory copy and cancels the timer, then the page restarts
        // as if new.
        OnFailed();
    } else {
        if (m_status != STATUS_FETCHING && m_status != STATUS_FAILED)
            return RV_OK;
        m_timer.Cancel();
    }
    m_status = STATUS_FETCHING;
    m_nRetries = 0;
    if (m_timer.Schedule(this, DocPageDelay(kSendDelayMs), 1) != 0) {
        QV_LOG_ERROR_THIS("schedule timer failed " << m_strName);
        m_status = STATUS_FAILED;
        return RV_ERROR_FAILURE;
    }
    return RV_OK;
}

void CDocPage::OnTimer(CTimerWrapper*) {
    if (m_status == STATUS_FETCHING) {
        const int rv = m_request ? m_request->Get(m_strUrl, this, 0, 0, FALSE) : RV_ERROR_FAILURE;
        // A refused send reports nothing later: it counts as a failed download
        // (an address that does not parse would otherwise fetch for ever).
        if (rv != 0)
            OnDownloadFailed(rv);
        return;
    }
    // The 30 s release runs only here; a copy already handed out by GetData is kept.
    if (IsInFile() && !m_bHandedOut && GetMemoryLength() > 0)
        WriteData();
}

void CDocPage::OnRequestEnd(int nResult, IHttpRequest* pRequest, CDataPackage& data) {
    // Ignores reports from a replaced request and any that arrive once the page is no longer
    // fetching.
    if (pRequest != m_request.Get() || m_status != STATUS_FETCHING)
        return;
    if (nResult != 0) {
        OnDownloadFailed(nResult);
        return;
    }
    // The blocks are kept as they came, not joined: the file is written from
    // them, and most pages are never asked for their bytes.
    ClearBuffer();
    m_dwLength = data.GetPackageLength();
    // An empty body stores no blocks; the file is then written from the cleared m_strBuf and so is
    // empty, and a later ReadData fails the page.
    if (m_dwLength > 0 && !(m_pBody = data.DuplicatePackage())) {
        QV_LOG_ERROR_THIS("out of memory " << m_strName << " " << m_dwLength);
        OnFailed();
        return;
    }
    if (Write2File() != 0) {
        OnFailed();
        return;
    }
    m_status = STATUS_IN_FILE;
    m_nRetries = 0;
    m_timer.Cancel();
    m_timer.Schedule(this, DocPageDelay(kReleaseDelayMs), 1);
    m_bHandedOut = false;
}

void CDocPage::OnDownloadFailed(int nResult) {
    QV_LOG_ERROR_THIS("fetch page failed " << m_strUrl << " result=" << nResult);
    // With m_nRetries at 0, 1 and 2 the download is tried again; the fourth failure, at 3, fails
    // the page and zeroes the count.
    if (m_nRetries >= kMaxRetries) {
        m_nRetries = 0;
        m_status = STATUS_FAILED;
        return;
    }
    // If a timer is already waiting, the retry rides on it and only the count advances.
    if (!m_timer.IsScheduled() && m_timer.Schedule(this, DocPageDelay(kSendDelayMs), 1) != 0) {
        QV_LOG_ERROR_THIS("schedule timer failed " << m_strName);
        m_nRetries = 0;
        m_status = STATUS_FAILED;
        return;
    }
    ++m_nRetries;
}

void CDocPage::OnFailed() {
    ClearBuffer();
    if (!m_strFullName.empty())
        unlink(m_strFullName.c_str());
    m_dwLength = 0;
    m_timer.Cancel();
    m_status = STATUS_FAILED;
}

int CDocPage::WriteData() {
    if (!IsInFile())
        return RV_ERROR_FAILURE;
    // This also turns a loaded page back to in-file, so the next ReadData reads the file again.
    ClearBuffer();
    m_status = STATUS_IN_FILE;
    return RV_OK;
}

int CDocPage::ReadData() {
    if (m_status == STATUS_LOADED)
        return RV_OK;
    if (m_status != STATUS_IN_FILE)
        return RV_ERROR_FAILURE;
    const int rv = ReadFromFile();
    if (rv != 0)
        OnFailed();
    return rv;
}

const std::string& CDocPage::GetData() {
    m_bHandedOut = true;
    // Joined only on the first call; later calls return m_strBuf as it is.
    if (m_pBody) {
        m_strBuf = m_pBody->FlattenPackage();
        m_pBody->DestroyPackage();
        m_pBody = nullptr;
    }
    return m_strBuf;
}

int CDocPage::Write2File() {
    // Straight from the received blocks while the page still holds them.
    const LiveFileWrite result =
        m_pBody ? LiveWriteWholeFile(m_strFullName, *m_pBody) : LiveWriteWholeFile(m_strFullName, m_strBuf);
    switch (result) {
    case LiveFileWrite::Written:
        return RV_OK;
    case LiveFileWrite::OpenFailed:
        QV_LOG_ERROR_THIS("no such file or directory " << m_strFullName);
        return RV_ERROR_FAILURE;
    case LiveFileWrite::ShortWrite:
        break;
    }
    QV_LOG_ERROR_THIS("short write " << m_strFullName << " of " << m_dwLength << ": " << strerror(errno));
    return RV_ERROR_FAILURE;
}

int CDocPage::ReadFromFile() {
    if (!IsInFile()) {
        QV_LOG_ERROR_THIS("IsInFile()");
        return RV_ERROR_FAILURE;
    }
    FILE* file = std::fopen(m_strFullName.c_str(), "rb");
    if (!file) {
        QV_LOG_ERROR_THIS("no such file or directory " << m_strFullName);
        return RV_ERROR_FAILURE;
    }
    struct stat st {};
    // Also rejects a directory or an empty file, so a zero-length download never loads.
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        QV_LOG_ERROR_THIS("empty or unreadable " << m_strFullName);
        std::fclose(file);
        return RV_ERROR_FAILURE;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    // Read into a separate buffer so a short read leaves the current memory copy intact.
    std::string buf(size, '\0');
    const size_t len = std::fread(buf.data(), 1, size, file);
    std::fclose(file);
    if (len != size) {
        QV_LOG_ERROR_THIS("short read " << m_strFullName << " " << len << " of " << size);
        return RV_ERROR_FAILURE;
    }
    ClearBuffer();
    m_strBuf.swap(buf);
    m_dwLength = static_cast<DWORD>(size);
    m_status = STATUS_LOADED;
    return RV_OK;
}
