// CLiveChannelViewer: the command-channel part of the live players that join
// over a channel of their own (CDN, HLS, WebSocket). It keeps what such a
// player keeps alike: the registration's and the join's fields, the sink
// under its recursive lock, the WebSocket channel and its open-once flag,
// the open command, and the session's command state (the control
// vocabulary's settings, module state, user cache, shared-file download,
// mute, public chat id, the last roll call). The viewer's commands that the
// HLS and WebSocket players send alike (chat, questions, votes, look-ups,
// renames, file shares) are here too; the player supplies its sends through
// ILiveChannelViewerHost.
//
// A member of its player, created, called and deleted on the core's main task
// thread with it; the fields are the player's to read and write there. The
// sink lock is held around every sink call, from any thread.
#pragma once

#include <functional>
#include <string>

#include "core/base/base_types.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/live/common/channel/live_channel_command.h"
#include "core/live/common/channel/live_user_info.h"
#include "core/live/common/channel/live_viewer_name.h"
#include "core/live/common/pages/live_file_share.h"
#include "core/live/common/session/live_ems.h"
#include "core/live/live_player_factory.h"
#include "core/net/transport.h"

// What a player supplies for the commands the part sends for it.
class ILiveChannelViewerHost {
public:
    // One XML text as a "send" command (10001 without a channel), and the
    // same followed by the line "websocket send <what> data=...".
    virtual int SendXml(const std::string& xml) = 0;
    virtual int SendLogged(const std::string& what, const std::string& xml) = 0;
    // One chat message, private or (group) to the public chat id.
    virtual int SendChat(const std::string& strContent, const std::string& strRichtext,
                         const std::string& strId, DWORD dwReceiverId, bool group,
                         const std::string& toSubClass, const std::string& toGroup) = 0;

protected:
    ~ILiveChannelViewerHost() = default;
};

class CLiveChannelViewer {
public:
    // `host` answers the look-ups (its ILiveEmsTarget) and sends for the
    // part; `sends` is the player's side of the commands. Both outlive the
    // part (the player owns it).
    CLiveChannelViewer(ILiveEmsTarget& host, ILiveChannelViewerHost& sends, LONGLONG llSiteID,
                       LONGLONG llUserID, const std::string& strUserName,
                       CLiveFileShareTexts fileShareTexts = {});
    CLiveChannelViewer(const CLiveChannelViewer&) = delete;
    CLiveChannelViewer& operator=(const CLiveChannelViewer&) = delete;

    // The control vocabulary read as the HLS and WebSocket players read it.
    void UseViewerEmsSettings();

    // ---- the sink, under its lock ----
    void SetSink(IRtmpPlayerSink* sink);
    CMutexWrapper& SinkLock() { return m_sinkLock; }
    IRtmpPlayerSink* Sink() const { return m_pSink; } // under SinkLock()
    void WithSink(const std::function<void(IRtmpPlayerSink* const& sink)>& call);
    void CallSink(const std::function<void(IRtmpPlayerSink&)>& call);
    bool HasSink();

    // ---- the registration ----
    void Register(ILivePlayerHost* host, const std::string& strConnectSvr, const std::string& strTopSvr,
                  BOOL bFailover, const UserStatus& status);
    void SetCdn(const std::string& strLine, const std::string& strCdn1, const std::string& strCdn2);

    // ---- the WebSocket channel ----
    // Its address (LiveCommandSocketUrl) with the port configuration's port.
    std::string Url(DWORD portConfig) const;
    // Opens it anew (LiveConnectCommandSocket) with `sink` as its sink and
    // the open-once flag reset: 0, after which the player waits for the
    // upgrade, or the failure's code.
    int Connect(DWORD portConfig, ITransportSink* sink);
    // One command text on it: the transport's result, 10001 without one.
    int SendText(const std::string& text);
    // The open command from the join's and the registration's fields.
    std::string OpenCommand(int joinType) const;
    // The same sent, then the line "websocket send open data=...".
    void SendOpenCommand(int joinType);

    // ---- the viewer's commands the HLS and WebSocket players send alike.
    // Each is refused (10001) without a channel; chat and questions also
    // while the viewer is muted, a vote not. ----
    int ChatToAll(const std::string& strContent, const std::string& strRichtext, const std::string& strId,
                  const std::string& toSubclass, const std::string& toGroup);
    int Chat(const std::string& strContent, const std::string& strRichtext, const std::string& strId,
             DWORD dwReceiverId, const std::string& toSubClass, const std::string& toGroup);
    int Question(const std::string& strId, const std::string& strContent);
    int SameQuestion(const std::string& strId);
    int VoteSubmit(const std::string& strXml);
    int DlFileShare(const std::string& strUrl, const std::string& strSavePath);
    int GetUserInfoById(const LONGLONG* userIds, DWORD count);
    int ChangeUserName(const std::string& strName);
    void StoreRollCall(const std::string& type, DWORD sender);
    // Only the chat id is used: questions need no address.
    void StorePublicIds(const DWORD* chatId);

    // From the constructor.
    LONGLONG siteId;
    LONGLONG userId;
    CLiveViewerName viewerName;

    // From the registration and the CDN lines.
    ILivePlayerHost* wrapper = nullptr; // not owned; null before the registration
    std::string connectSvr;
    std::string topSvr;
    bool failover = false;
    UserStatus userStatus;
    std::string cdnLine;
    std::string cdn1;
    std::string cdn2;

    // From the join.
    std::string confId;
    ServiceType serviceType = SERVICE_WEBCAST;
    std::string userAppData;

    // The WebSocket channel.
    CSmartPointer<ITransport> transport;
    CLiveOpenOnce openOnce; // reset at each connect

    // The session's commands.
    CLiveEmsSettings emsSettings;
    CLiveModuleState moduleState;
    CLiveUserInfoCache userInfo;
    CLiveFileShare fileShare;
    bool chatMuted = false;
    DWORD publicChatId = 0;
    std::string rollCallType;
    std::string rollCallSender;

private:
    ILiveEmsTarget& m_host;
    ILiveChannelViewerHost& m_sends;
    CMutexWrapper m_sinkLock;           // recursive
    IRtmpPlayerSink* m_pSink = nullptr; // not owned; guarded by m_sinkLock
};
