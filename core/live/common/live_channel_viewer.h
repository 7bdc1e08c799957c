// CLiveChannelViewer: what the HLS and WebSocket live viewers share. Both
// join over their own WebSocket command channel and send the viewer's
// commands on it as URL-encoded "send" commands; this base keeps what they
// keep alike (the constructor's configuration, the facade's registration,
// the join's fields, the sink under its lock, the command state) and the
// commands and ILiveEmsTarget answers they give alike. What differs (the
// send and its log line, the chat XML, the media) stays with each player.
//
// Owned by the facade through the concrete player, created, called and
// deleted on the core's main task thread; the sink lock is recursive and
// held around every sink call, from any thread.
#pragma once

#include <string>

#include "core/base/base_types.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/base/thread_identity.h"
#include "core/live/common/live_channel_command.h"
#include "core/live/common/live_decode_pipeline.h"
#include "core/live/common/live_ems.h"
#include "core/live/common/live_file_share.h"
#include "core/play/live_output_format.h"
#include "core/live/common/live_user_info.h"
#include "core/live/common/live_viewer_name.h"
#include "core/live/live_player_factory.h"
#include "core/net/transport.h"

class CLiveChannelViewer : public CLivePlayerBase,
                           public ITransportSink,
                           public ILiveDecodeHost,
                           public ILiveEmsTarget {
public:
    ~CLiveChannelViewer() override = default;
    CLiveChannelViewer(const CLiveChannelViewer&) = delete;
    CLiveChannelViewer& operator=(const CLiveChannelViewer&) = delete;

    // ---- IRtmpPlayer: the commands both players send alike. Each is
    // refused (10001) without a channel; chat and questions also while the
    // viewer is muted, a vote not. ----
    int ChatToAll(const std::string& strContent, const std::string& strRichtext, const std::string& strId,
                  const std::string& toSubclass, const std::string& toGroup) override;
    int Chat(const std::string& strContent, const std::string& strRichtext, const std::string& strId,
             DWORD dwReceiverId, const std::string& toSubClass, const std::string& toGroup) override;
    int Question(const std::string& strId, const std::string& strContent) override;
    int SameQuestion(const std::string& strId) override;
    int VoteSubmit(const std::string& strXml) override;
    int DlFileShare(const std::string& strUrl, const std::string& strSavePath) override;
    int GetUserInfoById(const LONGLONG* userIds, DWORD count) override;
    int ChangeUserName(const std::string& strName) override;

    // ---- CLivePlayerBase ----
    int RegisterWrapper(ILivePlayerHost* wrapper, const std::string& strConnectSvr, const std::string& strTopSvr,
                        BOOL bFailover, UserStatus& status) override;
    int SetCdnInfo(const std::string& strLine, const std::string& strCdn1, const std::string& strCdn2) override;

    // ---- ILiveDecodeHost ----
    void WithLiveSink(const std::function<void(IRtmpPlayerSink* const& sink)>& call) override;

    // ---- ILiveNotifyTarget / ILiveEmsTarget ----
    void CallLiveSink(const std::function<void(IRtmpPlayerSink&)>& call) override;
    bool EmsHasSink() override;
    CLiveUserInfoCache& EmsUserInfo() override { return m_mapUserInfo; }
    LONGLONG EmsViewerId() const override { return m_llUserID; }
    const CLiveEmsSettings& EmsSettings() const override { return m_emsSettings; }
    // The answers to a mute, a roll call and an invitation need no channel
    // to change state and reach the sink; only their sends are skipped
    // without one.
    bool EmsHasSession() override { return true; }
    void EmsAcknowledge() override {}
    UserStatus& EmsUserStatus() override { return m_userStatus; }
    void EmsSendUserStatus() override { SendUserStatus(); }
    void EmsStoreRollCall(const std::string& type, DWORD sender) override;
    bool ModuleSwfPages() const override { return true; }
    // Only the chat id is used: questions need no address.
    void ModulePublicIds(const DWORD* chatId, const DWORD* askId) override;
    CLiveModuleState& ModuleState() override { return m_moduleState; }

    // The command channel's address (LiveCommandSocketUrl).
    std::string ChannelUrl() const;

    // Tests: the shared state.
    void SetSinkForTest(IRtmpPlayerSink* sink);
    const std::string& CacheDirForTest() const { return m_strCacheDir; }
    ITransport* ChannelForTest() const { return m_ws_client.Get(); }
    bool ChatMutedForTest() const { return m_bChatMuted; }
    DWORD PublicChatIdForTest() const { return m_dwPublicChatId; }

protected:
    // Sets the command-reading settings both players share.
    CLiveChannelViewer(LONGLONG llSiteID, LONGLONG llUserID, const std::string& strUserName,
                       VideoRawType nVideoRawType, AudioSampleSizeType nAudioType);

    // Makes m_strCacheDir, the player's own directory under `parent` (the
    // player removes it); empty, with an error logged, when it cannot.
    void MakeCacheDir(const std::string& parent);

    IRtmpPlayerSink* Sink() const { return m_pSink; } // under m_sinkLock

    // Opens the command channel anew (LiveConnectCommandSocket): 0, after
    // which the player waits for the upgrade, or the failure's code.
    int ConnectChannel();
    // One command text on the channel: the transport's result, 10001
    // without a channel.
    int SendText(const std::string& text);
    // The open command of a fresh connection, from the join's and the
    // registration's fields, then the line "websocket send open data=...".
    void SendOpenCommand(int joinType);

    // Each player's own sends on the channel: one XML text as a "send"
    // command (10001 without a channel), the same followed by the line
    // "websocket send <what> data=...", and the focus user status.
    virtual int SendXml(const std::string& xml) = 0;
    virtual int SendLogged(const std::string& what, const std::string& xml) = 0;
    virtual int SendUserStatus() = 0;
    // One chat message, private or (group) to the public chat id.
    virtual int SendChat(const std::string& strContent, const std::string& strRichtext, const std::string& strId,
                         DWORD dwReceiverId, bool group, const std::string& toSubClass,
                         const std::string& toGroup) = 0;

    CEnsureSingleThread m_est; // the main task thread

    // Configuration from the constructor.
    LONGLONG m_llSiteID;
    LONGLONG m_llUserID;
    CLiveViewerName m_viewerName;
    const CLiveAudioFormat m_audioFormat;
    const int m_nPixelKind;
    const bool m_bRawH264;
    std::string m_strCacheDir;

    // From RegisterWrapper and SetCdnInfo.
    ILivePlayerHost* m_pWrapper = nullptr; // not owned
    std::string m_strConnectSvr;
    std::string m_strTopSvr;
    bool m_bFailover = false;
    UserStatus m_userStatus;
    std::string m_strCdnLine;
    std::string m_strCdn1;
    std::string m_strCdn2;

    // From Join.
    CMutexWrapper m_sinkLock;           // recursive
    IRtmpPlayerSink* m_pSink = nullptr; // not owned; guarded by m_sinkLock
    std::string m_strConfID;
    ServiceType m_serviceType = SERVICE_WEBCAST;
    std::string m_strUserAppData;

    // The command channel.
    CSmartPointer<ITransport> m_ws_client;
    CLiveOpenOnce m_openOnce; // reset at each connect

    // The session's commands (main thread).
    CLiveEmsSettings m_emsSettings;
    CLiveModuleState m_moduleState;
    CLiveUserInfoCache m_mapUserInfo;
    CLiveFileShare m_fileShare;
    bool m_bChatMuted = false;
    DWORD m_dwPublicChatId = 0;
    std::string m_strRollCallType;
    std::string m_strSenderid;
};
