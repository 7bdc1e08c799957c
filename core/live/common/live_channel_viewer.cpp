/*
 * Holds a live viewer's session state and sends its commands as text over a websocket command
 * channel. The constructor sets how session commands are read and passes finished file-share
 * downloads to the player's sink. RegisterWrapper and SetCdnInfo store the server, top server,
 * failover and CDN values that ChannelUrl and SendOpenCommand later read. The chat, question,
 * vote, rename and lookup calls build XML and send it through the client; methods with
 * QV_CHECK_THREAD run on the m_est thread, and every access to the sink pointer here holds
 * m_sinkLock.
 */
#include "core/live/common/live_channel_viewer.h"

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/live/common/live_cache_dir.h"
#include "core/live/common/live_command_socket.h"
#include "core/live/common/live_user_lookup.h"
#include "core/live/common/live_viewer_xml.h"

CLiveChannelViewer::CLiveChannelViewer(LONGLONG llSiteID, LONGLONG llUserID, const std::string& strUserName,
                                       VideoRawType nVideoRawType, AudioSampleSizeType nAudioType)
    : m_llSiteID(llSiteID), m_llUserID(llUserID), m_viewerName(strUserName),
      m_audioFormat(LiveAudioFormat(nAudioType)), m_nPixelKind(LiveVideoPixelKind(nVideoRawType)),
      m_bRawH264(LiveVideoIsRawH264(nVideoRawType)) {
    // Where both players read the session's commands alike.
    m_emsSettings.bIndentedModulePrint = true;
    m_emsSettings.bChatRichTextFallback = true;
    m_emsSettings.bModuleSenderFromAttr = true;
    m_emsSettings.bDataIndexRoot = false;
    m_emsSettings.bQaRequiresId = true;
    m_emsSettings.bQaHistoryRemovedWhenEmpty = true;
    m_emsSettings.bCommonBroadcastText = true;
    // The download result reaches the sink through CallLiveSink, so it is dropped while no sink is
    // set; ok becomes TRUE or FALSE.
    m_fileShare.SetDone([this](bool ok, const std::string& url, const std::string& path) {
        CallLiveSink([&](IRtmpPlayerSink& sink) { sink.OnFileShareDl(ok ? TRUE : FALSE, url, path); });
    });
}

void CLiveChannelViewer::MakeCacheDir(const std::string& parent) {
    // A directory of its own under the given one: facades may share a cache
    // directory, and each player empties and removes only what it made.
    m_strCacheDir = CreateLiveCacheDir(parent);
    // An empty parent gives an empty directory by design, so only a failure under a named parent
    // is logged.
    if (m_strCacheDir.empty() && !parent.empty())
        QV_LOG_ERROR_THIS("cannot make a cache directory under " << parent);
}

std::string CLiveChannelViewer::ChannelUrl() const {
    // Uses the connect server stored by RegisterWrapper, so the address is only meaningful after
    // that call.
    return LiveCommandSocketUrl(m_strConnectSvr, m_portConfig);
}

int CLiveChannelViewer::ConnectChannel() {
    return LiveConnectCommandSocket(m_ws_client, ChannelUrl(), this, m_openOnce);
}

int CLiveChannelViewer::SendText(const std::string& text) {
    return LiveSendCommandText(m_ws_client.Get(), text);
}

void CLiveChannelViewer::SendOpenCommand(int joinType) {
    CLiveOpenCommand open;
    open.confId = m_strConfID;
    open.serviceType = static_cast<DWORD>(m_serviceType);
    open.topSvr = m_strTopSvr;
    open.siteId = m_llSiteID;
    open.userId = m_llUserID;
    open.userNameUrl = m_viewerName.Url();
    open.userAppData = m_strUserAppData;
    open.failover = m_bFailover;
    open.joinType = joinType;
    // The open command asks for CDN when either address from SetCdnInfo is non-empty.
    open.cdn = !m_strCdn1.empty() || !m_strCdn2.empty();
    const std::string command = LiveOpenCommand(open);
    SendText(command);
    QV_LOG_INFO_THIS("websocket send open data=" << command);
}

int CLiveChannelViewer::Chat(const std::string& strContent, const std::string& strRichtext,
                             const std::string& strId, DWORD dwReceiverId, const std::string& toSubClass,
                             const std::string& toGroup) {
    // The receiver's id is passed as given, with the group flag false; ChatToAll passes true.
    return SendChat(strContent, strRichtext, strId, dwReceiverId, false, toSubClass, toGroup);
}

int CLiveChannelViewer::ChatToAll(const std::string& strContent, const std::string& strRichtext,
                                  const std::string& strId, const std::string& toSubClass,
                                  const std::string& toGroup) {
    // Public chat goes out as a group message to the session's public chat id.
    return SendChat(strContent, strRichtext, strId, m_dwPublicChatId, true, toSubClass, toGroup);
}

int CLiveChannelViewer::Question(const std::string& strId, const std::string& strContent) {
    QV_CHECK_THREAD(m_est);
    // A muted viewer or a missing client refuses with RV_ERROR_FAILURE and sends nothing.
    if (m_bChatMuted || !m_ws_client)
        return RV_ERROR_FAILURE;
    SendLogged("question", LiveQuestionXml(m_llUserID, strId, m_viewerName.Name(), strContent));
    return 0;
}

int CLiveChannelViewer::SameQuestion(const std::string& strId) {
    QV_CHECK_THREAD(m_est);
    if (m_bChatMuted || !m_ws_client)
        return RV_ERROR_FAILURE;
    SendLogged("same question", LiveSameQuestionXml(m_llUserID, strId, m_viewerName.Name()));
    return 0;
}

int CLiveChannelViewer::VoteSubmit(const std::string& strXml) {
    QV_CHECK_THREAD(m_est);
    // Only a missing client refuses a vote; m_bChatMuted is not checked.
    if (!m_ws_client)
        return RV_ERROR_FAILURE;
    // The caller builds the whole "vote" module; a mute does not stop a vote.
    SendLogged("votesubmit", strXml);
    return 0;
}

int CLiveChannelViewer::ChangeUserName(const std::string& strName) {
    QV_CHECK_THREAD(m_est);
    if (!m_ws_client)
        return RV_ERROR_FAILURE;
    // LiveRenameViewer is given a sender that sends the built XML as a logged "userstatus"
    // command.
    return LiveRenameViewer(m_viewerName, strName,
                            [this](const std::string& xml) { return SendLogged("userstatus", xml); });
}

int CLiveChannelViewer::GetUserInfoById(const LONGLONG* userIds, DWORD count) {
    QV_CHECK_THREAD(m_est);
    // No client check here; the sender logs the client pointer, null or not, along with the XML
    // before SendXml.
    return LiveLookUpUsers(*this, userIds, count, [this](const std::string& xml) {
        QV_LOG_INFO_THIS("m_ws_client=" << static_cast<void*>(m_ws_client.Get()) << ",send buffer=" << xml);
        return SendXml(xml);
    });
}

int CLiveChannelViewer::DlFileShare(const std::string& strUrl, const std::string& strSavePath) {
    QV_CHECK_THREAD(m_est);
    // The URL and path stay with the running download; a second call while
    // it runs is refused by the request and stores nothing.
    return m_fileShare.Start(strUrl, strSavePath);
}

int CLiveChannelViewer::RegisterWrapper(ILivePlayerHost* wrapper, const std::string& strConnectSvr,
                                        const std::string& strTopSvr, BOOL bFailover, UserStatus& status) {
    QV_CHECK_THREAD(m_est);
    m_pWrapper = wrapper;
    m_strConnectSvr = strConnectSvr;
    m_strTopSvr = strTopSvr;
    // Any nonzero BOOL counts as true.
    m_bFailover = bFailover != FALSE;
    m_userStatus = status;
    return 0;
}

int CLiveChannelViewer::SetCdnInfo(const std::string& strLine, const std::string& strCdn1,
                                   const std::string& strCdn2) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("cdn=" << strCdn1 << ", cdn2=" << strCdn2);
    m_strCdnLine = strLine;
    m_strCdn1 = strCdn1;
    m_strCdn2 = strCdn2;
    return 0;
}

void CLiveChannelViewer::SetSinkForTest(IRtmpPlayerSink* sink) {
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    m_pSink = sink;
}

// The pointer is passed even when null, and the call runs while the lock is held.
void CLiveChannelViewer::WithLiveSink(const std::function<void(IRtmpPlayerSink* const& sink)>& call) {
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    call(m_pSink);
}

void CLiveChannelViewer::CallLiveSink(const std::function<void(IRtmpPlayerSink&)>& call) {
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    if (m_pSink)
        call(*m_pSink);
}

bool CLiveChannelViewer::EmsHasSink() {
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    return m_pSink != nullptr;
}

void CLiveChannelViewer::EmsStoreRollCall(const std::string& type, DWORD sender) {
    m_strRollCallType = type;
    // The sender id is kept as decimal text.
    m_strSenderid = std::to_string(sender);
}

void CLiveChannelViewer::ModulePublicIds(const DWORD* chatId, const DWORD*) {
    // Only the chat id is read; a null pointer leaves the previous id, which ChatToAll sends to.
    if (chatId)
        m_dwPublicChatId = *chatId;
}
