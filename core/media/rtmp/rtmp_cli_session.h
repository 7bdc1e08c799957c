// The RTMP client session: one RTMP connection to one server (TCP through the
// transport manager, handshake, chunk streams in both directions, protocol
// control, the command vocabulary of the live players). Created by
// CreateCliSession, owned by reference count; every call and every sink
// callback runs on the thread that called Connect (the main task thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/data_package.h"
#include "core/base/loop/deferred_delete.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/reference_control.h"
#include "core/base/smart_pointer.h"
#include "core/base/thread_identity.h"
#include "core/base/time_value.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/media/rtmp/rtmp_auth.h"
#include "core/media/rtmp/rtmp_chunk_reader.h"
#include "core/media/rtmp/rtmp_chunk_writer.h"
#include "core/media/rtmp/rtmp_invoke.h"
#include "core/net/acceptor_connector.h"
#include "core/net/net_address.h"
#include "core/net/transport.h"

// What the session reports. Implemented and owned by the user; strings and
// packages handed over belong to the session and are valid during the call.
class IZKRtmpCliSessionSink {
public:
    // 0 once the server accepted connect; the transport's code when TCP
    // failed; 10001 when the server refused or the connection was lost before.
    virtual void OnConnect(int aResult) = 0;
    // 0 on "NetStream.Play.Start".
    virtual void OnPlay(int aResult) = 0;
    // 0 on "NetStream.Publish.Start", 10001 for another "NetStream.Publish."
    // code; aDetails is the status object's "details" text.
    virtual void OnPublish(int aResult, const std::string aDetails) = 0;
    // Not called by the session.
    virtual void OnRecvData(CDataPackage& /*aData*/, unsigned int /*aTimestamp*/) {}
    // One audio (aIsAudio 1) or video message. aTime is the message's
    // timestamp for the first message of its kind, afterwards the difference
    // to the previous message of the same kind.
    virtual void OnRecvAVData(CDataPackage& aPayload, BYTE aIsAudio, unsigned int aTime) = 0;
    // 0 on "NetStream.Play.Stop"; 10001 when the connection was lost.
    virtual void OnStop(int aResult) = 0;
    // Not called by the session.
    virtual void OnRecvInvoke(CRtmpInvoke& /*aInvoke*/) {}
    // Every data message and command whose name is not handled below.
    virtual void OnMetaData(CRtmpNotify* aNotify, unsigned int aTimestamp) = 0;
    // The session's control vocabulary. A sink that only publishes or only
    // takes the media leaves these as they are.
    // onEms (aGroup 0) and onEmsGroup (aGroup 1).
    virtual void OnEms(unsigned int /*aId*/, const std::string /*aText*/, unsigned int /*aTransactionId*/,
                       BYTE /*aGroup*/) {}
    virtual void OnAnnotation(const std::string /*aText*/, unsigned int /*aTimestamp*/) {}
    virtual void OnQaResponse(const std::string /*a1*/, const std::string /*a2*/, const std::string /*a3*/,
                              const std::string /*a4*/, const std::string /*a5*/, const std::string /*a6*/,
                              unsigned int /*a7*/, unsigned int /*a8*/, int64_t /*a9*/, BYTE /*a10*/) {}
    virtual void OnQaHistory(const std::string /*aText*/) {}
    virtual void OnResource(const std::string /*aText*/) {}
    virtual void OnRoster(const std::string /*aText*/) {}
    virtual void OnDocSwitch(unsigned int /*aDocId*/, unsigned int /*aPage*/, const std::string /*aText*/) {}
    virtual void OnShowVideo(BYTE /*aShow*/) {}
    virtual void OnVote(const std::string /*aText*/) {}
    virtual void OnBroadcastStatus(unsigned int /*aStatus*/) {}
    virtual void OnJoinResult(int /*aResult*/) {}
    virtual void OnVideoSize(unsigned int /*aWidth*/, unsigned int /*aHeight*/) {}
    virtual void OnOpenUrl(const std::string /*aUrl*/) {}

protected:
    virtual ~IZKRtmpCliSessionSink() = default;
};

class IZKRtmpCliSession : public IReferenceControl {
public:
    // Starts connecting to the server of aTcUrl ("rtmp://[user:password@]host
    // [:port]/app[?query]"); the outcome comes through aSink->OnConnect.
    // 10015 when the session was already connected once.
    virtual int Connect(const std::string& aTcUrl, const std::string& aPageUrl,
                        IZKRtmpCliSessionSink* aSink) = 0;
    // createStream, then play / publish of aStreamName on the new stream.
    virtual int Play(const std::string& aStreamName) = 0;
    virtual int Publish(const std::string& aStreamName) = 0;
    // Sends the caller's command on the command chunk stream, message stream 0.
    virtual int SendInvoke(CRtmpInvoke& aInvoke) = 0;
    // Transaction id for commands the user builds: always 0.
    virtual int GetInvokeID() = 0;
    // Closes the connection; no sink call follows.
    virtual int Stop() = 0;
    // Tick (get_tick_count) of the last received bytes.
    virtual unsigned int GetLastRecvTime() = 0;
    // One audio or video message with its absolute timestamp (ms). 10013 while
    // earlier data still waits for the transport (the frame is dropped).
    virtual int SendAVData(CDataPackage& aPayload, unsigned int aTimestamp, BYTE aIsAudio) = 0;

protected:
    ~IZKRtmpCliSession() override = default;
};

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

// A new session with reference count 0; the caller takes the first reference.
extern "C" CRtmpClientSession* CreateCliSession();
