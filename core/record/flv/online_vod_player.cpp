// COnlineVodPlayer: creation, the index, the fetches and the page queries.
#include "core/record/flv/online_vod_player.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/util/util_api.h"
#include "core/http/http_url.h"
#include "core/record/index/page_index.h"
#include "core/record/private_dir.h"
#include "core/record/safe_join_path.h"

namespace online_vod_player_impl {

bool UrlPathClimbs(const std::string& aUrl) {
    CHttpUrl url;
    url.Initialize(aUrl);
    const std::string& path = url.GetPath().empty() ? aUrl : url.GetPath();
    size_t from = 0;
    for (;;) {
        size_t end = path.find_first_of("/?#", from);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(from, end - from, "..") == 0)
            return true;
        if (end >= path.size() || path[end] != '/')
            return false;
        from = end + 1;
    }
}

// True only for an existing regular file of at least one byte. stat follows a symbolic link, so a
// link to such a file also counts.
bool NonEmptyFile(const std::string& aPath) {
    struct stat st;
    return ::stat(aPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

} // namespace online_vod_player_impl

using namespace online_vod_player_impl;

COnlineVodPlayer::COnlineVodPlayer(bool bComplete) : m_bComplete(bComplete) {}

COnlineVodPlayer::~COnlineVodPlayer() {
    QV_LOG_INFO_THIS("COnlineVodPlayer::~COnlineVodPlayer");
    if (m_main_request)
        m_main_request->Destroy();
    m_main_request = nullptr;
    if (m_data_request)
        m_data_request->Destroy();
    m_data_request = nullptr;
    m_retryTimer.Cancel();
    m_playTimer.Cancel();
    m_openTimer.Cancel();
    m_endTimer.Cancel();
    m_refetchTimer.Cancel();
    FreePageIndex();
    m_reader.reset();
    m_vodChat = nullptr;
}

// The array comes from BuildPageIndex. Nulling the pointer makes the next GetPageTimestampIndex
// build it again, and zeroing the count keeps the pair consistent.
void COnlineVodPlayer::FreePageIndex() {
    delete[] m_pPageIndex;
    m_pPageIndex = nullptr;
    m_dwPageIndexCount = 0;
}

// Callers read an empty result as a refusal: IsDownloaded treats the name as present,
// StartMainFetch does nothing, and InitPrepare fails.
std::string COnlineVodPlayer::LocalPath(const std::string& aName) const {
    std::string path;
    if (qv_record::SafeJoinPath(m_strSaveDir, aName, path) != RV_OK) {
        QV_LOG_WARN_THIS("COnlineVodPlayer, refused file name=" << aName);
        return std::string();
    }
    return path;
}

// Validates, creates the save directory, derives the local index name and the base URL, then
// either parses a stored index at once (complete mode) or starts the index fetch. Its result
// reaches the sink through the Init rendezvous.
int COnlineVodPlayer::InitPrepare(IDFlvReaderSink* aSink, const std::string& strRequestFile,
                                  const std::string& strSaveDir, bool /*bFlagA*/, bool bDocBySwf,
                                  const std::string& strConfId) {
    if (m_ps != PS_NONE) {
        QV_ASSERT_LOG_("m_ps == PS_NONE");
        return RV_ERROR_NOT_OPEN;
    }
    if (strRequestFile.empty()) {
        QV_ASSERT_LOG_("strRequestFile.length() > 0");
        return RV_ERROR_INVALID_ARG;
    }
    // The save directory is emptied and then written: never the file-system root.
    if (strSaveDir.find_first_not_of('/') == std::string::npos) {
        QV_LOG_ERROR_THIS("COnlineVodPlayer::InitPrepare, refused save directory=" << strSaveDir);
        return RV_ERROR_INVALID_ARG;
    }
    if (UrlPathClimbs(strRequestFile)) {
        QV_LOG_ERROR_THIS("COnlineVodPlayer::InitPrepare, refused url=" << strRequestFile);
        return RV_ERROR_INVALID_ARG;
    }
    const int made = qv_record::MakePrivateDirectories(strSaveDir);
    if (made != 0) {
        QV_LOG_ERROR_THIS("COnlineVodPlayer::InitPrepare, can't make save directory=" << strSaveDir
                                                                                      << ", errno=" << made);
        return RV_ERROR_FAILURE;
    }
    m_pSink = aSink;
    m_strSaveDir = strSaveDir;
    if (m_strSaveDir.back() != '/')
        m_strSaveDir += '/';
    m_bInitRendezvous = false;
    m_bDocBySwf = bDocBySwf;
    m_strRequestFile = strRequestFile;
    const size_t slash = strRequestFile.rfind('/');
    if (slash == std::string::npos)
        return RV_ERROR_FAILURE;
    const std::string indexPath = LocalPath(strRequestFile.substr(slash + 1));
    if (indexPath.empty())
        return RV_ERROR_INVALID_ARG;
    // The name is checked before the directory is emptied, so a refused name leaves it intact. In
    // complete mode stored files stay, and IsDownloaded counts any non-empty one as present.
    if (!m_bComplete)
        CUtilAPI::RemoveAllFiles(m_strSaveDir, FALSE);
    m_strBaseURL = strRequestFile.substr(0, slash + 1);
    FreePageIndex();
    m_pSubRecords = nullptr;
    m_bChatFromService = !strConfId.empty();
    m_strConfId = strConfId;
    m_main_request = new CHttpSimpleGet;
    // Returns RV_OK whatever the parse gives. GetXML keeps a parse failure in m_nXmlResult or
    // reports it through ReportInit.
    if (m_bComplete) {
        GetXML(indexPath);
        return RV_OK;
    }
    return m_main_request->Init(strRequestFile, indexPath, this, true, true);
}

void COnlineVodPlayer::ReportInit(int aResult) {
    if (!m_pSink)
        return;
    if (aResult != RV_OK) {
        m_pSink->OnInit(aResult, 0, 0, 0, 0, 0, nullptr, 11, 7);
        return;
    }
    // Video is reported when the index lists AS times or does not mark the recording as
    // video-less. Width and height are narrowed to WORD.
    const bool video = !m_xml_reader.m_listASTimes.empty() || m_xml_reader.m_bNoVideo == 0;
    m_pSink->OnInit(RV_OK, 1, video ? 1 : 0, static_cast<WORD>(m_xml_reader.m_dwVideoWidth),
                    static_cast<WORD>(m_xml_reader.m_dwVideoHeight), m_xml_reader.m_dwDuration, nullptr,
                    static_cast<FlvSoundType>(m_xml_reader.m_dwAudioType), 7);
}

// Parses the local index. If it names another index, that name is validated, the local copy is
// removed and the other index is fetched into the same path. OnEnd then calls GetXML again,
// because m_ps is still PS_NONE.
void COnlineVodPlayer::GetXML(const std::string& aPath) {
    int r = m_xml_reader.Parse(aPath, 1, m_bDocBySwf ? 1 : 0, m_bChatFromService ? 1 : 0);
    if (r == RV_OK && !m_xml_reader.m_strShortIndex.empty()) {
        const std::string other = m_xml_reader.m_strShortIndex;
        if (UrlPathClimbs(other) || other.find("://") != std::string::npos || other[0] == '/') {
            QV_LOG_WARN_THIS("COnlineVodPlayer::GetXML, refused index=" << other);
            r = RV_ERROR_INVALID_ARG;
        } else {
            ::unlink(aPath.c_str());
            std::string name = other;
            const size_t slash = other.rfind('/');
            if (slash != std::string::npos) {
                m_strBaseURL += other.substr(0, slash + 1);
                name = other.substr(slash + 1);
            }
            if (m_main_request)
                m_main_request->Destroy();
            m_main_request = new CHttpSimpleGet;
            const int rv = m_main_request->Init(m_strBaseURL + name, aPath, this, false, true);
            if (rv != RV_OK)
                QV_ASSERT_LOG_("RV_SUCCEEDED(rv)");
            return;
        }
    }
    if (r == RV_OK) {
        // Only a successful parse reaches PS_INIT here. A failed index fetch reaches it in OnInit.
        m_ps = PS_INIT;
        m_strChatFile = m_xml_reader.m_strChatFile;
        m_strAnnoInFile = m_xml_reader.m_strAnnoFile;
        QV_LOG_INFO_THIS("COnlineVodPlayer::GetXML ChatFile=" << m_strChatFile
                                                              << " AnnoInFile=" << m_strAnnoInFile);
        // Sub-records are used only for a non-zero index version. HasSubRecords further requires
        // the list to be non-empty.
        if (m_xml_reader.m_byVer != 0)
            m_pSubRecords = &m_xml_reader.m_listSubRecords;
        m_dwAudioFormat = m_xml_reader.m_dwAudioType == 10 ? 2 : 1;
        // Chat is taken from the service only when the index has no chat file and gives both a
        // start and an end time.
        if (m_bChatFromService && m_xml_reader.m_bHasChatFile == 0 && m_xml_reader.m_tStartTime != 0 &&
            m_xml_reader.m_tEndTime != 0)
            StartChat();
    }
    // The init report waits for both Init and the index parse, and whichever comes second sends
    // it. If the parse finishes first, its result waits in m_nXmlResult until Init arrives.
    if (m_bInitRendezvous) {
        ReportInit(r);
    } else {
        m_bInitRendezvous = true;
        m_nXmlResult = r;
    }
}

void COnlineVodPlayer::StartChat() {
    CVodChatInfo* info = GetChatDownloadInfo();
    m_vodChat = new CVodChat;
    m_vodChat->Init(info->m_strURL, m_strConfId, info->m_llUserID, info->m_llSiteID,
                    m_strSaveDir + "chat.xml", m_xml_reader.m_tStartTime, m_xml_reader.m_tEndTime, this);
}

// Hands the chat file to the index reader, then re-stamps the current data item at the last tag
// time so it lines up with playback.
void COnlineVodPlayer::OnChatGetEnd(const std::string& strChatFile) {
    QV_LOG_INFO_THIS("COnlineVodPlayer::OnChatGetEnd,strChatFile=" << strChatFile);
    m_xml_reader.NotifyFileDownload(strChatFile);
    if (m_current_data && m_dwLastTagTimeStamp != 0)
        m_xml_reader.SetDataItemTimeStamp(m_dwLastTagTimeStamp, m_current_data);
}

// The second half of the rendezvous in GetXML and OnInit. dwInitTime is not used.
int COnlineVodPlayer::Init(DWORD /*dwInitTime*/, BOOL bDocByData, BOOL bDocBySwf) {
    QV_CHECK_THREAD(m_thread);
    m_bDocByData = bDocByData != 0;
    m_bDocBySwf = bDocBySwf != 0;
    m_fSpeed = 1.0f;
    if (m_bInitRendezvous)
        ReportInit(m_nXmlResult);
    else
        m_bInitRendezvous = true;
    return RV_OK;
}

// Checks run in order: a refused name counts as present, then the list of finished fetches, then a
// running fetch into this path (partial bytes on disk do not count), and finally any non-empty
// file on disk.
bool COnlineVodPlayer::IsDownloaded(const std::string& aName) {
    const std::string path = LocalPath(aName);
    if (path.empty())
        return true; // never fetched: nothing may wait for it
    for (const std::string& done : m_listDoneFiles)
        if (done == path)
            return true;
    // A file a running fetch of this reader is writing is not there yet.
    for (CHttpSimpleGet* request : {m_main_request.Get(), m_data_request.Get()})
        if (request && request->IsDownloading() && request->GetSaveFile() == path)
            return false;
    return NonEmptyFile(path);
}

void COnlineVodPlayer::StartMainFetch(const std::string& aName) {
    const std::string path = LocalPath(aName);
    if (path.empty())
        return;
    if (m_main_request && m_main_request->IsDownloading() && m_main_request->GetSaveFile() == path)
        return; // already on its way
    // An idle request object is reused. A busy one fetching some other file is destroyed, which
    // abandons that fetch.
    if (!m_main_request || m_main_request->IsDownloading()) {
        if (m_main_request)
            m_main_request->Destroy();
        m_main_request = new CHttpSimpleGet;
    }
    m_main_request->Init(m_strBaseURL + aName, path, this, true, m_xml_reader.m_byVer != 5);
    m_strMainFile = aName;
}

// n is a sub-record index. kNone cast to int is -1, the idle value of m_nIndex, which is why it is
// excluded from the repeat check. A repeat of the current index is ignored.
void COnlineVodPlayer::Download(DWORD n) {
    if (n != kNone && static_cast<int>(n) == m_nIndex)
        return;
    QV_LOG_INFO_THIS("COnlineVodPlayer::Download,nIndex=" << static_cast<int>(n));
    m_retryTimer.Cancel();
    std::string flv;
    if (HasSubRecords()) {
        // An out-of-range index, including kNone when sub-records exist, leaves m_nIndex and the
        // file lists unchanged.
        if (n >= m_pSubRecords->size())
            return;
        // While the main request is busy, only the wanted index is recorded and the retry timer is
        // set for 1 s.
        if (m_main_request && m_main_request->IsDownloading()) {
            m_nIndex = static_cast<int>(n);
            m_retryTimer.Schedule(this, CTimeValueWrapper(1, 0), 1);
            return;
        }
        m_nIndex = static_cast<int>(n);
        auto it = m_pSubRecords->begin();
        std::advance(it, n);
        CSubRecord* sub = it->Get();
        if (!sub)
            return;
        flv = sub->m_strFlvName;
        m_xml_reader.GetPageURL(m_listDataFiles, sub->m_dwSubStart, sub->m_dwSubEnd);
    } else {
        flv = m_xml_reader.m_flvfilename;
        m_xml_reader.GetPageURL(m_listDataFiles, 0, kNone);
    }
    // Page files go first in reverse order, then annotation and chat files in their original
    // order. For [p1, anno, p2, chat] the result is [p2, p1, anno, chat].
    if (m_listDataFiles.size() > 1) {
        std::list<std::string> pages, sides;
        for (const std::string& entry : m_listDataFiles) {
            if (entry != m_strAnnoInFile && entry != m_strChatFile)
                pages.push_front(entry);
            else
                sides.push_back(entry);
        }
        m_listDataFiles = pages;
        m_listDataFiles.splice(m_listDataFiles.end(), sides);
    }
    std::string listed;
    for (const std::string& entry : m_listDataFiles)
        listed += entry + ",";
    QV_LOG_INFO_THIS("COnlineVodPlayer::Download GetPageURL current data list=[" << listed << "]");
    QV_LOG_INFO_THIS("COnlineVodPlayer::Download flvname:" << flv << "baseurl:" << m_strBaseURL);
    // "nor/" is added at most once, because the "/nor" check fails after the first append.
    if (flv.find("record.zv") != std::string::npos && flv.rfind("start", 0) == 0 &&
        m_strBaseURL.find("/nor") == std::string::npos) {
        QV_LOG_INFO_THIS("COnlineVodPlayer::Download fixBaseURL pre=" << m_strBaseURL);
        m_strBaseURL += "nor/";
        QV_LOG_INFO_THIS("COnlineVodPlayer::Download fixBaseURL after=" << m_strBaseURL);
    }
    if (!IsDownloaded(flv))
        StartMainFetch(flv);
    // Side files are fetched one at a time. A running side fetch is left alone and continues the
    // chain itself from OnEnd or OnInit.
    if (!m_data_request || !m_data_request->IsDownloading())
        StartNextSideFile();
}

void COnlineVodPlayer::StartNextSideFile() {
    while (!m_listDataFiles.empty()) {
        const std::string entry = m_listDataFiles.front();
        m_listDataFiles.pop_front();
        if (IsDownloaded(entry))
            continue;
        if (m_data_request)
            m_data_request->Destroy();
        m_data_request = new CHttpSimpleGet;
        m_data_request->Init(m_strBaseURL + entry, LocalPath(entry), this, true, true);
        return;
    }
}

// Only a failure of the file playback is waiting for counts. The counter restarts whenever the
// awaited name changes. Failures 1 and 2 retry after 1 s, and failure 3 gives up.
void COnlineVodPlayer::MainFetchFailed(CHttpSimpleGet* aRequest, int aResult) {
    QV_LOG_WARN_THIS("COnlineVodPlayer::OnInit,CAN'T get file=" << aRequest->GetURL());
    // Playback waiting for this file asks again a few times, then ends
    // instead of waiting for ever.
    if (m_strDownloadFLV.empty() || aRequest->GetSaveFile() != LocalPath(m_strDownloadFLV))
        return;
    if (m_strFailedFlv != m_strDownloadFLV) {
        m_strFailedFlv = m_strDownloadFLV;
        m_nFlvFailures = 0;
    }
    if (++m_nFlvFailures < kFlvFetchTries) {
        m_refetchTimer.Schedule(this, CTimeValueWrapper(1, 0), 1);
        return;
    }
    QV_LOG_ERROR_THIS("COnlineVodPlayer, giving up on file=" << m_strDownloadFLV << " after "
                                                             << m_nFlvFailures << " tries");
    m_strDownloadFLV.clear();
    m_openTimer.Cancel();
    m_playTimer.Cancel();
    // Not one file of the recording could be had: that is a failure to
    // open it, not the end of a class, and the owner hears it as one.
    if (!m_bOpenedFlv && m_pSink)
        ReportInit(aResult != RV_OK ? aResult : RV_ERROR_NOT_FOUND);
    if (m_pSink)
        m_pSink->OnStop(m_dwLastTagTimeStamp);
}

// Handles fetch failures only. hold keeps a reference to pGetter while the code below may destroy
// or replace the member that points to it.
void COnlineVodPlayer::OnInit(int nResult, CHttpSimpleGet* pGetter) {
    if (nResult == RV_OK)
        return;
    CSmartPointer<CHttpSimpleGet> hold(pGetter);
    // Before PS_INIT, any failure is the index fetch and joins the init rendezvous. Setting
    // PS_INIT makes later failures go down the file paths below.
    if (m_ps == PS_NONE) {
        if (m_bInitRendezvous) {
            ReportInit(nResult);
        } else {
            m_bInitRendezvous = true;
            m_nXmlResult = nResult;
        }
        m_ps = PS_INIT;
        return;
    }
    if (pGetter == m_main_request.Get()) {
        MainFetchFailed(pGetter, nResult);
        return;
    }
    // A request that was already replaced is ignored.
    if (pGetter != m_data_request.Get())
        return;
    QV_LOG_WARN_THIS("COnlineVodPlayer::OnInit,CAN'T get file=" << pGetter->GetURL());
    const std::string path = pGetter->GetSaveFile();
    m_listDoneFiles.push_back(path);
    // Recording the failed path as done stops StartNextSideFile from retrying it. A current data
    // item whose name contains the file's base name is dropped, and a failed chat file falls back
    // to the service.
    const std::string base = path.substr(path.rfind('/') + 1);
    if (m_current_data && m_current_data->m_strName.find(base) != std::string::npos)
        m_current_data = nullptr;
    if (base == m_strChatFile && m_bChatFromService)
        StartChat();
    StartNextSideFile();
}

// A failure is routed to OnInit. Each success is listed as done, so IsDownloaded answers from the
// list from then on.
void COnlineVodPlayer::OnEnd(int nResult, CHttpSimpleGet* pGetter) {
    if (nResult != RV_OK) {
        OnInit(nResult, pGetter);
        return;
    }
    CSmartPointer<CHttpSimpleGet> hold(pGetter);
    const std::string path = pGetter->GetSaveFile();
    m_listDoneFiles.push_back(path);
    QV_LOG_INFO_THIS("COnlineVodPlayer::OnEnd,strFile=" << path);
    if (m_ps == PS_NONE) {
        GetXML(path);
        return;
    }
    if (pGetter == m_main_request.Get()) {
        if (m_nIndex == 0)
            Download(1);
        m_strMainFile.clear();
        if ((m_ps == PS_PLAY || m_ps == PS_PAUSE) && !m_strDownloadFLV.empty()) {
            QV_LOG_INFO_THIS("COnlineVodPlayer::OnEnd,m_strDownloadFLV="
                             << m_strDownloadFLV << ",strFlvFile=" << path << ",m_nIndex" << m_nIndex
                             << ",m_reader=" << static_cast<void*>(m_reader.get()));
            // The awaited file is now complete. A reader already following it as it grew is told
            // the file is finished; otherwise a new reader opens the complete file and seeks to
            // the position at which playback resumes.
            if (path == LocalPath(m_strDownloadFLV)) {
                if (m_reader) {
                    m_reader->SetFinish();
                } else {
                    m_reader.reset(OpenFlv(path, true));
                    m_strPlayingFlv = m_strDownloadFLV;
                    m_dwStartTime = get_tick_count();
                    m_dwOffsetTimeStamp = m_dwFlvOffSetTime;
                    QV_LOG_INFO_THIS("COnlineVodPlayer::OnEnd,m_dwOffsetTimeStamp=" << m_dwOffsetTimeStamp);
                    SeekAV();
                }
                m_openTimer.Cancel();
                m_strDownloadFLV.clear();
                QV_LOG_INFO_THIS("COnlineVodPlayer::OnEnd, will download next,m_reader="
                                 << static_cast<void*>(m_reader.get()));
                if (m_nIndex != 0)
                    Download(static_cast<DWORD>(m_nIndex + 1));
            } else {
                QV_LOG_INFO_THIS("COnlineVodPlayer::OnEnd,will download waiting,m_nIndex=" << m_nIndex);
                const int waiting = m_nIndex;
                m_nIndex = -1;
                Download(static_cast<DWORD>(waiting));
            }
        }
        return;
    }
    if (pGetter == m_data_request.Get()) {
        // Only files the index reader tracks are passed to it, and the current item is re-stamped
        // as in OnChatGetEnd.
        if (m_xml_reader.IsNotifyFile(path)) {
            m_xml_reader.NotifyFileDownload(path);
            if (m_current_data && m_dwLastTagTimeStamp != 0)
                m_xml_reader.SetDataItemTimeStamp(m_dwLastTagTimeStamp, m_current_data);
        }
        StartNextSideFile();
    }
}

// Built once on first call and owned here. The caller must not free it. While the build leaves the
// pointer null, each call tries again.
int COnlineVodPlayer::GetPageTimestampIndex(CDocumentPageInfo*& aIndex, DWORD& aCount) {
    QV_LOG_INFO_THIS("COnlineVodPlayer::GetPageTimestampIndex");
    if (!m_pPageIndex) {
        qv_record::BuildPageIndex(m_xml_reader, m_pPageIndex, m_dwPageIndexCount);
        QV_LOG_INFO_THIS("COnlineVodPlayer::GetPageTimestampIndex END");
    }
    aIndex = m_pPageIndex;
    aCount = m_dwPageIndexCount;
    return RV_OK;
}

// Appends to aItems without clearing it, stops at the first null entry and skips entries without
// data.
int COnlineVodPlayer::GetPageAnnoByTimeStamp(DWORD aTime, FlvDataList& aItems) {
    std::list<CDataTimeStampPair*> layouts;
    m_xml_reader.GetCurLayoutSetList(layouts, aTime);
    for (CDataTimeStampPair* item : layouts) {
        if (!item)
            break;
        if (item->m_dataInfo)
            aItems.push_back(CFlvData(*item->m_dataInfo, item->m_dwStartStamp));
    }
    return RV_OK;
}

int COnlineVodPlayer::GetPagePngFileName(DWORD aDocID, DWORD aPageID, std::string& aName) {
    aName = m_xml_reader.GetPagePngFileName(aDocID, aPageID);
    return aName.empty() ? RV_ERROR_FAILURE : RV_OK;
}

int COnlineVodPlayer::QueryTimestamp(DWORD, DWORD&, DWORD&) {
    return RV_ERROR_NOT_IMPLEMENTED;
}

int COnlineVodPlayer::QueryDocumentXML(std::string&, BOOL) {
    return RV_ERROR_NOT_IMPLEMENTED;
}

// Reads in 64 KiB chunks. An empty file still yields a one-byte buffer with aLen 0, so the caller
// can always delete[] it.
int COnlineVodPlayer::GetPageData(const std::string& aPath, char*& aBuf, DWORD& aLen) {
    FILE* f = std::fopen(aPath.c_str(), "rb");
    if (!f) {
        QV_LOG_INFO("can't find the swf file=" << aPath);
        return RV_ERROR_NOT_FOUND;
    }
    std::string bytes;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
        bytes.append(buf, n);
    std::fclose(f);
    aBuf = new char[bytes.empty() ? 1 : bytes.size()];
    if (!bytes.empty())
        std::memcpy(aBuf, bytes.data(), bytes.size());
    aLen = static_cast<DWORD>(bytes.size());
    return RV_OK;
}

// A reader whose InitPrepare fails is deleted here; its destructor destroys any fetch already
// created.
extern "C" IDFlvReader* CreateOnlineVodReader(IDFlvReaderSink* aSink, const std::string& strRequestFile,
                                              const std::string& strSaveDir, bool bFlagA, bool bDocBySwf,
                                              const std::string& strConfId, bool bComplete) {
    auto* reader = new COnlineVodPlayer(bComplete);
    if (reader->InitPrepare(aSink, strRequestFile, strSaveDir, bFlagA, bDocBySwf, strConfId) != RV_OK) {
        delete reader;
        return nullptr;
    }
    return reader;
}
