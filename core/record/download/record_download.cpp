/*
 * Keeps at most one CRecordDownload in a core-singleton slot. DownloadFlv fills the slot,
 * DestroyDownloadFlv empties it and GetRecordInfo forwards to it. Each CRecordDownload owns a
 * CRemotePlayback that its constructor initializes, plus a timer. The timer fires 5 seconds after
 * construction and hands the playback's percentage and received total to the sink. Lifetime runs
 * through the slot's smart pointer, and deletion is deferred to a timer, so a sink may empty the
 * slot from inside its own callback.
 */
#include "core/record/download/record_download.h"

#include <sys/stat.h>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/singleton.h"

namespace {
// The download slot; a core singleton, so a core shutdown empties it.
struct CRecordDownloadSlot {
    CSmartPointer<CRecordDownload> s_download;
};

CSmartPointer<CRecordDownload>& RecordDownloadSlot() {
    return CSingletonT<CRecordDownloadSlot>::Instance()->s_download;
}
} // namespace

CRecordDownload::CRecordDownload(const std::string& strXMLURL, const std::string& strSaveXMLFilename,
                                 const std::string& strSavePath, BYTE bGetIndex, IDFlvDownloadSink* sink,
                                 int nDocMode, const std::string& strChatID, BYTE bNeedDownloadPng)
    : m_pPlayback(new CRemotePlayback()) {
    (void)m_pPlayback->Init(strXMLURL, strSaveXMLFilename, strSavePath, bGetIndex, nDocMode, strChatID,
                            bNeedDownloadPng);
    // Init's result is dropped, so a playback that could not start shows up only through
    // DownloadPercent on the first tick.
    m_timer.Schedule(this, CTimeValueWrapper(5, 0), 0);
    m_pSink = sink;
}

CRecordDownload::~CRecordDownload() {
    QV_LOG_INFO_THIS("CRecordDownload::~CRecordDownload");
    // The timer is cancelled first so no tick can reach an object that is being torn down.
    m_timer.Cancel();
    m_pPlayback = nullptr;
}

void CRecordDownload::OnTimer(CTimerWrapper* /*timer*/) {
    if (!m_pSink || !m_pPlayback)
        return;
    // The sink may empty the slot from inside: the deletion waits for a
    // zero-delay timer, after this call has returned.
    CSmartPointer<CRecordDownload> self(this);
    m_pSink->OnDownloadStatus(m_pPlayback->DownloadPercent(),
                              static_cast<int64_t>(m_pPlayback->GetRecvTotal()));
}

int CRecordDownload::GetRecordInfo(CVodRecordInfo& aInfo) {
    if (!m_pPlayback)
        return RV_ERROR_FAILURE;
    return m_pPlayback->GetRecordInfo(aInfo);
}

void CRecordDownload::Checkdir(const std::string& strPath) {
    const size_t first = strPath.find('/');
    if (first == std::string::npos) {
        QV_ASSERT_LOG_("p");
        return;
    }
    // Each prefix that ends just before a later '/' is created. For "/a/b/c.flv" that is "/a" and
    // then "/a/b". For "a/b/c" only "a/b" is made, since the part before the first '/' is skipped.
    for (size_t at = strPath.find('/', first + 1); at != std::string::npos; at = strPath.find('/', at + 1))
        (void)::mkdir(strPath.substr(0, at).c_str(), 0755);
}

extern "C" int DownloadFlv(const std::string& strXMLURL, const std::string& strSaveXMLFilename,
                           const std::string& strSavePath, BYTE bGetIndex, IDFlvDownloadSink* sink,
                           int nDocMode, const std::string& strChatID, BYTE bNeedDownloadPng) {
    CSmartPointer<CRecordDownload>& slot = RecordDownloadSlot();
    // A second call while a download exists is refused and leaves the running one untouched.
    if (slot) {
        QV_LOG_ERROR("DownloadFlv,HAVE instatnce");
        return RV_ERROR_NOT_OPEN;
    }
    slot = new CRecordDownload(strXMLURL, strSaveXMLFilename, strSavePath, bGetIndex, sink, nDocMode,
                               strChatID, bNeedDownloadPng);
    return RV_OK;
}

extern "C" int DestroyDownloadFlv() {
    // Dropping the slot's reference deletes the download once no other reference remains, such as
    // the one OnTimer holds.
    RecordDownloadSlot() = nullptr;
    return RV_OK;
}

extern "C" int GetRecordInfo(CVodRecordInfo& aInfo) {
    CSmartPointer<CRecordDownload>& slot = RecordDownloadSlot();
    if (!slot)
        return RV_ERROR_FAILURE;
    return slot->GetRecordInfo(aInfo);
}
