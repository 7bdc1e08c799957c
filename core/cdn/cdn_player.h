// CRtmpCDNPlayer: the live player of play type 3 (an RTMP CDN stream). It
// runs two connections side by side:
// - the media session: an RTMP play of the CDN stream, falling back to an
//   HTTP-FLV stream when RTMP cannot connect; one monotonic timeline for
//   audio and video, a paced buffer, audio and H.264 decoded on the decode
//   pipeline's two task threads, catch-up play (tempo kept by CAudioTempo in
//   the audio thread's stage) when the buffer grows;
// - the command channel to the session's connect server: a WebSocket, or
//   HTTP long-poll requests when none can be opened. It carries the join
//   handshake ("open", the "joinresult" reply, "play"), the session's
//   metadata (the module form of the control vocabulary), keep-alives and the
//   viewer's own commands ("send").
//
// Owned by the facade, which creates, calls and deletes it on the core's main
// task thread and is called back as ILivePlayerHost. Transports, requests and
// timers report on that thread; the pipeline's decode threads post their
// output back to it with an alive watch of the pipeline, so output for a
// player that is gone is deleted unhandled.
//
// Files: cdn_player.cpp (object, join, leave, timers and reconnection),
// cdn_player_channel.cpp (command channel), cdn_player_commands.cpp (the
// viewer's commands, the control vocabulary's target, the audio and video
// switches and speaker mode), cdn_player_media.cpp (RTMP and HTTP-FLV media,
// pacing, decoding and catch-up).
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "core/base/base_types.h"
#include "core/base/data_package.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/base/thread_identity.h"
#include "core/cdn/cdn_httpflv_parser.h"
#include "core/cdn/cdn_timeline.h"
#include "core/cdn/cdn_video_cache.h"
#include "core/http/client/http_request.h"
#include "core/live/common/channel/live_channel_command.h"
#include "core/live/common/channel/live_channel_viewer.h"
#include "core/live/common/channel/live_user_info.h"
#include "core/live/common/channel/live_viewer_name.h"
#include "core/live/common/media/live_buffer_data.h"
#include "core/live/common/media/live_decode_pipeline.h"
#include "core/live/common/pages/live_file_share.h"
#include "core/live/common/pages/live_page_pipeline.h"
#include "core/live/common/session/live_ems.h"
#include "core/live/live_player_factory.h"
#include "core/media/framing/h264_framing.h"
#include "core/media/rtmp/rtmp_cli_session.h"
#include "core/net/transport.h"

class TiXmlElement;

class CRtmpCDNPlayer : public CLivePlayerBase,
                       public ITransportSink,
                       public IZKRtmpCliSessionSink,
                       public IHttpRequestSink,
                       public CTimerWrapperSink,
                       public ILiveEmsTarget,
                       public ILiveChannelViewerHost,
                       public ILiveDecodeHost {
public:
    using CBufferData = ::CBufferData;

    // Media status (m_playstatus_rtmp).
    enum MediaStatus : DWORD {
        MS_NEW = 0,
        MS_JOINING = 1,
        MS_CONNECTING = 2, // RTMP or HTTP-FLV
        MS_CONNECTED = 3,  // RTMP connected, play requested
        MS_PLAYING = 4,
        MS_STOPPED = 5,
        MS_RECONNECT = 7, // waiting to try the stream again
    };
    // Command channel status (m_playstatus_ws).
    enum ChannelStatus : DWORD {
        CS_NEW = 0,
        CS_JOINING = 1,
        CS_OPENING = 2,    // WebSocket connecting, or open command sent
        CS_JOIN_REPLY = 3, // join reply being handled
        CS_JOINED = 4,
        CS_OVER = 5, // expired, closed, ejected, or left
        CS_REOPEN = 7,
    };

    // Timer intervals and the reconnect window.
    static constexpr DWORD kConnectTimeoutMs = 3000;
    static constexpr DWORD kPacingMs = 40;
    static constexpr DWORD kRetryMs = 1000;
    static constexpr DWORD kReconnectWindowMs = 59999; // the last elapsed time that still retries
    static constexpr DWORD kChannelRetryMs = 3000;
    static constexpr DWORD kKeepAliveMs = 1000;
    static constexpr DWORD kStatusLineMs = 3000;
    static constexpr int kJoinType = 4;

    // Summary of the buffer list (time stamps 0xFFFFFFFF when absent).
    using CBufferInfo = CCdnBufferInfo;

    CRtmpCDNPlayer(LONGLONG llSiteID, LONGLONG llUserID, const std::string& strUserName,
                   const std::string& strAlbAddress, VideoRawType nVideoRawType,
                   AudioSampleSizeType nAudioSampleSize, BOOL bIsMobile, const std::string& strCacheDir,
                   BOOL bDocByData, BOOL bDocBySWF, DWORD dwDeviceType, const std::string& strRtmpUrl);
    ~CRtmpCDNPlayer() override;
    CRtmpCDNPlayer(const CRtmpCDNPlayer&) = delete;
    CRtmpCDNPlayer& operator=(const CRtmpCDNPlayer&) = delete;

    // ---- IRtmpPlayer ----
    int Join(IRtmpPlayerSink* pSink, ServiceType serviceType, const std::string& strConfID,
             const std::string& strConfName, const std::string& strUserAppData, BOOL bUseHttp, RateValue rate,
             BOOL bForceFlv) override;
    int DTJoin(IRtmpPlayerSink*, ServiceType, const std::string&, const std::string&, const std::string&,
               const std::string&, const DoubleTeacherStatus&, const std::string&, const std::string&,
               const std::string&, BOOL, RateValue, BOOL) override {
        return 0;
    }
    int SwitchRate(RateValue) override { return 0; }
    int Leave(int nReason) override;
    int ChatToAll(const std::string& strText, const std::string& strRichText, const std::string& strMsgId,
                  const std::string& toSubclass, const std::string& toGroup) override;
    int Chat(const std::string& strText, const std::string& strRichText, const std::string& strMsgId,
             DWORD dwReceiver, const std::string& toSubClass, const std::string& toGroup) override;
    int Question(const std::string& strId, const std::string& strText) override;
    int SameQuestion(const std::string& strId) override;
    int VoteSubmit(const std::string& strXml) override;
    int CloseAudio(BOOL bClose) override;
    int CloseVideo(BOOL bClose) override;
    int HandleInvite(DWORD nType, BOOL bIsAccept) override;
    int HandleRollCall(BOOL bAnswer) override;
    int HandUp(BOOL bRaise) override;
    int DlFileShare(const std::string& strUrl, const std::string& strSavePath) override;
    int SetIdcId(const std::string&) override { return 0; }
    int GetUserInfoById(const LONGLONG* pllUserID, DWORD dwUserNum) override;
    int ChangeUserName(const std::string&) override { return 0; }
    int SetCdnLine(const std::string&) override { return 0; }
    // The PNG of the page on display (the page pipeline).
    int RequestPagePngFile() override;
    int Pause() override { return 0; }
    int Resume() override { return 0; }
    BOOL IsPause() override { return FALSE; }

    // ---- CLivePlayerBase ----
    int RegisterWrapper(ILivePlayerHost* wrapper, const std::string& strConnectSvr,
                        const std::string& strTopSvr, BOOL bFailover, UserStatus& status) override;
    int SetCdnInfo(const std::string& strLine, const std::string& strCdn,
                   const std::string& strCdn2) override;
    int StartSpeaker(BYTE isSpeaker, DWORD dwPublishAVType) override;
    int GetAudioType(BYTE& type) override;

    // ---- ITransportSink: the WebSocket channel ----
    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnSend(ITransport* transport) override;
    void OnDisconnect(int reason, ITransport* transport) override;

    // ---- IZKRtmpCliSessionSink: the media session ----
    void OnConnect(int nResult) override;
    void OnPlay(int nResult) override;
    void OnPublish(int, const std::string) override {}
    void OnRecvAVData(CDataPackage& data, BYTE bAudio, unsigned int dwTimeStamp) override;
    void OnStop(int nReason) override;
    void OnMetaData(CRtmpNotify*, unsigned int) override {}

    // ---- IHttpRequestSink: long-poll commands, HTTP-FLV, pages ----
    void OnRequestEnd(int nResult, IHttpRequest* pRequest, CDataPackage& data) override;

    // ---- CTimerWrapperSink ----
    void OnTimer(CTimerWrapper* timer) override;

    // ---- ILiveNotifyTarget ----
    void CallLiveSink(const std::function<void(IRtmpPlayerSink&)>& call) override;
    void OnAnimation(const std::string& step, DWORD timestamp) override;

    // ---- ILiveEmsTarget: this player's side of the control vocabulary ----
    bool EmsHasSink() override { return m_channel.HasSink(); }
    void EmsEject(RET_CODE code) override;
    void EmsMuted(BOOL bMute, DWORD dwInvokeId) override;
    void EmsShowPage(DWORD docId, DWORD pageId) override;
    void EmsRostrum(const std::string& globalUserId) override;
    CLiveUserInfoCache& EmsUserInfo() override { return m_channel.userInfo; }
    LONGLONG EmsViewerId() const override { return m_channel.userId; }
    const CLiveEmsSettings& EmsSettings() const override { return m_channel.emsSettings; }
    // Invitations and roll calls are handled whatever the channel's state; a
    // send without a channel fails on its own.
    bool EmsHasSession() override { return true; }
    void EmsAcknowledge() override {}
    UserStatus& EmsUserStatus() override { return m_channel.userStatus; }
    void EmsSendUserStatus() override { SendUserStatus(); }
    bool EmsPublishing(bool video) const override { return video ? m_bIsPublishVideo : m_bIsPublishAudio; }
    void EmsStopPublishing(bool audio, bool video) override;
    void EmsStoreRollCall(const std::string& type, DWORD sender) override;
    // Sends the roll call's "rollcall" element before the status.
    void EmsRollCallBase() override;
    void EmsSwitchClass(DWORD status) override;
    void ModuleShowPage(const std::string& url, DWORD width, DWORD height, const std::string& slideXml,
                        DWORD timestamp) override;
    bool ModuleSwfPages() const override { return true; }
    std::string ModuleCurrentPageName() const override;
    void ModuleAnnotation(DWORD timestamp, const std::string& xml) override;
    void ModulePublicIds(const DWORD* chatId, const DWORD* askId) override;
    void ModuleClose(const std::string& reason) override;
    CLiveModuleState& ModuleState() override { return m_channel.moduleState; }
    // The annotation file's first element: HandleXmlData.
    void ModuleHandleElement(const std::string& text, const TiXmlElement& element, DWORD timestamp) override {
        HandleXmlData(text, element, timestamp);
    }

    // ---- player clock: ms since m_dwTickBase (restarts at 0 when the tick count falls below it) ----
    DWORD GetMyTick();

    // ---- the viewer's commands (cdn_player_commands.cpp) ----
    // Public (bGroup, to the session's public chat id) or private chat.
    int Chat(const std::string& strText, const std::string& strRichText, const std::string& strMsgId,
             DWORD dwReceiver, BYTE bGroup);
    int SendUserStatus();

    // ---- command channel (cdn_player_channel.cpp) ----
    int Connect2WsSvr();
    int Connect2HttpSvr();
    int SendCmdData(const std::string& cmd);
    int SendHttpCmd(const std::string& url, BOOL bKeepAlive);
    int SendOpenCmdData();
    int SendPlayCmdData();
    int SendSendCmdData(const std::string& xml);
    void HandleCmdData(const std::string& msg);
    void HandleJoinResult(const std::string& json);
    void HandleMetaData(const std::string& json);
    // One element of the session's command XML (the module form); content
    // is the whole message text, for log lines.
    void HandleXmlData(const std::string& content, const TiXmlElement& element, DWORD timestamp);
    // The channel's addresses: the WebSocket and the long-poll base, each with
    // the port configuration's port when it gives one.
    std::string WebSocketUrl() const;
    std::string LongPollBaseUrl() const;

    // ---- media session (cdn_player_media*.cpp) ----
    int Connect2RtmpSvr();
    int Connect2HttpFlvSvr();
    void HandleHttpFlv(int nResult, CDataPackage& data);
    // Stops and releases the RTMP session and the HTTP-FLV request and drops
    // the unparsed HTTP-FLV bytes (Leave).
    void StopMediaSession();

    // ---- pacing, decoding and catch-up (cdn_player_media.cpp) ----
    void HandleAVData();
    int GetBufferInfo(CBufferInfo& info);
    void HandleAVData_i(CDataPackage& data, BYTE bAudio, DWORD dwTimeStamp);

    // ---- ILiveDecodeHost: the pipeline decodes what routing hands it ----
    void WithLiveSink(const std::function<void(IRtmpPlayerSink* const& sink)>& call) override;
    bool DecodeAudioOff() override { return false; } // routing drops closed audio itself
    bool DecodeVideoOff() override { return m_bNoVideo.load(); }
    bool DecodeWanted() override { return m_playstatus_rtmp.load() == MS_PLAYING; }
    void DecodeAudioCodec(bool) override {}
    bool DecodeOutputWanted() override { return m_playstatus_rtmp.load() == MS_PLAYING; }
    void DecodeOutputDone(bool audio) override;

    // ---- switches and speaker mode (cdn_player_commands.cpp) ----
    int StartSpeakerAudio(BYTE isSpeaker);

    // ---- views for tests ----
    DWORD GetMediaStatus() const { return m_playstatus_rtmp.load(); }
    DWORD GetChannelStatus() const { return m_playstatus_ws; }
    void SetMediaStatusForTest(DWORD status) { m_playstatus_rtmp = status; }
    void SetChannelStatusForTest(DWORD status) { m_playstatus_ws = status; }
    const std::string& GetRtmpAddr() const { return m_strRtmpAddr; }
    const std::string& GetRtmpMedia() const { return m_strRtmpMedia; }
    const std::string& GetCacheDir() const { return m_strCacheDir; }
    DWORD GetSessionId() const { return m_dwSessionId; }
    DWORD GetSessionUserId() const { return m_dwSessionUserId; }
    DWORD GetSampleRate() const { return m_dwSampleRate; }
    DWORD GetChannels() const { return m_dwChannels; }
    int GetVideoFormat() const { return m_nVideoFormat; }
    BOOL IsRawH264() const { return m_bRawH264 ? TRUE : FALSE; }
    BOOL IsUsingWebSocket() const { return m_bUseWebSocket ? TRUE : FALSE; }
    BOOL IsHttpCmdBusy() const { return m_bHttpCmdBusy ? TRUE : FALSE; }
    size_t GetHttpCmdQueueLen() const { return m_listHttpCmd.size(); }
    int GetLastTimestamp() const { return m_nLastTimestamp; }
    const std::string& GetPageUrl() const { return m_strPageUrl; }
    DWORD GetLeaveReason() const { return m_dwLeaveReason; }
    const UserStatus& GetUserStatus() const { return m_channel.userStatus; }
    BOOL IsChatMuted() const { return m_channel.chatMuted ? TRUE : FALSE; }
    BOOL IsFailover() const { return m_channel.failover ? TRUE : FALSE; }
    BOOL IsInReconnect() const { return m_bRTMPInReconnect ? TRUE : FALSE; }
    void SetReconnectForTest(DWORD startTick) {
        m_bRTMPInReconnect = 1;
        m_dwReconnectStart = startTick;
    }
    DWORD GetPublicChatId() const { return m_channel.publicChatId; }
    DWORD GetLastStatusPrint() const { return m_dwLastStatusPrint; }
    void SetRollCallForTest(const std::string& type, const std::string& sender) {
        m_channel.rollCallType = type;
        m_channel.rollCallSender = sender;
    }
    size_t GetBufferCount() const { return m_listBuffer.size(); }
    void SetSinkForTest(IRtmpPlayerSink* sink) { m_channel.SetSink(sink); }
    CLivePagePipeline& PagesForTest() { return m_pages; }
    const CLiveModuleState& ModuleStateForTest() const { return m_channel.moduleState; }
    const std::string& GetRollCallSender() const { return m_channel.rollCallSender; }
    CTimerWrapper& RtmpTimerForTest() { return m_rtmpTimer; }
    CTimerWrapper& WsTimerForTest() { return m_wsTimer; }
    CTimerWrapper& KeepAliveTimerForTest() { return m_keepaliveTimer; }

    // ---- media views for tests and benchmarks ----
    // The catch-up speed audio is routed with until the next pacing step.
    void SetSpeedForTest(float speed) { m_ftSpeedValue = speed; }

private:
    // ---- media session helpers (cdn_player_media.cpp) ----
    void ReportJoin(RET_CODE code);
    // An HTTP-FLV attempt that could not start or failed before data: a
    // retry during a reconnect, else the facade hears code.
    void AttemptFailed(RET_CODE code);
    // An RTMP attempt that could not start: a retry during a reconnect (Join
    // reports its own result).
    void RtmpAttemptFailed();
    void ReleaseRtmpSession();
    void ReleaseHttpFlvRequest();
    void HttpFlvFailed();

    // ---- routing helpers (cdn_player_media.cpp) ----
    void RouteAudio(CDataPackage& data, DWORD stamp);
    void RouteVideo(CDataPackage& data, DWORD stamp);
    void PostAudio(std::string frame, DWORD stamp, DWORD soundFormat);
    void PassThrough(int kind, const std::string& payload, DWORD stamp);

    void PrintStatus();
    // The player cannot recover by itself: hand the session back to the facade.
    void GiveUp();
    void OnRtmpTimer();
    void OnWsTimer();
    void OnKeepAliveTimer();
    // The join reply could not be used: wait and reopen the channel.
    void RefuseJoinReply();
    void OnHttpCmdEnd(int nResult, CDataPackage& data);
    // ---- ILiveChannelViewerHost: the channel viewer's sends, as this player sends ----
    int SendXml(const std::string& xml) override { return SendSendCmdData(xml); }
    int SendLogged(const std::string&, const std::string& xml) override { return SendSendCmdData(xml); }
    int SendChat(const std::string& strContent, const std::string& strRichtext, const std::string& strId,
                 DWORD dwReceiverId, bool group, const std::string&, const std::string&) override {
        return Chat(strContent, strRichtext, strId, dwReceiverId, group ? 1 : 0);
    }

    CEnsureSingleThread m_est; // the main task thread

    // ---- the command channel's part: the registration's and the join's
    // fields, the sink under its lock, the WebSocket and its open-once flag,
    // the session's command state ----
    CLiveChannelViewer m_channel;

    // ---- parameters ----
    std::string m_strRtmpAddr;  // the CDN URL up to its last "/": the media connect address
    std::string m_strRtmpMedia; // the CDN URL after its last "/": the stream name
    DWORD m_dwSessionId = 0;
    int m_nVideoFormat = -1;
    DWORD m_dwSampleRate = 16000;
    DWORD m_dwChannels = 1;
    BYTE m_bIsMobile = 0;
    BYTE m_bDocBySWF = 0;
    BYTE m_bRawH264 = 0;
    DWORD m_dwDeviceType = 0;
    DWORD m_dwTickBase = 0;

    // ---- states ----
    std::atomic<DWORD> m_playstatus_rtmp{MS_NEW}; // read by the pipeline's threads
    DWORD m_playstatus_ws = CS_NEW;
    DWORD m_dwSessionUserId = 0;
    DWORD m_dwPublicAskId = 0;
    DWORD m_dwLastStatusPrint = 0xFFFFFFFF;
    std::string m_strCacheDir; // this player's own subdirectory, ending in "/"; empty when none was made
    BYTE m_bRTMPInReconnect = 0;
    DWORD m_dwReconnectStart = 0;
    CTimerWrapper m_rtmpTimer;
    CTimerWrapper m_wsTimer;
    CTimerWrapper m_keepaliveTimer;

    // ---- media session ----
    CSmartPointer<IZKRtmpCliSession> m_rtmp_client;
    CSmartPointer<IHttpRequest> m_httpflv_request;
    // HTTP-FLV tags reach OnRecvAVData as RTMP media does.
    class CFlvTags : public ICdnHttpFlvTagSink {
    public:
        explicit CFlvTags(CRtmpCDNPlayer* player) : m_player(player) {}
        void OnFlvTag(CDataPackage& body, bool audio, DWORD delta) override {
            m_player->OnRecvAVData(body, audio ? 1 : 0, delta);
        }

    private:
        CRtmpCDNPlayer* m_player; // the owner
    };
    CFlvTags m_flvTags{this};
    CCdnHttpFlvParser m_flvParser{
        &m_flvTags};          // the HTTP-FLV bytes not yet parsed, the header state, the bases
    BYTE m_bFlvBodyEnded = 0; // an HTTP-FLV body with a length arrived whole: stop once the buffer is out

    // ---- buffering, pacing, decoding ----
    BYTE m_bBuffering = 0;
    DWORD m_dwRecvAudioNum = 0, m_dwRecvVideoNum = 0;
    DWORD m_dwCallAudioNum = 0, m_dwCallVideoNum = 0;
    CCdnTimeline m_timeline; // last received audio and video time stamps
    DWORD m_dwLastDataTime = 0xFFFFFFFF;
    CCdnPacer m_pacer;     // the pacing anchors
    CCdnCatchUp m_catchUp; // speed play, its speed and the last decision's tick
    std::list<CBufferData> m_listBuffer;
    bool m_bLiveDemand = false;
    std::atomic<bool> m_bNoVideo{false}, m_bNoAudio{false};
    std::string m_strAacCfg;
    BYTE m_bSpeedPlay = 0;
    std::atomic<float> m_ftSpeedValue{1.0f};
    CFlv2TsH264 m_flv2ts;
    CCdnVideoCache m_videoCache; // video kept while closed

    // ---- command channel ----
    BYTE m_bUseWebSocket = 1;
    BYTE m_bWsConnected = 0;
    BYTE m_bHttpCmdBusy = 0;
    std::list<std::string> m_listHttpCmd;
    CSmartPointer<IHttpRequest> m_httpCmdRequest;
    std::string m_strHttpCmdUrl;
    int m_nLastTimestamp = -1;
    std::string m_strCdnBase;
    std::string m_strPageUrl;
    DWORD m_dwLeaveReason = 1;

    // ---- pages, shared files, roll calls, speaker ----
    CLivePagePipeline m_pages{*this}; // reports to this player's sink and dispatch
    BYTE m_bIsSpeaker = 0, m_LastAudio = 0;
    BYTE m_bIsPublishVideo = 0, m_bIsPublishAudio = 0;
    std::atomic<DWORD> m_soundType{11};
    // ---- decoding: the pipeline and its two strategies (used on its threads) ----
    CCdnKeyFrameGate m_keyGate; // player and video decode thread; locks itself
    CCdnTempoStage m_tempoStage;
    CLiveDecodePipeline m_decode; // after its strategies, which outlive its threads
};

// The play-type table's constructor of play type 3 (PLAY_TYPE_RTMP_CDN).
CLivePlayerBase* CreateRtmpCdnLivePlayer(const CLivePlayerParams& params);
