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
// HTTP request and both timers call it back there. Only CVideoMsg runs on the decode thread, which
// the destructor stops and joins before anything it uses is freed. Decoded
// pictures come back as messages carrying an alive watch, so a picture for a
// player that is gone is deleted unshown.
#pragma once

#include <atomic>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "core/base/base_types.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/http/http_request.h"
#include "core/live/common/live_alive_token.h"
#include "core/live/common/live_buffer_data.h"
#include "core/live/common/live_ems.h"
#include "core/live/common/live_notify.h"
#include "core/live/common/live_output_format.h"
#include "core/live/common/live_user_info.h"
#include "core/live/live_player_factory.h"
#include "core/live/rtmp_player/doc_page.h"
#include "core/media/rtmp/rtmp_cli_session.h"

class CThreadWrapper;
class IMsgQueue;
class IUniAudioDecoder;
class IUniVideoDecoder;
class CFlv2TsH264;

class CRtmpPlayer : public CLivePlayerBase,
                    public IZKRtmpCliSessionSink,
                    public IHttpRequestSink,
                    public CTimerWrapperSink,
                    public ILiveEmsTarget {
public:
    // The shared buffered record, under the name the players have always used.
    using CBufferData = ::CBufferData;
    class CVideoMsg;
    class CVideoDecodeMsg;

    // An annotation (its XML) or an animation step ("animation:<step>")
    // waiting for its place on the media timeline.
    struct CAnnoInfo {
        DWORD dwTimeStamp = 0;
        std::string strAnno;
    };
    // An announced page: shown when the media clock reaches dwTimeStamp.
    // The page itself is looked up by name in the page map, which owns it.
    struct CShowedPage {
        DWORD dwTimeStamp = 0;
        DWORD dwHeight = 0;
        DWORD dwWidth = 0;
        bool bLag = false;       // its time came before its data
        std::string strName;     // key of the page map
        std::string strAnimFile; // the animation file, or empty when none was written
        std::deque<CAnnoInfo> lstAnno;
        void AddAnnotation(DWORD dwTimeStamp, const std::string& text) {
            lstAnno.push_back(CAnnoInfo{dwTimeStamp, text});
        }
    };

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
    // operations belong to the session vocabulary: 10004 until it lands.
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

    // ---- IHttpRequestSink, CTimerWrapperSink ----
    void OnRequestEnd(int nResult, IHttpRequest* pRequest, CDataPackage& data) override;
    void OnTimer(CTimerWrapper* timer) override;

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
    LONGLONG EmsViewerId() const override { return m_llUserID; }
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
    DWORD GetMaxDelay() const { return m_dwMaxDelay; }
    void SetMaxDelay(DWORD ms) { m_dwMaxDelay = ms; }
    DWORD GetDelay() const { return m_dwDelay; }
    size_t GetBufferCount() const { return m_buffers.size(); }
    const std::list<CBufferData>& GetBuffers() const { return m_buffers; }
    DWORD GetAudioNum() const { return m_nAudioNum; }
    DWORD GetNextAudioTick() const { return m_dwNextAudioTick; }
    DWORD GetBaseTick() const { return m_dwBaseTick; }
    BOOL IsBuffering() const { return m_bBuffering ? TRUE : FALSE; }
    BOOL IsInVideo() const { return m_bInVideo ? TRUE : FALSE; }
    const UserStatus& GetUserStatus() const { return m_userStatus; }
    const std::string& GetRollCallType() const { return m_strRollCallType; }
    DWORD GetRollCallSender() const { return m_dwRollCallSender; }
    const std::string& GetConfID() const { return m_strConfID; }
    int GetDoubleTeacherStatus() const { return m_doubleTeacherStatus; }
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
    size_t GetDecodedVideoCount() const { return m_lstDecodedVideo.size(); }
    DWORD GetPubChatId() const { return m_dwPubChatId; }
    DWORD GetPubAskId() const { return m_dwPubAskId; }
    DWORD GetMetaWidth() const { return m_nMetaWidth; }
    DWORD GetMetaHeight() const { return m_nMetaHeight; }
    const std::list<CShowedPage>& GetShowedPages() const { return m_lstShowedPages; }
    // The page of that name in the page map, or null.
    CDocPage* FindDocPage(const std::string& name) const;
    CDocPage* GetPngPage() const { return m_pPngPage.get(); }
    // The name of the page shown last, empty before the first.
    std::string GetCurrentPageName() const {
        return m_itCurPage == m_lstShowedPages.end() ? std::string() : m_itCurPage->strName;
    }
    // The connect address as the last connect built it, and as it was logged.
    const std::string& GetConnectUrl() const { return m_strConnectUrl; }
    static std::string BuildConnectUrl(const std::string& host, const std::string& confId, DWORD serviceType,
                                       const std::string& topSvr, LONGLONG siteId, LONGLONG userId,
                                       const std::string& userName, DWORD deviceType,
                                       const std::string& userAppData, bool failover,
                                       const std::string& groupId, const std::string& groupName,
                                       const std::string& subConfId);
    // The host part of a connect server text (scheme and port dropped).
    static std::string ConnectHost(const std::string& strConnectSvr);
    // A host name (true) or a numeric address (false).
    static BOOL IsDNSServer(const std::string& strSvr);
    // Tests drive the media path without a join: the sink and the play state.
    void SetSinkForTest(IRtmpPlayerSink* sink);
    void StartPlayingForTest() { OnPlay(0); }
    // The decode thread a join starts, without the join.
    int StartDecodeThreadForTest() { return CreateDecodeThread(); }
    void SetLastPcmLenForTest(DWORD bytes) { m_nLastPcmLen = bytes; }
    void SetMediaClockForTest(DWORD clock) { m_dwMediaClock = clock; }

private:
    friend class CVideoMsg;
    friend class CVideoDecodeMsg;

    void ResetVar();
    void Ping();
    void Connect2RtmpSvr(const std::string& strConnectSvr, const std::string& strTopSvr);
    int CreateDecodeThread();
    void StopDecodeThread();
    void DestroyDecoders();
    void ClearDecodedVideo();
    void StopSession();
    void ReportJoinToWrapper(RET_CODE code);
    void PrintStatus(DWORD now);
    void RefuseLater(RET_CODE code, DWORD delayMs);

    // Media (rtmp_player_media.cpp).
    void StartTimeline(DWORD now);
    void UpdateJitterWindow(DWORD now);
    void CatchUp(DWORD now);
    void PushAudioVideo();
    void ReleaseDecodedVideo(DWORD now);
    void DrainStartMode();
    void DrainNormalMode(DWORD now);
    void OnBufferEmpty(DWORD now);
    void SetBuffering(bool buffering, bool notify);
    int QueueLen();
    void LogBufferStatus(const char* what, DWORD now);

    // Documents (rtmp_player_docs.cpp).
    void ReleaseDocs();
    void ReleaseAnnotations(CShowedPage& page, DWORD clock);
    void ResetDocs();
    void ReportDocClose();
    std::string PageUrl(const std::string& name) const;
    std::string WriteAnimFile(const std::string& name, const std::string& animXml);
    void ShowPageFile(const CShowedPage& page, CDocPage& doc);

    // Chat, questions, votes and shared files (rtmp_player_chat.cpp).
    void OnFileShareEnd(int nResult, CDataPackage& data);

    // Notifications (rtmp_player_notify.cpp).
    void OnXmlNotify(const std::string& xml, DWORD timestamp);
    void OnAVIndex(const std::string& xml);
    void OnLiveTextNotify(const std::string& xml);

    // Decoding (rtmp_player_decode.cpp).
    int PlayAudio(CDataPackage& data, DWORD dwTime, BOOL bOutput);
    int PlayVideo(CDataPackage& data, DWORD dwTime);
    void OnVideoDecoded(CVideoDecodeMsg* msg);
    void DeliverDecoded(CVideoDecodeMsg* msg);
    void DecodeOnThread(CVideoMsg& msg);

    // Parameters.
    LONGLONG m_llSiteID;
    LONGLONG m_llUserID;
    std::string m_strUserName;
    std::string m_strUserNameXml;
    std::string m_strPingUrl;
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
    CMutexWrapper m_decoderLock;           // recursive; see the decode members
    ServiceType m_serviceType = SERVICE_WEBCAST;
    std::string m_strConfID;
    std::string m_strConfName; // as the facade gave it: URL-encoded once
    std::string m_strUserAppData;
    std::string m_strMainConfID, m_strMainConfName, m_strSubConfID, m_strSubConfName;
    std::string m_strGroupID, m_strGroupName;
    int m_doubleTeacherStatus = 0;
    std::string m_strConnectSvr, m_strTopSvr;
    std::string m_strConnectUrl;
    bool m_bFailover = false;
    bool m_bHostNameServer = false;
    CSmartPointer<IZKRtmpCliSession> m_rtmp_client;
    CSmartPointer<IHttpRequest> m_pingRequest;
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
    CSmartPointer<IHttpRequest> m_fileShareRequest; // the shared-file download, reused
    std::string m_strFileShareUrl, m_strFileSharePath;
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
    std::list<CBufferData> m_buffers;
    DWORD m_nAudioNum = 0;
    DWORD m_nAudioThreshold = 10;
    DWORD m_dwAudioTimeStamp = 0xFFFFFFFF;
    DWORD m_dwVideoTimeStamp = 0xFFFFFFFF;
    DWORD m_dwBaseTick = 0xFFFFFFFF;
    DWORD m_dwLastRecvTick = 0xFFFFFFFF;
    DWORD m_dwDelay = 500;
    DWORD m_dwMaxDelay = 3000;
    bool m_bDelayHold = false;
    DWORD m_dwDelayHoldUntil = 0;
    DWORD m_dwNextDecayTick = 0;
    bool m_bAudioStarted = true;
    DWORD m_dwStartDeadline = 0;
    bool m_bBuffering = false;
    DWORD m_dwNextAudioTick = 0;
    DWORD m_dwMediaClock = 0;
    DWORD m_dwLastPlayTick = 0;
    DWORD m_dwLastAudioOutTick = 0;
    DWORD m_dwLastVideoOutTick = 0;
    DWORD m_dwLastVideoOutTs = 0;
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

    // Decoding. m_pVideoDecoder and m_bClosing are guarded by m_decoderLock
    // (the decode thread uses the decoder, the main thread destroys it).
    bool m_bFirstAudio = true;
    bool m_bAacAudio = false;
    std::string m_strAudioConfig;
    BYTE m_nAudioHeaderLen = 1;
    IUniAudioDecoder* m_audio = nullptr; // owned; main thread only
    DWORD m_nLastPcmLen = 0;
    IUniVideoDecoder* m_pVideoDecoder = nullptr; // owned; guarded by m_decoderLock
    bool m_bClosing = false;                     // guarded by m_decoderLock
    std::atomic<bool> m_bWaitKeyFrame{false};
    CThreadWrapper* m_video_thread = nullptr;   // owned
    IMsgQueue* m_pMainQueue = nullptr;          // the constructing thread's queue; not owned
    std::unique_ptr<CFlv2TsH264> m_flvToAnnexB; // raw H.264 output only
    DWORD m_nMetaWidth = 0;
    DWORD m_nMetaHeight = 0;
    std::list<CVideoDecodeMsg*> m_lstDecodedVideo; // owned; main thread only

    // Documents (main thread only). Announced pages point into the map by name.
    std::map<std::string, std::unique_ptr<CDocPage>> m_mapDocPages;
    std::list<CShowedPage> m_lstShowedPages;
    std::list<CShowedPage>::iterator m_itCurPage; // end() until a page is shown
    bool m_bDocClosePending = false;
    std::unique_ptr<CDocPage> m_pPngPage;
    DWORD m_dwPubChatId = 0;
    DWORD m_dwPubAskId = 0;

    // Declared last, so it expires before the members a late message could touch.
    CLiveAliveToken m_alive;
};

// The play-type table's constructor of play type 0.
CLivePlayerBase* CreateRtmpLivePlayer(const CLivePlayerParams& params);
