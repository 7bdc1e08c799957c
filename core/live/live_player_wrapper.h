// CLivePlayerWrapper: the live player facade that CreateRtmpPlayer hands out.
// It keeps the join parameters, asks the load balancer which server and which
// player to use, makes that player through the play-type table of
// live_player_factory.h, joins it with the caller's sink, forwards every
// command, and replaces it on failover, a data-centre change, a rate switch
// to HLS and a refused RTMP join. Across replacements it keeps the user
// status, the closed audio/video choices, the CDN line, the IDC, the failover
// flag and the speaker.
//
// Owned by the entry points' singleton; created, called and deleted on the
// core's main task thread, where the players, the ping request and the
// timers call it back. A player replaced from inside one of its own calls is
// left at once and deleted from a zero-delay timer, never under its own feet.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/base/base_types.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/base/thread_identity.h"
#include "core/live/common/join/live_balancer_ping.h"
#include "core/live/common/join/live_join_record.h"
#include "core/live/live_player_factory.h"
#include "core/live/rtmp_player_interface.h"
#include "core/live/rtmp_publish_interface.h"
#include "core/play/live_types.h"

class CRtmpPublish; // the speaker publisher (its own files)

class CLivePlayerWrapper : public IRtmpPlayer,
                           public ILivePlayerHost,
                           public ILiveBalancerPingSink,
                           public CTimerWrapperSink {
public:
    CLivePlayerWrapper(LONGLONG llSiteID, LONGLONG llUserID, const std::string& strUserName,
                       const std::string& strAlbAddress, VideoRawType videoRawType,
                       AudioSampleSizeType audioSampleSizeType, BOOL bMobile, const std::string& strCacheDir,
                       const std::string& strReportUrl, BOOL bDocByData, BOOL bDocBySWF, DWORD dwDeviceType,
                       BOOL supportMultiInst);
    // Leaves, then deletes the player and the speaker.
    ~CLivePlayerWrapper() override;
    CLivePlayerWrapper(const CLivePlayerWrapper&) = delete;
    CLivePlayerWrapper& operator=(const CLivePlayerWrapper&) = delete;

    // IRtmpPlayer. Join: 0; 10001 for a null sink or an empty conference id;
    // 10008 for an empty balancer address; 10009 while an earlier join has
    // not been left. DTJoin likewise (only a null sink gives 10001).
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
    int ChatToAll(const std::string& strContent, const std::string& strRichtext, const std::string& strId,
                  const std::string& toSubclass, const std::string& toGroup) override;
    int Chat(const std::string& strContent, const std::string& strRichtext, const std::string& strId,
             DWORD dwReceiverId, const std::string& toSubClass, const std::string& toGroup) override;
    int Question(const std::string& strId, const std::string& strContent) override;
    int SameQuestion(const std::string& strId) override;
    int VoteSubmit(const std::string& strXml) override;
    int CloseAudio(BOOL bClose) override;
    int CloseVideo(BOOL bClose) override;
    int HandleInvite(DWORD type, BOOL bIsAccept) override;
    int HandleRollCall(BOOL bAnswer) override;
    int HandUp(BOOL bRaise) override;
    int DlFileShare(const std::string& strUrl, const std::string& strSavePath) override;
    int SetIdcId(const std::string& strIdcId) override;
    int GetUserInfoById(const LONGLONG* userIds, DWORD count) override;
    int ChangeUserName(const std::string& strName) override;
    int SetCdnLine(const std::string& strLine) override;
    int RequestPagePngFile() override;
    int Pause() override;
    int Resume() override;
    BOOL IsPause() override;

    // The facade's own operations.
    virtual void ClearIdcId();
    virtual void ResetIdcId();
    void OnTimer(CTimerWrapper* timer) override;
    // ILiveBalancerPingSink: the answer to the facade's ping.
    void OnPingFailed(int result, const std::string& body) override;
    void OnPingAnswer(const CPingResult& answer, const std::string& body) override;
    void OnJoin2(const std::string& strText) override;
    // ILivePlayerHost: called by the concrete players and the speaker publisher.
    void DTSwitchConference(DWORD status) override;
    void OnJoin(RET_CODE code, const std::string& strText) override;
    void OnChangePublishStatus(BYTE bAudio, BYTE bClose) override;
    void OnLiveDemand(BOOL bIsOpen) override;
    void OnReconnecting() override;
    void SetUserStatus(UserStatus& status) override;
    void OnPublishInit(int nResult, BYTE bIsAac) override;
    void OnPublishLeave(int nReason) override;
    void OnPublishReconnecting() override;
    void OnLeave() override;

    // Speaker management (the entry points). Null until a publisher exists.
    IQvRtmpPublish* OpenSpeakerQuick(IQvRtmpPublishSink* pSink, VideoRawType nSendType, DWORD dwAVType,
                                     const std::string& strAudioType);
    IQvRtmpPublish* OpenSpeaker(IQvRtmpPublishSink* pSink, LONGLONG llSiteID, LONGLONG llUserID,
                                const std::string& strUserName, const std::string& strAlbAddress,
                                VideoRawType nSendType, DWORD dwAVType, const std::string& strAudioType);
    void CloseSpeaker();

    // Leaves now and deletes the facade 2 s later.
    void DestroySelfDelay();

    // The data-tracking report of a type, given to the sink with the address.
    void ReportDataTracking(const std::string& strUrl, const std::string& strType);

    // State views for the owner and tests.
    DWORD GetPlayType() const { return m_playType; }
    IRtmpPlayer* GetLivePlayer() const { return m_livePlayer; }
    const std::string& GetIdcId() const { return m_strIdcId; }
    const std::string& GetUserName() const { return m_join.userName; }
    const std::string& GetCdnLine() const { return m_strCdnLine; }
    const std::string& GetTrackId() const { return m_strTrackId; }
    // Restarts of the speaker publisher (after failures, lost servers, new players).
    DWORD GetSpeakerRestarts() const { return m_dwSpeakerRestarts; }
    // Failed pings since the last answer that could be read.
    DWORD GetPingFailures() const { return m_pingFailures; }

private:
    // The steps Join and DTJoin share: before the record is taken (the
    // checks, the sink, the protocol choice) and after it (rate, play type,
    // the ping).
    int AcceptJoin(IRtmpPlayerSink* sink, BOOL bUseHttp);
    void StartJoin(RateValue rate, BOOL bForceFlv);
    // Sends the ping (ping.cpp).
    void Ping();
    void HandlePingResult(const CPingResult& answer);
    void SchedulePingRetry();
    // Failover: the player is replaced through a new ping.
    void Failover();
    // Leaves the player now and deletes it from a zero-delay timer (it may
    // be the caller of the facade's own operation).
    void RetirePlayer();
    void DeleteRetiredPlayers();
    // Sink calls, each under m_sinkLock and only with a sink.
    void NotifyJoin(RET_CODE code);
    // Speaker steps that run only while a publisher exists (speaker.cpp).
    void StopSpeaker();
    void DeleteSpeaker();
    void RestartSpeaker();
    // Stops a publisher that stays handed out (live-on-demand): the sink
    // hears OnPublishLeave(4), SendAudio/SendVideo answer 10001, no restart.
    void StopSpeakerFromInside();
    void SpeakerCloseAudio(BOOL bClose);
    void SpeakerCloseVideo(BOOL bClose);
    void ScheduleSpeakerRestart(int seconds);

    std::string m_strAlbAddress;
    std::string m_strReportUrl;
    CLiveJoinRecord m_join; // handed to each player through Join or DTJoin
    std::string m_strTrackId;
    std::string m_strCacheDir;
    VideoRawType m_videoRawType;
    AudioSampleSizeType m_audioSampleSizeType;
    BOOL m_bMobile;
    BOOL m_bDocByData;
    BOOL m_bDocBySWF;
    DWORD m_dwDeviceType;
    [[maybe_unused]] BOOL m_supportMultiInst; // kept as the creator gave it; nothing reads it yet
    bool m_bIsVod = false;
    bool m_bUseHttpFirst = false;
    bool m_bUseHttpNow = false;
    CMutexWrapper m_sinkLock;           // recursive: a sink may call back into the facade
    IRtmpPlayerSink* m_pSink = nullptr; // guarded by m_sinkLock; not owned
    bool m_bFailover = false;
    bool m_bJoined = false;  // a join succeeded once; never cleared
    bool m_bJoining = false; // Join or DTJoin accepted and not yet left
    std::string m_strConnectSvr;
    std::string m_strTopSvr;
    CLiveBalancerPing m_ping{this};
    DWORD m_pingFailures = 0;
    CLivePlayerBase* m_livePlayer = nullptr;        // owned
    std::vector<CLivePlayerBase*> m_retiredPlayers; // owned; deleted by m_retireTimer
    DWORD m_playType = PLAY_TYPE_RTMP;
    RateValue m_rate = RATE_NORMAL;
    std::string m_strIdcId;
    std::string m_strCdnLine;
    UserStatus m_userStatus;
    bool m_bCloseAudio = false;
    bool m_bCloseVideo = false;
    CRtmpPublish* m_speaker = nullptr; // owned; set only by an open publisher
    bool m_bSpeakerStopped = false;    // m_speaker stopped from inside; never restarted
    DWORD m_dwSpeakerRestarts = 0;
    IQvRtmpPublishSink* m_pSpeakerSink = nullptr; // not owned
    DWORD m_dwPublishAVType = 0;
    CTimerWrapper m_pingTimer;
    CTimerWrapper m_speakerTimer;
    CTimerWrapper m_trackTimer;
    CTimerWrapper m_deleteTimer;
    CTimerWrapper m_retireTimer;
    CEnsureSingleThread m_est; // the thread that made the facade: the main task thread
};
