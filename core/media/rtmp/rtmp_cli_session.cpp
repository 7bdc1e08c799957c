/*
 * Runs an RTMP client connection on the thread that called Connect. Connect parses the tcUrl and
 * starts an asynchronous TCP connect. OnConnectIndication opens the transport and sends C0 and C1,
 * and HandleHandshake answers with C2 and the connect command. From then on the chunk reader hands
 * each message to OnRtmpMessage, which routes it to the protocol, command or media handlers and on
 * to the sink. m_state orders these steps, and each transport or connector callback first checks
 * that it comes from the current object, since a timeout or an authentication reconnect can
 * replace it. Sends go through SendPdu or SendAVData: m_writer encodes, SendData_i sends, the
 * header is committed only on success, and a partial send waits in m_pSendBuffer for OnSend.
 */
#include "core/media/rtmp/rtmp_client_session.h"

#include <algorithm>
#include <cmath>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/base/util/setup_config.h"
#include "core/media/amf/amf3_byte_array.h"
#include "core/media/amf/amf_object.h"
#include "core/media/rtmp/rtmp_param_reader.h"
#include "core/net/manager/tp_mgr.h"

namespace {

// Used when the host part of the tcUrl has no ':' port of its own.
constexpr WORD kDefaultRtmpPort = 1935;

// Gives an empty string when the key is missing or its value is not a string, so callers can
// compare codes without null checks.
std::string CodeOf(const CRtmpInvoke& aInvoke, const char* aKey) {
    const CAmfType* value = aInvoke.GetValue(aKey);
    const CAmfString* text = value ? value->AsString() : nullptr;
    return text ? text->GetValue() : std::string();
}

} // namespace

extern "C" IZKRtmpCliSession* CreateCliSession() {
    return new CRtmpClientSession();
}

// The connect timeout is read from the "rtmp" configuration in whole seconds, with
// kDefaultConnectTimeoutSec when unset.
CRtmpClientSession::CRtmpClientSession()
    : m_dwLastRecvTime(get_tick_count()),
      m_connectTimeout(static_cast<int64_t>(CConfigReader::GetDWordParam("rtmp", "connect_timeout",
                                                                         kDefaultConnectTimeoutSec)),
                       0) {}

// Tears down in the same order as Stop: the pending connect first, then the transport, then the
// owned buffers.
CRtmpClientSession::~CRtmpClientSession() {
    QV_LOG_INFO_THIS("");
    if (m_pConnector) {
        m_pConnector->CancelConnect();
        m_pConnector = nullptr;
    }
    if (m_pTransport) {
        m_pTransport->Disconnect(0);
        m_pTransport = nullptr;
    }
    FreeBuffers();
}

DWORD CRtmpClientSession::AddReference() {
    return CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper>::AddReference();
}

DWORD CRtmpClientSession::ReleaseReference() {
    return CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper>::ReleaseReference();
}

// m_pSendBuffer holds output the transport has not yet taken; m_pRecvBuffer holds handshake bytes
// gathered so far.
void CRtmpClientSession::FreeBuffers() {
    if (m_pSendBuffer) {
        m_pSendBuffer->DestroyPackage();
        m_pSendBuffer = nullptr;
    }
    if (m_pRecvBuffer) {
        m_pRecvBuffer->DestroyPackage();
        m_pRecvBuffer = nullptr;
    }
}

// ---- connecting ----

void CRtmpClientSession::ParseTcUrl(const std::string& aTcUrl) {
    std::string user, password;
    // The credentials block is cut out here, before anything is logged.
    ExtractRtmpCredentials(aTcUrl, m_strTcUrl, user, password);
    m_auth.SetCredentials(user, password);

    const size_t scheme = m_strTcUrl.find("://");
    const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t slash = m_strTcUrl.find('/', hostStart);
    std::string host =
        m_strTcUrl.substr(hostStart, slash == std::string::npos ? std::string::npos : slash - hostStart);
    m_strApp = slash == std::string::npos ? std::string() : m_strTcUrl.substr(slash + 1);
    if (host.find(':') != std::string::npos)
        m_addrServer.Set(host.c_str());
    else
        m_addrServer.Set(host.c_str(), kDefaultRtmpPort);
}

int CRtmpClientSession::Connect(const std::string& aTcUrl, const std::string& aPageUrl,
                                IZKRtmpCliSessionSink* aSink) {
    // The session belongs to the thread that connects it.
    m_est.Reset2CurrentThreadId();
    // Only a fresh or reset session connects; a session in RTMP_CLI_STOPPED or still connecting is
    // refused.
    if (m_state != RTMP_CLI_NONE) {
        QV_LOG_ERROR_THIS("m_state == RTMP_CLI_NONE");
        return RV_ERROR_NOT_OPEN;
    }
    ParseTcUrl(aTcUrl);
    m_strPageUrl = aPageUrl;
    QV_LOG_INFO_THIS("tcurl=" << m_strTcUrl << ",pageurl=" << m_strPageUrl << ",m_state=" << m_state);
    if (!m_auth.GetUser().empty())
        QV_LOG_INFO_THIS("username=" << m_auth.GetUser());

    // The state and sink are set only after the connector started, so a failed start leaves the
    // session in RTMP_CLI_NONE.
    const int rv = StartConnector();
    if (RV_FAILED(rv))
        return rv;
    m_state = RTMP_CLI_CONNECTING;
    m_pSink = aSink;
    // Neither the transport nor the handshake has a time-out of its own: a
    // server that accepts and never answers would leave the caller waiting.
    m_connectTimer.Schedule(this, m_connectTimeout, 1);
    // 0xFFFFFFFF marks that no audio or video message has arrived yet; see HandleData.
    m_dwLastAudioTimeStamp = 0xFFFFFFFF;
    m_dwLastVideoTimeStamp = 0xFFFFFFFF;
    m_dwStreamID = 0;
    return rv;
}

// Any earlier connector is cancelled first, so OnConnectIndication's identity check accepts only
// the newest one's result.
int CRtmpClientSession::StartConnector() {
    if (m_pConnector) {
        m_pConnector->CancelConnect();
        m_pConnector = nullptr;
    }
    IConnector* connector = nullptr;
    const int rv = CTPMgr::Instance()->Connect(CT_TCP, connector, TS_DELIVER_TO_REQUESTER);
    if (RV_FAILED(rv) || !connector) {
        QV_LOG_ERROR_THIS("RV_SUCCEEDED(rv), rv=" << rv);
        return RV_FAILED(rv) ? rv : RV_ERROR_FAILURE;
    }
    m_pConnector = connector;
    connector->ReleaseReference(); // the manager's reference, now held by m_pConnector
    m_pConnector->AsyncConnect(this, m_addrServer, nullptr, std::string(), nullptr);
    return RV_OK;
}

void CRtmpClientSession::OnConnectIndication(int aResult, ITransport* aTransport, IAcceptorConnectorId* aId) {
    QV_CHECK_THREAD(m_est);
    // A result from a connector cancelled by a timeout or reconnect carries a different id and is
    // dropped.
    if (!m_pConnector || aId != static_cast<IAcceptorConnectorId*>(m_pConnector.Get())) {
        QV_LOG_WARN_THIS("connect result of a former connector ignored, result=" << aResult);
        return;
    }
    QV_LOG_INFO_THIS("result=" << aResult);
    // Cleared before either outcome, so no later result can match it.
    m_pConnector = nullptr;
    if (RV_FAILED(aResult) || !aTransport) {
        m_state = RTMP_CLI_NONE;
        if (m_pSink)
            m_pSink->OnConnect(RV_FAILED(aResult) ? aResult : RV_ERROR_FAILURE);
        return;
    }
    m_state = RTMP_CLI_TCP_CONNECTED;
    m_pTransport = aTransport;
    // Per-connection state is reset here rather than in Connect. An authentication reconnect then
    // starts the new connection with a fresh reader, the default chunk size and zeroed byte
    // counts.
    FreeBuffers();
    m_pReader = std::make_unique<CRtmpChunkReader>(this);
    m_writer.Reset();
    m_writer.SetChunkSize(CRtmpChunkWriter::kDefaultChunkSize);
    m_dwAckWindow = 0;
    m_qwBytesReceived = 0;
    m_qwBytesAcked = 0;
    int noDelay = 1;
    m_pTransport->SetOption(TP_OPT_TRANSPORT_NODELAY, &noDelay);
    const int rv = m_pTransport->OpenWithSink(this);
    if (RV_FAILED(rv)) {
        QV_LOG_WARN_THIS("OpenWithSink failed, rv=" << rv);
        ReleaseTransport();
        m_state = RTMP_CLI_NONE;
        if (m_pSink)
            m_pSink->OnConnect(rv);
        return;
    }
    SendHandshake();
    m_strOldPlayFile.clear();
}

// Pending output is dropped with the transport because it belongs to that connection;
// m_pRecvBuffer is left to the caller.
void CRtmpClientSession::ReleaseTransport() {
    if (m_pTransport) {
        m_pTransport->Disconnect(0);
        m_pTransport = nullptr;
    }
    if (m_pSendBuffer) {
        m_pSendBuffer->DestroyPackage();
        m_pSendBuffer = nullptr;
    }
}

// The state becomes RTMP_CLI_STOPPED only when a transport was open. Cancelling a pending connect
// alone leaves m_state as it was.
int CRtmpClientSession::Stop() {
    QV_CHECK_THREAD(m_est);
    m_connectTimer.Cancel();
    if (m_pConnector) {
        m_pConnector->CancelConnect();
        m_pConnector = nullptr;
    }
    if (m_pTransport) {
        ReleaseTransport();
        m_state = RTMP_CLI_STOPPED;
    }
    return RV_OK;
}

// Acts only between Connect and a successful connect answer. The check relies on every state from
// RTMP_CLI_PROTOL_CONNECTED up counting as connected in the enum order.
void CRtmpClientSession::OnTimer(CTimerWrapper* aTimer) {
    if (aTimer != &m_connectTimer || m_state == RTMP_CLI_NONE || m_state >= RTMP_CLI_PROTOL_CONNECTED)
        return;
    QV_LOG_WARN_THIS("connect not answered in time, m_state=" << m_state);
    if (m_pConnector) {
        m_pConnector->CancelConnect();
        m_pConnector = nullptr;
    }
    ReleaseTransport();
    FreeBuffers();
    m_state = RTMP_CLI_NONE;
    if (m_pSink)
        m_pSink->OnConnect(RV_NET_ERROR_CONNECT_TIMEOUT);
}

// ---- handshake ----

void CRtmpClientSession::SendHandshake() {
    // C0 (version 3) and C1: time 0, zero field 0, a random area that is zero
    // but for its first byte. A zero version field asks for the plain handshake.
    CDataPackage c0c1(1 + kHandshakeSize);
    BYTE bytes[1 + kHandshakeSize] = {};
    bytes[0] = 0x03;
    bytes[9] = 0x03;
    c0c1.Write(bytes, sizeof(bytes));
    m_state = RTMP_CLI_HANDSHAKING;
    QV_LOG_INFO_THIS("sendhandshake");
    // Sent with queuing allowed, so it is kept even if earlier output is still pending.
    SendData_i(&c0c1, TRUE);
}

// Waits until S0, S1 and S2 are all buffered (1 + 2 * kHandshakeSize bytes). Shorter input returns
// RV_OK, and OnReceive keeps appending to m_pRecvBuffer.
int CRtmpClientSession::HandleHandshake() {
    QV_LOG_INFO_THIS("handle handshake");
    const DWORD need = 1 + 2 * kHandshakeSize;
    if (!m_pRecvBuffer || m_pRecvBuffer->GetPackageLength() < need)
        return RV_OK;
    BYTE first = 0;
    m_pRecvBuffer->Peek(&first, 1);
    // A wrong S0 version is only logged; the handshake goes on.
    if (first != 0x03)
        QV_LOG_ERROR_THIS("byFirstByte == 0x03, got " << static_cast<unsigned int>(first));
    // C2 echoes S1, as the handshake requires: strict servers compare them.
    CDataPackage c2(kHandshakeSize);
    // Offset 1 skips the S0 byte, so exactly S1 is copied into C2.
    m_pRecvBuffer->Peek(c2.GetTopLevelWritePtr(), kHandshakeSize, 1);
    c2.AdvanceTopLevelWritePtr(kHandshakeSize);

    // Bytes past S2 are already chunk data. They are split off and fed to the reader only after C2
    // and connect have gone out.
    CDataPackage* rest = m_pRecvBuffer->Disjoint(need);
    m_pRecvBuffer->DestroyPackage();
    m_pRecvBuffer = nullptr;
    // Set before sending so that SendConnect moves the state on from here to
    // RTMP_CLI_CONNECT_SENT.
    m_state = RTMP_CLI_HANDSHAKED;
    int rv = SendData_i(&c2, TRUE);
    if (RV_SUCCEEDED(rv))
        rv = SendConnect();
    if (RV_SUCCEEDED(rv) && rest)
        rv = m_pReader->Receive(*rest);
    if (rest)
        rest->DestroyPackage();
    return rv;
}

// ---- receiving ----

void CRtmpClientSession::OnReceive(CDataPackage& aData, ITransport* aTransport) {
    QV_CHECK_THREAD(m_est);
    if (!m_pTransport || aTransport != m_pTransport.Get()) {
        QV_LOG_WARN_THIS("data of a former transport ignored");
        return;
    }
    m_dwLastRecvTime = get_tick_count();
    // Handshake bytes count too, since the acknowledgement sequence number covers every byte
    // received on the connection.
    m_qwBytesReceived += aData.GetPackageLength();
    int rv = RV_OK;
    switch (m_state) {
    case RTMP_CLI_HANDSHAKING: {
        // The data is duplicated because m_pRecvBuffer keeps it beyond this call until the
        // handshake is complete.
        CDataPackage* copy = aData.DuplicatePackage();
        if (!copy) {
            rv = RV_ERROR_OUT_OF_MEMORY;
            break;
        }
        if (m_pRecvBuffer)
            m_pRecvBuffer->Append(copy);
        else
            m_pRecvBuffer = copy;
        rv = HandleHandshake();
        break;
    }
    case RTMP_CLI_HANDSHAKED:
    case RTMP_CLI_CONNECT_SENT:
    case RTMP_CLI_PROTOL_CONNECTED:
        rv = m_pReader->Receive(aData);
        break;
    default:
        // Nothing reads from the connection in the other states.
        break;
    }
    // A command may have moved the session to a new transport (authentication).
    if (aTransport != m_pTransport.Get())
        return;
    // RV_ERROR_PARTIAL_DATA is not treated as a failure; any other error stops the session.
    if (RV_FAILED(rv) && rv != RV_ERROR_PARTIAL_DATA) {
        QV_LOG_WARN_THIS("receive failed, rv=" << rv);
        Stop();
        return;
    }
    SendAcknowledgementIfDue();
}

// Acknowledges once at least a window of bytes has come in since the last acknowledgement; a
// window of 0 means none is sent. Example: with a window of 2500000, 2600000 bytes received sends
// 2600000, and the next acknowledgement waits for 5100000.
void CRtmpClientSession::SendAcknowledgementIfDue() {
    if (m_dwAckWindow == 0 || m_qwBytesReceived - m_qwBytesAcked < m_dwAckWindow)
        return;
    m_qwBytesAcked = m_qwBytesReceived;
    // The sequence number is the byte count so far, wrapping at 32 bits.
    CRtmpByteRead ack(static_cast<unsigned int>(m_qwBytesReceived & 0xFFFFFFFFu));
    SendPdu(ack, RTMP_CSID_PROTOCOL, 0, 0);
}

// Resends what remains in m_pSendBuffer. On success it is freed; on a partial send or another
// failure it stays for the next OnSend.
void CRtmpClientSession::OnSend(ITransport* aTransport) {
    QV_CHECK_THREAD(m_est);
    if (!m_pTransport || aTransport != m_pTransport.Get() || !m_pSendBuffer)
        return;
    const int rv = m_pTransport->SendData(*m_pSendBuffer);
    if (RV_SUCCEEDED(rv)) {
        m_pSendBuffer->DestroyPackage();
        m_pSendBuffer = nullptr;
    } else if (rv != RV_ERROR_PARTIAL_DATA) {
        QV_LOG_WARN_THIS("send of pending data failed, rv=" << rv);
    }
}

// A state up to RTMP_CLI_CONNECT_SENT means no connect answer arrived, so the sink hears a failed
// connect; later states report a stop instead.
void CRtmpClientSession::OnDisconnect(int aReason, ITransport* aTransport) {
    QV_CHECK_THREAD(m_est);
    if (!m_pTransport || aTransport != m_pTransport.Get()) {
        QV_LOG_WARN_THIS("disconnect of a former transport ignored, inReason=" << aReason);
        return;
    }
    QV_LOG_INFO_THIS("inReason=" << aReason);
    m_pTransport = nullptr;
    if (m_pSendBuffer) {
        m_pSendBuffer->DestroyPackage();
        m_pSendBuffer = nullptr;
    }
    if (!m_pSink || m_state == RTMP_CLI_NONE)
        return; // RTMP_CLI_NONE: the refusal was reported already
    if (m_state <= RTMP_CLI_CONNECT_SENT)
        m_pSink->OnConnect(RV_ERROR_FAILURE);
    else
        m_pSink->OnStop(RV_ERROR_FAILURE);
}

// When a handler called Stop, RV_ERROR_NOT_OPEN goes back to the reader whatever the handler
// returned.
int CRtmpClientSession::OnRtmpMessage(CRtmpPacket& aPacket, DWORD aTimestamp) {
    const int rv = HandlePdu(aPacket, aTimestamp);
    if (m_state == RTMP_CLI_STOPPED)
        return RV_ERROR_NOT_OPEN;
    return rv;
}

int CRtmpClientSession::HandlePdu(CRtmpPacket& aPacket, DWORD aTimestamp) {
    const BYTE type = aPacket.GetHeader().GetObjectType();
    // Audio and video are handled from the packet's data before any PDU lookup.
    if (type == RTMP_OBJECT_AUDIO || type == RTMP_OBJECT_VIDEO) {
        HandleData(aPacket, aTimestamp);
        return RV_OK;
    }
    CRtmpPduBase* pdu = aPacket.GetPdu();
    if (!pdu)
        return RV_OK;
    switch (type) {
    case RTMP_OBJECT_CHUNK_SIZE: {
        // The reader has checked and applied the size; ours follows it, capped.
        // A size we already send at is not announced again: a peer that mirrors
        // our announcements too (ffmpeg's RTMP output does) would otherwise
        // bounce the same message back and forth for ever.
        const DWORD size = std::min<DWORD>(static_cast<CRtmpChunkSize*>(pdu)->GetValue(), kMaxSendChunkSize);
        // Example: a peer announces 4096 while we send at 128. We announce and switch to 4096, or
        // to kMaxSendChunkSize if that is smaller. When the peer mirrors it, the size matches and
        // the exchange ends.
        if (size == m_writer.GetChunkSize())
            return RV_OK;
        return SendChunkSize(size);
    }
    case RTMP_OBJECT_BYTES_READ:
        QV_LOG_INFO_THIS("pdu=" << static_cast<CRtmpByteRead*>(pdu)->GetValue());
        return RV_OK;
    case RTMP_OBJECT_PING: {
        const auto* ping = static_cast<CRtmpPing*>(pdu);
        // A ping request is answered with its first parameter echoed back; other ping events are
        // ignored.
        if (ping->GetEvent() == CRtmpPing::PING_REQUEST) {
            CRtmpPing response(CRtmpPing::PING_RESPONSE, ping->GetParam1());
            SendPdu(response, RTMP_CSID_PROTOCOL, 0, 0);
        }
        return RV_OK;
    }
    case RTMP_OBJECT_SERVER_BW:
        // The server's window decides how many received bytes trigger an acknowledgement; see
        // SendAcknowledgementIfDue.
        m_dwAckWindow = static_cast<CRtmpServerBandwidth*>(pdu)->GetValue();
        QV_LOG_INFO_THIS("ack window=" << m_dwAckWindow);
        return RV_OK;
    case RTMP_OBJECT_CLIENT_BW:
        return RV_OK;
    case RTMP_OBJECT_FLEX_MESSAGE:
    case RTMP_OBJECT_INVOKE:
        return HandleInvoke(*static_cast<CRtmpInvoke*>(pdu), aPacket.GetHeader(), aTimestamp);
    case RTMP_OBJECT_NOTIFY: {
        auto* notify = static_cast<CRtmpNotify*>(pdu);
        return HandleNotify(notify->GetName(), notify->GetParams(), notify, aPacket.GetHeader(), aTimestamp);
    }
    default:
        QV_LOG_INFO_THIS("don't support this pdu, type=" << static_cast<unsigned int>(type));
        return RV_OK;
    }
}

// The first message of each kind reaches the sink with its absolute time, and later ones with the
// difference to the previous message of the same kind. Example: video at 1000, 1040 and 1080 is
// reported as 1000, 40 and 40.
void CRtmpClientSession::HandleData(CRtmpPacket& aPacket, DWORD aTimestamp) {
    if (!m_pSink)
        return;
    const BOOL audio = aPacket.GetHeader().GetObjectType() == RTMP_OBJECT_AUDIO;
    DWORD& last = audio ? m_dwLastAudioTimeStamp : m_dwLastVideoTimeStamp;
    DWORD value = aTimestamp;
    if (last == 0xFFFFFFFF) {
        last = aTimestamp;
    } else if (aTimestamp < last) {
        // The stream's time restarted (a new publisher): this message carries
        // its own time, and the following ones are differences to it again.
        QV_LOG_WARN_THIS("CRtmpClientSession::HandleData error TimeStamp avtype="
                         << (audio ? 8 : 9) << " HeaderType="
                         << static_cast<int>(aPacket.GetFirstHeaderType()) << " dwTimeStamp=" << aTimestamp
                         << " m_dwLastVideoTimeStamp=" << m_dwLastVideoTimeStamp
                         << " m_dwLastAudioTimeStamp=" << m_dwLastAudioTimeStamp);
        last = aTimestamp;
    } else {
        value = aTimestamp - last;
        last = aTimestamp;
    }
    CDataPackage* payload = aPacket.GetData();
    // Empty payloads are dropped only after the timestamp bookkeeping, so they still move the
    // reference time.
    if (!payload || payload->GetPackageLength() == 0)
        return;
    m_pSink->OnRecvAVData(*payload, audio ? 1 : 0, value);
}

// ---- commands ----

int CRtmpClientSession::HandleInvoke(CRtmpInvoke& aInvoke, const CRtmpHeader& aHeader, DWORD aTimestamp) {
    const std::string& name = aInvoke.GetName();
    const DWORD streamId = aHeader.GetMessageStreamId();
    QV_LOG_INFO_THIS("streamid=" << streamId << " invoke=" << name << ",m_state=" << m_state);
    CParamReader params(aInvoke.GetParams());
    // _result and onStatus are read by state. While CONNECT_SENT they answer connect. Once
    // connected, on message stream 0 they answer createStream, and on any other stream they are a
    // stream status. In other states they are ignored.
    if (name == "_result" || name == "onStatus") {
        if (m_state == RTMP_CLI_CONNECT_SENT) {
            HandleConnectAnswer(aInvoke);
        } else if (m_state == RTMP_CLI_PROTOL_CONNECTED) {
            if (streamId == 0)
                return HandleCreateStreamAnswer(aInvoke);
            HandleStreamStatus(aInvoke);
        }
        return RV_OK;
    }
    if (name == "onEms" || name == "onEmsGroup") {
        const BOOL group = name == "onEmsGroup";
        if (m_pSink)
            m_pSink->OnEms(params.UInt(0), params.Str(group ? 2 : 1),
                           static_cast<unsigned int>(CParamReader::ToInt64(aInvoke.GetTransactionId())),
                           group ? 1 : 0);
        return RV_OK;
    }
    if (name == "onJoinResult") {
        if (!m_pSink || aInvoke.GetParamCount() == 0) {
            QV_LOG_ERROR_THIS("m_pSink && pdu->GetParamNum()>0");
            return RV_OK;
        }
        m_pSink->OnJoinResult(static_cast<int>(params.Int(0)));
        return RV_OK;
    }
    if (name == "_error") {
        // When m_auth can continue after this error, the session reconnects. RV_ERROR_PENDING then
        // keeps the reader from handling more of the old connection's data.
        if (RV_SUCCEEDED(m_auth.HandleConnectError(aInvoke, m_strApp))) {
            ReconnectForAuth();
            // Nothing more is read from the old connection.
            return RV_ERROR_PENDING;
        }
        if (m_pSink)
            m_pSink->OnConnect(RV_ERROR_FAILURE);
        return RV_ERROR_FAILURE;
    }
    // Any other command is treated like a data message of that name.
    CRtmpNotify notify(name, FALSE);
    for (CAmfType* value : aInvoke.GetParams())
        notify.SetParams(value);
    return HandleNotify(name, aInvoke.GetParams(), &notify, aHeader, aTimestamp);
}

// Any code other than success, including a missing one, fails the connect and returns to
// RTMP_CLI_NONE. The timer is cancelled only on success; left running, it does nothing because
// OnTimer ignores RTMP_CLI_NONE.
void CRtmpClientSession::HandleConnectAnswer(CRtmpInvoke& aInvoke) {
    const CAmfType* value = aInvoke.GetValue("code");
    const std::string code = CodeOf(aInvoke, "code");
    if (code == "NetConnection.Connect.Success") {
        m_state = RTMP_CLI_PROTOL_CONNECTED;
        m_connectTimer.Cancel();
        m_auth.OnConnectSuccess();
        if (m_pSink)
            m_pSink->OnConnect(RV_OK);
        return;
    }
    m_state = RTMP_CLI_NONE;
    QV_LOG_INFO_THIS("pCode: " << static_cast<const void*>(value));
    if (value)
        QV_LOG_INFO_THIS("pcode value: " << code);
    if (m_pSink)
        m_pSink->OnConnect(RV_ERROR_FAILURE);
}

int CRtmpClientSession::HandleCreateStreamAnswer(CRtmpInvoke& aInvoke) {
    QV_LOG_INFO_THIS("createStream answer, name=" << aInvoke.GetName()
                                                  << ", params=" << aInvoke.GetParamCount());
    const CAmfType* first = aInvoke.GetParam(0);
    const CAmfNumber* number = first ? first->AsNumber() : nullptr;
    // A server's own status on stream 0 carries an object, not a stream id.
    if (aInvoke.GetName() != "_result" || !number)
        return RV_OK;
    // The id is kept in m_dwStreamID for later media and notify messages and used at once for the
    // play or publish.
    m_dwStreamID = static_cast<DWORD>(CParamReader::ToInt64(number->GetValue()));
    QV_LOG_INFO_THIS("m_dwStreamID: " << m_dwStreamID);
    const int rv = SendPlayRequest(m_dwStreamID);
    // A failed send is the transport's business; its disconnect will follow.
    return rv == RV_ERROR_NOT_OPEN ? rv : RV_OK;
}

void CRtmpClientSession::HandleStreamStatus(CRtmpInvoke& aInvoke) {
    if (aInvoke.GetName() != "onStatus") {
        QV_LOG_ERROR_THIS("FALSE");
        return;
    }
    const std::string code = CodeOf(aInvoke, "code");
    if (!m_pSink)
        return;
    // Any code containing "NetStream.Publish." reports a publish, which succeeds only for
    // Publish.Start and carries the "details" string.
    if (code.find("NetStream.Publish.") != std::string::npos) {
        m_pSink->OnPublish(code == "NetStream.Publish.Start" ? RV_OK : RV_ERROR_FAILURE,
                           CodeOf(aInvoke, "details"));
    } else if (code == "NetStream.Play.Start") {
        m_pSink->OnPlay(RV_OK);
    } else if (code == "NetStream.Play.Stop") {
        m_pSink->OnStop(RV_OK);
    } else if (code.rfind("NetStream.Play.", 0) == 0 && CodeOf(aInvoke, "level") == "error") {
        // A refused play (stream not found, not allowed...): without this the
        // player would wait for a start that never comes.
        m_pSink->OnPlay(RV_ERROR_FAILURE);
    }
}

int CRtmpClientSession::HandleNotify(const std::string& aName, const std::vector<CAmfType*>& aParams,
                                     CRtmpNotify* aNotify, const CRtmpHeader& aHeader, DWORD aTimestamp) {
    QV_LOG_INFO_THIS("streamid=" << aHeader.GetMessageStreamId() << " notify=" << aName);
    // Without a sink nothing is decoded. Known names are unpacked by position into sink calls, and
    // any other name goes to the sink whole as metadata.
    if (!m_pSink)
        return RV_OK;
    const CParamReader p(aParams);
    if (aName == "onAnnoData") {
        m_pSink->OnAnnotation(p.Str(0), aTimestamp);
    } else if (aName == "onQaSubmit") {
        m_pSink->OnQaResponse(p.Str(0), std::string(), std::string(), p.Str(1), p.Str(2), std::string(), 0,
                              p.UInt(4), p.Int(5), 0);
    } else if (aName == "onQaPublish") {
        m_pSink->OnQaResponse(p.Str(0), p.Str(1), p.Str(2), p.Str(3), p.Str(4), p.Str(5), p.UInt(6),
                              p.UInt(7), p.Int(9), static_cast<BYTE>(p.Int(8)));
    } else if (aName == "onQaHistory") {
        m_pSink->OnQaHistory(p.Str(0));
    } else if (aName == "onDocumentSwitch") {
        m_pSink->OnDocSwitch(p.UInt(0), p.UInt(1), p.Str(2));
    } else if (aName == "onDocumentClear") {
        m_pSink->OnDocSwitch(0, 0, std::string());
    } else if (aName == "onShowVideo") {
        m_pSink->OnShowVideo(p.Int(0) != 0 ? 1 : 0);
    } else if (aName == "onVoteData") {
        m_pSink->OnVote(p.Str(0));
    } else if (aName == "onOpenUrl") {
        // The first parameter is an ECMA array. Each "url" entry with a string value is reported
        // on its own, so one message can open several URLs.
        const CAmfType* first = p.Get(0);
        const CAmfECMAArray* array = first ? first->AsEcmaArray() : nullptr;
        for (size_t i = 0; array && i < array->GetCount(); ++i) {
            const CAmfSimpleKeyValue* entry = array->GetProperty(i);
            const CAmfType* value = entry ? entry->GetValue() : nullptr;
            const CAmfString* text = value ? value->AsString() : nullptr;
            if (entry && entry->GetKey() == "url" && text)
                m_pSink->OnOpenUrl(text->GetValue());
        }
    } else if (aName == "onAVSetting") {
        QV_LOG_INFO_THIS("width=" << p.UInt(2) << ",height=" << p.UInt(3));
        m_pSink->OnVideoSize(p.UInt(2), p.UInt(3));
    } else if (aName == "onBroadStatusNotify") {
        m_pSink->OnBroadcastStatus(p.UInt(0));
    } else if (aName == "onResInfoNotify") {
        m_pSink->OnResource(p.Str(0));
    } else if (aName == "onRosterInfolist") {
        m_pSink->OnRoster(p.Str(0));
    } else if (aName == "OnSendReport" || aName == "onStartInterval") {
        // nothing to do
    } else {
        m_pSink->OnMetaData(aNotify, aTimestamp);
    }
    return RV_OK;
}

int CRtmpClientSession::ReconnectForAuth() {
    // Called first so that IsReconnected is already true for the commands of the new connection.
    m_auth.OnReconnect();
    // The old connection is closed here, so none of its events can reach the
    // session again; events already posted are ignored by transport.
    ReleaseTransport();
    if (m_pRecvBuffer) {
        m_pRecvBuffer->DestroyPackage();
        m_pRecvBuffer = nullptr;
    }
    m_state = RTMP_CLI_CONNECTING;
    m_connectTimer.Schedule(this, m_connectTimeout, 1);
    const int rv = StartConnector();
    if (RV_FAILED(rv)) {
        QV_LOG_ERROR_THIS("RV_SUCCEEDED(rv), rv=" << rv);
        m_state = RTMP_CLI_NONE;
        if (m_pSink)
            m_pSink->OnConnect(rv);
    }
    return rv;
}

// ---- sending ----

int CRtmpClientSession::SendConnect() {
    // m_auth's parameters are appended to both app and tcUrl of the connect command.
    const std::string& params = m_auth.GetParams();
    CRtmpInvoke connect("connect", static_cast<unsigned int>(m_nInvokeID++), TRUE);
    CAmfSimpleObject object;
    object.SetString("app", m_strApp + params);
    object.SetString("flashVer",
                     m_auth.HasCredentials() ? "FMLE/3.0 (compatible; FMSc/1.0)" : "WIN 10,0,12,36");
    object.SetString("tcUrl", m_strTcUrl + params);
    object.SetBoolean("fpad", FALSE);
    object.SetNumber("capabilities", 15);
    object.SetNumber("audioCodecs", 3191);
    object.SetNumber("videoCodecs", 252);
    object.SetNumber("videoFunction", 1);
    object.SetNumber("objectEncoding", 3);
    connect.AddParam(&object);
    QV_LOG_INFO_THIS("send rtmp connect");
    const int rv = SendPdu(connect, RTMP_CSID_PROTOCOL, 0, 0);
    if (RV_FAILED(rv))
        QV_LOG_ERROR_THIS("RV_SUCCEEDED(rv), rv=" << rv);
    // The state moves on even when the send failed; the returned error is left to the caller.
    m_state = RTMP_CLI_CONNECT_SENT;
    return rv;
}

// Arguments follow the command name: a null, then (except for createStream) the stream name, and
// finally a start of 0 for play with aWithPlayStart or "live" for publish.
int CRtmpClientSession::SendStreamCommand(const std::string& aName, const std::string& aStreamName,
                                          DWORD aMessageStreamId, BOOL aWithPlayStart) {
    // releaseStream and FCPublish are always AMF0 commands; the others only
    // after an authentication reconnect, as encoders send them.
    const BOOL amf0 = m_auth.IsReconnected() || aName == "releaseStream" || aName == "FCPublish";
    // Each command takes the next transaction id from m_nInvokeID.
    CRtmpInvoke invoke(aName, static_cast<unsigned int>(m_nInvokeID++), amf0 ? TRUE : FALSE);
    CAmfNull null;
    CAmfString stream(aStreamName);
    CAmfNumber start(0);
    CAmfString live(std::string("live"));
    invoke.AddParam(&null);
    if (aName != "createStream") {
        invoke.AddParam(&stream);
        if (aName == "play" && aWithPlayStart)
            invoke.AddParam(&start);
        else if (aName == "publish")
            invoke.AddParam(&live);
    }
    return SendPdu(invoke, RTMP_CSID_COMMAND, 0, aMessageStreamId);
}

int CRtmpClientSession::SendCreateStream() {
    return SendStreamCommand("createStream", std::string(), 0, FALSE);
}

// Play and Publish both begin with createStream. The stream name and m_bPlay are kept so the
// createStream answer knows which command to send. A call made before the connect succeeded is
// logged but still sent.
int CRtmpClientSession::Play(const std::string& aStreamName) {
    QV_CHECK_THREAD(m_est);
    if (m_state < RTMP_CLI_PROTOL_CONNECTED)
        QV_LOG_ERROR_THIS("m_state >= RTMP_CLI_PROTOL_CONNECTED");
    // The previous name is kept for the special case in SendPlayRequest.
    m_strOldPlayFile = m_strStreamName;
    m_strStreamName = aStreamName;
    m_bPlay = 1;
    QV_LOG_INFO_THIS("flvFile=" << aStreamName << " oldplayfile=" << m_strOldPlayFile);
    return SendCreateStream();
}

int CRtmpClientSession::Publish(const std::string& aStreamName) {
    QV_CHECK_THREAD(m_est);
    if (m_state < RTMP_CLI_PROTOL_CONNECTED)
        QV_LOG_ERROR_THIS("m_state >= RTMP_CLI_PROTOL_CONNECTED");
    m_strStreamName = aStreamName;
    m_bPlay = 0;
    m_bPublishPending = 1;
    QV_LOG_INFO_THIS("strStreamName=" << aStreamName << " oldplayfile=" << m_strOldPlayFile);
    // After an authentication reconnect, releaseStream and FCPublish go out ahead of createStream.
    if (m_auth.IsReconnected()) {
        SendStreamCommand("releaseStream", aStreamName, 0, FALSE);
        SendStreamCommand("FCPublish", aStreamName, 0, FALSE);
    }
    return SendCreateStream();
}

int CRtmpClientSession::SendPlayRequest(DWORD aStreamId) {
    // Only while the publish of "av" has not gone out yet: a server that
    // numbers every stream 1 (nginx-rtmp) would otherwise get a second
    // publish instead of the play of "webvoice".
    if (aStreamId == 1 && m_strStreamName == "webvoice" && m_strOldPlayFile == "av" && m_bPlay == 1 &&
        m_bPublishPending) {
        // A play of "webvoice" overtook the answer to the publish of "av".
        const int rv = SendStreamCommand("publish", "av", 1, FALSE);
        m_strOldPlayFile.clear();
        m_bPublishPending = 0;
        QV_LOG_INFO_THIS("***send publish pdu av streamid=" << 1);
        return rv;
    }
    // Once "av" is on stream 1, the remembered previous name is dropped so the special case above
    // cannot fire for it later.
    if (aStreamId == 1 && m_strStreamName == "av")
        m_strOldPlayFile.clear();
    if (m_bPlay) {
        QV_LOG_INFO_THIS("send play pdu " << m_strStreamName << " streamid=" << aStreamId);
        return SendStreamCommand("play", m_strStreamName, aStreamId, TRUE);
    }
    QV_LOG_INFO_THIS("send publish pdu " << m_strStreamName << " streamid=" << aStreamId);
    // The pending-publish flag clears as soon as a publish goes out.
    m_bPublishPending = 0;
    return SendStreamCommand("publish", m_strStreamName, aStreamId, FALSE);
}

int CRtmpClientSession::SendInvoke(CRtmpInvoke& aInvoke) {
    QV_CHECK_THREAD(m_est);
    return SendPdu(aInvoke, RTMP_CSID_COMMAND, 0, 0);
}

int CRtmpClientSession::SendNotify(CRtmpNotify& aNotify) {
    QV_CHECK_THREAD(m_est);
    // Notify messages take the latest audio or video time sent, so their timestamp does not fall
    // behind the media on the same stream.
    const DWORD time = std::max(m_dwLastSendAudioTime, m_dwLastSendVideoTime);
    return SendPdu(aNotify, RTMP_CSID_DATA, time, m_dwStreamID);
}

int CRtmpClientSession::SendChunkSize(DWORD aSize) {
    CRtmpChunkSize pdu(aSize);
    const int rv = SendPdu(pdu, RTMP_CSID_PROTOCOL, 0, 0);
    // Later messages are cut at the new size once it is announced.
    if (RV_SUCCEEDED(rv))
        m_writer.SetChunkSize(aSize);
    // Only a closed transport is reported. Other send failures return RV_OK with the chunk size
    // unchanged.
    return rv == RV_ERROR_NOT_OPEN ? rv : RV_OK;
}

int CRtmpClientSession::SendAVData(CDataPackage& aPayload, unsigned int aTimestamp, BYTE aIsAudio) {
    QV_CHECK_THREAD(m_est);
    if (!m_pTransport)
        return RV_ERROR_NOT_OPEN;
    // Media is never queued behind pending output. With m_pSendBuffer busy the frame is refused
    // here, and SendData_i is called with queuing off.
    if (m_pSendBuffer)
        return RV_ERROR_PARTIAL_DATA; // the caller drops the frame
    CRtmpHeader header;
    CDataPackage* message = m_writer.EncodeMessage(aIsAudio ? RTMP_CSID_AUDIO : RTMP_CSID_VIDEO,
                                                   aIsAudio ? RTMP_OBJECT_AUDIO : RTMP_OBJECT_VIDEO,
                                                   &aPayload, aTimestamp, m_dwStreamID, header);
    if (!message)
        return RV_ERROR_INVALID_ARG;
    const int rv = SendData_i(message, FALSE);
    message->DestroyPackage();
    if (RV_SUCCEEDED(rv)) {
        // Committed only after success, so a refused frame does not shift the header state the
        // next message is compressed against.
        m_writer.Commit(header, aTimestamp);
        (aIsAudio ? m_dwLastSendAudioTime : m_dwLastSendVideoTime) = aTimestamp;
    }
    return rv;
}

int CRtmpClientSession::SendPdu(CRtmpPduBase& aPdu, unsigned int aChunkStreamId, DWORD aTimestamp,
                                DWORD aMessageStreamId) {
    if (!m_pTransport)
        return RV_ERROR_NOT_OPEN;
    CRtmpHeader header;
    CDataPackage* message = m_writer.EncodePdu(aPdu, aChunkStreamId, aTimestamp, aMessageStreamId, header);
    if (!message)
        return RV_ERROR_INVALID_ARG;
    // Commands are queued behind any pending output, so they are not lost while the transport is
    // busy.
    const int rv = SendData_i(message, TRUE);
    message->DestroyPackage();
    if (RV_SUCCEEDED(rv))
        m_writer.Commit(header, aTimestamp);
    else
        QV_LOG_INFO_THIS("rv = " << rv << ",nChnnelID=" << aChunkStreamId << ",type="
                                 << static_cast<unsigned int>(aPdu.GetType()) << ",len=" << aPdu.GetLength());
    return rv;
}

// With output pending, a queued message is appended as a copy (the caller destroys its own) and an
// unqueued one is refused. With none pending, the transport gets the message directly.
int CRtmpClientSession::SendData_i(CDataPackage* aMessage, BOOL aQueue) {
    if (!m_pTransport)
        return RV_ERROR_NOT_OPEN;
    if (m_pSendBuffer) {
        if (!aQueue)
            return RV_ERROR_PARTIAL_DATA;
        CDataPackage* copy = aMessage->DuplicatePackage();
        if (!copy)
            return RV_ERROR_OUT_OF_MEMORY;
        m_pSendBuffer->Append(copy);
        return RV_OK;
    }
    const int rv = m_pTransport->SendData(*aMessage);
    if (rv == RV_ERROR_PARTIAL_DATA) {
        // The package holds what the transport did not take; it goes on OnSend.
        m_pSendBuffer = aMessage->DuplicatePackage();
        return m_pSendBuffer ? RV_OK : RV_ERROR_OUT_OF_MEMORY;
    }
    return rv;
}
