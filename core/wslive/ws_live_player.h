// CHttpPlayer: the WebSocket live viewer, play type 1 of the facade's player
// table. It joins the session over its own WebSocket command channel (the
// server answers "websocketok", then plain XML documents: the join result is
// the module "open"), receives announcements of short FLV files ("slices")
// in the module "recordfiles", downloads them one at a time into memory, and
// plays them in order against a per-slice clock gated by the application's
// audio queue. Audio is decoded on the main task thread by the live players'
// shared FLV audio front; H.264 is decoded on the player's decode thread (a
// core task thread) into one frame buffer, or handed out as Annex B.
//
// Owned by the facade, which creates, calls and deletes it on the core's
// main task thread and is called back as ILivePlayerHost; the channel, the
// HTTP requests and the three timers report there too. The decode thread
// runs CVideoMsg only. Locks: the sink lock (recursive) guards the sink and
// is held around every sink call; the decoder lock guards the video decoder;
// the frame lock guards the frame buffer. Neither of the last two is taken
// while the other is held by the same path in the opposite order.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "core/base/base_types.h"
#include "core/base/loop/msg.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/base/thread_identity.h"
#include "core/http/client/http_request.h"
#include "core/live/common/live_channel_command.h"
#include "core/live/common/live_channel_viewer.h"
#include "core/live/common/live_decode_pipeline.h"
#include "core/live/common/live_ems.h"
#include "core/play/live_output_format.h"
#include "core/live/common/live_file_share.h"
#include "core/live/common/live_page_pipeline.h"
#include "core/live/common/live_user_info.h"
#include "core/live/common/live_viewer_name.h"
#include "core/live/live_player_factory.h"
#include "core/media/flv/flv_reader.h"
#include "core/media/framing/h264_framing.h"
#include "core/net/transport.h"

class CThreadWrapper;
class IUniVideoDecoder;
class TiXmlElement;

CLivePlayerBase* CreateHttpLivePlayer(const CLivePlayerParams& params);

// One announced slice. The lists hold copies; `data` is shared by reference
// (a duplicate of the response body) and released when the entry leaves the
// play list.
struct CFlvInfo {
    std::string url;
    std::string name;
    DWORD filesize = 0;
    DWORD duration = 0; // ms
    bool pause = false;
    bool fetched = false; // history only: its download ended (well or not)
    std::shared_ptr<CDataPackage> data;
};

class CHttpPlayer : public CLiveChannelViewer, public IHttpRequestSink, public CTimerWrapperSink {
public:
    class CVideoMsg;

    // m_playstatus.
    enum PlayStatus : int {
        PS_CREATED = 0,
        PS_JOINING = 1,
        PS_CONNECTING = 2, // channel made, waiting for "websocketok"
        PS_HANDSHAKE = 3,  // waiting for the join result
        PS_PLAYING = 4,
        PS_FINISHED = 5,
        PS_JOIN_FAILED = 6, // not yet reported
        PS_RECONNECT = 7,
    };

    static constexpr DWORD kUnset = 0xFFFFFFFF;
    // How long the normal end waits for announced slices still downloading.
    static constexpr DWORD kEndDrainMs = 10000;
    // The fewest names the slice history keeps.
    static constexpr size_t kHistoryMin = 21;

    CHttpPlayer(LONGLONG llSiteID, LONGLONG llUserID, const std::string& strUserName,
                const std::string& strAlbAddress, VideoRawType nVideoRawType, AudioSampleSizeType nAudioType,
                BOOL bIsMobile, const std::string& strCacheDir, BOOL bDocByData, BOOL bDocBySWF,
                DWORD dwDeviceType);
    ~CHttpPlayer() override;
    CHttpPlayer(const CHttpPlayer&) = delete;
    CHttpPlayer& operator=(const CHttpPlayer&) = delete;

    // ---- IRtmpPlayer ----
    int Join(IRtmpPlayerSink* sink, ServiceType serviceType, const std::string& strConfID,
             const std::string& strName, const std::string& strUserAppData, BOOL bUseHttp, RateValue rate,
             BOOL bForceFlv) override;
    int DTJoin(IRtmpPlayerSink* sink, ServiceType serviceType, const std::string& strMainConfID,
               const std::string& strMainConfName, const std::string& strSubConfID,
               const std::string& strSubConfName, const DoubleTeacherStatus& status, const std::string& strGroupID,
               const std::string& strGroupName, const std::string& strUserAppData, BOOL bUseHttp,
               RateValue rate, BOOL bForceFlv) override;
    int SwitchRate(RateValue) override { return 0; }
    int Leave(int reason) override;
    int CloseAudio(BOOL bClose) override;
    int CloseVideo(BOOL bClose) override;
    int HandleInvite(DWORD type, BOOL bIsAccept) override;
    int HandleRollCall(BOOL bAnswer) override;
    int HandUp(BOOL bRaise) override;
    int SetIdcId(const std::string&) override { return 0; }
    int SetCdnLine(const std::string& strLine) override;
    int RequestPagePngFile() override;
    int Pause() override;
    int Resume() override;
    BOOL IsPause() override { return m_bPause.load() ? TRUE : FALSE; }

    // ---- CLivePlayerBase ----
    int StartSpeaker(BYTE bSpeaking, DWORD avType) override;
    int GetAudioType(BYTE& bIsAac) override;

    // ---- ITransportSink (the command channel) ----
    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnSend(ITransport* transport) override;
    void OnDisconnect(int reason, ITransport* transport) override;

    // ---- IHttpRequestSink ----
    void OnRequestEnd(int result, IHttpRequest* request, CDataPackage& data) override;

    // ---- CTimerWrapperSink ----
    void OnTimer(CTimerWrapper* timer) override;

    // ---- ILiveDecodeHost (the shared FLV audio front) ----
    bool DecodeAudioOff() override { return m_bNoAudio.load() || m_bPause.load(); }
    bool DecodeVideoOff() override { return true; } // video goes its own way here
    bool DecodeWanted() override { return false; }
    void DecodeAudioCodec(bool) override {}

    // ---- ILiveNotifyTarget / ILiveEmsTarget ----
    void OnAnimation(const std::string& step, DWORD timestamp) override;
    void EmsEject(RET_CODE code) override;
    void EmsMuted(BOOL bMute, DWORD dwInvokeId) override;
    void EmsShowPage(DWORD docId, DWORD pageId) override;
    void EmsRostrum(const std::string& globalUserId) override;
    bool EmsPublishing(bool video) const override { return video ? m_bIsPublishVideo : m_bIsPublishAudio; }
    void EmsStopPublishing(bool audio, bool video) override;
    void EmsSwitchClass(DWORD status) override;
    void ModuleShowPage(const std::string& url, DWORD width, DWORD height, const std::string& slideXml,
                        DWORD timestamp) override;
    std::string ModuleCurrentPageName() const override { return m_pages.CurrentPageName(); }
    void ModuleShowPageInfo(const CPageInfo& page) override;
    void ModuleLiveDemand(bool onDemand) override;
    void ModuleHandleElement(const std::string& text, const TiXmlElement& element, DWORD timestamp) override;
    void EmsRollCallBase() override;
    void ModuleAnnotation(DWORD timestamp, const std::string& xml) override;
    void ModuleClose(const std::string& reason) override;

    // ---- the channel, the slices and the playback, reachable by tests ----
    // One top-level element of a channel document or a slice's script data.
    void HandleXmlData(const std::string& content, const TiXmlElement& element, DWORD timestamp);
    // 0, or 10001 when the stream URL holds no '/' (prefix unchanged).
    int SpliceUrlPrefix();
    void DownLoadNextPackage(bool unused);
    int SendUserStatus() override;
    // One XML text as a "send" command; 10001 without a channel.
    int SendXml(const std::string& xml) override;
    // The same, then the line "websocket send <what> data=<xml>".
    int SendLogged(const std::string& what, const std::string& xml) override;
    // One playback step and the play timer's whole work.
    void HandleFlv();
    void OnPlayTimer();
    void HandleFlvData(DWORD type, CDataPackage& body, DWORD ts);
    void HandleAudioData(CDataPackage& body, DWORD ts);
    void HandleVideoData(CDataPackage& body, DWORD ts);
    void HandleMetaData(CDataPackage& body, DWORD ts);
    void ResetCache();
    int StartSpeakerAudio(bool isSpeaker);

    int PlayStatusForTest() const { return m_playstatus.load(); }
    void SetPlayStatusForTest(int status) { m_playstatus = status; }
    void SetStreamUrlForTest(const std::string& url) { m_strStreamUrl = url; }
    const std::string& UrlPrefixForTest() const { return m_strUrlPrefix; }
    const std::string& SessionIdForTest() const { return m_strSessionId; }
    DWORD SessionUserIdForTest() const { return m_dwSessionUserId; }
    std::list<CFlvInfo>& DownloadListForTest() { return flv_dowonload_list; }
    std::list<CFlvInfo>& PlayListForTest() { return flv_play_list; }
    std::list<CFlvInfo>& HistoryListForTest() { return flv_history_list; }
    // Queues a slice body for playing as a completed download would.
    void QueueSliceForTest(const std::string& name, const std::string& body, bool pause = false);
    bool ReaderOpenForTest() const { return m_reader != nullptr; }
    bool LeaveNormalForTest() const { return m_bLeaveNormal; }
    bool ReconnectPlayingForTest() const { return m_bReconnectPlaying.load(); }
    bool SliceRunningForTest() const { return m_bSliceRunning; }
    CThreadWrapper* DecodeThreadForTest() const { return m_decodeThread; }
    void SetSessionForTest(const std::string& sessionId, DWORD userId) {
        m_strSessionId = sessionId;
        m_dwSessionUserId = userId;
    }
    bool NoAudioForTest() const { return m_bNoAudio.load(); }
    bool PublishingForTest(bool video) const { return video ? m_bIsPublishVideo : m_bIsPublishAudio; }
    size_t DecodeCacheSizeForTest() const { return m_decodeCache.size(); }
    CLivePagePipeline& PagesForTest() { return m_pages; }
    void SetUrlPrefixForTest(const std::string& prefix) { m_strUrlPrefix = prefix; }
    void StatusTimerForTest() { OnTimer(&m_statusTimer); }
    int StartDecodeThreadForTest() { return StartDecodeThread(); }

private:
    void ResetVar();

    // Command channel.
    int Connect2WsSvr();
    void DispatchMessage(const std::string& text);
    void HandleJoinResult(const TiXmlElement& module, const std::string& text);
    void HandleRecordFiles(const TiXmlElement& module, const std::string& text);
    void ScheduleStatus(DWORD seconds);
    void OnStatusTimer();
    bool NormalEndDue();

    // Slices.
    void StartSliceDownload();
    void OnSliceEnd(int result, CDataPackage& data);
    void ScheduleNextDownload();
    void NoteLeaveNormal();

    // The viewer's commands.
    int SendChat(const std::string& strContent, const std::string& strRichtext, const std::string& strId,
                 DWORD dwReceiverId, bool group, const std::string& toSubClass,
                 const std::string& toGroup) override;
    // CloseVideo's reopening: the frames kept while closed, from their key
    // frame, handed out (raw) or decoded on the decode thread unshown.
    void ReplayDecodeCache();

    // Decoding.
    int StartDecodeThread();
    void StopDecodeThread();
    void DestroyVideoDecoder();
    void DecodeOnThread(CVideoMsg& msg);
    void NewVideoDecoder(const std::string& record);
    void HandOutFrame();

    // Configuration from the constructor (the rest in CLiveChannelViewer).
    const DWORD m_dwDeviceType;

    // Session state (main thread unless atomic).
    std::atomic<int> m_playstatus{PS_CREATED};
    std::atomic<bool> m_bReconnectPlaying{false};
    bool m_bLeaveNormal = false;
    DWORD m_dwLeaveNormalTick = 0;
    RET_CODE m_nJoinResult = RET_JOIN_OK;
    std::string m_strSessionId;
    DWORD m_dwSessionUserId = 0;
    std::string m_strStreamUrl;
    DWORD m_dwLastPrintTick = 0;
    DWORD m_dwLastReconnectTick = 0;
    bool m_bIsSpeaker = false;
    bool m_LastAudio = false;
    std::atomic<bool> m_bNoAudio{false};
    std::atomic<bool> m_bNoVideo{false};
    std::atomic<bool> m_bPause{false};
    bool m_bIsPublishAudio = false;
    bool m_bIsPublishVideo = false;

    // Timers, locks and connections.
    CTimerWrapper m_statusTimer;
    CTimerWrapper m_playTimer;
    CTimerWrapper m_nextDownloadTimer;
    CMutexWrapper m_downloadLock; // recursive
    CSmartPointer<IHttpRequest> m_sliceRequest;

    // Slices (main thread).
    std::list<CFlvInfo> flv_dowonload_list;
    std::list<CFlvInfo> flv_history_list;
    std::list<CFlvInfo> flv_play_list;
    size_t m_nHistoryLimit = kHistoryMin;
    bool m_bSliceRunning = false; // the head of flv_dowonload_list is being fetched
    std::string m_strUrlPrefix;
    DWORD m_dwDownloadStartTime = kUnset;
    DWORD LastRecvFlvTime = kUnset;
    DWORD m_dwLastRecvFlvDuration = 0;

    // Playback (main thread).
    std::unique_ptr<CFlvReader> m_reader;
    CSmartPointer<CZKFlvTag> m_pendingTag;
    DWORD dwStartTime = kUnset;
    DWORD dwStartTagTimeStamp = kUnset;
    DWORD m_dwRealPlayStart = kUnset;
    DWORD m_dwWaitStart = kUnset;
    DWORD m_dwWaitLimit = kUnset;
    bool m_bSlicePause = false;
    bool m_bWaitFirstSlice = false;
    bool m_bBuffering = false;
    bool m_bPublishUnreported = true;
    bool m_bPublishPaused = true;
    bool m_bAudioSeen = true;
    DWORD m_dwLastAudioTime = kUnset;

    // Decoding. Audio: the shared FLV audio front, on the main task thread.
    CLiveDecodePipeline m_audioFront;
    CFlv2TsH264 m_flvToAnnexB;        // raw H.264 output, main task thread
    CThreadWrapper* m_decodeThread = nullptr; // owned
    CMutexWrapper m_decoderLock;              // guards m_videoDecoder
    IUniVideoDecoder* m_videoDecoder = nullptr;
    CMutexWrapper m_frameLock; // guards the frame buffer and m_bFrameReady
    std::string m_frame;       // the last decoded picture waiting to be handed out
    DWORD m_frameTs = 0;
    bool m_bFrameReady = false;
    std::atomic<int> m_nWidth{0};
    std::atomic<int> m_nHeight{0};
    std::atomic<bool> m_bSizeChanged{false};
    std::atomic<bool> m_bKeyFramePosted{false};
    bool m_bGotKeyFrame = false;
    bool m_bVideoCacheOn = false;
    std::list<std::string> m_decodeCache; // encoded frames since the last key frame
    DWORD m_dwLastCachedTime = 0;

    // Control vocabulary (the rest in CLiveChannelViewer).
    CLivePagePipeline m_pages{*this}; // its page base follows m_strUrlPrefix
};

// Carries one H.264 unit to the decode thread, which the player stops and
// joins before anything the message touches goes.
class CHttpPlayer::CVideoMsg : public IMsg {
public:
    enum Kind : int { kConfig = 0, kKeyFrame = 1, kInterFrame = 2 };
    CVideoMsg(CHttpPlayer* player, std::string payload, int kind, DWORD ts)
        : m_player(player), m_payload(std::move(payload)), m_kind(kind), m_ts(ts) {}
    int OnMsgHandled() override;

    CHttpPlayer* m_player;
    std::string m_payload; // after the 5-byte FLV video header
    int m_kind;
    DWORD m_ts;
    bool m_bReplay = false; // decoded to catch the decoder up, not shown
};
