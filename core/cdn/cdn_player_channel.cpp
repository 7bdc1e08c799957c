// The CDN player's command channel: a WebSocket to the connect server, or
// HTTP long-poll requests when none can be opened; the open, play, send and
// keep-alive commands; the server's "joinresult", "metadata" and "expire"
// messages; and the dispatch of every finished HTTP request of the player.
#include <tinyxml.h>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/cdn/cdn_player.h"
#include "core/live/common/channel/live_channel_reply.h"
#include "core/live/common/channel/live_command_socket.h"
#include "core/live/common/channel/live_meta_elements.h"
#include "core/live/common/join/live_url_text.h"

namespace {

// Splits milliseconds into whole seconds and the remaining microseconds for the timer wrapper; for
// example, 3000 gives (3, 0) and 1500 gives (1, 500000).
CTimeValueWrapper ChannelMs(DWORD ms) {
    return CTimeValueWrapper(ms / 1000, (ms % 1000) * 1000);
}

} // namespace

std::string CRtmpCDNPlayer::WebSocketUrl() const {
    return LiveCommandSocketUrl(m_channel.connectSvr, m_portConfig);
}

std::string CRtmpCDNPlayer::LongPollBaseUrl() const {
    return LiveHttpOrigin(m_channel.connectSvr, m_portConfig) + "/httpstreamcmd/";
}

// Switches the channel to WebSocket mode. Any long-poll request is released after this player is
// detached as its sink. The busy and connected flags are cleared, so the new connection's first
// OnSend counts as its opening. The status moves to CS_OPENING only when the connect call returns
// RV_OK; any other value is returned unchanged to the caller.
int CRtmpCDNPlayer::Connect2WsSvr() {
    m_bUseWebSocket = 1;
    if (m_httpCmdRequest) {
        m_httpCmdRequest->SetSink(nullptr);
        m_httpCmdRequest = nullptr;
    }
    m_bHttpCmdBusy = 0;
    m_bWsConnected = 0;
    // The open command is not sent here; OnSend sends it once the new transport reports that it is
    // writable.
    const int rv = LiveConnectCommandSocket(m_channel.transport, WebSocketUrl(), this, m_channel.openOnce);
    if (rv == RV_OK)
        m_playstatus_ws = CS_OPENING;
    return rv;
}

// Long-poll fallback. The WebSocket is disconnected and dropped, so its later callbacks fail the
// transport checks in OnSend, OnReceive and OnDisconnect. The open-once mark is reset so the open
// command can be taken again. The function always returns 0; a failed send is handled by the timed
// reopen.
int CRtmpCDNPlayer::Connect2HttpSvr() {
    m_bUseWebSocket = 0;
    if (m_channel.transport) {
        m_channel.transport->Disconnect(0);
        m_channel.transport = nullptr;
    }
    m_strHttpCmdUrl = LongPollBaseUrl();
    m_channel.openOnce.Reset();
    m_playstatus_ws = CS_OPENING;
    if (SendOpenCmdData() != 0) {
        // The open command never left: without this, the channel would stay
        // silent in status 2 for the rest of the session.
        RefuseJoinReply();
    }
    return 0;
}

// In long-poll mode the command becomes a URL suffix and is queued as a request. In WebSocket mode
// it is sent as text, or fails with RV_ERROR_FAILURE when there is no transport.
int CRtmpCDNPlayer::SendCmdData(const std::string& cmd) {
    if (!m_bUseWebSocket)
        return SendHttpCmd(m_strHttpCmdUrl + cmd, FALSE);
    if (!m_channel.transport) {
        QV_LOG_WARN_THIS("websocket is NULL.");
        return RV_ERROR_FAILURE;
    }
    // 10013: the transport is still busy with an earlier message and took
    // nothing of this one.
    const int rv = LiveSendCommandText(m_channel.transport.Get(), cmd);
    QV_LOG_INFO_THIS("websocket send cmd data rv=" << rv << ", length=" << cmd.size());
    return rv;
}

// Runs one request at a time. The url is queued, or for a keep-alive with an empty url, a
// keep-alive command built from the session id, the tick and the last metadata timestamp. The
// queue head is started only when nothing is busy. An empty url with bKeepAlive FALSE only drains
// the queue, and 0 means the command is waiting or was started.
int CRtmpCDNPlayer::SendHttpCmd(const std::string& url, BOOL bKeepAlive) {
    std::string next = url;
    if (bKeepAlive && next.empty())
        next = LiveKeepAliveCommand(m_strHttpCmdUrl, m_channel.confId, std::to_string(m_dwSessionId),
                                    get_tick_count(), m_nLastTimestamp);
    if (!next.empty())
        m_listHttpCmd.push_back(next);
    if (m_bHttpCmdBusy || m_listHttpCmd.empty())
        return 0;
    // The head is copied before pop_front destroys the queued string.
    const std::string head = m_listHttpCmd.front();
    m_listHttpCmd.pop_front();
    if (!m_httpCmdRequest)
        m_httpCmdRequest = CreateHttpRequest();
    if (!m_httpCmdRequest)
        return RV_ERROR_FAILURE;
    m_bHttpCmdBusy = 1;
    QV_LOG_INFO_THIS("HTTP Request cmd URL length=" << head.size());
    const int rv = m_httpCmdRequest->Get(head, this, 3, 0, FALSE);
    if (rv != 0) {
        // No completion follows a refused request: free the channel and poll
        // again later, or it would stay busy for good.
        QV_LOG_ERROR_THIS("http request cmd not started,code=" << rv);
        m_bHttpCmdBusy = 0;
        m_keepaliveTimer.Cancel();
        m_keepaliveTimer.Schedule(this, ChannelMs(kKeepAliveMs), 1);
    }
    return rv;
}

// Takes the open-once mark before sending; OnSend checks that mark through Sent().
int CRtmpCDNPlayer::SendOpenCmdData() {
    m_channel.openOnce.Take();
    return SendCmdData(m_channel.OpenCommand(kJoinType));
}

int CRtmpCDNPlayer::SendPlayCmdData() {
    return SendCmdData(LivePlayCommand(m_channel.confId, std::to_string(m_dwSessionId), get_tick_count()));
}

int CRtmpCDNPlayer::SendSendCmdData(const std::string& xml) {
    return SendCmdData(LiveSendCommand(m_channel.confId, std::to_string(m_dwSessionId), xml));
}

// Reports from any transport other than the current one are ignored. The connected flag set here
// is what OnDisconnect uses to choose between a timed reopen and the long-poll fallback.
void CRtmpCDNPlayer::OnSend(ITransport* transport) {
    QV_CHECK_THREAD(m_est);
    if (transport != m_channel.transport.Get())
        return;
    QV_LOG_INFO_THIS("Websocket inTransport=" << static_cast<void*>(transport)
                                              << ", m_playstatus_rtmp=" << m_playstatus_rtmp.load()
                                              << ", m_playstatus_ws=" << m_playstatus_ws);
    m_bWsConnected = 1;
    // The transport also reports OnSend after every send that had to wait:
    // only the first report of a connection opens the session.
    if (m_playstatus_ws == CS_OPENING && !m_channel.openOnce.Sent())
        SendOpenCmdData();
}

// WebSocket messages go through the same parser as long-poll replies.
void CRtmpCDNPlayer::OnReceive(CDataPackage& data, ITransport* transport) {
    QV_CHECK_THREAD(m_est);
    if (transport != m_channel.transport.Get())
        return;
    HandleCmdData(data.FlattenPackage());
}

// Once the channel is CS_OVER, nothing is reopened. A connection that had opened is retried over
// WebSocket after kChannelRetryMs (3000 ms). One that never opened falls back to long-poll at
// once.
void CRtmpCDNPlayer::OnDisconnect(int reason, ITransport* transport) {
    QV_CHECK_THREAD(m_est);
    if (transport != m_channel.transport.Get())
        return;
    QV_LOG_INFO_THIS("Websocket inTransport=" << static_cast<void*>(transport) << ", inReason=" << reason
                                              << ", m_playstatus_rtmp=" << m_playstatus_rtmp.load()
                                              << ", m_playstatus_ws=" << m_playstatus_ws
                                              << ", m_bRTMPInReconnect=" << int(m_bRTMPInReconnect));
    if (m_playstatus_ws == CS_OVER)
        return;
    if (m_bWsConnected) {
        m_channel.transport = nullptr;
        m_playstatus_ws = CS_REOPEN;
        m_wsTimer.Cancel();
        m_wsTimer.Schedule(this, ChannelMs(kChannelRetryMs), 1);
    } else {
        Connect2HttpSvr();
    }
}

// Finished requests are matched by pointer to the command request or the HTTP-FLV request; any
// other request is ignored here.
void CRtmpCDNPlayer::OnRequestEnd(int nResult, IHttpRequest* pRequest, CDataPackage& data) {
    QV_CHECK_THREAD(m_est);
    if (!pRequest)
        return;
    if (pRequest == m_httpCmdRequest.Get()) {
        OnHttpCmdEnd(nResult, data);
    } else if (pRequest == m_httpflv_request.Get()) {
        HandleHttpFlv(nResult, data);
    }
}

// Busy is cleared before the reply is handled, so a send made inside HandleCmdData starts at once.
// For example, the play command after a join reply starts immediately instead of waiting in the
// queue.
void CRtmpCDNPlayer::OnHttpCmdEnd(int nResult, CDataPackage& data) {
    m_bHttpCmdBusy = 0;
    if (nResult != 0)
        QV_LOG_ERROR_THIS("http request cmd failed,code=" << nResult);
    else
        HandleCmdData(data.FlattenPackage());
    // HandleCmdData may have left the session or switched the channel.
    if (m_bUseWebSocket || m_playstatus_ws == CS_OVER)
        return;
    // HandleJoinResult moves the status out of CS_OPENING, so a status still at CS_OPENING means
    // no "joinresult" arrived.
    if (m_playstatus_ws == CS_OPENING) {
        // The open command's request ended without a join reply: reopen
        // later as after a refused join, instead of staying silent.
        QV_LOG_ERROR_THIS("open command got no join reply");
        RefuseJoinReply();
    }
    // Queued commands are sent back to back. When the queue is empty, the next poll comes from the
    // keep-alive timer after 1000 ms.
    if (!m_listHttpCmd.empty()) {
        SendHttpCmd(std::string(), FALSE);
    } else {
        m_keepaliveTimer.Cancel();
        m_keepaliveTimer.Schedule(this, ChannelMs(kKeepAliveMs), 1);
    }
}

// The names are tried in order, "joinresult" then "metadata", and the first frame with a matching
// name decides the outcome; malformed frames are only logged. "expire" matches as a prefix and
// ends the channel with RET_LEAVE_STREAM_END as the leave reason.
void CRtmpCDNPlayer::HandleCmdData(const std::string& msg) {
    static const std::string kJoin = "joinresult";
    static const std::string kMeta = "metadata";
    static const std::string kExpire = "expire";
    std::string json;
    for (const std::string* name : {&kJoin, &kMeta}) {
        const LiveReplyFrame frame = LiveSplitReply(msg, *name, json);
        if (frame == LiveReplyFrame::NotThisName)
            continue;
        if (frame == LiveReplyFrame::TooShort) {
            QV_LOG_ERROR_THIS("bad message length < prefix + 4 ,strData=" << msg);
        } else if (frame == LiveReplyFrame::NoBrackets) {
            QV_LOG_ERROR_THIS("bad message no ({ or }) ,strData=" << msg);
        } else if (name == &kJoin) {
            HandleJoinResult(json);
        } else {
            HandleMetaData(json);
        }
        return;
    }
    // A message shorter than "expire" compares unequal, so an empty message reaches the warning
    // below.
    if (msg.compare(0, kExpire.size(), kExpire) == 0) {
        QV_LOG_WARN_THIS("cmd is expire strData=" << msg);
        m_playstatus_ws = CS_OVER;
        m_dwLeaveReason = RET_LEAVE_STREAM_END;
        return;
    }
    if (msg.empty())
        QV_LOG_WARN_THIS("cmd is empty strData=");
    else
        QV_LOG_ERROR_THIS("unknow cmd message,strData=" << msg);
}

// The status becomes CS_REOPEN, and the channel timer is cancelled before rescheduling, so only
// one reopen is pending, 3000 ms out.
void CRtmpCDNPlayer::RefuseJoinReply() {
    m_playstatus_ws = CS_REOPEN;
    m_wsTimer.Cancel();
    m_wsTimer.Schedule(this, ChannelMs(kChannelRetryMs), 1);
}

// A reply is accepted only while the status is CS_OPENING; a duplicate after the join is logged
// and dropped. Failover is set as soon as a reply is taken, even one that is then refused. The
// join needs result 0 and a non-empty stream URL.
void CRtmpCDNPlayer::HandleJoinResult(const std::string& json) {
    if (m_playstatus_ws != CS_OPENING) {
        QV_LOG_ERROR_THIS("error play status m_playstatus_ws=" << m_playstatus_ws);
        return;
    }
    QV_LOG_INFO_THIS("strData=" << json);
    m_playstatus_ws = CS_JOIN_REPLY;
    m_channel.failover = 1;
    CLiveJoinReply reply;
    if (!LiveParseJoinReply(json, reply)) {
        // Not JSON: treated like a refused join, so the channel is reopened.
        QV_LOG_ERROR_THIS("cJSON_Parse fail,strData=" << json);
        RefuseJoinReply();
        return;
    }
    if (reply.result != 0 || reply.streamUrl.empty()) {
        QV_LOG_ERROR_THIS("join fail ,result=" << reply.result << ", strStreamurl=" << reply.streamUrl);
        RefuseJoinReply();
        return;
    }
    m_dwSessionId = reply.sessionId;
    m_dwSessionUserId = reply.userId;

    // Page base: the CDN line when one is known, else the connect server.
    std::string base = LiveHttpOrigin(m_channel.connectSvr, m_portConfig);
    m_strCdnBase = !m_channel.cdn1.empty() ? m_channel.cdn1 : m_channel.cdn2;
    if (!m_strCdnBase.empty()) {
        base = m_strCdnBase;
        if (base.back() != '/')
            base += '/';
        const size_t colon = m_channel.topSvr.rfind(':');
        base += colon == std::string::npos ? m_channel.topSvr : m_channel.topSvr.substr(0, colon);
    }
    // A stream URL without '/' leaves m_strPageUrl at its earlier value, which is still handed to
    // the page pipeline.
    const size_t slash = reply.streamUrl.rfind('/');
    if (slash != std::string::npos)
        m_strPageUrl = base + reply.streamUrl.substr(0, slash + 1);
    m_pages.SetPageBase(m_strPageUrl);

    // The channel timer is cancelled so a pending reopen cannot restart a joined channel. The play
    // command then goes before the viewer's status.
    m_playstatus_ws = CS_JOINED;
    m_wsTimer.Cancel();
    SendPlayCmdData();
    SendUserStatus();
}

// Metadata is accepted from the join reply onward. The stored lastTimestamp feeds later keep-alive
// commands. Demand changes reach the facade as 1 or 0, only when a wrapper is registered. Each XML
// element goes to HandleXmlData.
void CRtmpCDNPlayer::HandleMetaData(const std::string& json) {
    if (m_playstatus_ws != CS_JOIN_REPLY && m_playstatus_ws != CS_JOINED) {
        QV_LOG_ERROR_THIS("error play status m_playstatus_ws=" << m_playstatus_ws);
        return;
    }
    CLiveMetaData meta;
    if (!LiveParseMetaData(json, meta)) {
        QV_LOG_ERROR_THIS("cJSON_Parse fail,strData=" << json);
        return;
    }
    if (meta.hasLastTimestamp)
        m_nLastTimestamp = meta.lastTimestamp;
    LiveForEachMetaElement(
        meta, m_bLiveDemand,
        [this](bool demand) {
            if (m_channel.wrapper)
                m_channel.wrapper->OnLiveDemand(demand ? 1 : 0);
        },
        [this](const std::string& content, const TiXmlElement& element, DWORD timestamp) {
            HandleXmlData(content, element, timestamp);
        });
}

// This player is passed as the control vocabulary's target, with the whole message text for log
// lines.
void CRtmpCDNPlayer::HandleXmlData(const std::string& content, const TiXmlElement& element, DWORD timestamp) {
    LiveModuleHandle(*this, element, timestamp, &content);
}
