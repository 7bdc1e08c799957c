// COfflinePlay: construction and opening a recording (the record XML from the
// cache, over HTTP(S) with CDN fail-over, or from a downloaded folder; the
// reader choice).
#include "core/vod/offline_play.h"

#include <dirent.h>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/msg_queue.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/media/codec/audio/audio_tempo.h"
#include "core/play/live_output_format.h"
#include "core/record/flv/dflv_reader_imp.h"
#include "core/record/flv/online_vod_player.h"
#include "core/record/hls/cache_file.h"
#include "core/record/hls/hls_player.h"
#include "core/vod/cache_mgr.h"
#include "core/vod/fake_proxy_vod.h"
#include "core/vod/record_xml_header.h"

namespace {

// Set only through SetReaderFactoryForTest. While it is null, or one of its members is null, the
// matching built-in create or destroy function is used.
const COfflinePlay::CReaderFactory* g_readerFactory = nullptr;

} // namespace

void COfflinePlay::SetReaderFactoryForTest(const CReaderFactory* factory) {
    g_readerFactory = factory;
}

// Clears m_bReaderOpen and m_flv_reader before the destroy call, so the member never holds a
// reader that is being freed. A null reader makes this a no-op.
void COfflinePlay::DestroyReader() {
    if (!m_flv_reader)
        return;
    m_bReaderOpen = false;
    IDFlvReader* reader = m_flv_reader;
    m_flv_reader = nullptr;
    // Destruction is paired with creation: a test factory with a destroy function gets back the
    // readers it made, otherwise DestroyDFlvReader frees them.
    if (g_readerFactory && g_readerFactory->destroy)
        g_readerFactory->destroy(reader);
    else
        DestroyDFlvReader(reader);
}

// The ALB address and site id are accepted but not used. The format settings, user data and cache
// root are copied in, and the sink stays empty until Play.
COfflinePlay::COfflinePlay(const std::string& strAlbAddress, LONGLONG llSiteID, LONGLONG llUserID,
                           const std::string& strUserName, DWORD nVideoRawType, DWORD nAudioType,
                           BOOL bMobile, const std::string& strCachePath, const std::string& reportUrl,
                           BOOL bDocBySWF, BOOL bWithChat, int nServiceType, const std::string& strUserData,
                           BOOL supportMultiInst) {
    (void)strAlbAddress;
    (void)llSiteID;
    QV_LOG_INFO_THIS("BUILD TIME=" << __DATE__ << " " << __TIME__ << ", reportUrl=" << reportUrl
                                   << ", nVideoRawType=" << nVideoRawType << ",nAudioType=" << nAudioType
                                   << ",bWithChat=" << bWithChat << ",nServiceType=" << nServiceType
                                   << ",supportMultiInst" << supportMultiInst);
    m_bSupportMultiInst = supportMultiInst != FALSE;
    m_llUserID = llUserID;
    m_strReportUrl = reportUrl;
    m_strUserName = strUserName;
    m_strUserData = strUserData;
    m_bMobile = bMobile;
    m_bDocBySwf = bDocBySWF;
    m_bWithChat = bWithChat;
    m_bH264Output = LiveVideoIsRawH264(nVideoRawType);
    m_nVideoFormat = LiveVideoPixelKind(nVideoRawType);
    const CLiveAudioFormat format = LiveAudioFormat(nAudioType);
    m_nSampleRate = format.sampleRate;
    m_nChannels = format.channels;
    // The message queue is taken only when the constructing thread is one CThreadManager knows;
    // otherwise m_pMsgQueue keeps its default.
    if (CThreadWrapper* current = CThreadManager::Instance()->GetCurrentThread())
        m_pMsgQueue = current->GetMsgQueue();
    m_strBaseCachePath = strCachePath;
    // The trailing slash lets PlayUrl and PlayLocal append folder and file names directly. An
    // empty cache root stays empty, and PlayUrl then refuses to play.
    if (!m_strBaseCachePath.empty() && m_strBaseCachePath.back() != '/')
        m_strBaseCachePath += '/';
    m_soundTouch = std::make_unique<CAudioTempo>();
    // Both timers start here, before any Play, with this object as their handler.
    m_timerAlive.Schedule(this, CTimeValueWrapper(30, 0), 0);
    m_timerKeepAlive.Schedule(this, CTimeValueWrapper(15, 0), 0);
    SetSink(nullptr);
}

int COfflinePlay::Play(const std::string& strFileName, IOfflinePlayerSink* pSink, BOOL bDocByData,
                       const std::string& strRecordID, const std::string& strID, LONGLONG llHostid,
                       BOOL bAudioOnly, const std::string& strCdnList, BOOL bForceFlv, int nCacheNum) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("strFileName=" << strFileName << ",strRecordID=" << strRecordID << ",strID=" << strID
                                    << ",bAudioOnly=" << bAudioOnly << ",llHostid=" << llHostid
                                    << ",strCdnList=" << strCdnList << "bForceFlv" << bForceFlv);
    // The arguments first: an empty name must never count as "the same file".
    if (!pSink || strFileName.empty()) {
        QV_LOG_ERROR_THIS("Assert failed: !strFileName.empty() && pSink");
        return RV_ERROR_INVALID_ARG;
    }
    if (strFileName == m_strFileName) {
        // The same recording is open: only a new sink (the bridge may have
        // made a new owner and will delete the old one) is taken over.
        if (pSink != m_pSink) {
            SetSink(pSink);
            CFakeProxyVod::Instance()->SetSink(pSink);
        }
        return RV_OK;
    }
    // From here on, per-recording state is reset, and the previous recording's reader is destroyed
    // before the new sink is installed.
    m_dwFirstOpenAudioTime = get_tick_count();
    m_dwFirstOpenVideoTime = m_dwFirstOpenAudioTime;
    m_bCallBackOnInit = false;
    m_dwCurrentPos = 0;
    m_bForceFlv = bForceFlv != FALSE;
    m_strFileName = strFileName;
    DestroyReader();
    m_dwGeneration.fetch_add(1);
    m_bAudioOnly = bAudioOnly != FALSE;
    m_bOnInitOK = false;
    m_bXmlParsed = false;
    SetSink(pSink);
    CFakeProxyVod::Instance()->SetSink(pSink);
    m_bDocByData = bDocByData;
    m_bReaderDocBySwf = m_bDocBySwf;
    m_dwLastDocID = 0;
    m_dwSeekTime = 0;
    m_dwCatchUpTarget = kNoCatchUp;
    m_bBuffering = false;
    // With the previous XML request dropped, its late completion no longer matches in OnRequestEnd
    // and is ignored.
    m_httprequest_xml = nullptr;
    {
        // Signatures belong to one recording.
        CLockObjT<CMutexWrapper> guard(m_mutexPadding);
        m_vecPaddingInfo.clear();
    }
    // A playback id of this Play for the tracking events (the service gives
    // none to a recorded player): the wall clock in ms, never 0.
    m_dwSessionID = static_cast<DWORD>(WallClockMs());
    if (!m_dwSessionID)
        m_dwSessionID = 1;
    if (strFileName.find("http://") != std::string::npos || strFileName.find("https://") != std::string::npos)
        return PlayUrl(strFileName, strRecordID, strCdnList, nCacheNum);
    return PlayLocal(strFileName);
}

// Reports an init failure to the sink at most once per Play, since Play clears m_bCallBackOnInit.
// Without a sink only the flag is set.
void COfflinePlay::ReportInitFailure(int code) {
    if (m_bCallBackOnInit)
        return;
    m_bCallBackOnInit = true;
    if (m_pSink)
        m_pSink->OnInit(code, false, 0, nullptr, 0, true);
}

int COfflinePlay::PlayUrl(const std::string& strFileName, const std::string& strRecordID,
                          const std::string& strCdnList, int nCacheNum) {
    if (m_strBaseCachePath.empty()) {
        QV_LOG_ERROR_THIS("Assert failed: !m_strBaseCachePath.empty()");
        return RV_ERROR_FAILURE;
    }
    m_strFileURL = strFileName.substr(0, strFileName.find('?'));
    const std::string withoutPort = DropDefaultHttpsPort(m_strFileURL);
    if (withoutPort != m_strFileURL) {
        m_strFileURL = withoutPort;
        QV_LOG_WARN_THIS("drop https default port m_strFileURL=" << m_strFileURL);
    }
    m_strRecordID = strRecordID;
    m_strXmlData.clear();
    const size_t slash = m_strFileURL.rfind('/');
    const std::string baseUrl =
        slash == std::string::npos ? std::string() : m_strFileURL.substr(0, slash + 1);
    m_strXmlFileName = slash == std::string::npos ? std::string() : m_strFileURL.substr(slash + 1);
    if (baseUrl.empty() || m_strXmlFileName.empty()) {
        QV_LOG_ERROR_THIS("strXmlBaseURL or m_strXmlFileName is empty strXmlBaseURL="
                          << baseUrl << ", m_strXmlFileName=" << m_strXmlFileName);
        return RV_ERROR_FAILURE;
    }
    const std::string folder = CacheFolderNameForBaseUrl(baseUrl);
    // This CacheMgr lives only for this call. It loads the index, restamps this folder, evicts
    // others beyond nCacheNum and creates the folder. Its path matches m_strCachePath because both
    // are built on the same slash-terminated root.
    CacheMgr cache(m_strBaseCachePath, nCacheNum);
    m_strCachePath = m_strBaseCachePath + folder + "/";
    QV_LOG_INFO_THIS("setup cachepath " << m_strCachePath);
    cache.AddNewDir(folder);

    // Base URLs of another recording never carry over.
    m_vectorBaseUrl.clear();
    // When the CDN list yields nothing, the URL's own base becomes the single line.
    BaseUrlsFromCdnList(strCdnList, baseUrl, m_vectorBaseUrl);
    if (m_vectorBaseUrl.empty())
        m_vectorBaseUrl.push_back(baseUrl);
    m_dwCurUrlIndex = 0;
    // Fail-over is allowed exactly when the CDN list gave other lines.
    m_bEnableCdn = m_vectorBaseUrl.size() > 1;
    const std::string request = m_vectorBaseUrl[0] + m_strXmlFileName;
    // Only logged: the first CDN line may differ from the URL that was passed in.
    if (request != m_strFileURL)
        QV_LOG_WARN_THIS("m_strFileURL=" << m_strFileURL << ", strXmlRequest=" << request);
    m_bLocalPlay = false;

    const std::string cached = m_strCachePath + m_strXmlFileName;
    // A cached XML skips the network. It is parsed as complete text, which creates the reader, and
    // an HLS reader is told at once that the XML is ready. Read or parse failures reach the sink
    // as 13.
    if (qv_record::IsDownloaded(cached)) {
        int rv = qv_record::GetFileData(cached, m_strXmlData);
        if (rv != RV_OK) {
            QV_LOG_ERROR_THIS("get xml file content failed rv=" << rv);
            ReportInitFailure(13);
            return rv;
        }
        m_bXmlParsed = true;
        QV_LOG_INFO_THIS("get xml file from cachedir");
        rv = ParseRecordXml(m_strXmlData, TRUE);
        if (rv != RV_OK) {
            QV_LOG_ERROR_THIS("parse xml file fail rv=" << rv);
            ReportInitFailure(13);
            return rv;
        }
        QV_LOG_INFO_THIS("get xml file from cachedir success and notify hlsplayer");
        if (!m_bUseFlv && m_flv_reader)
            m_flv_reader->NotifyXmlOK();
        return RV_OK;
    }
    // A request that cannot start is reported to the sink as 8, yet Play still returns RV_OK, so
    // the sink learns of the failure only through OnInit.
    if (StartXmlRequest(request) != RV_OK)
        ReportInitFailure(8);
    return RV_OK;
}

// Starts a new XML request with this object as the callback target. On failure the member is
// cleared, so OnRequestEnd never matches a request that never started.
int COfflinePlay::StartXmlRequest(const std::string& url) {
    m_httprequest_xml = CreateHttpRequest();
    if (!m_httprequest_xml)
        return RV_ERROR_FAILURE;
    const int rv = m_httprequest_xml->StreamGet(url, this, 1);
    QV_LOG_INFO_THIS("get xml file strXmlRequestURL=" << url << ", rv=" << rv);
    if (rv != RV_OK)
        m_httprequest_xml = nullptr;
    return rv;
}

// The XML is read from disk and parsed only for its header values, because ParseRecordXml makes no
// reader while m_bLocalPlay is set. The local reader is then made here.
int COfflinePlay::PlayLocal(const std::string& strFileName) {
    m_bLocalPlay = true;
    m_strRecordID.clear();
    m_vectorBaseUrl.clear();
    // The recording's own folder: page animation files and images go there,
    // never into the cache root.
    const size_t slash = strFileName.rfind('/');
    m_strCachePath = slash == std::string::npos ? m_strBaseCachePath : strFileName.substr(0, slash + 1);
    if (m_bDocBySwf) {
        if (slash == std::string::npos)
            return RV_ERROR_FAILURE;
        const std::string hlsDir = strFileName.substr(0, slash + 1) + "hls";
        // Any file in the sibling "hls" folder whose name contains ".png" switches the reader to
        // image pages. A missing folder leaves the setting as it was.
        if (DIR* dir = ::opendir(hlsDir.c_str())) {
            while (dirent* e = ::readdir(dir)) {
                if (std::string(e->d_name).find(".png") != std::string::npos) {
                    m_bReaderDocBySwf = FALSE; // the downloaded pages are images
                    break;
                }
            }
            ::closedir(dir);
        }
    }
    std::string xml;
    if (qv_record::GetFileData(strFileName, xml) != RV_OK) {
        QV_LOG_ERROR_THIS("read xml file data is fail.");
        return RV_ERROR_OPEN_FAILED;
    }
    // The parse result is not checked; the reader is made either way.
    ParseRecordXml(xml, TRUE);
    m_strLocalXmlPath = strFileName;
    auto make = g_readerFactory && g_readerFactory->local ? g_readerFactory->local : &CreateDFlvReader;
    m_flv_reader = make(this, strFileName, std::string(), FALSE, 0, FALSE, m_bMobile, m_strCachePath,
                        m_bReaderDocBySwf, std::string());
    if (!m_flv_reader)
        return RV_ERROR_FAILURE;
    m_bUseFlv = true;
    m_bReaderOpen = true;
    m_flv_reader->Init(0, m_bDocByData, TRUE);
    return RV_OK;
}

// Completions are routed by identity. A request that is neither the current XML request nor the
// current PNG request, such as one dropped by a later Play, is ignored.
void COfflinePlay::OnRequestEnd(int result, IHttpRequest* request, CDataPackage& data) {
    QV_CHECK_THREAD(m_est);
    if (request && request == m_httprequest_xml.Get())
        OnXmlRequestEnd(result, data);
    else if (request && request == m_httprequest_png.Get())
        OnPngRequestEnd(result, data);
}

void COfflinePlay::OnXmlRequestEnd(int result, CDataPackage& data) {
    QV_LOG_INFO_THIS("request xml file end rv=" << result << ",pRequest=" << m_httprequest_xml.Get());
    // Result 0 ends the body and 1 delivers a chunk of it; both append to the text. Any other
    // value counts as a failure.
    if (result == 0 || result == 1) {
        m_strXmlData += data.FlattenPackage();
        // The header is parsed only once. That happens at the end of the body, or earlier once the
        // text reaches 768 bytes, in which case bComplete is FALSE. A failed parse reaches the
        // sink as 13.
        if (!m_bXmlParsed && (result == 0 || m_strXmlData.size() >= 768)) {
            m_bXmlParsed = true;
            QV_LOG_INFO_THIS(
                "get xml file success and ParseRecordXml... m_strXmlData.size=" << m_strXmlData.size());
            const int rv = ParseRecordXml(m_strXmlData, result == 0 ? TRUE : FALSE);
            if (rv != RV_OK) {
                QV_LOG_ERROR_THIS("parse xml file fail rv=" << rv);
                ReportInitFailure(13);
            }
        }
        if (m_bUseFlv) {
            // The on-demand reader fetches what it needs itself.
            m_httprequest_xml = nullptr;
            return;
        }
        // For HLS the request stays alive until result 0. The full text is then saved to the cache
        // folder, so the next Play of the same URL loads it from disk, and the reader is notified.
        if (result == 0) {
            qv_record::SaveFileData(m_strCachePath + m_strXmlFileName, m_strXmlData);
            QV_LOG_INFO_THIS(
                "get xml file success and notify hlsplayer... m_strXmlData.size=" << m_strXmlData.size());
            if (m_flv_reader)
                m_flv_reader->NotifyXmlOK();
            m_httprequest_xml = nullptr;
        }
        return;
    }
    QV_LOG_INFO_THIS("m_httprequest_xml rv=" << result << ",m_bEnableCdn=" << m_bEnableCdn
                                             << ",m_bCallBackOnInit=" << m_bCallBackOnInit
                                             << ",m_dwCurUrlIndex=" << m_dwCurUrlIndex);
    // Another line is tried only before anything was parsed: a reader made
    // from a partial text cannot be fed from elsewhere.
    while (m_bEnableCdn && !m_bCallBackOnInit && !m_bXmlParsed &&
           ++m_dwCurUrlIndex < m_vectorBaseUrl.size()) {
        // The retry starts at offset 0: what the failed line sent is dropped.
        m_strXmlData.clear();
        // Example with three lines where the first failed: the index moves to 1 and the request
        // restarts there. If that one cannot start, the index moves to 2, and once it passes the
        // last line, failure 8 is reported below.
        if (StartXmlRequest(m_vectorBaseUrl[m_dwCurUrlIndex] + m_strXmlFileName) == RV_OK)
            return;
    }
    m_httprequest_xml = nullptr;
    ReportInitFailure(8);
}

// Reads the record XML header, stores the padding signatures and sends the record info. For remote
// play it also picks and creates the reader, and it may run on partial text when bComplete is
// FALSE.
int COfflinePlay::ParseRecordXml(const std::string& strXml, BOOL bComplete) {
    CRecordXmlHeader h;
    ParseRecordXmlHeader(strXml, h);
    // Type 0 is the video signature and type 1 the audio-only one. Each is added only when present
    // and parsed without error, under the same mutex Play takes.
    for (int type = 0; type < 2; ++type) {
        const bool has = type == 0 ? h.hasLoadVideoMd5 : h.hasOnlyAudioMd5;
        const std::string& value = type == 0 ? h.loadVideoMd5 : h.onlyAudioMd5;
        VideoPaddingInfo info;
        if (has && ParsePaddingVideoInfo(value, info.length, info.md5) == RV_OK) {
            info.type = static_cast<DWORD>(type);
            QV_LOG_INFO_THIS((type == 0 ? "loadvideomd5:" : "onlyaudiomd5:")
                             << value << " length: " << info.length << " md5: " << info.md5);
            CLockObjT<CMutexWrapper> guard(m_mutexPadding);
            m_vecPaddingInfo.push_back(info);
        }
    }
    // The sink receives the start time, duration and storage on every parse, local or remote.
    if (m_pSink) {
        CRecordInfo info;
        info.m_strStartTime = h.startTime;
        info.m_strDuration = h.duration;
        info.m_strStorage = h.storage;
        m_pSink->OnRecordInfo(info);
    }
    m_strNoVideo = h.noVideo;
    m_dwWidth = h.WidthValue();
    m_dwHeight = h.HeightValue();
    m_dwTotalTime = h.DurationMs();
    if (!m_bLocalPlay) {
        // The header chooses between the on-demand FLV reader and HLS, given the audio-only flag;
        // m_bForceFlv then overrides that choice toward FLV.
        m_bUseFlv = h.UseFlv(m_bAudioOnly);
        QV_LOG_INFO_THIS("Parse RecordXml success m_bAudioOnly="
                         << m_bAudioOnly << ",strM3u8Path=" << h.Playlist() << ",strM3u8AudioOnlyPath="
                         << h.AudioOnlyPlaylist() << ",strM3u8VodConv=" << h.mobileNormal
                         << ",strStarttime=" << h.startTime << ",strContinue=" << h.continueFlag
                         << ",strWidth=" << h.videoWidth << ",strHeight=" << h.videoHeight
                         << ",strDuration=" << h.duration << ",strBandwidth=" << h.kbps
                         << ",strNoVideo=" << h.noVideo << ",mode use=" << (m_bUseFlv ? "flv" : "hls")
                         << ",bComplete=" << bComplete << ",m_dwCurUrlIndex=" << m_dwCurUrlIndex
                         << ",m_vectorBaseUrl.size=" << m_vectorBaseUrl.size());
        if (m_bForceFlv)
            m_bUseFlv = true;
        const std::string chatId = m_bWithChat ? m_strRecordID : std::string();
        if (!m_bUseFlv) {
            if (m_bEnableCdn) {
                // When fail-over reached a later line, that line is swapped to the front and the
                // index reset, so the HLS reader starts from the line that worked. Without
                // fail-over, the reader gets only the first base URL.
                if (m_dwCurUrlIndex != 0 && m_dwCurUrlIndex < m_vectorBaseUrl.size()) {
                    std::swap(m_vectorBaseUrl[0], m_vectorBaseUrl[m_dwCurUrlIndex]);
                    m_dwCurUrlIndex = 0;
                }
            } else if (m_vectorBaseUrl.size() > 1) {
                m_vectorBaseUrl.resize(1);
            }
            auto make = g_readerFactory && g_readerFactory->hls ? g_readerFactory->hls : &CreateHlsPlayer;
            m_flv_reader =
                make(this, m_vectorBaseUrl, m_strXmlFileName, h.Playlist(), h.AudioOnlyPlaylist(),
                     m_strCachePath, h.BandwidthBps(), m_bAudioOnly, m_bMobile, m_bDocBySwf, chatId);
        } else {
            // The text this call was given is saved to the cache folder before the on-demand
            // reader is made, and bComplete is passed on to that reader.
            qv_record::SaveFileData(m_strCachePath + m_strXmlFileName, strXml);
            auto make = g_readerFactory && g_readerFactory->onlineVod ? g_readerFactory->onlineVod
                                                                      : &CreateOnlineVodReader;
            m_flv_reader = make(this, m_strFileURL, m_strCachePath, m_bMobile != FALSE, m_bDocBySwf != FALSE,
                                chatId, bComplete != FALSE);
        }
        if (!m_flv_reader) {
            QV_LOG_ERROR_THIS("CreatePlayer fail");
            return RV_ERROR_FAILURE;
        }
        m_bReaderOpen = true;
        m_flv_reader->Init(0, m_bDocByData, m_bDocBySwf);
    }
    m_dwCurrentPos = 0;
    QV_LOG_INFO_THIS("m_dwWidth=" << m_dwWidth << ",m_dwHeight=" << m_dwHeight
                                  << ",m_dwTotalTime=" << m_dwTotalTime);
    return RV_OK;
}
