// CWebSocketTransport: a WebSocket connection (RFC 6455) presented as an
// ITransport: whole messages in with SendData, whole messages out through
// ITransportSink::OnReceive. Client side: CHttpManager::WSClient hands it an
// HTTP client on which it runs the upgrade (CHttpUpgrade, ws:// or wss://
// through TLS), then it takes over the connected transport. Server side: the acceptor wraps an accepted
// connection after its own handshake. One thread (the one that made it); unlocked count, deleted on a
// zero-delay timer of the releasing thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/base_types.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/reference_control.h"
#include "core/base/smart_pointer.h"
#include "core/base/thread_identity.h"
#include "core/http/client/http_client.h"
#include "core/http/http_url.h"
#include "core/http/websocket/websocket_frame.h"
#include "core/http/websocket/websocket_handshake.h"
#include "core/net/transport.h"

class CWebSocketTransport : public ITransport,
                            public ITransportSink,
                            public CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper>,
                            public CTimerWrapperSink,
                            public IHttpUpgradeSink {
public:
    // Option ids (value passed by pointer).
    enum : DWORD {
        OPT_MAX_FRAME_PAYLOAD = 401, // int: longer messages are fragmented
        OPT_MASK = 402,              // BYTE: client default 1 (0 opts out); server always 0
        OPT_BINARY = 403,            // BYTE: nonzero sends binary messages, else text
        OPT_KEEPALIVE = 404,         // int seconds: (re)starts the keep-alive check; set only
    };
    enum State : int {
        STATE_CONNECTING = 0,
        STATE_OPEN = 1,
        STATE_CLOSED_LOCAL = 2, // our close frame went out (Disconnect or a protocol error)
        STATE_CLOSED = 3,       // the peer's close, the keep-alive time-out or the connection lost
    };
    enum : int {
        DEFAULT_MAX_FRAME_PAYLOAD = 16364,
        PING_AFTER_SEND_MS = 15000,
        PING_AFTER_RECV_MS = 60000,
        CLOSE_AFTER_RECV_MS = 120000,
        CLOSE_LINGER_SEC = 2, // how long the lower connection may outlive the close handshake
    };
    // Largest reassembled message (a bigger one ends the channel with 1009).
    static constexpr DWORD MAX_MESSAGE = 64u * 1024u * 1024u;

    // Client side, state connecting; start it with ConnectWS.
    CWebSocketTransport();
    // Server side around an accepted, handshaken connection: sets option 1033
    // (1) on it, takes a reference, becomes its sink; state open, no masking.
    CWebSocketTransport(ITransport* lower, const std::string& cookie, const std::string& extensions);

    // Starts the opening handshake over the HTTP client made for `url` (the
    // HTTP form of the WebSocket URL, see CHttpUpgrade). A second call on the
    // same object: RV_ERROR_FAILURE.
    int ConnectWS(IHttpClient* client, CHttpUrl* url);

    DWORD AddReference() override;
    DWORD ReleaseReference() override;

    // ITransport
    int OpenWithSink(ITransportSink* sink) override;
    ITransportSink* GetSink() const override { return m_sink; }
    // One message (text or binary per option 403). 0 taken whole;
    // RV_ERROR_PARTIAL_DATA while an earlier one is still pending (retry after
    // OnSend) or before the channel is open; RV_ERROR_INVALID_STATE after a
    // close frame went either way.
    int SendData(CDataPackage& data) override;
    int SetOption(DWORD optionId, void* value) override;
    int GetOption(DWORD optionId, void* value) override;
    // Sends a close frame with the code (when open), forgets the sink, stops
    // the timers. No callback follows.
    int Disconnect(int reason) override;

    int SendBinaryData(CDataPackage& data);
    int SendUTF8(const std::string& text);

    int GetState() const { return m_state; }
    // The code of the peer's close frame (CLOSE_NO_STATUS without one), once received.
    WORD GetPeerCloseCode() const { return m_peerCloseCode; }
    const std::string& GetCookie() const { return m_cookie; }
    const std::string& GetExtensions() const { return m_extensions; }
    // Tests: the keep-alive period in milliseconds and its three limits.
    void SetKeepAliveForTest(DWORD periodMs, DWORD pingAfterSendMs, DWORD pingAfterRecvMs,
                             DWORD closeAfterRecvMs);

    // Base64(SHA-1(key + RFC 6455 GUID)): the Sec-WebSocket-Accept of a key.
    static std::string AcceptKey(const std::string& key);

    // ITransportSink of the lower transport.
    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnSend(ITransport* transport) override;
    void OnDisconnect(int reason, ITransport* transport) override;
    void OnTimer(CTimerWrapper* timer) override;
    void OnUpgrade(int result, ITransport* transport, CDataPackage* early) override;

protected:
    ~CWebSocketTransport() override;

private:
    int SendPayload_i(BYTE opcode, CDataPackage& data);
    int SendFrame_i(CWebSocketFrame& frame);
    void SendClose_i(WORD code, const std::string& reason);
    void HandleFrame_i(bool& stop);
    // A protocol error: close frame with `code`, state 2, sink told once.
    void DropTransport_i(WORD code);
    // The lower connection is over: disconnect and release it.
    void ReleaseLower_i();
    void KeepAlive_i();
    void ScheduleLinger_i();
    void FreeWaiting_i();
    uint64_t Now_i() const;

    CSmartPointer<ITransport> m_lower;
    ITransportSink* m_sink = nullptr;
    std::string m_cookie;
    std::string m_extensions;
    CWebSocketFrame m_recv_frame;
    CDataPackage* m_waiting_data = nullptr; // fragments of an incomplete message
    bool m_fragmenting = false;             // a fragmented message is under way
    BYTE m_fragmentOpcode = 0;
    DWORD m_waitingLength = 0;
    CDataPackage* m_pendingSend = nullptr; // encoded bytes the lower transport has not taken
    int m_state = STATE_CONNECTING;
    bool m_serverSide = false;
    BYTE m_mask = 1;
    int m_maxPayload = DEFAULT_MAX_FRAME_PAYLOAD;
    BYTE m_binary = 0;
    uint64_t m_lastRecv = 0;
    uint64_t m_lastSend = 0;
    DWORD m_pingAfterSendMs = PING_AFTER_SEND_MS;
    DWORD m_pingAfterRecvMs = PING_AFTER_RECV_MS;
    DWORD m_closeAfterRecvMs = CLOSE_AFTER_RECV_MS;
    WORD m_peerCloseCode = 0;
    CTimerWrapper m_keepAliveTimer;
    CTimerWrapper m_cleanupTimer;
    CHttpUpgrade* m_upgrade = nullptr;
    CEnsureSingleThread m_est; // the thread that made the transport
};
