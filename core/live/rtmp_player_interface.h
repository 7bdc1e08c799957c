// IRtmpPlayer, the commands of a live player, and IRtmpPlayerSink, its events.
// The facade CLivePlayerWrapper implements IRtmpPlayer and is what the entry
// points hand out; behind it each concrete live player implements it too.
// Every IRtmpPlayer call comes on the core's main task thread. Sink callbacks
// come there too, except those the HLS player also makes from its output
// threads: OnAudio and OnGetAudioQueueLen from its audio thread, OnVideoBegin,
// OnGetAudioDataSize and, for raw H.264 output, OnVideo from its video thread.
// Players call the sink while holding their recursive sink mutex; pointers,
// arrays and texts passed to a callback are valid for the call only.
#pragma once

#include <string>

#include "core/base/base_types.h"
#include "core/play/live_types.h"

class IRtmpPlayerSink;

class IRtmpPlayer {
public:
    // The wanted stream; only the HLS player and the facade act on it.
    enum RateValue : uint32_t { RATE_NORMAL = 0, RATE_LOW_VIDEO = 1, RATE_AUDIO_ONLY = 2 };

    virtual ~IRtmpPlayer() = default;

    // Joins a live session; the result comes later as the sink's OnJoin.
    virtual int Join(IRtmpPlayerSink* sink, ServiceType serviceType, const std::string& strConfID,
                     const std::string& strName, const std::string& strUserAppData, BOOL bUseHttp,
                     RateValue rate, BOOL bForceFlv) = 0;
    // Joins a double-teacher class.
    virtual int DTJoin(IRtmpPlayerSink* sink, ServiceType serviceType, const std::string& strMainConfID,
                       const std::string& strMainConfName, const std::string& strSubConfID,
                       const std::string& strSubConfName, const DoubleTeacherStatus& status,
                       const std::string& strGroupID, const std::string& strGroupName,
                       const std::string& strUserAppData, BOOL bUseHttp, RateValue rate, BOOL bForceFlv) = 0;
    virtual int SwitchRate(RateValue rate) = 0;
    // Leaves the session; no sink call follows.
    virtual int Leave(int reason) = 0;
    virtual int ChatToAll(const std::string& strContent, const std::string& strRichtext,
                          const std::string& strId, const std::string& toSubclass,
                          const std::string& toGroup) = 0;
    virtual int Chat(const std::string& strContent, const std::string& strRichtext, const std::string& strId,
                     DWORD dwReceiverId, const std::string& toSubClass, const std::string& toGroup) = 0;
    virtual int Question(const std::string& strId, const std::string& strContent) = 0;
    virtual int SameQuestion(const std::string& strId) = 0;
    virtual int VoteSubmit(const std::string& strXml) = 0;
    virtual int CloseAudio(BOOL bClose) = 0;
    virtual int CloseVideo(BOOL bClose) = 0;
    // type: 1 audio, 2 video, 3 both.
    virtual int HandleInvite(DWORD type, BOOL bIsAccept) = 0;
    virtual int HandleRollCall(BOOL bAnswer) = 0;
    virtual int HandUp(BOOL bRaise) = 0;
    // The result comes as OnFileShareDl.
    virtual int DlFileShare(const std::string& strUrl, const std::string& strSavePath) = 0;
    virtual int SetIdcId(const std::string& strIdcId) = 0;
    // The answer comes as OnGetUserInfoById.
    virtual int GetUserInfoById(const LONGLONG* userIds, DWORD count) = 0;
    virtual int ChangeUserName(const std::string& strName) = 0;
    virtual int SetCdnLine(const std::string& strLine) = 0;
    // The answer comes as OnPagePngFile.
    virtual int RequestPagePngFile() = 0;
    virtual int Pause() = 0;
    virtual int Resume() = 0;
    virtual BOOL IsPause() = 0;

    // Port configuration written by the application layer into the facade
    // and copied into each concrete player: low 16 bits an HTTP port, high
    // 16 bits a WebSocket port, 0 meaning none is given.
    DWORD m_portConfig = 0;
};

// The events of a live player. The application owns its sink and deletes it
// after the player is gone (no destructor slot). Every callback has an empty
// default body.
class IRtmpPlayerSink {
public:
    virtual void OnJoin(RET_CODE code, const std::string& strIdcId) {}
    // 16-bit PCM at the rate and channels of AudioSampleSizeType.
    virtual void OnAudio(DWORD timestamp, const BYTE* pcm, DWORD length, WORD level) {}
    // Audio blocks queued in the application and not yet played.
    virtual int OnGetAudioQueueLen() { return 0; }
    // Audio bytes queued and not yet played.
    virtual int OnGetAudioDataSize() { return 0; }
    virtual void OnVideo(DWORD timestamp, const BYTE* picture, DWORD length, DWORD width, DWORD height,
                         BOOL flag) {}
    virtual void OnVideoBegin() {}
    virtual void OnVideoEnd() {}
    virtual void OnPage(DWORD timestamp, const BYTE* data, DWORD length, DWORD width, DWORD height) {}
    // Reserved; no player calls it.
    virtual void OnPage(DWORD timestamp, const std::string& text, DWORD width, DWORD height) {}
    virtual void OnPage(DWORD timestamp, const std::string& strFilePath, DWORD width, DWORD height,
                        const std::string& strAnimationXml) {}
    virtual void OnAnnotaion(DWORD timestamp, const char* xml) {}
    virtual void OnAnimation(DWORD step) {}
    // change: 0 joined, 1 left, 2 changed.
    virtual void OnRoster(LONGLONG userId, const std::string& strName, DWORD change, DWORD chatUserId,
                          DWORD role, const std::string& strAppData, const std::string& strGroupId,
                          const std::string& strGroupName) {}
    virtual void OnRosterTotal(DWORD count) {}
    virtual void OnChat(LONGLONG senderId, const std::string& strSenderName, LONGLONG sendTime, DWORD role,
                        const std::string& strText, const std::string& strRichText, DWORD senderUserId,
                        const std::string& strMsgId, std::string toSubclass, std::string toGroup) {}
    virtual void OnGroupChat(LONGLONG senderId, const std::string& strSenderName, LONGLONG sendTime,
                             DWORD role, const std::string& strText, const std::string& strRichText,
                             DWORD senderUserId, const std::string& strMsgId, std::string toSubclass,
                             std::string toGroup) {}
    virtual void OnChats(DWORD count, CChat* chats) {}
    virtual void OnQA(const std::string& questionId, const std::string& question,
                      const std::string& questionOwner, const std::string& answerId,
                      const std::string& answer, const std::string& answerOwner, DWORD questionTime,
                      DWORD answerTime, LONGLONG ownerId, BOOL flag) {}
    virtual void OnQAs(DWORD count, CQa* items) {}
    virtual void OnDocSwitch(DOCUMENT_TYPE type, const std::string& strName) {}
    virtual void OnMute(BOOL muted) {}
    virtual void OnVote(const std::string& strXml) {}
    virtual void OnChatEnable(BOOL enabled) {}
    virtual void OnQaEnable(BOOL enabled) {}
    virtual void OnBuffer(BOOL buffering) {}
    virtual void OnReconnecting() {}
    virtual void OnLeave(RET_CODE reason) {}
    virtual void OnPublish(BOOL broadcasting) {}
    virtual void OnPublicMsg(LONGLONG senderId, BroadCastMsg msg) {}
    virtual void OnLiveText(const std::string& strLanguage, const std::string& strText) {}
    virtual void OnRollCall(DWORD timeout) {}
    virtual void OnLottery(DWORD command, const std::string& strText) {}
    // action: 1 added, 2 removed.
    virtual void OnFileShare(DWORD action, const std::string& strName, const std::string& strUrl) {}
    virtual void OnFileShareDl(BOOL success, const std::string& strUrl, const std::string& strPath) {}
    virtual void OnInvite(DWORD type, BOOL invited) {}
    virtual void OnModuleFocus(DWORD module) {}
    virtual void OnScreenStatus(BOOL sharing) {}
    virtual void OnOpenUrl(const std::string& strUrl) {}
    virtual void OnHongBaoTipNotify(const std::string& strXml) {}
    virtual void OnPraiseMedalNotify(const std::string& strXml) {}
    virtual void OnCommonBroadMessage(const std::string& strXml) {}
    // kind: "msg" or "user".
    virtual void OnChatcensor(const std::string& strKind, const std::string& strId) {}
    virtual void OnLiveDemand(BOOL open) {}
    virtual void OnGetUserInfoById(CUserInfo* users, DWORD count) {}
    virtual void OnLogNotice(const LONGLONG type, const std::string& strText) {}
    virtual void OnDoubleTeacherStatusChange(const DoubleTeacherStatus& status) {}
    // One-line JSON report to post to the address.
    virtual void OnReportDataTracking(const std::string& strUrl, const std::string& strJson) {}
    // lines is null when count is 0.
    virtual void OnUseCdn(BOOL bUseCdn, const std::string& strCdnLine, const std::string* lines,
                          DWORD count) {}
    virtual void OnPlayerType(DWORD playType) {}
    virtual void OnSliceDownloadStart(const std::string& strSlice) {}
    virtual void OnSliceDownloadEnd(const std::string& strSlice, DWORD size) {}
    virtual void OnPagePngFile(const std::string& strPath) {}

protected:
    ~IRtmpPlayerSink() = default;
};
