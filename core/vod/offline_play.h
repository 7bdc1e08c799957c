// COfflinePlay: the recorded-session player behind IOfflinePlayer. It fetches
// the record XML (cache, HTTP(S) stream, or a downloaded folder), chooses and
// drives a recorded-media reader (HLS, on-demand FLV, local FLV), decodes
// audio (with a tempo stage for speed play) and video (on its own decode
// thread, or hands H.264 on as Annex-B), and turns the reader's items into
// IOfflinePlayerSink callbacks.
//
// Threads: created, used and deleted on the core's main task thread (the
// "player's thread"); DestorySelfDelay deletes it there 2 s after stopping.
// The video decode thread runs CVideoMsg only; it owns the decoder it was
// handed, reads the atomic flags below, and calls the sink (OnVideoBegin,
// OnVideoEnd) only under m_mutexSink. Pictures come back as messages that
// carry an alive watch.
#pragma once

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/base_types.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/base/thread_identity.h"
#include "core/http/client/http_request.h"
#include "core/media/framing/h264_framing.h"
#include "core/play/live_alive_token.h"
#include "core/play/live_types.h"
#include "core/record/dflv_reader.h"
#include "core/vod/offline_player.h"
#include "core/vod/padding_filter.h"

class CAudioTempo;
class CThreadWrapper;
class IMsgQueue;
class IUniAudioDecoder;
class IUniVideoDecoder;

class COfflinePlay : public IOfflinePlayer,
                     public IDFlvReaderSink,
                     public IHttpRequestSink,
                     public CTimerWrapperSink {
public:
    class CVideoMsg;
    class CVideoDecodeMsg;

    COfflinePlay(const std::string& strAlbAddress, LONGLONG llSiteID, LONGLONG llUserID,
                 const std::string& strUserName, DWORD nVideoRawType, DWORD nAudioType, BOOL bMobile,
                 const std::string& strCachePath, const std::string& reportUrl, BOOL bDocBySWF,
                 BOOL bWithChat, int nServiceType, const std::string& strUserData, BOOL supportMultiInst);
    ~COfflinePlay() override;
    COfflinePlay(const COfflinePlay&) = delete;
    COfflinePlay& operator=(const COfflinePlay&) = delete;

    // IOfflinePlayer
    int Play(const std::string& strFileName, IOfflinePlayerSink* pSink, BOOL bDocByData,
             const std::string& strRecordID, const std::string& strID, LONGLONG llHostid, BOOL bAudioOnly,
             const std::string& strCdnList, BOOL bForceFlv, int nCacheNum) override;
    int Pause() override;
    int Resume() override;
    int Stop() override;
    int Seek(DWORD dwTimeStamp) override;
    int SpeedPlay(SpeedValue speed) override;
    int CloseVideo(BYTE bClose) override;
    int RequestPagePngFile() override;

    // Stops now and deletes itself 2 s later on this thread (the caller must
    // not touch it afterwards).
    void DestorySelfDelay();

    // IDFlvReaderSink
    void OnInit(int aResult, WORD aAudioCount, WORD aVideoCount, WORD aWidth, WORD aHeight, DWORD aDuration,
                DocumentInfoList* aDocs, FlvSoundType aSound, FlvVideoCodec aVideo) override;
    void OnPackage(FlvDataList& aItems) override;
    void OnStop(DWORD aPosition) override;
    void OnDocIndex(CDocumentPageInfo* aIndex, DWORD aCount) override;
    DWORD GetCurrentPos() override { return m_dwCurrentPos; }
    void OnPlay() override;
    unsigned OnGetAudioQueueLen() override;

    // IHttpRequestSink
    void OnRequestEnd(int result, IHttpRequest* request, CDataPackage& data) override;
    // CTimerWrapperSink
    void OnTimer(CTimerWrapper* timer) override;

    // Parses the record XML's header, reports the record summary and, for a
    // URL, creates the reader. 0, or 10001 when the reader cannot be made.
    int ParseRecordXml(const std::string& strXml, BOOL bComplete);

    // Test hooks: the reader factory seam, so batch rules can be driven by a
    // scripted reader. Null restores the real factories.
    struct CReaderFactory {
        IDFlvReader* (*hls)(IDFlvReaderSink*, const std::vector<std::string>&, const std::string&,
                            const std::string&, const std::string&, const std::string&, DWORD, BOOL, BOOL,
                            BOOL, const std::string&) = nullptr;
        IDFlvReader* (*onlineVod)(IDFlvReaderSink*, const std::string&, const std::string&, bool, bool,
                                  const std::string&, bool) = nullptr;
        IDFlvReader* (*local)(IDFlvReaderSink*, const std::string&, const std::string&, BOOL, DWORD, BOOL,
                              BOOL, const std::string&, BOOL, const std::string&) = nullptr;
        int (*destroy)(IDFlvReader*) = nullptr;
    };
    static void SetReaderFactoryForTest(const CReaderFactory* factory);
    // The wall clock (ms since 1970) of the tracking events; null restores it.
    typedef uint64_t (*WallClockSource)();
    static void SetWallClockForTest(WallClockSource source);
    static uint64_t WallClockMs();

    // What tests look at.
    const std::string& CachePathForTest() const { return m_strCachePath; }
    const std::vector<std::string>& BaseUrlsForTest() const { return m_vectorBaseUrl; }
    bool UsesFlvForTest() const { return m_bUseFlv; }
    DWORD TotalTimeForTest() const { return m_dwTotalTime; }
    bool ReaderOpenForTest() const { return m_flv_reader != nullptr; }
    int TempoSetUpsForTest() const { return m_nTempoSetUps; }

private:
    friend class CVideoMsg;
    friend class CVideoDecodeMsg;

    // Media (offline_play_media.cpp).
    void OnPackage_i(const FlvDataList& items, BOOL bDeliver);
    void CallBackOnInit();
    void HandleAudio(const CFlvData& item, const std::string& payload, bool skipMode, BOOL bDeliver);
    void HandleVideo(const CFlvData& item, const std::string& payload, bool skipMode, BOOL bDeliver);
    bool HandleAvcConfig(const CFlvData& item, const std::string& payload);
    bool EnsureVideoThread();
    void PostVideo(std::string payload, int kind, DWORD timeStamp);
    bool IsStaleFrame(const CVideoMsg& msg) const; // video thread
    void PassThrough(const std::string& payload, bool key, DWORD timeStamp, bool report);
    void DecodeInline(const std::string& payload, bool key, DWORD timeStamp, BOOL bDeliver,
                      bool reportPicture);
    void ReplayVideoCache();
    // Video thread (offline_play_video.cpp).
    void FilterVideoFrame(const BYTE* payload, DWORD length);
    void OnVideoThreadMsg(CVideoMsg& msg);
    void OnVideoDecoded(CVideoDecodeMsg& msg);
    // Data items (offline_play_data.cpp).
    void HandleData(DWORD dwTimeStamp, const std::string& payload, const CDataInfo* pInfo);
    // Lifetime (offline_play_lifetime.cpp).
    void ReportDataTracking(const std::string& type, float data);
    void DestroyReader();
    void SetSink(IOfflinePlayerSink* sink);
    // Opening (offline_play.cpp).
    int PlayUrl(const std::string& strFileName, const std::string& strRecordID, const std::string& strCdnList,
                int nCacheNum);
    int PlayLocal(const std::string& strFileName);
    void ReportInitFailure(int code);
    int StartXmlRequest(const std::string& url);
    void OnXmlRequestEnd(int result, CDataPackage& data);
    void OnPngRequestEnd(int result, CDataPackage& data);

    CEnsureSingleThread m_est; // the player's thread

    IDFlvReader* m_flv_reader = nullptr;    // owned
    std::atomic<bool> m_bReaderOpen{false}; // what the video thread may know of the reader
    CMutexWrapper m_mutexSink;
    IOfflinePlayerSink* m_pSink = nullptr;       // guarded by m_mutexSink for writes and off-thread reads
    IUniAudioDecoder* m_pAudioDecoder = nullptr; // owned, player's thread
    // Owned. Player's thread until the video thread exists; from then on the
    // thread's own (handed over in a message) and this stays null.
    IUniVideoDecoder* m_pVideoDecoder = nullptr;
    IUniVideoDecoder* m_pThreadDecoder = nullptr; // owned, video thread only
    int m_nVideoFormat = -1;
    BOOL m_bDocByData = FALSE;
    int m_nSampleRate = 16000;
    int m_nChannels = 1;
    CThreadWrapper* m_video_thread = nullptr;
    int m_nLastDecodeWidth = 0;  // video thread only
    int m_nLastDecodeHeight = 0; // video thread only
    IMsgQueue* m_pMsgQueue = nullptr;
    BOOL m_bMobile = FALSE;
    BOOL m_bDocBySwf = FALSE;
    bool m_bH264Output = false;
    CFlv2TsH264 m_flv2ts;
    std::atomic<bool> m_bSkipDecode{false};
    // Groups of pictures posted to the video thread, counted by their key
    // frames. A frame that a later key frame has overtaken and that waited
    // longer than kStaleFrameMs is a backlog: it and the rest of its group
    // are dropped so the pictures catch up. Frames handed over together
    // (a batch, a segment's first pictures) are never stale.
    static constexpr DWORD kStaleFrameMs = 1000;
    static constexpr DWORD kNoGroup = 0xFFFFFFFF;
    std::atomic<DWORD> m_dwVideoGroup{0};
    DWORD m_dwDroppedGroup = kNoGroup; // video thread only
    // Bumped by every Play and Seek: frames of an earlier recording or
    // position still queued for the video thread, and pictures of them still
    // on their way back, are dropped.
    std::atomic<DWORD> m_dwGeneration{0};
    std::string m_strCachePath;
    std::string m_strBaseCachePath;
    struct CFB {
        DWORD filehandle;
        DWORD blockid;
    };
    struct fbltcompare {
        bool operator()(const CFB& a, const CFB& b) const {
            return a.filehandle != b.filehandle ? a.filehandle < b.filehandle : a.blockid < b.blockid;
        }
    };
    std::map<CFB, std::string, fbltcompare> m_mapPageData;
    DWORD m_dwLastDocID = 0;
    DWORD m_dwLastPageID = 0;
    bool m_bBuffering = false;
    std::string m_strFileURL;
    std::string m_strRecordID;
    CSmartPointer<IHttpRequest> m_httprequest_xml;
    std::string m_strReportUrl;
    std::string m_strXmlData;
    DWORD m_dwSessionID = 0;
    DWORD m_dwCurrentPos = 0;
    DWORD m_dwTotalTime = 0;
    BOOL m_bReaderDocBySwf = FALSE;
    BOOL m_bWithChat = FALSE;
    std::unique_ptr<CAudioTempo> m_soundTouch;
    int m_nTempoSetUps = 0;
    bool m_bSpeedPlay = false;
    float m_fSpeed = 1.0f;
    bool m_bNoVideo = false;
    bool m_bCacheVideo = false;
    DWORD m_dwCacheVideoTime = 0;
    std::list<std::string> m_listVideoCache;
    bool m_bLocalPlay = false;
    DWORD m_dwSeekTime = 0;
    std::string m_strFileName;
    std::string m_strUserName;
    std::string m_strUserData;
    std::string m_strXmlFileName;
    std::string m_strNoVideo;
    std::string m_strLocalXmlPath;
    DWORD m_dwWidth = 0;
    DWORD m_dwHeight = 0;
    bool m_bXmlParsed = false;
    bool m_bOnInitOK = false;
    bool m_bAudioOnly = false;
    bool m_bCallBackOnInit = false;
    bool m_bUseFlv = false;
    bool m_bForceFlv = false;
    bool m_bAddAdts = false;
    WORD m_nVideo = 0;
    DWORD m_dwFirstOpenAudioTime = 0xFFFFFFFF;
    DWORD m_dwFirstOpenVideoTime = 0xFFFFFFFF;
    DWORD m_dwLastOnVideoParamTime = 0;
    DWORD m_dwParamWidth = 0;
    DWORD m_dwParamHeight = 0;
    bool m_bEnableCdn = false;
    DWORD m_dwCurUrlIndex = 0;
    std::vector<std::string> m_vectorBaseUrl;
    bool m_bAsStarted = false;
    bool m_bGotKeyFrame = false;
    CTimerWrapper m_timerAlive;
    CTimerWrapper m_timerDelete;
    CTimerWrapper m_timerKeepAlive;
    CMutexWrapper m_mutexPadding;
    std::vector<VideoPaddingInfo> m_vecPaddingInfo; // guarded by m_mutexPadding
    std::atomic<bool> m_bPaddingVideo{true};
    bool m_bSupportMultiInst = false;
    bool m_bFirstFrameNotified = false;
    std::atomic<bool> m_bPaddingSeen{false};
    bool m_bGotAvcConfig = false;
    LONGLONG m_llUserID = 0;
    std::string m_strPngFileName;
    std::string m_strPngPath; // where the image being fetched is saved
    CSmartPointer<IHttpRequest> m_httprequest_png;
    // During a seek: the frame of the catch-up group to show.
    const CFlvData* m_pSeekShowFrame = nullptr;
    // The target of a seek whose catch-up frames the reader has yet to
    // deliver itself; kNoCatchUp when none.
    static constexpr DWORD kNoCatchUp = 0xFFFFFFFF;
    DWORD m_dwCatchUpTarget = kNoCatchUp;
    // Picture buffers of the video thread, used again once their message is
    // gone (a new block of megabytes per picture costs a page fault at every
    // first touch). Shared with the messages, which may outlive the player.
    class CPicturePool {
    public:
        std::unique_ptr<std::string> Take() {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_free.empty())
                return std::make_unique<std::string>();
            std::unique_ptr<std::string> buffer = std::move(m_free.back());
            m_free.pop_back();
            return buffer;
        }
        void Give(std::unique_ptr<std::string> buffer) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_free.size() < 4)
                m_free.push_back(std::move(buffer));
        }

    private:
        std::mutex m_mutex;
        std::vector<std::unique_ptr<std::string>> m_free; // guarded by m_mutex
    };
    std::shared_ptr<CPicturePool> m_picturePool = std::make_shared<CPicturePool>();
    CLiveAliveToken m_alive;
};
