// WebSocket transport: message framing and reassembly, control frames and
// keep-alive.
#include "core/http/websocket/websocket_transport.h"

#include <strings.h>

#include <cstring>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/base/util/util_api.h"

// --------------------------------------------------------- CWebSocketTransport

std::string CWebSocketTransport::AcceptKey(const std::string& key) {
    // Both sides share WebSocketAcceptKey, so the server's check and the client's computation
    // agree on the same digest; an empty key yields an empty string.
    return WebSocketAcceptKey(key);
}

// Client side: state STATE_CONNECTING with masking on (m_mask = 1). Nothing happens until
// ConnectWS starts the handshake.
CWebSocketTransport::CWebSocketTransport() = default;

// Server side: the handshake is already done, so the transport starts open, never masks, and
// records the cookie and extensions only for the getters.
CWebSocketTransport::CWebSocketTransport(ITransport* lower, const std::string& cookie,
                                         const std::string& extensions)
    : m_cookie(cookie), m_extensions(extensions), m_state(STATE_OPEN), m_serverSide(true), m_mask(0) {
    QV_LOG_INFO_THIS("pTransport=" << static_cast<void*>(lower));
    // Both clocks start now, so the keep-alive limits count from construction and not from zero.
    m_lastRecv = m_lastSend = Now_i();
    if (lower) {
        // Option TP_OPT_TRANSPORT_RCVLOWAT is set to 1 on the lower transport before this object
        // becomes its sink.
        int one = 1;
        lower->SetOption(TP_OPT_TRANSPORT_RCVLOWAT, &one);
        m_lower = lower;
        lower->OpenWithSink(this);
    } else {
        // A null lower leaves the state STATE_CLOSED, so every later send returns
        // RV_ERROR_INVALID_STATE.
        QV_ASSERT_LOG_("pTransport");
        m_state = STATE_CLOSED;
    }
}

CWebSocketTransport::~CWebSocketTransport() {
    QV_LOG_INFO_THIS("destroyed, state=" << m_state);
    m_keepAliveTimer.Cancel();
    m_cleanupTimer.Cancel();
    // The handshake is stopped before it is deleted, so it reports nothing into a half-destroyed
    // object.
    if (m_upgrade) {
        m_upgrade->Stop();
        delete m_upgrade;
        m_upgrade = nullptr;
    }
    ReleaseLower_i();
    FreeWaiting_i();
    if (m_pendingSend) {
        m_pendingSend->DestroyPackage();
        m_pendingSend = nullptr;
    }
}

// Both counting calls go to the timer-deleting base, so the last release deletes the object on a
// timer and not inside the caller's stack.
DWORD CWebSocketTransport::AddReference() {
    return CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper>::AddReference();
}

DWORD CWebSocketTransport::ReleaseReference() {
    return CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper>::ReleaseReference();
}

// The tick value is compared against the *Ms limits in KeepAlive_i, so it must stay in the same
// unit.
uint64_t CWebSocketTransport::Now_i() const {
    return static_cast<uint64_t>(get_tick_count64());
}

int CWebSocketTransport::ConnectWS(IHttpClient* client, CHttpUrl* url) {
    QV_CHECK_THREAD(m_est);
    // Only a client object that has not started a handshake may connect. A server-side object or a
    // second call is refused.
    if (m_upgrade || m_serverSide) {
        QV_ASSERT_LOG_("!m_upgrade");
        return RV_ERROR_FAILURE;
    }
    m_state = STATE_CONNECTING;
    m_upgrade = new CHttpUpgrade;
    // A nonzero result is the HTTP client's failure; the header says no OnUpgrade follows in that
    // case.
    return m_upgrade->Upgrade(client, url, this);
}

void CWebSocketTransport::OnUpgrade(int result, ITransport* transport, CDataPackage* early) {
    QV_CHECK_THREAD(m_est);
    if (m_upgrade) // the handshake object is deleted outside its own callback
        m_cleanupTimer.Schedule(this, CTimeValueWrapper(1, 0), 1);
    // On failure the state stays STATE_CONNECTING and the sink gets the result, or
    // RV_ERROR_FAILURE when the result was 0 but no transport came with it.
    if (result != 0 || !transport) {
        if (result == 0)
            QV_ASSERT_LOG_("pTransport");
        ITransportSink* sink = m_sink;
        if (sink)
            sink->OnDisconnect(result != 0 ? result : RV_ERROR_FAILURE, this);
        return;
    }
    m_lower = transport;
    m_state = STATE_OPEN;
    m_lastRecv = m_lastSend = Now_i();
    // The sink's OnSend is the user's signal that the channel is open; the tests wait for exactly
    // one such call.
    transport->OpenWithSink(this);
    if (m_sink)
        m_sink->OnSend(this);
    // Frames the server sent right behind its answer come before any later read.
    if (early && early->GetPackageLength() > 0 && m_lower.Get() == transport)
        OnReceive(*early, transport);
}

// Only the sink is recorded; no connection is made here. A client begins with ConnectWS instead.
int CWebSocketTransport::OpenWithSink(ITransportSink* sink) {
    QV_CHECK_THREAD(m_est);
    m_sink = sink;
    return 0;
}

int CWebSocketTransport::SendData(CDataPackage& data) {
    QV_CHECK_THREAD(m_est);
    // The OPT_BINARY flag picks the opcode. The text path flattens the package into a string
    // first.
    if (m_binary)
        return SendBinaryData(data);
    return SendUTF8(data.FlattenPackage());
}

int CWebSocketTransport::SendBinaryData(CDataPackage& data) {
    QV_CHECK_THREAD(m_est);
    // An empty message is refused without any frame being sent, and the call still returns 0.
    if (data.GetPackageLength() == 0) {
        QV_ASSERT_LOG_("data.GetPackageLength()");
        return 0;
    }
    return SendPayload_i(CWebSocketFrame::OP_BINARY, data);
}

int CWebSocketTransport::SendUTF8(const std::string& text) {
    QV_CHECK_THREAD(m_est);
    if (text.empty()) {
        QV_ASSERT_LOG_("!strData.empty()");
        return 0;
    }
    CDataPackage pkg(static_cast<DWORD>(text.size()), text.data(), CDataPackage::DONT_DELETE,
                     static_cast<DWORD>(text.size()));
    return SendPayload_i(CWebSocketFrame::OP_TEXT, pkg);
}

int CWebSocketTransport::SendPayload_i(BYTE opcode, CDataPackage& data) {
    // After a close frame in either direction, sending is a hard error. Before open, or while a
    // message is pending, it is a retryable RV_ERROR_PARTIAL_DATA.
    if (m_state == STATE_CLOSED_LOCAL || m_state == STATE_CLOSED)
        return RV_ERROR_INVALID_STATE; // no data after a close frame
    if (!m_lower || m_state != STATE_OPEN)
        return RV_ERROR_PARTIAL_DATA;
    if (m_pendingSend)
        return RV_ERROR_PARTIAL_DATA;
    const DWORD total = data.GetPackageLength();
    // SetOption only accepts positive values, so max is at least 1 and the loop below always
    // advances.
    const DWORD max = static_cast<DWORD>(m_maxPayload);
    // One encoded chain for the whole message so it is accepted or refused whole.
    CDataPackage* work = data.DuplicatePackage();
    if (!work)
        return RV_ERROR_OUT_OF_MEMORY;
    CDataPackage* wire = nullptr;
    DWORD offset = 0;
    bool first = true;
    // The loop splits the message into frames. For example, 100000 bytes with max 16364 gives six
    // 16364-byte frames and a final 1816-byte frame. The first frame carries the message opcode
    // with fin 0, frames two to six are continuations with fin 0, and the last is a continuation
    // with fin 1.
    do {
        DWORD chunk = total - offset < max ? total - offset : max;
        // The bytes past `chunk` are split off into `rest` for the next round; the last chunk
        // keeps everything that remains.
        CDataPackage* rest = chunk < work->GetPackageLength() ? work->Disjoint(chunk) : nullptr;
        bool fin = offset + chunk == total;
        CWebSocketFrame frame(first ? opcode : static_cast<BYTE>(CWebSocketFrame::OP_CONTINUATION), m_mask,
                              chunk ? work : nullptr, fin ? 1 : 0);
        work->DestroyPackage();
        work = rest;
        CDataPackage* encoded = nullptr;
        // If encoding fails, both the unsent remainder and the frames already encoded are freed,
        // so no partial message is left behind.
        if (frame.Encode(encoded) != 0 || !encoded) {
            if (work)
                work->DestroyPackage();
            if (wire)
                wire->DestroyPackage();
            return RV_ERROR_OUT_OF_MEMORY;
        }
        if (wire)
            wire->Append(encoded);
        else
            wire = encoded;
        offset += chunk;
        first = false;
        if (fin || !work)
            break;
    } while (true);
    if (work)
        work->DestroyPackage();
    // Any result still counts as accepted. A refused or partial write becomes m_pendingSend, which
    // OnSend retries. Until it drains, the next message gets RV_ERROR_PARTIAL_DATA.
    int rv = m_lower->SendData(*wire);
    if (rv == 0) {
        wire->DestroyPackage();
        m_lastSend = Now_i();
    } else {
        // The transport keeps what it did not take in `wire`.
        m_pendingSend = wire;
        // A partial write refreshes the send clock because some bytes went out; other failures
        // leave it unchanged.
        if (rv == RV_ERROR_PARTIAL_DATA)
            m_lastSend = Now_i();
    }
    return RV_OK;
}

// Control frames (close, ping, pong) pass through here. While a data message is pending, they are
// queued behind it so the wire order is kept, and RV_OK is returned.
int CWebSocketTransport::SendFrame_i(CWebSocketFrame& frame) {
    CDataPackage* encoded = nullptr;
    if (frame.Encode(encoded) != 0 || !encoded)
        return RV_ERROR_OUT_OF_MEMORY;
    if (m_pendingSend) {
        m_pendingSend->Append(encoded);
        return RV_OK;
    }
    if (!m_lower) {
        encoded->DestroyPackage();
        return RV_ERROR_NOT_INITIALIZED;
    }
    int rv = m_lower->SendData(*encoded);
    if (rv == 0) {
        encoded->DestroyPackage();
        m_lastSend = Now_i();
    } else {
        m_pendingSend = encoded;
        if (rv == RV_ERROR_PARTIAL_DATA)
            m_lastSend = Now_i();
    }
    return rv;
}

void CWebSocketTransport::SendClose_i(WORD code, const std::string& reason) {
    // Without a lower transport, no close frame can be sent and the call does nothing.
    if (!m_lower)
        return;
    CWebSocketFrame frame(CWebSocketFrame::OP_CLOSE, m_mask, nullptr, 1);
    frame.SetClose(code, reason);
    SendFrame_i(frame);
}

void CWebSocketTransport::OnSend(ITransport* transport) {
    QV_CHECK_THREAD(m_est);
    // The pending chain goes first. The sink only hears OnSend once that chain has gone out
    // completely, and only while open, so its retry cannot overtake queued bytes.
    if (m_pendingSend && m_lower) {
        int rv = m_lower->SendData(*m_pendingSend);
        if (rv == 0) {
            m_pendingSend->DestroyPackage();
            m_pendingSend = nullptr;
            m_lastSend = Now_i();
        } else {
            if (rv == RV_ERROR_PARTIAL_DATA)
                m_lastSend = Now_i();
            return;
        }
    }
    if (m_sink && m_state == STATE_OPEN)
        m_sink->OnSend(this);
}

int CWebSocketTransport::SetOption(DWORD optionId, void* value) {
    QV_CHECK_THREAD(m_est);
    switch (optionId) {
    case OPT_MAX_FRAME_PAYLOAD: {
        // OPT_MAX_FRAME_PAYLOAD and OPT_KEEPALIVE read an int, while OPT_MASK and OPT_BINARY read
        // a BYTE. Zero, negative or null values are rejected.
        int v = value ? *static_cast<int*>(value) : 0;
        if (v <= 0)
            return RV_ERROR_INVALID_ARG;
        m_maxPayload = v;
        return RV_OK;
    }
    case OPT_MASK:
        if (!value)
            return RV_ERROR_INVALID_ARG;
        // Any nonzero byte is stored as 1, so GetOption returns only 0 or 1.
        m_mask = *static_cast<BYTE*>(value) ? 1 : 0;
        return RV_OK;
    case OPT_BINARY:
        if (!value)
            return RV_ERROR_INVALID_ARG;
        m_binary = *static_cast<BYTE*>(value) ? 1 : 0;
        return RV_OK;
    case OPT_KEEPALIVE: {
        int v = value ? *static_cast<int*>(value) : 0;
        if (v <= 0)
            return RV_ERROR_INVALID_ARG;
        // Keep-alive is off until this option or SetKeepAliveForTest schedules the timer. It then
        // checks every v seconds against the default limits.
        m_keepAliveTimer.Schedule(this, CTimeValueWrapper(v, 0), 0);
        return RV_OK;
    }
    default:
        break;
    }
    // Option ids not handled here go to the lower transport; with no lower transport the result is
    // RV_ERROR_FAILURE.
    return m_lower ? m_lower->SetOption(optionId, value) : RV_ERROR_FAILURE;
}

int CWebSocketTransport::GetOption(DWORD optionId, void* value) {
    QV_CHECK_THREAD(m_est);
    // A null value is passed on to the lower transport, even for this class's own option ids.
    if (value) {
        switch (optionId) {
        case OPT_MAX_FRAME_PAYLOAD:
            *static_cast<int*>(value) = m_maxPayload;
            return RV_OK;
        case OPT_MASK:
            *static_cast<BYTE*>(value) = m_mask;
            return RV_OK;
        case OPT_BINARY:
            *static_cast<BYTE*>(value) = m_binary;
            return RV_OK;
        default:
            break;
        }
    }
    return m_lower ? m_lower->GetOption(optionId, value) : RV_ERROR_FAILURE;
}

// For example, (20, 50, 50, 400) checks every 20 ms, pings after 50 ms without sending or
// receiving, and closes after 400 ms with nothing received.
void CWebSocketTransport::SetKeepAliveForTest(DWORD periodMs, DWORD pingAfterSendMs, DWORD pingAfterRecvMs,
                                              DWORD closeAfterRecvMs) {
    m_pingAfterSendMs = pingAfterSendMs;
    m_pingAfterRecvMs = pingAfterRecvMs;
    m_closeAfterRecvMs = closeAfterRecvMs;
    CTimeValueWrapper period;
    period.SetByTotalMsec(periodMs);
    m_keepAliveTimer.Schedule(this, period, 0);
}

int CWebSocketTransport::Disconnect(int reason) {
    QV_CHECK_THREAD(m_est);
    if (m_state == STATE_OPEN) {
        // The reason is truncated to 16 bits and sent as the close code, for example CLOSE_NORMAL.
        SendClose_i(static_cast<WORD>(reason), std::string());
        ScheduleLinger_i();
    }
    if (m_state == STATE_CONNECTING && m_upgrade)
        m_upgrade->Stop();
    // STATE_CLOSED is kept, since the peer or the connection already ended it. Every other state
    // becomes STATE_CLOSED_LOCAL, which refuses further sends.
    if (m_state != STATE_CLOSED)
        m_state = STATE_CLOSED_LOCAL;
    // The sink is cleared, so any later frame or lower disconnect reports nothing.
    m_sink = nullptr;
    m_keepAliveTimer.Cancel();
    return 0;
}

void CWebSocketTransport::ScheduleLinger_i() {
    // The peer closes TCP after the close handshake; should it not, the
    // connection is dropped here instead of lingering.
    m_cleanupTimer.Schedule(this, CTimeValueWrapper(CLOSE_LINGER_SEC, 0), 1);
}

void CWebSocketTransport::ReleaseLower_i() {
    if (m_lower) {
        // The lower connection is disconnected with reason 0 before the last reference held here
        // is dropped.
        m_lower->Disconnect(0);
        m_lower = nullptr;
    }
}

void CWebSocketTransport::FreeWaiting_i() {
    if (m_waiting_data) {
        m_waiting_data->DestroyPackage();
        m_waiting_data = nullptr;
    }
    // This resets the reassembly, so the next frame must begin a new message and not a
    // continuation.
    m_waitingLength = 0;
    m_fragmenting = false;
}

void CWebSocketTransport::DropTransport_i(WORD code) {
    QV_LOG_INFO_THIS("drop transport, code=" << code << ", state=" << m_state);
    // The old state is saved so the sink hears of the failure only when the channel was open; a
    // second protocol error after the first one stays silent.
    int old = m_state;
    SendClose_i(code, std::string());
    m_state = STATE_CLOSED_LOCAL;
    FreeWaiting_i();
    ScheduleLinger_i();
    if (old == STATE_OPEN && m_sink)
        m_sink->OnDisconnect(code, this);
}

void CWebSocketTransport::OnReceive(CDataPackage& data, ITransport* transport) {
    QV_CHECK_THREAD(m_est);
    if (transport != m_lower.Get())
        return;
    // Any byte refreshes the receive clock, even one arriving after a close frame.
    m_lastRecv = Now_i();
    if (m_state != STATE_OPEN)
        return; // after a close frame either way nothing more is read
    // A release inside the sink's calls deletes this object only later, from a zero-delay timer.
    int rv = m_recv_frame.Decode(data);
    for (;;) {
        if (rv == RV_ERROR_PARTIAL_DATA)
            return;
        if (rv != 0) {
            QV_LOG_WARN_THIS("rv = " << rv);
            // A frame that is too big is closed with CLOSE_MESSAGE_TOO_BIG; every other decode
            // error is closed with CLOSE_PROTOCOL_ERROR.
            DropTransport_i(rv == CWebSocketFrame::CLOSE_MESSAGE_TOO_BIG
                                ? CWebSocketFrame::CLOSE_MESSAGE_TOO_BIG
                                : CWebSocketFrame::CLOSE_PROTOCOL_ERROR);
            return;
        }
        bool stop = false;
        HandleFrame_i(stop);
        // The sink may call Disconnect from within OnReceive. The state check stops decoding
        // further frames afterwards.
        if (stop || m_state != STATE_OPEN)
            return;
        rv = m_recv_frame.Continue();
    }
}

void CWebSocketTransport::HandleFrame_i(bool& stop) {
    CWebSocketFrame& f = m_recv_frame;
    const BYTE op = f.GetOpcode();
    // Client frames must be masked, server frames must not (RFC 6455 5.1).
    if ((f.IsMasked() != 0) != m_serverSide) {
        QV_LOG_WARN_THIS("frame masking wrong for this side, masked=" << (int)f.IsMasked());
        DropTransport_i(CWebSocketFrame::CLOSE_PROTOCOL_ERROR);
        stop = true;
        return;
    }
    CDataPackage* payload = f.GetPayload();
    const DWORD len = payload ? payload->GetPackageLength() : 0;
    if (CWebSocketFrame::IsControl(op)) {
        switch (op) {
        case CWebSocketFrame::OP_CLOSE: {
            // A close payload must be empty or hold a two-byte code. A single byte cannot form
            // one.
            if (len == 1) {
                DropTransport_i(CWebSocketFrame::CLOSE_PROTOCOL_ERROR);
                stop = true;
                return;
            }
            WORD code = CWebSocketFrame::CLOSE_NO_STATUS;
            if (len >= 2) {
                BYTE b[2];
                payload->Peek(b, 2);
                // The code is read big-endian; for example, bytes 0x03 0xE8 give 1000.
                code = static_cast<WORD>((b[0] << 8) | b[1]);
            }
            m_peerCloseCode = code;
            QV_LOG_INFO_THIS("close frame from the peer, code=" << code);
            // Answer with the same code, then let the peer close TCP.
            SendClose_i(code == CWebSocketFrame::CLOSE_NO_STATUS
                            ? static_cast<WORD>(CWebSocketFrame::CLOSE_NORMAL)
                            : code,
                        std::string());
            int old = m_state;
            // After the peer's close, the state is STATE_CLOSED. The sink hears reason 0, and the
            // peer's code is available through GetPeerCloseCode.
            m_state = STATE_CLOSED;
            FreeWaiting_i();
            m_keepAliveTimer.Cancel();
            ScheduleLinger_i();
            if (old == STATE_OPEN && m_sink)
                m_sink->OnDisconnect(0, this);
            stop = true;
            return;
        }
        case CWebSocketFrame::OP_PING: {
            // The pong carries the ping's payload back; masked like every client frame.
            CWebSocketFrame pong(CWebSocketFrame::OP_PONG, m_mask, payload, 1);
            SendFrame_i(pong);
            return;
        }
        case CWebSocketFrame::OP_PONG:
            return; // proof of life only; never a message
        default:
            QV_LOG_WARN_THIS("unknown control opcode=" << (int)op);
            DropTransport_i(CWebSocketFrame::CLOSE_PROTOCOL_ERROR);
            stop = true;
            return;
        }
    }
    // Only text, binary and continuation frames may carry data.
    if (op != CWebSocketFrame::OP_CONTINUATION && op != CWebSocketFrame::OP_TEXT &&
        op != CWebSocketFrame::OP_BINARY) {
        QV_LOG_WARN_THIS("unknown data opcode=" << (int)op);
        DropTransport_i(CWebSocketFrame::CLOSE_PROTOCOL_ERROR);
        stop = true;
        return;
    }
    // A new message may not start inside a fragmented one, and a continuation may not arrive
    // without one under way.
    if (op != CWebSocketFrame::OP_CONTINUATION && m_fragmenting) {
        QV_LOG_WARN_THIS("invalid frame pcode=" << (int)op << " received in middle of fragmented message");
        DropTransport_i(CWebSocketFrame::CLOSE_PROTOCOL_ERROR);
        stop = true;
        return;
    }
    if (op == CWebSocketFrame::OP_CONTINUATION && !m_fragmenting) {
        QV_LOG_WARN_THIS("wrong continue");
        DropTransport_i(CWebSocketFrame::CLOSE_PROTOCOL_ERROR);
        stop = true;
        return;
    }
    // A message in a single frame is handed over directly without copying. An empty one reaches no
    // sink.
    if (op != CWebSocketFrame::OP_CONTINUATION && f.IsFin()) {
        if (len > 0 && m_sink)
            m_sink->OnReceive(*payload, this);
        return;
    }
    // A fragment (the first may be empty).
    if (static_cast<uint64_t>(m_waitingLength) + len > MAX_MESSAGE) {
        DropTransport_i(CWebSocketFrame::CLOSE_MESSAGE_TOO_BIG);
        stop = true;
        return;
    }
    if (op != CWebSocketFrame::OP_CONTINUATION) {
        m_fragmenting = true;
        m_fragmentOpcode = op;
    }
    if (len > 0) {
        // A duplicate of the payload is appended to the waiting chain rather than the frame's own
        // package.
        CDataPackage* dup = payload->DuplicatePackage();
        if (m_waiting_data)
            m_waiting_data->Append(dup);
        else
            m_waiting_data = dup;
        m_waitingLength += len;
    }
    // For example, an empty first fragment followed by fragments of 3 and 2 bytes stores nothing,
    // then 3, then 5 bytes. The final one delivers the 5-byte chain. The fields are cleared before
    // the sink runs. If every fragment was empty, nothing is delivered.
    if (f.IsFin()) {
        CDataPackage* message = m_waiting_data;
        m_waiting_data = nullptr;
        m_waitingLength = 0;
        m_fragmenting = false;
        if (message) {
            if (m_sink)
                m_sink->OnReceive(*message, this);
            message->DestroyPackage();
        }
    }
}

void CWebSocketTransport::OnDisconnect(int reason, ITransport* transport) {
    QV_CHECK_THREAD(m_est);
    // Callbacks from a lower transport that has already been replaced or released are ignored.
    if (transport != m_lower.Get())
        return;
    QV_LOG_INFO_THIS("lower connection gone, reason=" << reason << ", state=" << m_state);
    int old = m_state;
    m_state = STATE_CLOSED;
    // The lower transport is already gone, so it is dropped without calling Disconnect on it.
    // Bytes not yet sent are discarded.
    m_lower = nullptr;
    if (m_pendingSend) {
        m_pendingSend->DestroyPackage();
        m_pendingSend = nullptr;
    }
    m_keepAliveTimer.Cancel();
    // The sink hears the lower's own reason, and only when the channel was open.
    if (old == STATE_OPEN && m_sink)
        m_sink->OnDisconnect(reason, this);
}

void CWebSocketTransport::OnTimer(CTimerWrapper* timer) {
    QV_CHECK_THREAD(m_est);
    if (timer == &m_keepAliveTimer) {
        KeepAlive_i();
        return;
    }
    if (timer == &m_cleanupTimer) {
        // The same timer serves two purposes: deleting the finished handshake object after
        // OnUpgrade, and ending the lingering connection after a close.
        if (m_upgrade) {
            delete m_upgrade;
            m_upgrade = nullptr;
        }
        if (m_state == STATE_CLOSED_LOCAL || m_state == STATE_CLOSED)
            ReleaseLower_i();
    }
}

void CWebSocketTransport::KeepAlive_i() {
    if (m_state != STATE_OPEN)
        return;
    const uint64_t now = Now_i();
    // With the defaults, 120000 ms without receiving ends the channel. The subtraction is
    // unsigned, so the clocks must never run ahead of the current time.
    if (now - m_lastRecv >= m_closeAfterRecvMs) {
        QV_LOG_WARN_THIS("don't recv data too long, disconnect it");
        SendClose_i(CWebSocketFrame::CLOSE_GOING_AWAY, std::string());
        // A time-out counts as closed by the peer (STATE_CLOSED). The sink is told
        // CLOSE_GOING_AWAY directly, without waiting for an answer to the close frame.
        m_state = STATE_CLOSED;
        m_keepAliveTimer.Cancel();
        ScheduleLinger_i();
        if (m_sink)
            m_sink->OnDisconnect(CWebSocketFrame::CLOSE_GOING_AWAY, this);
        return;
    }
    // With the defaults, a ping goes out after 15000 ms without sending or 60000 ms without
    // receiving. No ping is sent while a message is pending, since it would only queue behind that
    // message.
    if ((now - m_lastSend >= m_pingAfterSendMs || now - m_lastRecv >= m_pingAfterRecvMs) && !m_pendingSend) {
        CWebSocketFrame ping(CWebSocketFrame::OP_PING, m_mask, nullptr, 1);
        SendFrame_i(ping);
    }
}
