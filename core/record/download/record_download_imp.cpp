/*
 * Runs one recorded-session download at a time for a caller's IDownloadSink, optionally gated and
 * tracked through a load-balancer report address. Downlod either starts the process-wide download
 * slot at once or first asks that address for permission. The answer, a retry timer or a give-up
 * timer then starts the download or refuses it. Once the download runs, the slot's ticks arrive in
 * OnDownloadStatus, which sends throttled progress reports and forwards record info, progress and
 * status to the sink. At completion it renames the file and empties the slot. Every HTTP request
 * is created under m_lock but sent or detached outside it, and Stop hands its final teardown to
 * the creator thread when called from elsewhere.
 */
#include "core/record/download/record_download_imp.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/msg.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/util/util_api.h"

// Ends a download on the creator thread for a Stop that came from another
// thread; carries the released permission or report request along, so that
// its last reference goes on the thread it runs on.
class CRecordDownloadImp::CDownStopMsg : public IMsg {
public:
    CDownStopMsg(CSmartPointer<IHttpRequest> aRequest, bool aDestroy)
        : m_request(std::move(aRequest)), m_destroy(aDestroy) {}
    int OnMsgHandled() override {
        // The request is released first and then the slot, both on the thread that handles the
        // message.
        m_request = nullptr;
        if (m_destroy)
            DestroyDownloadFlv();
        return RV_OK;
    }

private:
    CSmartPointer<IHttpRequest> m_request;
    bool m_destroy;
};

namespace {
std::string RecordDownloadDecimal(unsigned long long aValue) {
    return std::to_string(aValue);
}
} // namespace

// Empty input and a failed encoding both give an empty string, so that field's value is empty in
// the URL.
std::string CRecordDownloadImp::Encoded(const std::string& aValue) {
    std::string out;
    if (!aValue.empty() &&
        CUtilAPI::URLEncode(aValue.data(), static_cast<DWORD>(aValue.size()), out) != RV_OK)
        out.clear();
    return out;
}

CRecordDownloadImp::CRecordDownloadImp(const std::string& strAlbAddress, int64_t llSiteID, int64_t llUserID,
                                       const std::string& strUserName, BYTE bMobileIn, int nServiceType,
                                       BYTE bDocBySWFIn, BYTE bChat, BYTE bNeedDownloadPngIn)
    : bDocBySWF(bDocBySWFIn), m_strAlbAddress(strAlbAddress), m_llSiteID(llSiteID), m_llUserID(llUserID),
      m_strUserName(strUserName), bMobile(bMobileIn), m_bChat(bChat), bNeedDownloadPng(bNeedDownloadPngIn) {
    // With no address the service skips the permission query and every progress report.
    if (!m_strAlbAddress.empty()) {
        m_strAlbAddress +=
            m_strAlbAddress.back() == '/' ? "albcmd/downloadreport?" : "/albcmd/downloadreport?";
        const std::string name = m_strUserName.empty() ? std::string("null") : Encoded(m_strUserName);
        // For site 7, service type 2, user 9, not mobile and name "bob", the address gains
        // "albcmd/downloadreport?siteid=7&servicetype=2&userid=9&downloadtype=1&username=bob&".
        // Later requests append their own fields after the final "&".
        m_strAlbAddress += "siteid=" + RecordDownloadDecimal(static_cast<unsigned long long>(m_llSiteID)) +
                           "&servicetype=" + std::to_string(nServiceType) +
                           "&userid=" + RecordDownloadDecimal(static_cast<unsigned long long>(m_llUserID)) +
                           "&downloadtype=" + (bMobile ? "0" : "1") + "&username=" + name + "&";
    }
    // Stop's final steps must run on this thread. With no thread manager it stays empty, and then
    // every thread counts as the creator.
    if (CThreadManager* manager = CThreadManager::Instance())
        m_pCreator = manager->GetCurrentThread();
    QV_LOG_INFO_THIS("m_strAlbAddress=" << m_strAlbAddress);
}

CRecordDownloadImp::~CRecordDownloadImp() {
    Stop();
}

bool CRecordDownloadImp::OnCreator() const {
    CThreadManager* manager = CThreadManager::Instance();
    return !m_pCreator || (manager && manager->GetCurrentThread() == m_pCreator);
}

int CRecordDownloadImp::Downlod(const char* strURL, const char* strSaveFile, const char* strDownloadID,
                                IDownloadSink* sink) {
    CLockObjT<CRecursiveMutexWrapper> guard(m_lock);
    // Only one download runs per service. A second call is refused until Stop or an end state
    // clears m_bDownloading.
    if (m_bDownloading) {
        QV_ASSERT_LOG_("!m_bDownloading");
        return RV_ERROR_NOT_OPEN;
    }
    if (!strURL || !strSaveFile || !strDownloadID) {
        QV_ASSERT_LOG_("strURL && strSaveFile && strDownloadID");
        return RV_ERROR_INVALID_ARG;
    }
    QV_LOG_INFO_THIS("strSaveFile=" << strSaveFile << " strURL=" << strURL);
    m_bDownloading = 1;
    m_strDownloadID = strDownloadID;
    m_strURL = strURL; // https stays https: the client speaks TLS and checks the certificate
    m_strSaveFile = strSaveFile;
    m_pSink = sink;
    m_llLastReported = 0;
    // -1 means no session yet, so Report2Alb sends nothing until a permission answer sets one.
    m_nSessionID = -1;
    m_nPermissionRetries = 0;
    if (m_strAlbAddress.empty())
        return StartDownload();
    // The query is built under the lock but sent after unlocking, because the request reports back
    // under its own lock and then takes m_lock.
    CPendingRequest pending = AskPermission();
    guard.UnLock();
    const int rv = pending.Send();
    // The give-up timer is armed only once the query has actually gone out.
    if (rv == RV_OK)
        ArmGiveUp();
    return rv;
}

int CRecordDownloadImp::CPendingRequest::Send() {
    // Outside the service's lock: a request calls OnRequestEnd under its own.
    if (m_old)
        m_old->SetSink(nullptr);
    m_old = nullptr;
    // A request that could not be created fails the send.
    if (!m_request)
        return RV_ERROR_OUT_OF_MEMORY;
    return m_request->Get(m_url, m_sink, m_tries, 0);
}

CRecordDownloadImp::CPendingRequest CRecordDownloadImp::NewRequest(const std::string& aUrl,
                                                                   IHttpRequestSink* aSink, DWORD aTries) {
    CPendingRequest pending;
    // The replaced request travels with the pending one so Send can detach and release it outside
    // the lock. From here on m_pRequest names the new request.
    pending.m_old = std::move(m_pRequest);
    m_pRequest = CreateHttpRequest();
    pending.m_request = m_pRequest;
    pending.m_url = aUrl;
    pending.m_sink = aSink;
    pending.m_tries = aTries;
    return pending;
}

CRecordDownloadImp::CPendingRequest CRecordDownloadImp::AskPermission() {
    m_nPermission = PERMISSION_ASKING;
    return NewRequest(m_strAlbAddress + "type=0&confid=" + Encoded(m_strDownloadID), this,
                      IHttpRequest::TRY_FOREVER);
}

void CRecordDownloadImp::CRetryTimer::OnTimer(CTimerWrapper* /*timer*/) {
    CLockObjT<CRecursiveMutexWrapper> guard(m_owner->m_lock);
    // Runs one second after a "-1" answer. A Stop, refusal or answer in between makes it do
    // nothing.
    if (!m_owner->m_bDownloading || m_owner->m_nPermission != PERMISSION_ASKING)
        return;
    CPendingRequest pending = m_owner->AskPermission();
    guard.UnLock();
    // A failed resend refuses the download, but only if nothing else ended the ask while the lock
    // was released.
    if (pending.Send() != RV_OK) {
        CLockObjT<CRecursiveMutexWrapper> again(m_owner->m_lock);
        if (m_owner->m_bDownloading && m_owner->m_nPermission == PERMISSION_ASKING)
            m_owner->Refuse();
        return;
    }
    m_owner->ArmGiveUp();
}

void CRecordDownloadImp::ArmGiveUp() {
    CLockObjT<CRecursiveMutexWrapper> guard(m_lock);
    // A Stop from another thread may have come in since the query went out.
    if (!m_bDownloading || m_nPermission != PERMISSION_ASKING)
        return;
    // The delay is in whole seconds: the millisecond constant is divided by 1000 and any remainder
    // is dropped.
    const int rv =
        m_giveUpTimer.Schedule(&m_giveUpSink, CTimeValueWrapper(PERMISSION_GIVE_UP_MS / 1000, 0), 1);
    if (rv != RV_OK)
        QV_LOG_WARN_THIS("no give-up timer for the permission query, rv=" << rv);
}

void CRecordDownloadImp::CGiveUpTimer::OnTimer(CTimerWrapper* /*timer*/) {
    CSmartPointer<IHttpRequest> request;
    {
        CLockObjT<CRecursiveMutexWrapper> guard(m_owner->m_lock);
        if (!m_owner->m_bDownloading || m_owner->m_nPermission != PERMISSION_ASKING)
            return;
        QV_LOG_WARN("no answer to the permission query for "
                    << PERMISSION_GIVE_UP_MS << " ms, download failed, id=" << m_owner->m_strDownloadID);
        // The retry timer is cancelled so no fresh query follows the failure.
        m_owner->m_retryTimer.Cancel();
        request = std::move(m_owner->m_pRequest);
        m_owner->m_bDownloading = 0;
        m_owner->m_nPermission = PERMISSION_NONE;
        if (m_owner->m_pSink)
            m_owner->m_pSink->OnStatus(m_owner->m_strDownloadID.c_str(), IDownloadSink::DS_FAILED);
    }
    // Outside our lock: the request holds its own while it reports.
    if (request)
        request->SetSink(nullptr);
}

// Callers hold m_lock. The sink hears DS_REFUSED, and the service can accept a new Downlod.
void CRecordDownloadImp::Refuse() {
    m_bDownloading = 0;
    m_nPermission = PERMISSION_NONE;
    if (m_pSink)
        m_pSink->OnStatus(m_strDownloadID.c_str(), IDownloadSink::DS_REFUSED);
}

void CRecordDownloadImp::OnRequestEnd(int result, IHttpRequest* /*request*/, CDataPackage& data) {
    CLockObjT<CRecursiveMutexWrapper> guard(m_lock);
    // The body is flattened before the state check so that even an ignored answer is logged.
    const std::string body = data.FlattenPackage();
    QV_LOG_INFO_THIS("rv=" << result << " strData=" << body);
    // A late answer after Stop or a refusal changes nothing.
    if (m_nPermission != PERMISSION_ASKING || !m_bDownloading)
        return;
    // Any answer that counts ends the wait. A resend after "-1" arms the wait again through the
    // retry timer.
    m_giveUpTimer.Cancel();
    if (result != RV_OK || body.empty() || body == "0") {
        Refuse();
        return;
    }
    if (body == "-1") {
        QV_ASSERT_LOG_("FALSE");
        // With PERMISSION_RETRIES at N, the first N "-1" answers each schedule a retry and the
        // next one refuses.
        if (++m_nPermissionRetries > PERMISSION_RETRIES) {
            Refuse();
            return;
        }
        if (m_retryTimer.Schedule(&m_retrySink, CTimeValueWrapper(1, 0), 1) != RV_OK)
            Refuse();
        return;
    }
    const long long number = std::strtoll(body.c_str(), nullptr, 10);
    // Only the low 32 bits are kept. "12345" gives 12345 and "4294967297" gives 1. A non-numeric
    // body gives 0, which is refused below.
    m_nSessionID = static_cast<int>(static_cast<uint32_t>(number));
    // The permission is marked answered before the check, so a second answer to the same ask is
    // ignored.
    m_nPermission = PERMISSION_ANSWERED;
    if (m_nSessionID <= 0) {
        m_nSessionID = -1;
        Refuse();
        return;
    }
    (void)StartDownload();
}

int CRecordDownloadImp::StartDownload() {
    const size_t slash = m_strSaveFile.rfind('/');
    if (slash == std::string::npos) {
        m_bDownloading = 0;
        QV_LOG_ERROR("wrong save file=" << m_strSaveFile);
        if (m_pSink)
            m_pSink->OnStatus(m_strDownloadID.c_str(), IDownloadSink::DS_FAILED);
        return RV_ERROR_FAILURE;
    }
    // For "/rec/a.flv" the directory is "/rec/" and DownloadFlv gets "/rec/a.flv.xml".
    // OnDownloadStatus renames that file to "/rec/a.flv" at 100 percent.
    const std::string dir = m_strSaveFile.substr(0, slash + 1);
    const std::string indexName = m_strSaveFile + ".xml";
    struct stat st;
    BYTE resume = 0;
    // An existing final file or index file sets the flag passed as bGetIndex.
    if (::stat(m_strSaveFile.c_str(), &st) == 0) {
        QV_LOG_INFO_THIS("FILE HAVE DONWLOAD=" << m_strSaveFile);
        resume = 1;
    } else if (::stat(indexName.c_str(), &st) == 0) {
        resume = 1;
    }
    QV_LOG_INFO_THIS("bRedownload=" << static_cast<int>(resume));
    // Document mode is 1 for SWF documents and 2 otherwise. The download id serves as the chat id
    // only when chat is on.
    const int rv = DownloadFlv(m_strURL, indexName, dir, resume, this, bDocBySWF ? 1 : 2,
                               m_bChat ? m_strDownloadID : std::string(), bNeedDownloadPng);
    if (rv == RV_OK) {
        m_bStarted = 0;
        m_llLastReported = 0;
        m_bDownloading = 1;
        // m_bSlotHeld marks that this service filled the process-wide slot, so Stop and completion
        // empty only their own download.
        m_bSlotHeld = 1;
    }
    QV_LOG_INFO_THIS("END");
    return rv;
}

CRecordDownloadImp::CPendingRequest CRecordDownloadImp::Report2Alb(BYTE percent, int64_t bytes) {
    // Nothing is sent without an address or a session, for any percent above 100, or unless the
    // byte total has grown since the last report.
    if (m_strAlbAddress.empty() || percent > 100 || m_nSessionID == -1 || bytes <= m_llLastReported)
        return {};
    // Below 100 percent a report also needs more than REPORT_STEP new bytes: after a report at L,
    // the next goes out only above L + REPORT_STEP.
    if (percent < 100 && bytes <= m_llLastReported + REPORT_STEP)
        return {};
    m_llLastReported = bytes;
    const std::string url =
        m_strAlbAddress + "type=" + (percent == 100 ? "2" : "1") + "&confid=" + Encoded(m_strDownloadID) +
        "&downloadbytes=" + RecordDownloadDecimal(static_cast<unsigned long long>(bytes)) +
        "&sessionid=" + RecordDownloadDecimal(static_cast<uint32_t>(m_nSessionID));
    QV_LOG_INFO_THIS("strURL=" << url);
    // Reports have no sink, so their answers are never read. Each report gets five tries.
    return NewRequest(url, nullptr, 5);
}

void CRecordDownloadImp::OnDownloadStatus(BYTE percent, int64_t bytes) {
    CPendingRequest report;
    {
        CLockObjT<CRecursiveMutexWrapper> guard(m_lock);
        report = Report2Alb(percent, bytes);
    }
    if (report.m_request || report.m_old)
        (void)report.Send();
    CLockObjT<CRecursiveMutexWrapper> guard(m_lock);
    if (!m_pSink)
        return;
    const char* id = m_strDownloadID.c_str();
    // Record info is fetched on each tick until a fetch succeeds, and is then forwarded once.
    if (!m_bRecordInfoSent) {
        CVodRecordInfo info;
        if (GetRecordInfo(info) != RV_OK) {
            QV_LOG_ERROR("GetRecordInfo fail");
        } else {
            QV_LOG_INFO_THIS("GetRecordInfo ok starttime=" << info.m_strStartTime
                                                           << " duration=" << info.m_strDuration
                                                           << " storage=" << info.m_strStorage);
            CRecordInfo out;
            out.m_strStartTime = info.m_strStartTime;
            out.m_strDuration = info.m_strDuration;
            out.m_strStorage = info.m_strStorage;
            m_bRecordInfoSent = 1;
            m_pSink->OnRecordInfo(id, out);
            // The sink may call Stop from its callback, which clears m_pSink. The recursive lock
            // allows that on this thread, so the pointer is checked again.
            if (!m_pSink)
                return;
        }
    }
    // Failure codes end the tick here, before the rename and completion steps.
    if (percent == CRemotePlayback::PERCENT_WRITE_FAILED) {
        m_pSink->OnStatus(id, IDownloadSink::DS_WRITE_FAILED);
        return;
    }
    if (percent == CRemotePlayback::PERCENT_FAILED) {
        m_pSink->OnStatus(id, IDownloadSink::DS_FAILED);
        return;
    }
    // At 100 percent the index file takes the save file's name. A failed rename is ignored.
    if (percent >= 100)
        (void)::rename((m_strSaveFile + ".xml").c_str(), m_strSaveFile.c_str());
    if (percent != 0 && !m_bStarted) {
        m_bStarted = 1;
        m_pSink->OnStatus(id, IDownloadSink::DS_STARTED);
        if (!m_pSink)
            return;
    }
    m_pSink->OnProcess(id, percent);
    if (percent >= 100 && m_pSink) {
        m_bDownloading = 0;
        m_bSlotHeld = 0;
        m_pSink->OnStatus(id, IDownloadSink::DS_FINISHED);
        // This runs inside CRecordDownload::OnTimer's sink call, whose own reference keeps that
        // download alive until the call returns.
        DestroyDownloadFlv();
    }
}

int CRecordDownloadImp::Stop() {
    CSmartPointer<IHttpRequest> request;
    bool destroy = false;
    {
        CLockObjT<CRecursiveMutexWrapper> guard(m_lock);
        QV_LOG_INFO_THIS("m_bDownloading=" << static_cast<int>(m_bDownloading));
        if (m_bDownloading) {
            m_bDownloading = 0;
            destroy = m_bSlotHeld != 0; // only the slot this service filled
            m_bSlotHeld = 0;
        }
        m_pSink = nullptr;
        m_nPermission = PERMISSION_NONE;
        request = std::move(m_pRequest);
    }
    // Outside our lock: the request holds its own while it calls OnRequestEnd,
    // which takes ours.
    if (request)
        request->SetSink(nullptr);
    // On the creator thread the timers stop and the request and slot are released right here.
    if (OnCreator()) {
        m_retryTimer.Cancel();
        m_giveUpTimer.Cancel();
        request = nullptr;
        if (destroy)
            DestroyDownloadFlv();
        return RV_OK;
    }
    // Off the creator thread, only a request or a held slot needs handing over.
    if (!request && !destroy)
        return RV_OK;
    // m_pCreator is set here, since OnCreator returns false only when it is.
    IMsgQueue* queue = m_pCreator->GetMsgQueue();
    if (queue)
        (void)queue->Post(new CDownStopMsg(std::move(request), destroy));
    return RV_OK;
}
