// CHttpPlayer: the WebSocket live viewer, play type 1 of the facade's player
// table. It joins the session over its own WebSocket command channel (the
// server answers "websocketok", then plain XML documents: the join result is
// the module "open"), receives announcements of short FLV files ("slices")
// in the module "recordfiles", downloads them one at a time into memory, and
// plays them in order against a per-slice clock gated by the application's
// audio queue. Audio is decoded on the main task thread by the live players'
// decode pipeline; H.264 is decoded on the pipeline's decode thread into its
// newest-picture slot, which each posted frame empties, or handed out as
// Annex B.
//
// Owned by the facade, which creates, calls and deletes it on the core's
// main task thread and is called back as ILivePlayerHost; the channel, the
// HTTP requests and the three timers report there too. Locks: the sink lock
// (recursive) guards the sink and is held around every sink call; the
// pipeline's own locks guard its decoder and slot.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "core/base/base_types.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/loop/msg.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/base/thread_check.h"
#include "core/base/thread_identity.h"
#include "core/http/client/http_request.h"
#include "core/live/common/channel/live_channel_command.h"
#include "core/live/common/channel/live_channel_viewer.h"
#include "core/live/common/channel/live_user_info.h"
#include "core/live/common/channel/live_viewer_name.h"
#include "core/live/common/media/live_decode_pipeline.h"
#include "core/live/common/pages/live_file_share.h"
#include "core/live/common/pages/live_page_pipeline.h"
#include "core/live/common/session/live_ems.h"
#include "core/live/live_player_factory.h"
#include "core/media/flv/flv_reader.h"
#include "core/media/framing/h264_framing.h"
#include "core/net/transport.h"
#include "core/play/live_output_format.h"

class CThreadWrapper;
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

class CHttpPlayer : public CLivePlayerBase,
                    public ITransportSink,
                    public ILiveDecodeHost,
                    public ILiveEmsTarget,
                    public ILiveChannelViewerHost,
                    public IHttpRequestSink,
                    public CTimerWrapperSink {
public:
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

    // ---- IRtmpPlayer: the commands the channel part sends alike ----
    int ChatToAll(const std::string& strContent, const std::string& strRichtext, const std::string& strId,
                  const std::string& toSubclass, const std::string& toGroup) override {
        QV_CHECK_THREAD(m_est);
        return m_channel.ChatToAll(strContent, strRichtext, strId, toSubclass, toGroup);
    }
    int Chat(const std::string& strContent, const std::string& strRichtext, const std::string& strId,
             DWORD dwReceiverId, const std::string& toSubClass, const std::string& toGroup) override {
        QV_CHECK_THREAD(m_est);
        return m_channel.Chat(strContent, strRichtext, strId, dwReceiverId, toSubClass, toGroup);
    }
    int Question(const std::string& strId, const std::string& strContent) override {
        QV_CHECK_THREAD(m_est);
        return m_channel.Question(strId, strContent);
    }
    int SameQuestion(const std::string& strId) override {
        QV_CHECK_THREAD(m_est);
        return m_channel.SameQuestion(strId);
    }
    int VoteSubmit(const std::string& strXml) override {
        QV_CHECK_THREAD(m_est);
        return m_channel.VoteSubmit(strXml);
    }
    int DlFileShare(const std::string& strUrl, const std::string& strSavePath) override {
        QV_CHECK_THREAD(m_est);
        return m_channel.DlFileShare(strUrl, strSavePath);
    }
    int GetUserInfoById(const LONGLONG* userIds, DWORD count) override {
        QV_CHECK_THREAD(m_est);
        return m_channel.GetUserInfoById(userIds, count);
    }
    int ChangeUserName(const std::string& strName) override {
        QV_CHECK_THREAD(m_est);
        return m_channel.ChangeUserName(strName);
    }

    // ---- CLivePlayerBase: the registration and the CDN lines ----
    int RegisterWrapper(ILivePlayerHost* wrapper, const std::string& strConnectSvr,
                        const std::string& strTopSvr, BOOL bFailover, UserStatus& status) override {
        QV_CHECK_THREAD(m_est);
        m_channel.Register(wrapper, strConnectSvr, strTopSvr, bFailover, status);
        return 0;
    }
    int SetCdnInfo(const std::string& strLine, const std::string& strCdn1,
                   const std::string& strCdn2) override {
        QV_CHECK_THREAD(m_est);
        QV_LOG_INFO_THIS("cdn=" << strCdn1 << ", cdn2=" << strCdn2);
        m_channel.SetCdn(strLine, strCdn1, strCdn2);
        return 0;
    }

    // ---- ILiveDecodeHost / ILiveNotifyTarget / ILiveEmsTarget: the sink
    // and the session's command state, kept by the channel part ----
    void WithLiveSink(const std::function<void(IRtmpPlayerSink* const& sink)>& call) override {
        m_channel.WithSink(call);
    }
    void CallLiveSink(const std::function<void(IRtmpPlayerSink&)>& call) override {
        m_channel.CallSink(call);
    }
    bool EmsHasSink() override { return m_channel.HasSink(); }
    CLiveUserInfoCache& EmsUserInfo() override { return m_channel.userInfo; }
    LONGLONG EmsViewerId() const override { return m_channel.userId; }
    const CLiveEmsSettings& EmsSettings() const override { return m_channel.emsSettings; }
    // The answers to a mute, a roll call and an invitation need no channel
    // to change state and reach the sink; only their sends are skipped
    // without one.
    bool EmsHasSession() override { return true; }
    void EmsAcknowledge() override {}
    UserStatus& EmsUserStatus() override { return m_channel.userStatus; }
    void EmsSendUserStatus() override { SendUserStatus(); }
    void EmsStoreRollCall(const std::string& type, DWORD sender) override {
        m_channel.StoreRollCall(type, sender);
    }
    bool ModuleSwfPages() const override { return true; }
    void ModulePublicIds(const DWORD* chatId, const DWORD*) override { m_channel.StorePublicIds(chatId); }
    CLiveModuleState& ModuleState() override { return m_channel.moduleState; }

    // The command channel's address (LiveCommandSocketUrl).
    std::string ChannelUrl() const { return m_channel.Url(m_portConfig); }
    // Tests: the channel part's state.
    void SetSinkForTest(IRtmpPlayerSink* sink) { m_channel.SetSink(sink); }
    const std::string& CacheDirForTest() const { return m_strCacheDir; }
    ITransport* ChannelForTest() const { return m_channel.transport.Get(); }
    bool ChatMutedForTest() const { return m_channel.chatMuted; }
    DWORD PublicChatIdForTest() const { return m_channel.publicChatId; }

    // ---- IRtmpPlayer ----
    int Join(IRtmpPlayerSink* sink, ServiceType serviceType, const std::string& strConfID,
             const std::string& strName, const std::string& strUserAppData, BOOL bUseHttp, RateValue rate,
             BOOL bForceFlv) override;
    int DTJoin(IRtmpPlayerSink* sink, ServiceType serviceType, const std::string& strMainConfID,
               const std::string& strMainConfName, const std::string& strSubConfID,
               const std::string& strSubConfName, const DoubleTeacherStatus& status,
               const std::string& strGroupID, const std::string& strGroupName,
               const std::string& strUserAppData, BOOL bUseHttp, RateValue rate, BOOL bForceFlv) override;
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

    // ---- ILiveDecodeHost ----
    bool DecodeAudioOff() override { return m_bNoAudio.load() || m_bPause.load(); }
    bool DecodeVideoOff() override { return m_bNoVideo.load() || m_bPause.load(); }
    // Playing, or playing on while the channel reconnects.
    bool DecodeWanted() override;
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
    int SendUserStatus();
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
    CThreadWrapper* DecodeThreadForTest() const { return m_decode.DecodeThreadForTest(); }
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
    int StartDecodeThreadForTest() { return m_decode.StartThread(); }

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
    int StartDecodeThread() { return m_decode.StartThread(); }
    void StopDecodeThread() { m_decode.StopThread(); }
    void DestroyVideoDecoder() { m_decode.DestroyDecoders(); }

    CEnsureSingleThread m_est; // the main task thread

    // Configuration from the constructor.
    const CLiveAudioFormat m_audioFormat;
    const int m_nPixelKind;
    const bool m_bRawH264;
    std::string m_strCacheDir; // this player's own directory; empty when none was made
    // The command channel, the join's fields, the sink and the session's
    // command state.
    CLiveChannelViewer m_channel;

    // Configuration of this player.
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

    // Decoding: audio on the main task thread, video on the pipeline's
    // thread into its newest-picture slot.
    CLiveDecodePipeline m_decode;
    CFlv2TsH264 m_flvToAnnexB; // raw H.264 output, main task thread
    bool m_bGotKeyFrame = false;
    bool m_bVideoCacheOn = false;
    std::list<std::string> m_decodeCache; // encoded frames since the last key frame
    DWORD m_dwLastCachedTime = 0;

    // Control vocabulary (the rest in m_channel).
    CLivePagePipeline m_pages{*this}; // its page base follows m_strUrlPrefix
};
