// The session against a peer scripted byte by byte in the test (a plain
// socket on 127.0.0.1): URL parsing, handshake, server chunk size, pings,
// acknowledgements, refused chunk sizes, events of a former transport.
#include "core/media/rtmp/rtmp_client_session.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/base/result_codes.h"
#include "core/media/amf/amf_object.h"
#include "core/media/rtmp/rtmp_chunk_reader.h"
#include "core/media/rtmp/rtmp_chunk_writer.h"
#include "core/media/rtmp/rtmp_cli_session_test_util.h"
#include "testing/peer_process.h"

namespace {

using rtmp_test::SessionFixture;

// What the scripted server read from the client, one entry per message.
struct ClientMessage {
    // Header fields of the message as the scripted server's chunk reader decoded them; the fields
    // below are filled only for the message types that carry them and stay at their defaults
    // otherwise.
    BYTE type = 0;
    DWORD chunkStream = 0;
    DWORD streamId = 0;
    DWORD length = 0;
    std::string name; // commands
    // Taken from string values of the command's object; empty when the command has no string under
    // that key.
    std::string app, tcUrl;
    unsigned int value = 0; // chunk size, acknowledgement, ping parameter
    unsigned short event = 0;
};

// Sink of the scripted server's chunk reader: keeps every complete client message in arrival
// order, so tests can look back at what the client sent and in which order.
class ClientReader : public IRtmpChunkReaderSink {
public:
    // Copies the header fields, then reads the payload by casting the pdu to the class that
    // matches the message type; other types keep only the header fields. Always returns RV_OK.
    int OnRtmpMessage(CRtmpPacket& aPacket, DWORD) override {
        ClientMessage m;
        m.type = aPacket.GetHeader().GetObjectType();
        m.chunkStream = aPacket.GetHeader().GetChunkStreamId();
        m.streamId = aPacket.GetHeader().GetMessageStreamId();
        m.length = aPacket.GetHeader().GetMessageLength();
        CRtmpPduBase* pdu = aPacket.GetPdu();
        // Flex messages are read like plain commands, so their name and object values are
        // available too.
        if (m.type == RTMP_OBJECT_INVOKE || m.type == RTMP_OBJECT_FLEX_MESSAGE) {
            auto* invoke = static_cast<CRtmpInvoke*>(pdu);
            m.name = invoke->GetName();
            auto text = [&](const char* key) {
                const CAmfType* v = invoke->GetValue(key);
                // An absent key or a non-string value yields an empty string rather than a
                // failure, so commands other than connect can be recorded with the same code.
                return v && v->AsString() ? v->AsString()->GetValue() : std::string();
            };
            m.app = text("app");
            m.tcUrl = text("tcUrl");
        } else if (m.type == RTMP_OBJECT_CHUNK_SIZE) {
            m.value = static_cast<CRtmpChunkSize*>(pdu)->GetValue();
        } else if (m.type == RTMP_OBJECT_BYTES_READ) {
            m.value = static_cast<CRtmpByteRead*>(pdu)->GetValue();
        } else if (m.type == RTMP_OBJECT_PING) {
            // For a ping response the first parameter is the echoed value of the request, which is
            // what the tests compare.
            m.event = static_cast<CRtmpPing*>(pdu)->GetEvent();
            m.value = static_cast<CRtmpPing*>(pdu)->GetParam1();
        }
        messages.push_back(m);
        return RV_OK;
    }
    // Only the first message of the type is returned; a later one of the same type is never seen
    // here, so tests that need repeats count over messages directly.
    const ClientMessage* Find(BYTE aType) const {
        for (const auto& m : messages)
            if (m.type == aType)
                return &m;
        return nullptr;
    }
    // Messages other than commands keep an empty name, so an empty aName would match the first of
    // those.
    const ClientMessage* FindCommand(const std::string& aName) const {
        for (const auto& m : messages)
            if (m.name == aName)
                return &m;
        return nullptr;
    }
    std::vector<ClientMessage> messages;
};

// One scripted RTMP server connection at a time on a loopback port.
class ScriptedServer {
public:
    // Binds to port 0 on the loopback address so the kernel picks a free port, which getsockname
    // reads back; the listening socket is non-blocking so TryAccept can be polled inside Pump
    // without stalling the session's thread.
    ScriptedServer() {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        ::listen(m_listen, 4);
        socklen_t len = sizeof(addr);
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        ::fcntl(m_listen, F_SETFL, O_NONBLOCK);
    }
    ~ScriptedServer() {
        CloseConnection();
        ::close(m_listen);
    }
    int Port() const { return m_port; }

    // Returns false while no connection is pending. On success any earlier connection is closed
    // and the reader, writer, recorded messages and handshake state all start fresh, so chunk
    // header state from a former connection never leaks into the new one.
    bool TryAccept() {
        int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0)
            return false;
        CloseConnection();
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        m_conn = fd;
        m_in.clear();
        m_reader = std::make_unique<CRtmpChunkReader>(&client);
        client.messages.clear();
        m_writer = std::make_unique<CRtmpChunkWriter>();
        m_handshaken = false;
        return true;
    }
    void CloseConnection() {
        if (m_conn >= 0)
            ::close(m_conn);
        m_conn = -1;
    }
    int TakeConnection() { // leaves the socket open, for a later close
        int fd = m_conn;
        m_conn = -1;
        return fd;
    }

    // Reads what the client sent; after the handshake, feeds the chunk reader.
    // Returns false once the client closed the connection.
    bool Poll() {
        char buf[65536];
        // Reads until recv would block; with the non-blocking socket any negative result ends the
        // loop as "still open", and only a zero-byte read means the client closed.
        for (;;) {
            const ssize_t n = ::recv(m_conn, buf, sizeof(buf), 0);
            if (n == 0)
                return false;
            if (n < 0)
                return true;
            m_in.append(buf, static_cast<size_t>(n));
            // The client sends C0 (1 byte) and C1 (1536), and C2 (1536) only after S0 to S2, so
            // 1537 + 1536 = 3073 bytes mean C2 is complete; it is bytes 1537 to 3072, and anything
            // after it is already chunk data.
            if (!m_handshaken && m_in.size() >= 1537 + 1536) {
                c2 = m_in.substr(1537, 1536);
                m_in.erase(0, 1537 + 1536);
                m_handshaken = true;
            }
            // The whole buffer goes to the reader and is then cleared, so each received byte
            // reaches the chunk reader exactly once.
            if (m_handshaken && !m_in.empty()) {
                CDataPackage pkg(static_cast<DWORD>(m_in.size()), m_in.data(), CDataPackage::DONT_DELETE,
                                 static_cast<DWORD>(m_in.size()));
                m_reader->Receive(pkg);
                m_in.clear();
            }
        }
    }
    // After the handshake m_in is emptied, so m_handshaken keeps this true once C0 and C1 (1537
    // bytes) were seen.
    bool HasC0C1() const { return m_handshaken || m_in.size() >= 1537; }

    // Asserts that one send took the whole string; a partial write fails the test instead of being
    // retried.
    void SendRaw(const std::string& bytes) {
        ASSERT_EQ(::send(m_conn, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size());
    }
    // S0, S1 (with a recognisable random area) and S2.
    void SendHandshake() {
        // S0 is version 3; S1 keeps its first 9 bytes zero and from offset 9 of the string holds i
        // * 7 truncated to a byte (i = 9 gives 63, i = 40 gives 280, stored as 24); S2 stays all
        // zero. s1 is kept so the test can check that C2 echoes it.
        std::string s(1 + 2 * 1536, '\0');
        s[0] = 3;
        for (size_t i = 9; i < 1537; ++i)
            s[i] = static_cast<char>(i * 7);
        s1 = s.substr(1, 1536);
        SendRaw(s);
    }
    // Defaults to chunk stream 2, message stream 0 and timestamp 0. Commit records the header in
    // the writer so that a later message on the same chunk stream is encoded against it, as the
    // client's reader expects.
    void SendPdu(CRtmpPduBase& aPdu, unsigned int aCsid = 2, DWORD aStream = 0) {
        CRtmpHeader header;
        CDataPackage* msg = m_writer->EncodePdu(aPdu, aCsid, 0, aStream, header);
        ASSERT_TRUE(msg);
        m_writer->Commit(header, 0);
        SendRaw(msg->FlattenPackage());
        msg->DestroyPackage();
    }
    // One audio or video message with its absolute timestamp.
    void SendMedia(BYTE aType, DWORD aTimestamp, const std::string& aPayload) {
        CDataPackage payload(static_cast<DWORD>(aPayload.size()), aPayload.data(), CDataPackage::DONT_DELETE,
                             static_cast<DWORD>(aPayload.size()));
        CRtmpHeader header;
        CDataPackage* msg = m_writer->EncodeMessage(aType == RTMP_OBJECT_AUDIO ? 4 : 6, aType, &payload,
                                                    aTimestamp, 1, header);
        ASSERT_TRUE(msg);
        m_writer->Commit(header, aTimestamp);
        SendRaw(msg->FlattenPackage());
        msg->DestroyPackage();
    }
    // Our later messages are cut at aSize, as after announcing it.
    void SetSendChunkSize(DWORD aSize) { ASSERT_EQ(m_writer->SetChunkSize(aSize), RV_OK); }
    // Builds a status command with transaction id 1, a null and an info object; level is "status"
    // when aCode contains "Success" and "error" otherwise, e.g. "NetConnection.Connect.Success"
    // gives "status", "NetConnection.Connect.Rejected" gives "error". It is sent on chunk stream
    // 3.
    void SendStatus(const std::string& aName, const std::string& aCode,
                    const std::string& aDescription = "") {
        CRtmpInvoke invoke(aName, 1, TRUE);
        CAmfNull null;
        CAmfSimpleObject info;
        info.SetString("level", aCode.find("Success") != std::string::npos ? "status" : "error");
        info.SetString("code", aCode);
        info.SetString("description", aDescription);
        invoke.AddParam(&null);
        invoke.AddParam(&info);
        SendPdu(invoke, 3);
    }

    // Public so tests can inspect what the client sent and the handshake bytes s1 (sent) and c2
    // (received).
    ClientReader client;
    std::string s1, c2;

private:
    int m_listen = -1, m_conn = -1, m_port = 0;
    // Received bytes not yet handed to the chunk reader; before the handshake it collects C0, C1
    // and C2.
    std::string m_in;
    std::unique_ptr<CRtmpChunkReader> m_reader;
    std::unique_ptr<CRtmpChunkWriter> m_writer;
    bool m_handshaken = false;
};

// A transport that is not the session's.
class StrayTransport : public ITransport {
public:
    // Fixed reference counts and no-op operations: the object only serves as a transport pointer
    // the session did not create, and lives on the test's stack.
    DWORD AddReference() override { return 1; }
    DWORD ReleaseReference() override { return 1; }
    int OpenWithSink(ITransportSink*) override { return RV_OK; }
    ITransportSink* GetSink() const override { return nullptr; }
    int SendData(CDataPackage&) override { return RV_OK; }
    int SetOption(DWORD, void*) override { return RV_ERROR_INVALID_ARG; }
    int GetOption(DWORD, void*) override { return RV_ERROR_INVALID_ARG; }
    int Disconnect(int) override { return RV_OK; }
};

class SessionScripted : public SessionFixture {
protected:
    // Connects to the scripted server with aTcUrl and runs the handshake until
    // the connect command arrived.
    void ConnectAndHandshake(const std::string& aTcUrl) {
        ASSERT_EQ(m_session->Connect(aTcUrl, "", &m_sink), RV_OK);
        ASSERT_TRUE(Pump([&] { return m_server.TryAccept(); }));
        // Poll returning false (client closed) keeps the predicate false, so a closed connection
        // ends in Pump giving up rather than in a false success.
        ASSERT_TRUE(Pump([&] { return m_server.Poll() && m_server.HasC0C1(); }));
        m_server.SendHandshake();
        ASSERT_TRUE(Pump([&] {
            m_server.Poll();
            return m_server.client.Find(RTMP_OBJECT_INVOKE) != nullptr;
        }));
    }
    // Answers the pending connect with success and checks that the latest reported result is
    // RV_OK.
    void AcceptConnect() {
        m_server.SendStatus("_result", "NetConnection.Connect.Success");
        ASSERT_TRUE(Pump([&] { return !m_sink.connects.empty(); }));
        ASSERT_EQ(m_sink.connects.back(), RV_OK);
    }
    // Returns nullptr when Pump gives up; callers assert on the pointer.
    const ClientMessage* WaitFor(BYTE aType) {
        const ClientMessage* found = nullptr;
        Pump([&] {
            m_server.Poll();
            return (found = m_server.client.Find(aType)) != nullptr;
        });
        return found;
    }

    ScriptedServer m_server;
};

TEST_F(SessionScripted, CredentialsAndAtSignsInTheQueryNeverReachTheLogOrTheHost) {
    // The password and the "@" in the query must neither show up in the captured log nor change
    // which host the session connects to.
    const std::string secret = "s3cr3tPw";
    const std::string url = "rtmp://alice:" + secret + "@127.0.0.1:" + std::to_string(m_server.Port()) +
                            "/live?nick=bob@example.org";
    ::testing::internal::CaptureStderr();
    ConnectAndHandshake(url);
    const std::string log = ::testing::internal::GetCapturedStderr();

    // The connection went to the host of the authority, whatever follows.
    EXPECT_EQ(m_session->GetServerAddress().GetPort(), m_server.Port());
    const ClientMessage* connect = m_server.client.Find(RTMP_OBJECT_INVOKE);
    ASSERT_TRUE(connect);
    EXPECT_EQ(connect->name, "connect");
    EXPECT_EQ(connect->chunkStream, 2u);
    // The query stays part of app; tcUrl keeps it but loses the user and password.
    EXPECT_EQ(connect->app, "live?nick=bob@example.org");
    EXPECT_EQ(connect->tcUrl,
              "rtmp://127.0.0.1:" + std::to_string(m_server.Port()) + "/live?nick=bob@example.org");
    // C2 echoes S1.
    EXPECT_EQ(m_server.c2, m_server.s1);
    EXPECT_EQ(log.find(secret), std::string::npos);
    EXPECT_EQ(log.find("alice:"), std::string::npos);
}

TEST_F(SessionScripted, AnswersPingsAcknowledgesTheWindowAndFollowsTheChunkSize) {
    ConnectAndHandshake("rtmp://127.0.0.1:" + std::to_string(m_server.Port()) + "/live");
    CRtmpServerBandwidth window(5000); // the handshake (3073 bytes) stays below it
    m_server.SendPdu(window);
    CRtmpChunkSize chunk(4096);
    m_server.SendPdu(chunk);
    // The scripted server announced 4096 above, so its own writer must cut at 4096 too; otherwise
    // the client, now reading with 4096, would misread later messages.
    m_server.SetSendChunkSize(4096);
    AcceptConnect();
    // An arbitrary value; the response must carry it back unchanged in its first parameter.
    const unsigned int stamp = 0xABCDEF12;
    CRtmpPing ping(CRtmpPing::PING_REQUEST, stamp);
    m_server.SendPdu(ping);

    const ClientMessage* pong = WaitFor(RTMP_OBJECT_PING);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->event, CRtmpPing::PING_RESPONSE);
    EXPECT_EQ(pong->value, stamp);
    // The client announces the same chunk size back for its sending direction.
    const ClientMessage* size = WaitFor(RTMP_OBJECT_CHUNK_SIZE);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->value, 4096u);
    EXPECT_EQ(m_session->GetRecvChunkSize(), 4096u);
    EXPECT_EQ(m_session->GetSendChunkSize(), 4096u);
    EXPECT_EQ(m_server.client.Find(RTMP_OBJECT_BYTES_READ), nullptr); // below the window so far

    // A command longer than the window pushes the count over it.
    CRtmpNotify filler("onFiller", FALSE);
    CAmfString text(std::string(3000, 'x'));
    filler.SetParams(&text);
    m_server.SendPdu(filler, 5, 1);
    const ClientMessage* ack = WaitFor(RTMP_OBJECT_BYTES_READ);
    ASSERT_TRUE(ack);
    // Handshake, controls, connect answer and the filler: at least the window.
    Pump([&] { return !m_sink.metadata.empty(); });
    EXPECT_GE(ack->value, 5000u);
    EXPECT_EQ(m_sink.metadata, std::vector<std::string>{"onFiller"});

    // A peer mirroring our announcement back gets no second one (no echo loop).
    m_server.SendPdu(chunk);
    // The second ping is a marker: once its response arrives, the repeated chunk size before it
    // was processed too, so a count of one proves no second announcement followed.
    m_server.SendPdu(ping);
    auto count = [&](BYTE aType) {
        return std::count_if(m_server.client.messages.begin(), m_server.client.messages.end(),
                             [&](const ClientMessage& m) { return m.type == aType; });
    };
    ASSERT_TRUE(Pump([&] {
        m_server.Poll();
        return count(RTMP_OBJECT_PING) == 2;
    }));
    EXPECT_EQ(count(RTMP_OBJECT_CHUNK_SIZE), 1);
}

TEST_F(SessionScripted, HighStreamIdMediaKeepsSmallChunkStreamsAndTheSendChunkSizeIsCapped) {
    ConnectAndHandshake("rtmp://127.0.0.1:" + std::to_string(m_server.Port()) + "/live");
    // The receive side takes the server's size as it is; the client's own sending size is capped
    // at kMaxSendChunkSize.
    CRtmpChunkSize huge(0xFFFFFF);
    m_server.SendPdu(huge);
    m_server.SetSendChunkSize(0xFFFFFF);
    AcceptConnect();
    const ClientMessage* size = WaitFor(RTMP_OBJECT_CHUNK_SIZE);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->value, CRtmpClientSession::kMaxSendChunkSize);
    EXPECT_EQ(m_session->GetRecvChunkSize(), 0xFFFFFFu);
    EXPECT_EQ(m_session->GetSendChunkSize(), CRtmpClientSession::kMaxSendChunkSize);

    // createStream answered with a stream id far beyond what one-byte chunk
    // stream ids derived from it could carry.
    ASSERT_EQ(m_session->Publish("s"), RV_OK);
    ASSERT_TRUE(Pump([&] {
        m_server.Poll();
        return m_server.client.FindCommand("createStream") != nullptr;
    }));
    CRtmpInvoke answer("_result", 2, TRUE);
    CAmfNull null;
    // Stream id 300 is the value the client must use as message stream id from now on.
    CAmfNumber streamId(300);
    answer.AddParam(&null);
    answer.AddParam(&streamId);
    m_server.SendPdu(answer, 3);
    ASSERT_TRUE(Pump([&] {
        m_server.Poll();
        return m_server.client.FindCommand("publish") != nullptr;
    }));
    EXPECT_EQ(m_server.client.FindCommand("publish")->streamId, 300u);

    struct Frame {
        BYTE audio;
        DWORD length;
        unsigned int time;
    } frames[] = {{0, 70000, 0}, {1, 10, 0}, {0, 100, 40}};
    for (const Frame& f : frames) {
        const std::string body(f.length, f.audio ? 'a' : 'v');
        CDataPackage pkg(f.length, body.data(), CDataPackage::DONT_DELETE, f.length);
        int rv = RV_OK;
        // The server is polled inside the retry so the client's pending data can drain; without
        // that RV_ERROR_PARTIAL_DATA could keep coming back.
        ASSERT_TRUE(Pump([&] {
            m_server.Poll();
            rv = m_session->SendAVData(pkg, f.time, f.audio);
            return rv != RV_ERROR_PARTIAL_DATA;
        }));
        ASSERT_EQ(rv, RV_OK);
    }
    std::vector<ClientMessage> media;
    ASSERT_TRUE(Pump([&] {
        m_server.Poll();
        media.clear();
        for (const auto& m : m_server.client.messages)
            if (m.type == RTMP_OBJECT_AUDIO || m.type == RTMP_OBJECT_VIDEO)
                media.push_back(m);
        return media.size() == 3;
    }));
    for (size_t i = 0; i < media.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(media[i].type, frames[i].audio ? RTMP_OBJECT_AUDIO : RTMP_OBJECT_VIDEO);
        EXPECT_EQ(media[i].chunkStream, frames[i].audio ? RTMP_CSID_AUDIO : RTMP_CSID_VIDEO);
        EXPECT_EQ(media[i].streamId, 300u);
        EXPECT_EQ(media[i].length, frames[i].length);
    }
}

TEST_F(SessionScripted, RefusedChunkSizeStopsTheSession) {
    // Both a zero size and one with the top bit set are refused.
    for (unsigned int size : {0u, 0x80000000u}) {
        SCOPED_TRACE(size);
        // A session that was connected once refuses Connect again, so each round builds a new
        // session and sink; TryAccept closes the previous round's connection.
        m_session = new CRtmpClientSession();
        m_sink = rtmp_test::RecordingSessionSink();
        ConnectAndHandshake("rtmp://127.0.0.1:" + std::to_string(m_server.Port()) + "/live");
        AcceptConnect();
        CRtmpChunkSize chunk(size);
        m_server.SendPdu(chunk);
        // The session closes the connection; nothing more is read or sent.
        ASSERT_TRUE(Pump([&] { return !m_server.Poll(); }));
        EXPECT_EQ(m_session->GetState(), RTMP_CLI_STOPPED);
        EXPECT_EQ(m_server.client.Find(RTMP_OBJECT_CHUNK_SIZE), nullptr);
        // The refused size never reaches the sending side, which stays at the protocol's default
        // of 128.
        EXPECT_EQ(m_session->GetSendChunkSize(), 128u);
    }
}

TEST_F(SessionScripted, EventsOfAnotherTransportAreIgnored) {
    ConnectAndHandshake("rtmp://127.0.0.1:" + std::to_string(m_server.Port()) + "/live");
    AcceptConnect();
    StrayTransport stray;
    const std::string junk(64, '\x07');
    CDataPackage pkg(static_cast<DWORD>(junk.size()), junk.data(), CDataPackage::DONT_DELETE,
                     static_cast<DWORD>(junk.size()));
    // Receive, send and disconnect events naming a transport other than the session's own are
    // dropped: no stop reported and the state unchanged.
    m_session->OnReceive(pkg, &stray);
    m_session->OnSend(&stray);
    m_session->OnDisconnect(RV_NET_ERROR_CONNECTION_LOST, &stray);
    EXPECT_TRUE(m_sink.stops.empty());
    EXPECT_EQ(m_session->GetState(), RTMP_CLI_PROTOL_CONNECTED);

    // The real connection still works.
    CRtmpPing ping(CRtmpPing::PING_REQUEST, 77);
    m_server.SendPdu(ping);
    const ClientMessage* pong = WaitFor(RTMP_OBJECT_PING);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->value, 77u);
}

// A rejection whose description carries "authmod=adobe" makes the session open a new connection
// and send connect again with the user added to app; the old connection stays open until the
// server closes it.
TEST_F(SessionScripted, AuthenticationReconnectIgnoresTheOldConnection) {
    const std::string url = "rtmp://alice:pw@127.0.0.1:" + std::to_string(m_server.Port()) + "/app_webvoice";
    ConnectAndHandshake(url);
    m_server.SendStatus("_error", "NetConnection.Connect.Rejected",
                        "[ AccessManager.Reject ] : [ code=403 need auth; authmod=adobe ] : ");
    // A new connection comes; the old one is closed by the server afterwards.
    ASSERT_TRUE(Pump([&] { return m_server.TryAccept(); }));
    ASSERT_TRUE(Pump([&] { return m_server.Poll() && m_server.HasC0C1(); }));
    m_server.SendHandshake();
    const ClientMessage* connect = WaitFor(RTMP_OBJECT_INVOKE);
    ASSERT_TRUE(connect);
    EXPECT_EQ(connect->app, "app_webvoice?authmod=adobe&user=alice");
    // Gives the session time to report anything; the rejection and the reconnect must not reach
    // OnConnect.
    Pump([] { return false; }, 100);
    EXPECT_TRUE(m_sink.connects.empty());
    AcceptConnect();
    // Exactly one connect report, the success of the second connection.
    EXPECT_EQ(m_sink.connects, std::vector<int>{RV_OK});
}

TEST_F(SessionScripted, ConnectFailureIsReported) {
    // Nothing listens on this port, so TCP fails and the transport's error is reported; the state
    // returns to RTMP_CLI_NONE.
    const int port = qvtest::FreeLoopbackPort(); // nothing listens there
    ASSERT_EQ(m_session->Connect("rtmp://127.0.0.1:" + std::to_string(port) + "/live", "", &m_sink), RV_OK);
    ASSERT_TRUE(Pump([&] { return !m_sink.connects.empty(); }));
    EXPECT_NE(m_sink.connects[0], RV_OK);
    EXPECT_EQ(m_session->GetState(), RTMP_CLI_NONE);
}

// A server that takes the connection and then stays silent, before or after
// the handshake, ends the attempt with a time-out and a closed connection;
// a connect answered in time is not ended later by the timer.
TEST_F(SessionScripted, UnansweredHandshakeOrConnectTimesOut) {
    enum Silence { kBeforeHandshake, kAfterHandshake, kNone };
    for (Silence silence : {kBeforeHandshake, kAfterHandshake, kNone}) {
        SCOPED_TRACE(silence);
        m_session = new CRtmpClientSession();
        m_sink = rtmp_test::RecordingSessionSink();
        // A short connect time-out so silent servers end the attempt quickly.
        m_session->SetConnectTimeout(CTimeValueWrapper(0, 200000));
        const std::string url = "rtmp://127.0.0.1:" + std::to_string(m_server.Port()) + "/live";
        if (silence == kBeforeHandshake) {
            ASSERT_EQ(m_session->Connect(url, "", &m_sink), RV_OK);
            ASSERT_TRUE(Pump([&] { return m_server.TryAccept(); }));
        } else {
            ConnectAndHandshake(url);
            if (silence == kNone)
                AcceptConnect();
        }
        // Pump succeeds, meaning the client closed the connection, exactly when the server stayed
        // silent; for kNone the connection must survive 600 ms, longer than the time-out, proving
        // the timer no longer fires after an answered connect.
        ASSERT_TRUE(Pump([&] { return !m_server.Poll(); }, silence == kNone ? 600 : 20000) !=
                    (silence == kNone));
        // Lets sink calls caused by the close arrive before checking them.
        Pump([] { return false; }, 50);
        if (silence == kNone) {
            EXPECT_EQ(m_sink.connects, std::vector<int>{RV_OK});
            EXPECT_EQ(m_session->GetState(), RTMP_CLI_PROTOL_CONNECTED);
        } else {
            EXPECT_EQ(m_sink.connects, std::vector<int>{RV_NET_ERROR_CONNECT_TIMEOUT});
            EXPECT_EQ(m_session->GetState(), RTMP_CLI_NONE);
        }
        // Leaves no session or connection open for the next round.
        m_session->Stop();
        m_server.CloseConnection();
    }
}

// When a stream's time restarts (nginx-rtmp does so for a new publisher), the
// message at the step carries its own time and the following ones are
// differences to it again, so a sum of the differences stays on media time.
TEST_F(SessionScripted, BackwardTimestampStartsTheDifferencesAgain) {
    ConnectAndHandshake("rtmp://127.0.0.1:" + std::to_string(m_server.Port()) + "/live");
    AcceptConnect();
    // Video steps back from 5080 to 0 and audio from 5023 to 10, as when a new publisher restarts
    // the stream's time.
    const DWORD video[] = {5000, 5040, 5080, 0, 40, 80, 120};
    const DWORD audio[] = {5000, 5023, 10, 33};
    for (DWORD t : video)
        m_server.SendMedia(RTMP_OBJECT_VIDEO, t, "v");
    for (DWORD t : audio)
        m_server.SendMedia(RTMP_OBJECT_AUDIO, t, "a");
    // 11 is the 7 video plus 4 audio messages sent above.
    ASSERT_TRUE(Pump([&] { return m_sink.frames.size() == 11; }));
    std::vector<unsigned int> videoTimes, audioTimes;
    for (const auto& f : m_sink.frames)
        (f.audio ? audioTimes : videoTimes).push_back(f.time);
    // Traced: 5000 is the first absolute time, then 5040 - 5000 = 40 and 40; at the step 0 is
    // passed as its own time, then 40 - 0 = 40 and so on. Audio likewise: 5000, 23, then 10
    // itself, then 33 - 10 = 23.
    EXPECT_EQ(videoTimes, (std::vector<unsigned int>{5000, 40, 40, 0, 40, 40, 40}));
    EXPECT_EQ(audioTimes, (std::vector<unsigned int>{5000, 23, 10, 23}));
}

} // namespace
