/*
 * Builds the command channel's WebSocket address, replaces the channel's transport with a newly
 * opened one, and sends command texts as single packages. Sending needs a transport made by
 * LiveConnectCommandSocket; without one it returns a failure code.
 */
#include "core/live/common/channel/live_command_socket.h"

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/http/http_manager.h"
#include "core/http/websocket/websocket_transport.h"
#include "core/live/common/join/live_url_text.h"

namespace {

// The WebSocket's keep-alive check period, in seconds.
constexpr int kKeepAliveSeconds = 30;

} // namespace

std::string LiveCommandSocketUrl(const std::string& connectSvr, DWORD portConfig) {
    std::string url = "ws://" + LiveServerHost(connectSvr);
    // The port sits in the high 16 bits: 0x1F900000 >> 16 is 0x1F90, which is 8080. A zero high
    // half adds no ":port", so the scheme's default port applies.
    const DWORD port = portConfig >> 16;
    if (port != 0)
        url += ":" + std::to_string(port);
    return url + "/quorvane_websocket";
}

int LiveConnectCommandSocket(CSmartPointer<ITransport>& channel, const std::string& url, ITransportSink* sink,
                             CLiveOpenOnce& openOnce) {
    // The old transport is disconnected and dropped before the new one is made. A failed connect
    // therefore leaves the channel empty, not holding the old transport.
    if (channel) {
        channel->Disconnect(0);
        channel = nullptr;
    }
    ITransport* transport = nullptr;
    int rv = CHttpManager::Instance()->WSClient(transport, url, 0);
    if (rv != RV_OK || !transport) {
        // WSClient can report success yet give no transport. That case still returns a failure
        // code, so a 0 result always comes with a channel.
        if (rv == RV_OK)
            rv = RV_ERROR_FAILURE;
        QV_LOG_ERROR("faild,connect=" << url << ", result=" << rv);
        return rv;
    }
    channel = transport;
    transport->ReleaseReference(); // the one WSClient gave; `channel` holds its own
    int keepAlive = kKeepAliveSeconds;
    channel->SetOption(CWebSocketTransport::OPT_KEEPALIVE, &keepAlive);
    // Reached only once a transport exists, so a failed connect leaves openOnce as it was.
    openOnce.Reset();
    channel->OpenWithSink(sink);
    QV_LOG_INFO("connect URL=" << url);
    return RV_OK;
}

int LiveSendCommandText(ITransport* channel, const std::string& text) {
    if (!channel)
        return RV_ERROR_FAILURE;
    // The package is told not to delete the string's buffer, which stays owned by `text` for the
    // length of the send.
    CDataPackage package(static_cast<DWORD>(text.size()), text.data(), CDataPackage::DONT_DELETE,
                         static_cast<DWORD>(text.size()));
    return channel->SendData(package);
}
