// The HLS live viewer's command channel: its WebSocket to the session's
// command server, the open, play and user-status commands, the join result
// and the metadata replies, and the reaction to a lost channel.
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/hls/hls_live_player.h"
#include "core/http/http_manager.h"
#include "core/http/websocket_transport.h"
#include "core/live/common/live_url_text.h"

std::string CHlsLivePlayer::ChannelUrl() const {
    std::string url = "ws://" + LiveServerHost(m_strConnectSvr);
    if (m_portConfig > 0xFFFF)
        url += ":" + std::to_string(m_portConfig >> 16);
    return url + "/quorvane_websocket";
}

int CHlsLivePlayer::Connect2WsSvr() {
    const std::string url = ChannelUrl();
    if (m_ws_client) {
        m_ws_client->Disconnect(0);
        m_ws_client = nullptr;
    }
    ITransport* transport = nullptr;
    int rv = CHttpManager::Instance()->WSClient(transport, url, 0);
    if (rv != RV_OK || !transport) {
        if (rv == RV_OK)
            rv = RV_ERROR_FAILURE;
        QV_LOG_ERROR_THIS("faild,connect=" << url << ", result=" << rv);
        return rv;
    }
    m_ws_client = transport;
    transport->ReleaseReference(); // the one WSClient gave; m_ws_client holds its own
    int keepAlive = 30;
    m_ws_client->SetOption(CWebSocketTransport::OPT_KEEPALIVE, &keepAlive);
    m_bOpenSent = false;
    m_playstatus = PS_CONNECTING;
    m_ws_client->OpenWithSink(this);
    QV_LOG_INFO_THIS("connect URL=" << url);
    return 0;
}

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
    ScheduleOnce(m_statusTimer, 0);
}

void CHlsLivePlayer::OnSend(ITransport*) {
    QV_CHECK_THREAD(m_est);
}

void CHlsLivePlayer::OnReceive(CDataPackage&, ITransport*) {
    QV_CHECK_THREAD(m_est);
}
