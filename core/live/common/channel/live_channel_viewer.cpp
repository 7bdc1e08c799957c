/*
 * Carries the command-channel state and commands shared by the live players that keep their own
 * channel. The player fills the registration, CDN and join fields, and then opens the WebSocket
 * transport through Connect. It then sends the open command and the viewer's commands, either
 * directly or through the ILiveChannelViewerHost it supplied. Sink calls go through m_sinkLock, so
 * callbacks from any thread reach a sink set or cleared by SetSink. File-share completions are
 * delivered to the sink through the lambda installed in the constructor.
 */
#include "core/live/common/channel/live_channel_viewer.h"

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/live/common/channel/live_command_socket.h"
#include "core/live/common/channel/live_user_lookup.h"
#include "core/live/common/channel/live_viewer_xml.h"

CLiveChannelViewer::CLiveChannelViewer(ILiveEmsTarget& host, ILiveChannelViewerHost& sends, LONGLONG llSiteID,
                                       LONGLONG llUserID, const std::string& strUserName,
                                       CLiveFileShareTexts fileShareTexts)
    : siteId(llSiteID), userId(llUserID), viewerName(strUserName), fileShare(fileShareTexts), m_host(host),
      m_sends(sends) {
    // The callback captures this, so it is valid only as long as this viewer is; the download
    // result reaches the sink as a BOOL with the URL and path.
    fileShare.SetDone([this](bool ok, const std::string& url, const std::string& path) {
        CallSink([&](IRtmpPlayerSink& sink) { sink.OnFileShareDl(ok ? TRUE : FALSE, url, path); });
    });
}

void CLiveChannelViewer::UseViewerEmsSettings() {
    emsSettings.bIndentedModulePrint = true;
    emsSettings.bChatRichTextFallback = true;
    emsSettings.bModuleSenderFromAttr = true;
    emsSettings.bDataIndexRoot = false;
    emsSettings.bQaRequiresId = true;
    emsSettings.bQaHistoryRemovedWhenEmpty = true;
    emsSettings.bCommonBroadcastText = true;
}

void CLiveChannelViewer::SetSink(IRtmpPlayerSink* sink) {
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    m_pSink = sink;
}

// Unlike CallSink, this calls `call` even when no sink is set, passing a null pointer the callee
// must check.
void CLiveChannelViewer::WithSink(const std::function<void(IRtmpPlayerSink* const& sink)>& call) {
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    call(m_pSink);
}

// With no sink set, the call is skipped silently.
void CLiveChannelViewer::CallSink(const std::function<void(IRtmpPlayerSink&)>& call) {
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    if (m_pSink)
        call(*m_pSink);
}

bool CLiveChannelViewer::HasSink() {
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    return m_pSink != nullptr;
}

// The host pointer is stored, not owned; bFailover is reduced to a bool because any nonzero BOOL
// counts as true.
void CLiveChannelViewer::Register(ILivePlayerHost* host, const std::string& strConnectSvr,
                                  const std::string& strTopSvr, BOOL bFailover, const UserStatus& status) {
    wrapper = host;
    connectSvr = strConnectSvr;
    topSvr = strTopSvr;
    failover = bFailover != FALSE;
    userStatus = status;
}

void CLiveChannelViewer::SetCdn(const std::string& strLine, const std::string& strCdn1,
                                const std::string& strCdn2) {
    cdnLine = strLine;
    cdn1 = strCdn1;
    cdn2 = strCdn2;
}

std::string CLiveChannelViewer::Url(DWORD portConfig) const {
    return LiveCommandSocketUrl(connectSvr, portConfig);
}

// openOnce is handed over so that the connect can reset it, which lets the new connection send its
// own open command once.
int CLiveChannelViewer::Connect(DWORD portConfig, ITransportSink* sink) {
    return LiveConnectCommandSocket(transport, Url(portConfig), sink, openOnce);
}

int CLiveChannelViewer::SendText(const std::string& text) {
    return LiveSendCommandText(transport.Get(), text);
}

std::string CLiveChannelViewer::OpenCommand(int joinType) const {
    CLiveOpenCommand open;
    open.confId = confId;
    open.serviceType = static_cast<DWORD>(serviceType);
    open.topSvr = topSvr;
    open.siteId = siteId;
    open.userId = userId;
    open.userNameUrl = viewerName.Url();
    open.userAppData = userAppData;
    open.failover = failover;
    open.joinType = joinType;
    // The cdn flag is set when either CDN line is non-empty; cdnLine alone does not set it.
    open.cdn = !cdn1.empty() || !cdn2.empty();
    return LiveOpenCommand(open);
}

// The result of SendText is ignored, and the line is logged even when the send fails.
void CLiveChannelViewer::SendOpenCommand(int joinType) {
    const std::string command = OpenCommand(joinType);
    SendText(command);
    QV_LOG_INFO_THIS("websocket send open data=" << command);
}

// Private chat passes group false with the caller's receiver id; this method checks neither the
// mute nor the channel before handing over to SendChat.
int CLiveChannelViewer::Chat(const std::string& strContent, const std::string& strRichtext,
                             const std::string& strId, DWORD dwReceiverId, const std::string& toSubClass,
                             const std::string& toGroup) {
    return m_sends.SendChat(strContent, strRichtext, strId, dwReceiverId, false, toSubClass, toGroup);
}

int CLiveChannelViewer::ChatToAll(const std::string& strContent, const std::string& strRichtext,
                                  const std::string& strId, const std::string& toSubclass,
                                  const std::string& toGroup) {
    // Public chat goes out as a group message to the session's public chat id.
    return m_sends.SendChat(strContent, strRichtext, strId, publicChatId, true, toSubclass, toGroup);
}

int CLiveChannelViewer::Question(const std::string& strId, const std::string& strContent) {
    // Checked here rather than in the host, so a muted viewer or a missing transport gets
    // RV_ERROR_FAILURE and nothing is sent.
    if (chatMuted || !transport)
        return RV_ERROR_FAILURE;
    // Returns 0 once handed over, whatever SendLogged returns.
    m_sends.SendLogged("question", LiveQuestionXml(userId, strId, viewerName.Name(), strContent));
    return 0;
}

int CLiveChannelViewer::SameQuestion(const std::string& strId) {
    if (chatMuted || !transport)
        return RV_ERROR_FAILURE;
    m_sends.SendLogged("same question", LiveSameQuestionXml(userId, strId, viewerName.Name()));
    return 0;
}

int CLiveChannelViewer::VoteSubmit(const std::string& strXml) {
    if (!transport)
        return RV_ERROR_FAILURE;
    // The caller builds the whole "vote" module; a mute does not stop a vote.
    m_sends.SendLogged("votesubmit", strXml);
    return 0;
}

int CLiveChannelViewer::ChangeUserName(const std::string& strName) {
    if (!transport)
        return RV_ERROR_FAILURE;
    // The rename's result is returned, and its XML goes out through SendLogged as "userstatus".
    return LiveRenameViewer(viewerName, strName,
                            [this](const std::string& xml) { return m_sends.SendLogged("userstatus", xml); });
}

// No channel check is made here; the look-up's XML goes out through SendXml, whose own result
// covers a missing channel.
int CLiveChannelViewer::GetUserInfoById(const LONGLONG* userIds, DWORD count) {
    return LiveLookUpUsers(m_host, userIds, count, [this](const std::string& xml) {
        QV_LOG_INFO_THIS("m_ws_client=" << static_cast<void*>(transport.Get()) << ",send buffer=" << xml);
        return m_sends.SendXml(xml);
    });
}

int CLiveChannelViewer::DlFileShare(const std::string& strUrl, const std::string& strSavePath) {
    // The URL and path stay with the running download; a second call while
    // it runs is refused by the request and stores nothing.
    return fileShare.Start(strUrl, strSavePath);
}

// The sender is stored as decimal text, e.g. 42 gives "42", a form that passes
// LiveRollCall2AckXml's digits-only check.
void CLiveChannelViewer::StoreRollCall(const std::string& type, DWORD sender) {
    rollCallType = type;
    rollCallSender = std::to_string(sender);
}

// A null pointer keeps the previous public chat id.
void CLiveChannelViewer::StorePublicIds(const DWORD* chatId) {
    if (chatId)
        publicChatId = *chatId;
}
