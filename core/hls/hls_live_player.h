// CHlsLivePlayer: the HLS live viewer, play type 2 of the facade's player
// table. It joins the session over its own WebSocket command channel, polls
// the live HLS playlist of the stream the join result named (normal, low
// video or audio only, directly or over a CDN line), downloads one MPEG-TS
// segment at a time into memory, demultiplexes it into an audio and a video
// tag list, decodes AAC on its audio output thread and hands H.264 to the
// decode pipeline's decode thread from its video output thread, in step with
// the audio the application is playing. The session's commands go through
// the common module dispatch with this player as ILiveEmsTarget (its
// settings and hooks in hls_live_player_commands.cpp), its document pages
// through the common page pipeline, the viewer's commands out over the
// channel (hls_live_player_commands.cpp).
//
// Owned by the facade, which creates, calls and deletes it on the core's
// main task thread and is called back as ILivePlayerHost; the channel, the
// HTTP requests and the four timers report there too. Besides that thread:
// the audio and video output threads (std::thread, started after the join
// result, joined by StopThread, never while the sink lock is held) and the
// decode pipeline's decode thread (stopped and joined by the destructor).
// Locks: the sink lock (recursive) guards the sink pointer and is held around
// every sink call; the tag lock guards the two tag lists. The sink lock may
// be held while the tag lock is taken, never the reverse.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <thread>

#include "core/base/base_types.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/base/thread_check.h"
#include "core/base/thread_identity.h"
#include "core/hls/hls_annotation_buffer.h"
#include "core/http/client/http_request.h"
#include "core/live/common/channel/live_channel_command.h"
#include "core/live/common/channel/live_channel_reply.h"
#include "core/live/common/channel/live_channel_viewer.h"
#include "core/live/common/channel/live_user_info.h"
#include "core/live/common/channel/live_viewer_name.h"
#include "core/live/common/media/live_decode_pipeline.h"
#include "core/live/common/pages/live_file_share.h"
#include "core/live/common/pages/live_page_pipeline.h"
#include "core/live/common/session/live_ems.h"
#include "core/live/live_player_factory.h"
#include "core/media/framing/h264_framing.h"
#include "core/media/ts/ts_reader.h"
#include "core/media/ts/ts_tag.h"
#include "core/net/transport.h"
#include "core/play/live_alive_token.h"
#include "core/play/live_output_format.h"

class IUniAudioDecoder;
class TiXmlElement;

CLivePlayerBase* CreateHlsLivePlayer(const CLivePlayerParams& params);

class CHlsLivePlayer : public CLivePlayerBase,
                       public ITransportSink,
                       public ILiveDecodeHost,
                       public ILiveEmsTarget,
                       public ILiveChannelViewerHost,
                       public IHttpRequestSink,
                       public CTimerWrapperSink {
public:
    typedef std::list<CSmartPointer<CTsTag>> TagList;

    // m_playstatus.
    enum PlayStatus : int {
        PS_CREATED = 0,
        PS_JOINING = 1,     // decode thread ready, channel being opened
        PS_CONNECTING = 2,  // channel made; the open command goes out at the upgrade
        PS_JOIN_RESULT = 3, // join result received
        PS_PLAYING = 4,
        PS_FINISHED = 5,
        PS_JOIN_FAILED = 6, // not yet reported
        PS_LOST = 7,        // channel lost after the join result
    };

    // How long the normal end waits for queued media to be played.
    static constexpr DWORD kEndDrainMs = 10000;

    CHlsLivePlayer(LONGLONG llSiteID, LONGLONG llUserID, const std::string& strUserName,
                   const std::string& strAlbAddress, VideoRawType nVideoRawType,
                   AudioSampleSizeType nAudioType, BOOL bIsMobile, const std::string& strCacheDir,
                   BOOL bDocByData, BOOL bDocBySWF, RateValue rate);
    ~CHlsLivePlayer() override;
    CHlsLivePlayer(const CHlsLivePlayer&) = delete;
    CHlsLivePlayer& operator=(const CHlsLivePlayer&) = delete;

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
    int SwitchRate(RateValue rate) override;
    int Leave(int reason) override;
    int CloseAudio(BOOL bClose) override;
    int CloseVideo(BOOL bClose) override;
    int HandleInvite(DWORD type, BOOL bIsAccept) override;
    int HandleRollCall(BOOL bAnswer) override;
    int HandUp(BOOL bRaise) override;
    int SetIdcId(const std::string& strIdcId) override;
    int SetCdnLine(const std::string& strLine) override;
    int RequestPagePngFile() override;
    int Pause() override;
    int Resume() override;
    BOOL IsPause() override;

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
    bool DecodeAudioOff() override { return m_bNoAudio.load(std::memory_order_relaxed); }
    bool DecodeVideoOff() override { return false; }
    bool DecodeWanted() override { return m_playstatus.load(std::memory_order_relaxed) == PS_PLAYING; }
    void DecodeAudioCodec(bool) override {}

    // ---- ILiveNotifyTarget / ILiveEmsTarget: this player's side of the
    // session's commands (hls_live_player_commands.cpp) ----
    void OnAnimation(const std::string& step, DWORD timestamp) override;
    void EmsEject(RET_CODE code) override;
    void EmsMuted(BOOL bMute, DWORD dwInvokeId) override;
    void EmsShowPage(DWORD docId, DWORD pageId) override;
    void EmsRostrum(const std::string& globalUserId) override;
    bool EmsPublishing(bool) const override { return false; }
    void EmsStopPublishing(bool audio, bool video) override;
    void EmsSwitchClass(DWORD status) override;
    void ModuleShowPage(const std::string& url, DWORD width, DWORD height, const std::string& slideXml,
                        DWORD timestamp) override;
    std::string ModuleCurrentPageName() const override { return m_pages.CurrentPageName(); }
    void ModuleAnnotation(DWORD timestamp, const std::string& xml) override;
    void ModuleClose(const std::string& reason) override;
    void EmsRollCallBase() override;
    void ModuleVideoSize(const std::string& width, const std::string& height) override;
    void ModulePaused(bool paused) override;
    bool ModuleHoldAnnotation(const std::string& page, DWORD timestamp, const TiXmlElement& command) override;
    void ModulePageShown(const std::string& name) override;

    // ---- the media half, reachable by tests ----
    // Demultiplexes one segment body into the tag lists: 0 (an empty body
    // too), or 10001 when it is no transport stream or gives no tag.
    int M3U8Parser(const std::string& body);
    // Builds the three streams' playlist addresses and the current pair from
    // the join result's URLs, the CDN line and the connect server.
    int SpliceUrlPrefix();
    // The download step: the next queued segment, unless paused or busy.
    void DownLoadNextPackage(bool unused);
    // The buffering check of the status timer: 1 when the watched tag list
    // holds data outside a switch, else 0.
    int CheckAudioCanPlay();
    // Starts (after stopping) and stops the two output threads. Never called
    // with the sink lock held: the threads take it on every pass.
    void StartThread();
    void StopThread();

    // The join result's fields, as the channel hands them over.
    struct CJoinUrls {
        std::string streamUrl;
        std::string audioOnlyUrl;
        std::string lowVideoUrl;
    };
    // What a successful join result starts: the addresses, playing status,
    // the status and playlist timers, OnJoin(6) and the output threads.
    void StartPlaying(DWORD sessionId, const CJoinUrls& urls);

    // Tests: the state the media half keeps.
    int PlayStatusForTest() const { return m_playstatus.load(); }
    const std::string& UrlPrefixForTest() const { return m_strUrlPrefix; }
    const std::string& M3u8ForTest() const { return m_strM3u8; }
    const std::string& ConfIdForTest() const { return m_channel.confId; }
    std::string ChannelUrlForTest() const { return ChannelUrl(); }
    size_t QueuedForTest() const { return m_ts_dowonload_list.size(); }
    size_t AudioTagsForTest();
    size_t VideoTagsForTest();
    TagList TakeVideoTagsForTest();
    TagList TakeAudioTagsForTest();
    void PutVideoTagsForTest(TagList tags);
    void PutAudioTagsForTest(TagList tags);
    int PlaylistRequestsForTest() const { return m_nPlaylistRequests; }
    bool NoAudioTagsForTest() const { return m_bNoAudioTags.load(); }
    int64_t BeginStampForTest() const { return m_llBeginStamp.load(); }
    int64_t FinalStampForTest() const { return m_llFinalStamp.load(); }
    DWORD TargetDurationForTest() const { return m_dwTargetDuration; }
    DWORD SwitchWaitForTest() const { return m_dwSwitchWait; }
    bool SwitchingForTest() const { return m_bSwitching.load(); }
    bool BufferingForTest() const { return m_bBuffering.load(); }
    void SetBufferingForTest(bool on) { m_bBuffering = on; }
    CLiveDecodePipeline& PipelineForTest() { return m_decode; }
    // The next poll's delay in ms, as the last playlist response set it.
    DWORD NextPollMsForTest() const { return m_dwNextPollMs; }
    // Starts the playlist poll and output threads as a join result would,
    // without a channel.
    void StartPlayingForTest(DWORD sessionId, const CJoinUrls& urls) { StartPlaying(sessionId, urls); }
    void SetServerCloseForTest() { m_bLeaveNormal = true; }
    bool LeaveNormalForTest() const { return m_bLeaveNormal.load(); }
    // The outgoing commands' state.
    void SetSessionForTest(DWORD sessionId, DWORD sessionUserId) {
        m_dwSessionId = sessionId;
        m_dwUserIdFromServer = sessionUserId;
    }
    bool NoAudioForTest() const { return m_bNoAudio.load(); }
    bool SpeakerForTest() const { return m_bIsSpeaker.load(); }
    bool SessionPausedForTest() const { return m_bSessionPaused.load(); }
    const UserStatus& UserStatusForTest() const { return m_channel.userStatus; }
    const std::string& UserNameForTest() const { return m_channel.viewerName.Name(); }
    const std::string& UserNameUrlForTest() const { return m_channel.viewerName.Url(); }
    const std::string& UserNameXmlForTest() const { return m_channel.viewerName.Xml(); }
    const std::string& RollCallTypeForTest() const { return m_channel.rollCallType; }
    const std::string& RollCallSenderForTest() const { return m_channel.rollCallSender; }
    // One server message as the channel hands it on, in a given play status.
    void HandleReplyForTest(const std::string& msg) { HandleReply(msg); }
    void SetPlayStatusForTest(PlayStatus status) { m_playstatus = status; }
    // One metadata item's XML, as the channel hands it on.
    void HandleContentForTest(const std::string& content, DWORD timestamp) {
        CLiveMetaData meta;
        meta.timestamp = timestamp;
        meta.data.push_back(CLiveMetaItem{"module", content});
        HandleMeta(meta);
    }
    CLivePagePipeline& PagesForTest() { return m_pages; }
    const StAnnotation& AnnotationsForTest() const { return m_annotation; }
    DWORD AnnouncedWidthForTest() const { return m_decode.MetaWidth(); }
    DWORD AnnouncedHeightForTest() const { return m_decode.MetaHeight(); }
    RateValue RateForTest() const { return static_cast<RateValue>(m_nowRate.load()); }

private:
    class CAudioThreadBody;
    void ResetVar();

    // What Join and DTJoin start once the sink and conference are stored:
    // the decode thread, the 3-second connect time-out and the channel.
    int StartJoining();
    // Command channel.
    int Connect2WsSvr();
    // "send/<conf>?sessionid=<id>&data=<xml URL-encoded>" on the channel.
    int SendXml(const std::string& xml) override;
    // The same, then the line "websocket send <what> data=<command>".
    int SendLogged(const std::string& what, const std::string& xml) override;
    // The focus user status ("<focus userstatus='N' />").
    int SendUserStatus();
    int SendChat(const std::string& strContent, const std::string& strRichtext, const std::string& strId,
                 DWORD dwReceiverId, bool group, const std::string& toSubClass,
                 const std::string& toGroup) override;
    // One server message of the channel ("joinresult(...)", "metadata(...)").
    void HandleReply(const std::string& msg);
    void HandleJoinResult(const std::string& json);
    void HandleMetaData(const std::string& json);
    // A metadata reply read: the vod switch, then each top-level element of
    // each item in turn.
    void HandleMeta(const CLiveMetaData& meta);
    // One top-level element of a metadata item's XML.
    void HandleXmlData(const std::string& content, const TiXmlElement& element, DWORD timestamp);
    void OnStatusTimer();
    void HandOver();

    // Playlists and segments.
    void RequestPlaylist();
    void OnPlaylistEnd(int result, CDataPackage& data);
    void OnSegmentEnd(int result, CDataPackage& data);
    void EndSwitch();
    void ScheduleOnce(CTimerWrapper& timer, DWORD ms);
    bool MediaDrained();

    // Output threads.
    void AudioThreadFunction();
    void VideoThreadFunction();
    void OnlyPopAudio();
    bool DecodeAudioFrame(const std::string& frame, DWORD stamp);
    void HandleVideoData(AVCPackageType type, CDataPackage& package, DWORD stamp);
    bool Stopping() const { return m_bStopThread.load(std::memory_order_acquire); }
    void SleepMs(int ms);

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
    std::atomic<DWORD> m_nowRate;
    DWORD m_lastRate;

    // Session state (main thread unless atomic).
    std::atomic<int> m_playstatus{PS_CREATED};
    DWORD m_dwSessionId = 0;
    DWORD m_dwUserIdFromServer = 0;
    std::atomic<bool> m_bLeaveNormal{false};
    DWORD m_dwLeaveNormalTick = 0;
    RET_CODE m_nJoinResult = RET_JOIN_OK;
    bool m_bLiveDemand = false;
    bool m_bFirstPlaylist = false;
    std::atomic<DWORD> m_dwLastVideoTick{0xFFFFFFFF};
    DWORD m_dwLastPrintTick = 0;
    DWORD m_dwLastHandOverTick = 0;

    // Locks and threads.
    CMutexWrapper m_tagLock; // guards the two tag lists; inner to m_channel.SinkLock()
    std::thread m_audioThread;
    std::thread m_videoThread;
    std::atomic<bool> m_bStopThread{false};
    CTimerWrapper m_playlistTimer;
    CTimerWrapper m_statusTimer;
    CTimerWrapper m_segmentTimer;
    CTimerWrapper m_pageTimer;
    CSmartPointer<IHttpRequest> m_playlistRequest;
    CSmartPointer<IHttpRequest> m_segmentRequest;

    // Stream addresses.
    CJoinUrls m_urls;
    std::string m_strStreamurlPrefix, m_strStreamurlM3u8;
    std::string m_strAudioonlyurlPrefix, m_strAudioonlyurlM3u8;
    std::string m_strLowvideourlPrefix, m_strLowvideourlM3u8;
    std::string m_strUrlPrefix, m_strM3u8;

    // Playlists and segments (main thread).
    std::string m_strLastPlaylist;
    DWORD m_dwTargetDuration = 1000;
    DWORD m_dwNextPollMs = 0;
    int m_nPlaylistRequests = 0; // Get calls made, for tests
    std::deque<std::string> m_ts_dowonload_list;
    std::deque<std::string> m_tsHistory; // names already taken, oldest first
    bool m_bHaveSequence = false;
    // The media sequence number of the next new segment: one past a window
    // that ends at the top of the 64-bit range, so wider than the numbers.
    __extension__ typedef unsigned __int128 SequenceNumber;
    SequenceNumber m_nextSequence = 0;
    bool m_bIsDowonload = false;
    DWORD m_dwSegmentStartTick = 0;
    DWORD m_dwLastSegmentTick = 0xFFFFFFFF;
    std::atomic<bool> m_bSwitching{false};
    DWORD m_dwSwitchStartTick = 0xFFFFFFFF;
    DWORD m_dwSwitchWait = 10000;
    std::atomic<bool> m_bPause{false};
    CTSReader m_tsReader;

    // Tags and stamps shared with the output threads.
    TagList m_audioTags; // guarded by m_tagLock
    TagList m_videoTags; // guarded by m_tagLock
    std::atomic<int64_t> m_llBeginStamp{0};
    std::atomic<int64_t> m_llFinalStamp{0};
    std::atomic<bool> m_bNoAudioTags{false};
    std::atomic<int64_t> m_llAudioClock{0};
    std::atomic<int64_t> m_llVideoStamp{0};
    std::atomic<bool> m_bKeySeen{false};
    std::atomic<bool> m_bBuffering{false};
    std::atomic<bool> m_bNoAudio{false};
    std::atomic<bool> m_bIsSpeaker{false};
    std::atomic<bool> m_bSessionPaused{false};

    // Output-thread state.
    IUniAudioDecoder* m_audioDecoder = nullptr; // owned; audio output thread while it runs
    CTs2FlvH264 m_ts2Flv;                       // video output thread while it runs
    CLiveDecodePipeline m_decode;

    // The session's commands (main thread; the output threads read the
    // atomic flags above).
    bool m_bSavedNoAudio = false;     // m_bNoAudio when the viewer began to speak
    CLivePagePipeline m_pages{*this}; // its page base follows m_strUrlPrefix
    StAnnotation m_annotation;        // commands held for a page not yet shown

    // Declared last, so it expires before anything a late message touches.
    CLiveAliveToken m_alive;
};
