// CRtmpClientSession, the RTMP client session: one RTMP connection to one
// server (TCP through the transport manager, handshake, chunk streams in both
// directions, protocol control, the command vocabulary of the live players).
// Created by CreateCliSession (rtmp_cli_session.h), owned by reference count;
// every call and every sink callback runs on the thread that called Connect
// (the main task thread). Only the RTMP module includes this header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/data_package.h"
#include "core/base/loop/deferred_delete.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/reference_control.h"
#include "core/base/smart_pointer.h"
#include "core/base/thread_identity.h"
#include "core/base/time_value.h"
#include "core/media/rtmp/rtmp_auth.h"
#include "core/media/rtmp/rtmp_chunk_reader.h"
#include "core/media/rtmp/rtmp_chunk_writer.h"
#include "core/media/rtmp/rtmp_cli_session.h"
#include "core/media/rtmp/rtmp_invoke.h"
#include "core/net/acceptor_connector.h"
#include "core/net/net_address.h"
#include "core/net/transport.h"

enum RtmpCliState {
    RTMP_CLI_NONE = 0,
    RTMP_CLI_CONNECTING = 1,
    RTMP_CLI_TCP_CONNECTED = 2,
    RTMP_CLI_HANDSHAKING = 3,
    RTMP_CLI_HANDSHAKED = 4,
    RTMP_CLI_CONNECT_SENT = 5,
    RTMP_CLI_PROTOL_CONNECTED = 6,
    RTMP_CLI_STOPPED = 7,
};

class CRtmpClientSession : public IZKRtmpCliSession,
                           public IAcceptorConnectorSink,
                           public ITransportSink,
                           public IRtmpChunkReaderSink,
                           public CTimerWrapperSink,
                           public CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper> {
public:
    static constexpr unsigned int kHandshakeSize = 1536;
    // Time for TCP, the handshake and the connect command together, unless
    // "[rtmp] connect_timeout" (seconds) in the configuration says otherwise.
    static constexpr DWORD kDefaultConnectTimeoutSec = 10;
    // The largest chunk size the session sends with, whatever the server uses.
    static constexpr DWORD kMaxSendChunkSize = 65536;

    CRtmpClientSession();

    DWORD AddReference() override;
    DWORD ReleaseReference() override;

    int Connect(const std::string& aTcUrl, const std::string& aPageUrl,
                IZKRtmpCliSessionSink* aSink) override;
    int Play(const std::string& aStreamName) override;
    int Publish(const std::string& aStreamName) override;
    int SendInvoke(CRtmpInvoke& aInvoke) override;
    int GetInvokeID() override { return 0; }
    int Stop() override;
    unsigned int GetLastRecvTime() override { return m_dwLastRecvTime; }
    int SendAVData(CDataPackage& aPayload, unsigned int aTimestamp, BYTE aIsAudio) override;
    // A data message (type 18) on the current stream.
    int SendNotify(CRtmpNotify& aNotify);
    int Close() { return Stop(); }

    void OnConnectIndication(int aResult, ITransport* aTransport, IAcceptorConnectorId* aId) override;
    void OnReceive(CDataPackage& aData, ITransport* aTransport) override;
    void OnSend(ITransport* aTransport) override;
    void OnDisconnect(int aReason, ITransport* aTransport) override;

    void OnTimer(CTimerWrapper* aTimer) override;

    // A server that takes the connection and never answers ends the attempt
    // with OnConnect(20005) after this time; set before Connect.
    void SetConnectTimeout(const CTimeValueWrapper& aTimeout) { m_connectTimeout = aTimeout; }
    int GetState() const { return m_state; }
    const std::string& GetTcUrl() const { return m_strTcUrl; }
    const std::string& GetApp() const { return m_strApp; }
    const CNetAddress& GetServerAddress() const { return m_addrServer; }
    DWORD GetStreamID() const { return m_dwStreamID; }
    DWORD GetSendChunkSize() const { return m_writer.GetChunkSize(); }
    DWORD GetRecvChunkSize() const {
        return m_pReader ? m_pReader->GetChunkSize() : CRtmpChunkReader::kDefaultChunkSize;
    }
    // Tests only: the authentication state (nonce source and the like).
    CRtmpAuth& GetAuth() { return m_auth; }

protected:
    ~CRtmpClientSession() override;

private:
    int OnRtmpMessage(CRtmpPacket& aPacket, DWORD aTimestamp) override;

    // Parsing of the tcUrl; fills m_strTcUrl, m_strApp, m_addrServer.
    void ParseTcUrl(const std::string& aTcUrl);
    int StartConnector();
    void SendHandshake();
    int HandleHandshake();
    int ParseReceived();

    int HandlePdu(CRtmpPacket& aPacket, DWORD aTimestamp);
    void HandleData(CRtmpPacket& aPacket, DWORD aTimestamp);
    int HandleInvoke(CRtmpInvoke& aInvoke, const CRtmpHeader& aHeader, DWORD aTimestamp);
    int HandleNotify(const std::string& aName, const std::vector<CAmfType*>& aParams, CRtmpNotify* aNotify,
                     const CRtmpHeader& aHeader, DWORD aTimestamp);
    void HandleConnectAnswer(CRtmpInvoke& aInvoke);
    int HandleCreateStreamAnswer(CRtmpInvoke& aInvoke);
    void HandleStreamStatus(CRtmpInvoke& aInvoke);
    int ReconnectForAuth();

    int SendConnect();
    int SendCreateStream();
    int SendPlayRequest(DWORD aStreamId);
    int SendStreamCommand(const std::string& aName, const std::string& aStreamName, DWORD aMessageStreamId,
                          BOOL aWithPlayStart);
    int SendChunkSize(DWORD aSize);
    void SendAcknowledgementIfDue();

    // Encodes and sends one message; aQueue: queue behind pending bytes.
    int SendPdu(CRtmpPduBase& aPdu, unsigned int aChunkStreamId, DWORD aTimestamp, DWORD aMessageStreamId);
    int SendData_i(CDataPackage* aMessage, BOOL aQueue);
    void ReleaseTransport();
    void FreeBuffers();

    IZKRtmpCliSessionSink* m_pSink = nullptr; // not owned
    CSmartPointer<ITransport> m_pTransport;
    CSmartPointer<IConnector> m_pConnector;
    int m_state = RTMP_CLI_NONE;
    std::string m_strTcUrl;
    std::string m_strPageUrl;
    std::string m_strApp;
    std::string m_strStreamName;
    std::string m_strOldPlayFile;
    CDataPackage* m_pSendBuffer = nullptr;       // owned; bytes the transport has not taken
    CDataPackage* m_pRecvBuffer = nullptr;       // owned; handshake bytes not yet used
    std::unique_ptr<CRtmpChunkReader> m_pReader; // one per connection
    CRtmpChunkWriter m_writer;
    DWORD m_dwStreamID = 0;
    int m_nInvokeID = 1;
    DWORD m_dwLastRecvTime;
    BYTE m_bPlay = 0;
    BYTE m_bPublishPending = 0; // Publish asked for; its "publish" not sent yet
    DWORD m_dwLastAudioTimeStamp = 0xFFFFFFFF;
    DWORD m_dwLastVideoTimeStamp = 0xFFFFFFFF;
    DWORD m_dwLastSendAudioTime = 0;
    DWORD m_dwLastSendVideoTime = 0;
    CNetAddress m_addrServer;
    CRtmpAuth m_auth;
    CTimerWrapper m_connectTimer; // runs until connect is answered
    CTimeValueWrapper m_connectTimeout;
    // Acknowledgement window (type 5) and the bytes received on this connection.
    DWORD m_dwAckWindow = 0;
    uint64_t m_qwBytesReceived = 0;
    uint64_t m_qwBytesAcked = 0;
    CEnsureSingleThread m_est; // the thread that called Connect
};
