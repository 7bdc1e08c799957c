// The HLS live viewer's command channel: its WebSocket to the session's
// command server, the open, play and user-status commands, the join result
// and the metadata replies, and the reaction to a lost channel.
#include <tinyxml.h>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/hls/hls_live_player.h"
#include "core/live/common/live_channel_command.h"
#include "core/live/common/live_channel_reply.h"
#include "core/live/common/live_meta_elements.h"

int CHlsLivePlayer::Connect2WsSvr() {
    const int rv = m_channel.Connect(m_portConfig, this);
    if (rv == RV_OK)
        m_playstatus = PS_CONNECTING;
    return rv;
}

// Runs on the m_est thread. Once the server's close has set m_bLeaveNormal (ModuleClose), a loss
// is only logged and the status timer's normal end still reports the leave. Before that, a loss
// after the join (status above PS_CONNECTING) becomes PS_LOST, while a loss during connecting
// counts as a refused join.
void CHlsLivePlayer::OnDisconnect(int reason, ITransport* transport) {
    QV_CHECK_THREAD(m_est);
    QV_LOG_INFO_THIS("Websocket inTransport=" << static_cast<void*>(transport) << ", reason=" << reason
                                              << ", m_playstatus=" << m_playstatus.load()
                                              << ", m_bLeaveNormal=" << m_bLeaveNormal.load());
    if (m_bLeaveNormal.load()) {
        QV_LOG_WARN_THIS("server already send close and leave normal...");
        return;
    }
    if (m_playstatus.load() > PS_CONNECTING) {
        m_playstatus = PS_LOST;
    } else {
        m_playstatus = PS_JOIN_FAILED;
        m_nJoinResult = RET_JOIN_REFUSED;
    }
    // A zero delay lets the status timer act on the new status after this transport callback has
    // returned, not inside it.
    ScheduleOnce(m_statusTimer, 0);
}

void CHlsLivePlayer::OnSend(ITransport* transport) {
    QV_CHECK_THREAD(m_est);
    // Reports from any transport other than the channel's current one are dropped.
    if (transport != m_channel.transport.Get())
        return;
    QV_LOG_INFO_THIS("Websocket inTransport=" << static_cast<void*>(transport)
                                              << ", m_playstatus:" << m_playstatus.load());
    // The transport reports OnSend at the upgrade and again after every send
    // it had to hold back: only the first report of a connection opens.
    if (m_playstatus.load() != PS_CONNECTING || !m_channel.openOnce.Take())
        return;
    // 4 is the join type carried by the open command, which then contains "jointype=4".
    m_channel.SendOpenCommand(4);
}

void CHlsLivePlayer::OnReceive(CDataPackage& data, ITransport* transport) {
    QV_CHECK_THREAD(m_est);
    if (transport != m_channel.transport.Get())
        return;
    // The package is flattened so the reply name and its brackets can be read as one string.
    HandleReply(data.FlattenPackage());
}

// Each name is tried in turn, and the first whose prefix matches decides. A bad frame is logged
// and dropped without trying the other name. The prefix plus four characters is the minimum:
// "joinresult" has 10 characters, so "joinresult({)" with 13 is too short, while "joinresult({})"
// with 14 passes.
void CHlsLivePlayer::HandleReply(const std::string& msg) {
    static const std::string kJoin = "joinresult";
    static const std::string kMeta = "metadata";
    std::string json;
    // Pointers let the name be told apart by identity (name == &kJoin), not by comparing text.
    for (const std::string* name : {&kJoin, &kMeta}) {
        const LiveReplyFrame frame = LiveSplitReply(msg, *name, json);
        if (frame == LiveReplyFrame::NotThisName)
            continue;
        if (frame == LiveReplyFrame::TooShort)
            QV_LOG_ERROR_THIS("bad message length < prefix + 4 ,strData=" << msg);
        else if (frame == LiveReplyFrame::NoBrackets)
            QV_LOG_ERROR_THIS("bad message no ({ or }) ,strData=" << msg);
        else if (name == &kJoin)
            HandleJoinResult(json);
        else
            HandleMetaData(json);
        return;
    }
    QV_LOG_ERROR_THIS("unknow message,strData=" << msg);
}

void CHlsLivePlayer::HandleJoinResult(const std::string& json) {
    // Only one join result per connection counts, because the first one moves the status past
    // PS_CONNECTING.
    if (m_playstatus.load() != PS_CONNECTING) {
        QV_LOG_ERROR_THIS("error play status=" << m_playstatus.load());
        return;
    }
    QV_LOG_INFO_THIS("strData=" << json);
    // The status moves on before parsing, so a second join result is rejected even when this one
    // fails to parse.
    m_playstatus = PS_JOIN_RESULT;
    m_channel.failover = true;
    CLiveJoinReply reply;
    if (!LiveParseJoinReply(json, reply)) {
        // The connect time-out (3 s) reports it.
        QV_LOG_ERROR_THIS("cJSON_Parse fail,strData=" << json);
        return;
    }
    // A zero result is not enough: at least the main or the low-video URL must be set, and an
    // audio-only URL alone fails. "{}" leaves both URLs empty and fails.
    if (reply.result != 0 || (reply.streamUrl.empty() && reply.lowVideoUrl.empty())) {
        QV_LOG_ERROR_THIS("join fail ,result=" << static_cast<int>(reply.result) << ", strStreamurl="
                                               << reply.streamUrl << ", strLowvideourl=" << reply.lowVideoUrl);
        QV_LOG_ERROR_THIS("module open error join fail,result=" << static_cast<int>(reply.result));
        m_playstatus = PS_JOIN_FAILED;
        m_nJoinResult = RET_JOIN_FAILED;
        ScheduleOnce(m_statusTimer, 0);
        return;
    }
    // Kept as the senderid that chat commands carry.
    m_dwUserIdFromServer = reply.userId;
    StartPlaying(reply.sessionId, {reply.streamUrl, reply.audioOnlyUrl, reply.lowVideoUrl});
    // StartPlaying reported the join to the facade, which may have left.
    if (m_playstatus.load() != PS_PLAYING || !m_channel.transport)
        return;
    // The session id goes out as decimal text, with the current tick as the play time.
    const std::string play =
        LivePlayCommand(m_channel.confId, std::to_string(m_dwSessionId), get_tick_count());
    m_channel.SendText(play);
    QV_LOG_INFO_THIS("websocket join ok and send play data=" << play);
    // The user status follows the play command as a separate send.
    SendUserStatus();
    QV_LOG_INFO_THIS("websocket send userstatus=" << m_channel.userStatus.Get());
}

void CHlsLivePlayer::HandleMetaData(const std::string& json) {
    const int status = m_playstatus.load();
    // Metadata counts only between the join result and the end of playing; anything earlier or
    // later is dropped.
    if (status != PS_JOIN_RESULT && status != PS_PLAYING) {
        QV_LOG_ERROR_THIS("error play status=" << status);
        return;
    }
    CLiveMetaData meta;
    if (!LiveParseMetaData(json, meta)) {
        QV_LOG_ERROR_THIS("cJSON_Parse fail,strData=" << json);
        return;
    }
    HandleMeta(meta);
}

void CHlsLivePlayer::HandleMeta(const CLiveMetaData& meta) {
    LiveForEachMetaElement(
        meta, m_bLiveDemand,
        [this](bool demand) {
            // Without a wrapper the demand change is dropped.
            if (m_channel.wrapper)
                m_channel.wrapper->OnLiveDemand(demand ? TRUE : FALSE);
        },
        [this](const std::string& content, const TiXmlElement& element, DWORD timestamp) {
            HandleXmlData(content, element, timestamp);
        });
}

void CHlsLivePlayer::HandleXmlData(const std::string& content, const TiXmlElement& element, DWORD timestamp) {
    // The timestamp reaches LiveModuleHandle unchanged; only the log shows all-ones as 0.
    QV_LOG_INFO_THIS("xml data, TimeStamp=" << (timestamp == 0xFFFFFFFF ? 0 : timestamp) << ", data=" << content);
    LiveModuleHandle(*this, element, timestamp);
}
