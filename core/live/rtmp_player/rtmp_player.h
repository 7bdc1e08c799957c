// CRtmpPlayer: the RTMP live viewer, play type 0 of the facade's player table.
// It opens one RTMP client session to the server the balancer named, joins
// the conference, plays "1.flv", buffers and paces the audio and video it
// receives against the application's audio queue, decodes audio on the main
// task thread and H.264 on its own decode thread, and watches a silent
// stream with a keep-alive. Document pages announced by the session are
// fetched into its cache directory (CDocPage) and handed to the application
// with the media they came with, together with annotations and animation
// steps; the session's other notifications go through one table.
//
// Owned by the facade, which creates, calls and deletes it on the core's
// main task thread and is called back as ILivePlayerHost; the session, the
// HTTP requests and the timers call it back there. The decode pipeline
// (CLiveDecodePipeline) owns the decode thread, which the destructor stops
// and joins before anything it uses is freed. The media buffer
// (CLiveMediaBuffer), the decode pipeline, the document pages
// (CLiveDocPages), the join record and the balancer ping are parts of
// core/live/common.
#pragma once

#include <atomic>
#include <deque>
#include <list>
#include <map>
#include <string>

#include "core/base/base_types.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/base/thread_identity.h"
#include "core/http/client/http_request.h"
#include "core/live/common/channel/live_user_info.h"
#include "core/live/common/join/live_balancer_ping.h"
#include "core/live/common/join/live_join_record.h"
#include "core/live/common/media/live_buffer_data.h"
#include "core/live/common/media/live_decode_pipeline.h"
#include "core/live/common/media/live_media_buffer.h"
#include "core/live/common/pages/live_doc_pages.h"
#include "core/live/common/pages/live_file_share.h"
#include "core/live/common/session/live_ems.h"
#include "core/live/common/session/live_notify.h"
#include "core/live/live_player_factory.h"
#include "core/media/rtmp/rtmp_cli_session.h"
#include "core/play/live_output_format.h"

class CRtmpPlayer : public CLivePlayerBase,
                    public IZKRtmpCliSessionSink,
                    public IHttpRequestSink,
                    public ILiveBalancerPingSink,
                    public CTimerWrapperSink,
                    public ILiveEmsTarget,
                    public ILiveMediaBufferSink,
                    public ILiveDocPagesHost,
                    public ILiveDecodeHost {
public:
    // The shared buffered record, under the name the players have always used.
    using CBufferData = ::CBufferData;
    // The decode pipeline's messages, under the names the players have always used.
    using CVideoMsg = CLiveDecodePipeline::CVideoMsg;
    using CVideoDecodeMsg = CLiveDecodePipeline::CVideoDecodeMsg;

    // The document pages' records, under the names the players have always used.
    using CAnnoInfo = ::CLiveAnnoInfo;
    using CShowedPage = ::CLiveShowedPage;

    // Player states (m_playstatus).
    enum PlayStatus : int {
        PS_CREATED = 0,
        PS_JOINING = 1,
        PS_WAIT_RETRY = 2,
        PS_CONNECTING = 3,
        PS_JOINED = 4,
        PS_PLAYING = 5,
        PS_LEAVING = 6,
        PS_REFUSED = 7,
        PS_RECONNECT = 8,
        PS_SWITCHING = 9,
    };

    // Silence that makes a buffering player send "keepAlive", and the wait
    // for data after it before the session is given up.
    static constexpr DWORD kKeepAliveSilenceMs = 20000;
    static constexpr DWORD kKeepAliveGiveUpMs = 10000;
    // A host-name server that accepted the connection but never answers the
    // join or the play is reported like a refused join after this long.
    static constexpr DWORD kJoinTimeoutMs = 15000;

    CRtmpPlayer(LONGLONG llSiteID, LONGLONG llUserID, const std::string& strUserName,
                const std::string& strAlbAddress, VideoRawType videoRawType,
                AudioSampleSizeType audioSampleSizeType, BOOL bMobile, const std::string& strCacheDir,
                BOOL bDocByData, BOOL bDocBySWF, DWORD dwDeviceType);
    ~CRtmpPlayer() override;
    CRtmpPlayer(const CRtmpPlayer&) = delete;
    CRtmpPlayer& operator=(const CRtmpPlayer&) = delete;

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
    // The chat, question, vote, invitation, roll-call, file-share and user
    // operations are sent as the session's RTMP commands
    // (rtmp_player_chat.cpp, rtmp_player_users.cpp, rtmp_player_media.cpp):
    // 0 once handed to the connection; RV_ERROR_FAILURE (10001) without a
    // connection (a muted viewer's chat and questions too, and an invitation
    // answer outside a joined session or of an unknown type); a send
    // failure's own code.
    int ChatToAll(const std::string&, const std::string&, const std::string&, const std::string&,
                  const std::string&) override;
    int Chat(const std::string&, const std::string&, const std::string&, DWORD, const std::string&,
             const std::string&) override;
    int Question(const std::string&, const std::string&) override;
    int SameQuestion(const std::string&) override;
    int VoteSubmit(const std::string&) override;
    int CloseAudio(BOOL bClose) override;
    int CloseVideo(BOOL bClose) override;
    int HandleInvite(DWORD, BOOL) override;
    int HandleRollCall(BOOL) override;
    int HandUp(BOOL) override;
    int DlFileShare(const std::string&, const std::string&) override;
    int SetIdcId(const std::string&) override { return 0; }
    int GetUserInfoById(const LONGLONG*, DWORD) override;
    int ChangeUserName(const std::string&) override;
    int SetCdnLine(const std::string&) override { return 0; }
    int RequestPagePngFile() override;
    int Pause() override;
    int Resume() override;
    BOOL IsPause() override { return m_bPause ? TRUE : FALSE; }

    // ---- CLivePlayerBase ----
    int RegisterWrapper(ILivePlayerHost* wrapper, const std::string& strConnectSvr,
                        const std::string& strTopSvr, BOOL bFailover, UserStatus& status) override;
    int SetCdnInfo(const std::string&, const std::string&, const std::string&) override { return 0; }
    int StartSpeaker(BYTE bSpeaking, DWORD avType) override;
    int GetAudioType(BYTE& bIsAac) override;

    // ---- IZKRtmpCliSessionSink ----
    void OnConnect(int nResult) override;
    void OnJoinResult(int nResult) override;
    void OnPlay(int nResult) override;
    void OnPublish(int, const std::string) override {}
    void OnRecvData(CDataPackage& data, unsigned int timestamp) override;
    void OnRecvAVData(CDataPackage& data, BYTE bAudio, unsigned int dwDelta) override;
    void OnStop(int nReason) override;
    void OnRecvInvoke(CRtmpInvoke&) override {}
    void OnMetaData(CRtmpNotify* notify, unsigned int timestamp) override;
    void OnEms(unsigned int dwSender, const std::string strContent, unsigned int dwTransaction,
               BYTE bIsGroup) override;
    void OnAnnotation(const std::string text, unsigned int timestamp) override;
    void OnQaResponse(const std::string strQuestionId, const std::string strQuestion,
                      const std::string strQuestionOwner, const std::string strAnswerId,
                      const std::string strAnswer, const std::string strAnswerOwner,
                      unsigned int dwQuestionTime, unsigned int dwAnswerTime, int64_t llOwnerId,
                      BYTE bFlag) override;
    void OnQaHistory(const std::string strHistory) override;
    void OnResource(const std::string xml) override;
    void OnRoster(const std::string strRoster) override;
    void OnDocSwitch(unsigned int, unsigned int type, const std::string text) override;
    void OnShowVideo(BYTE bIsBegin) override;
    void OnVote(const std::string strXml) override;
    void OnOpenUrl(const std::string strUrl) override;
    void OnBroadcastStatus(unsigned int dwStatus) override;

    // ---- IHttpRequestSink (shared files), ILiveBalancerPingSink, CTimerWrapperSink ----
    void OnRequestEnd(int nResult, IHttpRequest* pRequest, CDataPackage& data) override;
    void OnPingFailed(int result, const std::string& body) override;
    void OnPingAnswer(const CPingResult& answer, const std::string& body) override;
    void OnTimer(CTimerWrapper* timer) override;

    // ---- ILiveMediaBufferSink: a catch-up plays the oldest media silently ----
    void PlaySilently(CBufferData& record) override;

    // ---- ILiveDecodeHost: the sink, the closed, paused and playing state ----
    bool DecodeAudioOff() override { return m_bNoAudio || m_bPause; }
    bool DecodeVideoOff() override { return m_bCloseVideo || m_bPause; }
    // On the decode thread: m_playstatus is atomic.
    bool DecodeWanted() override { return m_playstatus == PS_PLAYING; }
    // AAC comes in bigger frames: the buffer catches up later.
    void DecodeAudioCodec(bool aac) override { m_media.SetAudioThreshold(aac ? 20 : 10); }

    // ---- ILiveDocPagesHost and ILiveDecodeHost: the page addresses and the sink ----
    void WithLiveSink(const std::function<void(IRtmpPlayerSink* const& sink)>& call) override;
    std::string DocPageUrl(const std::string& name) const override;
    std::string DocPngUrl(const std::string& name) const override;

    // ---- ILiveNotifyTarget ----
    void CallLiveSink(const std::function<void(IRtmpPlayerSink&)>& call) override;
    // Records "animation:<step>" like an annotation.
    void OnAnimation(const std::string& step, DWORD timestamp) override;
    void OnAnimation(DWORD step, DWORD timestamp);

    // ---- ILiveEmsTarget: the RTMP player's side of the control vocabulary ----
    bool EmsHasSink() override;
    void EmsEject(RET_CODE code) override;
    void EmsMuted(BOOL bMute, DWORD dwInvokeId) override { OnMuted(bMute, dwInvokeId); }
    void EmsShowPage(DWORD docId, DWORD pageId) override { HandleEmsPage(docId, pageId); }
    void EmsRostrum(const std::string& globalUserId) override;
    CLiveUserInfoCache& EmsUserInfo() override { return m_userInfo; }
    LONGLONG EmsViewerId() const override { return m_join.userId; }
    const CLiveEmsSettings& EmsSettings() const override { return m_emsSettings; }
    void SetEmsSettings(const CLiveEmsSettings& settings) { m_emsSettings = settings; }
    bool EmsHasSession() override { return m_rtmp_client.Get() != nullptr; }
    void EmsAcknowledge() override;
    UserStatus& EmsUserStatus() override { return m_userStatus; }
    void EmsSendUserStatus() override { SendUserStatus(); }
    bool EmsPublishing(bool video) const override { return video ? m_bIsPublishVideo : m_bIsPublishAudio; }
    void EmsStopPublishing(bool audio, bool video) override;
    void EmsStoreRollCall(const std::string& type, DWORD sender) override {
        m_strRollCallType = type;
        m_dwRollCallSender = sender;
    }
    void EmsSwitchClass(DWORD status) override;
    // The module form: the RTMP session announces its pages itself
    // ("onImageData"), so a page by address is only logged.
    void ModuleShowPage(const std::string& url, DWORD width, DWORD height, const std::string& slideXml,
                        DWORD timestamp) override;
    bool ModuleSwfPages() const override { return m_bDocBySWF != FALSE; }
    std::string ModuleCurrentPageName() const override { return GetCurrentPageName(); }
    void ModuleAnnotation(DWORD timestamp, const std::string& xml) override { OnAnnotation(xml, timestamp); }
    void ModulePublicIds(const DWORD* chatId, const DWORD* askId) override {
        if (chatId)
            m_dwPubChatId = *chatId;
        if (askId)
            m_dwPubAskId = *askId;
    }
    void ModuleClose(const std::string& reason) override;
    CLiveModuleState& ModuleState() override { return m_moduleState; }

    // ---- document pages and annotations ----
    // A page notice: fetched unless cached, shown with the media buffered now.
    void OnImageData(DWORD width, DWORD height, DWORD docId, DWORD pageId, DWORD timestamp,
                     const std::string& animXml);
    // Starts fetching a page into the cache and trims the announced pages.
    void HandleEmsPage(DWORD docId, DWORD pageId);
    // "<doc>_<page>.swf" or ".png".
    static std::string SetupPageName(DWORD docId, DWORD pageId, BOOL bSwf);
    // The position on the media timeline that a notice arriving now belongs to.
    DWORD AdjustDocTimestamp(DWORD& timestamp) const;

    // ---- timers, keep-alive and user status ----
    void KeepAlive();
    int SendUserStatus();
    // The server muted (or unmuted) this viewer's chat; dwInvokeId is its
    // command's transaction id, acknowledged with "_result".
    void OnMuted(BOOL bMute, DWORD dwInvokeId);
    // Chat reaches the application as "chat" control messages; nothing calls this.
    void OnChat(const std::string&, BOOL) {}

    // ---- chat, questions and votes ----
    // Public (to the session's public chat id) or private (to dwReceiver).
    int Chat(const std::string& strText, const std::string& strRichText, const std::string& strMsgId,
             DWORD dwReceiver, BOOL bPublic, const std::string& strToSubclass, const std::string& strToGroup);

    // ---- media buffering and pacing ----
    void PushMedia();
    int DisableVideo(BOOL bDisable);
    int StartSpeakerAudio(BOOL bIsSpeaker);
    BOOL ShouldDropAudio();
    BOOL IsCloseAudioVideo() const { return m_bNoAudio && m_bCloseVideo ? TRUE : FALSE; }
    BOOL IsVideoEmpty() const;

    // ---- decoding ----
    int PlayAV(CDataPackage& data, BOOL bAudio, DWORD dwTime, BOOL bOutput);

    // ---- views for the facade's neighbours and tests ----
    int GetPlayStatus() const { return m_playstatus.load(); }
    const std::string& GetUserNameXml() const { return m_strUserNameXml; }
    void SetPlayStatusForTest(int status) { m_playstatus = status; }
    const std::string& GetCacheDir() const { return m_strCacheDir; }
    const CLiveAudioFormat& GetAudioFormat() const { return m_audioFormat; }
    int GetPixelKind() const { return m_nPixelKind; }
    BOOL IsRawH264() const { return m_bRawH264 ? TRUE : FALSE; }
    DWORD GetMaxDelay() const { return m_media.MaxDelay(); }
    void SetMaxDelay(DWORD ms) { m_media.SetMaxDelay(ms); }
    DWORD GetDelay() const { return m_media.Delay(); }
    size_t GetBufferCount() const { return m_media.Size(); }
    const std::list<CBufferData>& GetBuffers() const { return m_media.Records(); }
    DWORD GetAudioNum() const { return m_media.AudioCount(); }
    DWORD GetNextAudioTick() const { return m_dwNextAudioTick; }
    DWORD GetBaseTick() const { return m_media.BaseTick(); }
    BOOL IsBuffering() const { return m_bBuffering ? TRUE : FALSE; }
    BOOL IsInVideo() const { return m_bInVideo ? TRUE : FALSE; }
    const UserStatus& GetUserStatus() const { return m_userStatus; }
    const std::string& GetRollCallType() const { return m_strRollCallType; }
    DWORD GetRollCallSender() const { return m_dwRollCallSender; }
    const std::string& GetConfID() const { return m_join.confId; }
    int GetDoubleTeacherStatus() const { return static_cast<int>(m_join.doubleTeacherStatus); }
    void SetPublishingForTest(bool audio, bool video) {
        m_bIsPublishAudio = audio;
        m_bIsPublishVideo = video;
    }
    BOOL IsRostrum() const { return m_bIsRostrum ? TRUE : FALSE; }
    BOOL IsVideoEnded() const { return m_bVideoEndFlag ? TRUE : FALSE; }
    const CLiveUserInfoCache& GetUserInfoCache() const { return m_userInfo; }
    void SetInVideoForTest(bool inVideo, bool videoEnd) {
        m_bInVideo = inVideo;
        m_bVideoEndFlag = videoEnd;
    }
    size_t GetDecodedVideoCount() const { return m_decode.PictureCount(); }
    DWORD GetPubChatId() const { return m_dwPubChatId; }
    DWORD GetPubAskId() const { return m_dwPubAskId; }
    DWORD GetMetaWidth() const { return m_decode.MetaWidth(); }
    DWORD GetMetaHeight() const { return m_decode.MetaHeight(); }
    const std::list<CShowedPage>& GetShowedPages() const { return m_docs.GetShowedPages(); }
    // The page of that name in the page map, or null.
    CDocPage* FindDocPage(const std::string& name) const { return m_docs.FindDocPage(name); }
    CDocPage* GetPngPage() const { return m_docs.GetPngPage(); }
    // The name of the page shown last, empty before the first.
    std::string GetCurrentPageName() const { return m_docs.GetCurrentPageName(); }
    // The connect address as the last connect built it, and as it was logged.
    const std::string& GetConnectUrl() const { return m_strConnectUrl; }
    // A host name (true) or a numeric address (false).
    static BOOL IsDNSServer(const std::string& strSvr);
    // Tests drive the media path without a join: the sink and the play state.
    void SetSinkForTest(IRtmpPlayerSink* sink);
    void StartPlayingForTest() { OnPlay(0); }
    // The decode thread a join starts, without the join.
    int StartDecodeThreadForTest() { return m_decode.StartThread(); }
    void SetLastPcmLenForTest(DWORD bytes) { m_decode.SetLastPcmLen(bytes); }
    void SetMediaClockForTest(DWORD clock) { m_dwMediaClock = clock; }

private:
    void ResetVar();
    // The road to the server: under a facade, straight to the server it
    // named; without one, or for a double-teacher switch, through the
    // player's own balancer ping.
    void ReachServer();
    // The steps Join and DTJoin share: the sink before the record is taken,
    // the decode thread and the road to the server after.
    void AcceptJoin(IRtmpPlayerSink* sink);
    int StartJoin();
    void ConnectToFacadeServer();
    void AskBalancer();
    void Connect2RtmpSvr(const std::string& strConnectSvr, const std::string& strTopSvr);
    void StopSession();
    void ReportJoinToWrapper(RET_CODE code);
    void PrintStatus(DWORD now);
    void RefuseLater(RET_CODE code, DWORD delayMs);

    // Media (rtmp_player_media.cpp).
    void PushAudioVideo();
    void DrainStartMode();
    void DrainNormalMode(DWORD now);
    void OnBufferEmpty(DWORD now);
    void SetBuffering(bool buffering, bool notify);
    int QueueLen();
    void LogBufferStatus(const char* what, DWORD now);

    // Chat, questions, votes and shared files (rtmp_player_chat.cpp).
    void OnFileShareDone(bool ok, const std::string& url, const std::string& path);

    // Notifications (rtmp_player_notify.cpp).
    void OnXmlNotify(const std::string& xml, DWORD timestamp);
    void OnAVIndex(const std::string& xml);
    void OnLiveTextNotify(const std::string& xml);

    // Parameters.
    CLiveJoinRecord m_join; // as Join or DTJoin gave it; the site, user and name from the constructor
    std::string m_strUserNameXml;
    std::string m_strAlbAddress;
    CLiveAudioFormat m_audioFormat;
    int m_nPixelKind = -1;
    bool m_bRawH264 = false;
    BOOL m_bMobile;
    BOOL m_bDocByData;
    BOOL m_bDocBySWF;
    DWORD m_dwDeviceType;
    std::string m_strCacheDir; // this player's own subdirectory; empty when none could be made

    // Session lifecycle.
    ILivePlayerHost* m_pWrapper = nullptr; // not owned
    CMutexWrapper m_sinkLock;              // recursive
    IRtmpPlayerSink* m_pSink = nullptr;    // guarded by m_sinkLock; not owned
    std::string m_strConnectSvr, m_strTopSvr;
    std::string m_strConnectUrl;
    bool m_bFailover = false;
    bool m_bHostNameServer = false;
    CSmartPointer<IZKRtmpCliSession> m_rtmp_client;
    CLiveBalancerPing m_ping{this};            // the player's own ping (no facade, or a switch)
    std::atomic<int> m_playstatus{PS_CREATED}; // written on the main thread, read by the decode thread
    int m_nConnectRetry = 0;
    RET_CODE m_nJoinError = RET_JOIN_OK;
    CTimerWrapper m_mainTimer;
    CTimerWrapper m_joinResultTimer;
    CTimerWrapper m_joinTimeoutTimer;
    UserStatus m_userStatus;
    bool m_bMuted = false;
    bool m_bIsRostrum = false;
    CLiveUserInfoCache m_userInfo; // kept for the player's life, across reconnections
    CLiveEmsSettings m_emsSettings;
    CLiveModuleState m_moduleState;
    // The shared-file download, with the log texts this player has always written.
    CLiveFileShare m_fileShare{CLiveFileShareTexts{.openFail = "open file fail,filename:",
                                                   .writeFail = "write file fail,filename:"}};
    std::string m_strRollCallType; // the last roll call's type, for the answer
    DWORD m_dwRollCallSender = 0;
    bool m_bPause = false;

    // Timers and keep-alive: per player, so one player's flowing data never
    // hides another's silence.
    bool m_bStatusDeadlineSet = false;
    DWORD m_dwStatusDeadline = 0;
    bool m_bKeepAliveWaiting = false;
    DWORD m_dwKeepAliveSentTick = 0;
    DWORD m_dwDropStart = 0;
    bool m_bDropping = false;

    // Buffering and pacing (main thread only).
    CLiveMediaBuffer m_media{this}; // the buffer, its timeline and jitter window
    bool m_bAudioStarted = true;
    DWORD m_dwStartDeadline = 0;
    bool m_bBuffering = false;
    DWORD m_dwNextAudioTick = 0;
    DWORD m_dwMediaClock = 0;
    DWORD m_dwLastPlayTick = 0;
    bool m_bInVideo = false;
    bool m_bVideoEndFlag = false;
    DWORD m_dwVideoAfterEndTick = 0xFFFFFFFF;
    bool m_bNoAudio = false;
    bool m_LastAudio = false;
    bool m_bIsSpeaker = false;
    bool m_bCloseVideo = false;
    bool m_bIsPublishAudio = false;
    bool m_bIsPublishVideo = false;
    DWORD m_nRecvAudio = 0, m_nRecvVideo = 0, m_nCallAudio = 0, m_nCallVideo = 0;

    // Documents (main thread only).
    CLiveDocPages m_docs{this};
    DWORD m_dwPubChatId = 0;
    DWORD m_dwPubAskId = 0;

    // Decoding: the decoders, the decode thread and the pictures waiting for
    // the tick. After the sink lock and the state it asks for, so it stops
    // its thread before they go.
    CLiveDecodePipeline m_decode{this, m_audioFormat, m_nPixelKind, m_bRawH264};
    CEnsureSingleThread m_est; // the thread that made the player: the main task thread
};

// The play-type table's constructor of play type 0.
CLivePlayerBase* CreateRtmpLivePlayer(const CLivePlayerParams& params);
