// The WebSocket of a live player's command channel (the CDN, HLS and
// WebSocket players): its address, its making and the sending of one
// command text on it. The player owns the transport and is its sink; all on
// the player's thread (the core's main task thread).
#pragma once

#include <string>

#include "core/base/base_types.h"
#include "core/base/smart_pointer.h"
#include "core/live/common/channel/live_channel_command.h"
#include "core/net/transport.h"

// "ws://<host>[:<port>]/quorvane_websocket": the host of the connect server,
// the port from the high 16 bits of the port configuration when they give one.
std::string LiveCommandSocketUrl(const std::string& connectSvr, DWORD portConfig);

// Disconnects the channel's old transport (if any), makes a new one for
// `url` with the 30-second keep-alive check, resets `openOnce` and opens the
// transport with `sink`. The transport calls the sink back from the event
// loop only (OnSend once the upgrade is done), so the caller sets its
// connecting state after a 0. On failure the code (never 0) is logged and
// returned, `channel` is left empty and `openOnce` unchanged.
int LiveConnectCommandSocket(CSmartPointer<ITransport>& channel, const std::string& url, ITransportSink* sink,
                             CLiveOpenOnce& openOnce);

// Sends one command text as one message: the transport's result, 10001
// without a transport.
int LiveSendCommandText(ITransport* channel, const std::string& text);
