// End to end from the main task thread: CTPMgr::Connect (type 1, strategy 0)
// against socat peers on 127.0.0.1, pumped by HeartBeat like the heartbeat
// thread does. Every event must arrive on the calling thread.
#include "core/net/manager/tp_mgr.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/base/data_package.h"
#include "core/base/loop/msg.h"
#include "core/base/result_codes.h"
#include "core/base/smart_pointer.h"
#include "core/net/manager/tp_factory.h"
#include "core/net/net_address.h"
#include "core/net/net_test_util.h"
#include "core/net/proxy/proxy_query.h"
#include "core/net/thread/thread_proxy_transport.h"
#include "core/net/transport.h"
#include "testing/loopback_listeners.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace {

// Records every indication and transport event, and on which thread it came.
class RecordingSink : public IAcceptorConnectorSink, public ITransportSink {
public:
    // Every callback compares the current thread against this id.
    explicit RecordingSink(QV_THREAD_ID expectedThread) : m_expected(expectedThread) {}

    // Keeps its own reference to the transport, so it stays valid after the callback returns.
    // Opening it with this sink routes its later receive, send and disconnect events here as well.
    void OnConnectIndication(int result, ITransport* transport, IAcceptorConnectorId* /*id*/) override {
        Note();
        ++indications;
        lastResult = result;
        m_transport = transport;
        if (transport && openOnConnect)
            transport->OpenWithSink(this);
    }
    // Copies the whole package into a string. An echo may arrive split over several calls, so
    // tests compare the text they have gathered, not the number of calls.
    void OnReceive(CDataPackage& data, ITransport* /*transport*/) override {
        Note();
        ++receives;
        std::string chunk(data.GetPackageLength(), '\0');
        data.Read(chunk.data(), static_cast<DWORD>(chunk.size()), nullptr, FALSE);
        received += chunk;
        // Lets a test act from inside the callback, as the Disconnect-in-OnReceive test does.
        if (onReceive)
            onReceive();
    }
    void OnSend(ITransport* /*transport*/) override {
        Note();
        ++sends;
    }
    void OnDisconnect(int reason, ITransport* /*transport*/) override {
        Note();
        ++disconnects;
        lastReason = reason;
    }

    ITransport* Transport() const { return m_transport.Get(); }
    // Releases the sink's reference. TearDown calls this only after Disconnect.
    void DropTransport() { m_transport = nullptr; }

    int indications = 0, receives = 0, sends = 0, disconnects = 0;
    int lastResult = -1, lastReason = -1;
    // Counts events that arrived on any thread but the one the sink was built on; every test
    // expects 0.
    int wrongThread = 0;
    bool openOnConnect = true;
    std::string received;
    std::function<void()> onReceive;

private:
    void Note() {
        if (!IsEqualCurrentThread(m_expected))
            ++wrongThread;
    }
    QV_THREAD_ID m_expected;
    CSmartPointer<ITransport> m_transport;
};

// The sink is built in SetUp, so it expects the thread that runs the test body and calls Pump.
class TPMgrEndToEnd : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        m_sink = std::make_unique<RecordingSink>(GetCurrentThreadId());
    }
    // The connector is cancelled and released first, so no late indication can arrive. The
    // transport is then disconnected and dropped, and a short pump lets queued releases run. The
    // proxy query is cleared because the query object lives on a test's stack. The sink is reset
    // only after the fixture's own tear-down.
    void TearDown() override {
        if (m_connector) {
            m_connector->CancelConnect();
            m_connector->ReleaseReference();
            m_connector = nullptr;
        }
        if (m_sink && m_sink->Transport())
            m_sink->Transport()->Disconnect(0);
        if (m_sink)
            m_sink->DropTransport();
        Pump([] { return false; }, 50);
        SetTcpProxy(nullptr);
        ThreadManagerFixture::TearDown();
        m_sink.reset();
    }

    // An ASSERT here leaves only this helper, not the calling test. A null timeout means the
    // connect has no time limit, as the cancel test shows.
    void StartConnect(int port, CTimeValueWrapper* timeout = nullptr) {
        ASSERT_EQ(CTPMgr::Instance()->Connect(CT_TCP, m_connector, TS_DELIVER_TO_REQUESTER), RV_OK);
        ASSERT_TRUE(m_connector);
        CNetAddress peer("127.0.0.1", static_cast<WORD>(port));
        m_connector->AsyncConnect(m_sink.get(), peer, timeout);
    }

    // Program name first, as argv[0]. Answers true only once the port accepts connections, so a
    // connect cannot run ahead of socat's start-up.
    bool StartSocat(const std::vector<std::string>& args, int port) {
        std::vector<std::string> argv{"socat"};
        argv.insert(argv.end(), args.begin(), args.end());
        return m_peer.Start(argv) && qvtest::WaitListening(port);
    }

    // Binds to loopback only. reuseaddr lets socat bind a port that was just in use.
    static std::string Listen(int port) {
        return "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr";
    }

    // Holds the reference that Connect hands over; TearDown releases it unless the test already
    // has.
    IConnector* m_connector = nullptr;
    std::unique_ptr<RecordingSink> m_sink;
    qvtest::PeerProcess m_peer;
};

// socat's PIPE sends back every byte it reads, so the same text must return.
TEST_F(TPMgrEndToEnd, EchoConnectDeliversEveryEventOnTheCallingThread) {
    int port = qvtest::FreeLoopbackPort();
    ASSERT_TRUE(StartSocat({Listen(port), "PIPE"}, port));
    CTimeValueWrapper timeout(5, 0);
    StartConnect(port, &timeout);
    ASSERT_TRUE(Pump([&] { return m_sink->indications > 0; }));
    ASSERT_EQ(m_sink->lastResult, RV_OK);
    ITransport* transport = m_sink->Transport();
    ASSERT_TRUE(transport);

    // The user holds a thread proxy bound to the network thread; it never moves.
    OS_THREAD_ID bound{};
    EXPECT_EQ(CTPMgr::Instance()->GetBindThreadId(*transport, bound), RV_OK);
    EXPECT_TRUE(IsThreadEqual(bound, m_manager->GetDefaultNetworkThread()->GetId()));
    EXPECT_EQ(transport->SetOption(TP_OPT_BIND_THREAD, nullptr), RV_ERROR_INVALID_ARG);
    CNetAddress peerAddr;
    // The proxy answers option queries itself; the peer address must carry the port that was
    // connected to.
    EXPECT_EQ(transport->GetOption(TP_OPT_TRANSPORT_PEER_ADDR, &peerAddr), RV_OK);
    EXPECT_EQ(peerAddr.GetPort(), port);

    const std::string text = "hello through the thread proxy";
    // Waits on the gathered length, since the echo may come back in several OnReceive calls.
    ASSERT_EQ(SendText(transport, text), RV_OK);
    ASSERT_TRUE(Pump([&] { return m_sink->received.size() >= text.size(); }));
    EXPECT_EQ(m_sink->received, text);
    EXPECT_EQ(m_sink->indications, 1);
    EXPECT_EQ(m_sink->wrongThread, 0);

    EXPECT_EQ(transport->Disconnect(0), RV_OK);
    EXPECT_EQ(transport->Disconnect(0), RV_OK); // second: nothing posted
    // After the user's Disconnect, sending is refused with an invalid-state result rather than
    // queued.
    EXPECT_EQ(SendText(transport, text), RV_ERROR_INVALID_STATE);
    Pump([] { return false; }, 100);
    EXPECT_EQ(m_sink->disconnects, 0); // the user's own disconnect is not reported
}

// The failure comes back as RV_NET_ERROR_SOCKET with a null transport. The extra pump checks that
// no second indication follows.
TEST_F(TPMgrEndToEnd, RefusedPortIsReportedAsFailureWithoutTransport) {
    int port = qvtest::FreeLoopbackPort(); // nothing listens there
    CTimeValueWrapper timeout(5, 0);
    StartConnect(port, &timeout);
    ASSERT_TRUE(Pump([&] { return m_sink->indications > 0; }));
    EXPECT_EQ(m_sink->lastResult, RV_NET_ERROR_SOCKET);
    EXPECT_FALSE(m_sink->Transport());
    Pump([] { return false; }, 100);
    EXPECT_EQ(m_sink->indications, 1);
    EXPECT_EQ(m_sink->wrongThread, 0);
}

// Against this listener the connect never completes, so the only indication is the timeout, and it
// carries no transport.
TEST_F(TPMgrEndToEnd, SilentPeerGivesTimeoutAfterTheConnectTimeOut) {
    qvtest::FullBacklogListener silent;
    CTimeValueWrapper timeout(0, 300000);
    StartConnect(silent.Port(), &timeout);
    ASSERT_TRUE(Pump([&] { return m_sink->indications > 0; }));
    EXPECT_EQ(m_sink->lastResult, RV_NET_ERROR_CONNECT_TIMEOUT);
    EXPECT_FALSE(m_sink->Transport());
    Pump([] { return false; }, 100);
    EXPECT_EQ(m_sink->indications, 1);
    EXPECT_EQ(m_sink->wrongThread, 0);
}

// A bound of 600 passes with no indication. Cancelling then ends the attempt without reporting
// anything, not even a failure.
TEST_F(TPMgrEndToEnd, WithoutTimeOutASilentConnectWaitsUntilCancelled) {
    qvtest::FullBacklogListener silent;
    StartConnect(silent.Port(), nullptr);
    EXPECT_FALSE(Pump([&] { return m_sink->indications > 0; }, 600));
    m_connector->CancelConnect();
    m_connector->CancelConnect(); // second: log only
    Pump([] { return false; }, 100);
    EXPECT_EQ(m_sink->indications, 0);
}

// socat with -u only reads from the connection and writes to stdout. This test and the next poll
// the queue without beating, so the success stays unrun in the main thread's queue. The 10-second
// cap turns a lost success into a failed ASSERT rather than a hang.
TEST_F(TPMgrEndToEnd, CancelAfterAPostedSuccessDeliversNothingAndClosesTheConnection) {
    int port = qvtest::FreeLoopbackPort();
    ASSERT_TRUE(StartSocat({"-u", Listen(port), "STDOUT"}, port));
    StartConnect(port, nullptr);
    // Do not beat: wait until the success sits in the main thread's queue.
    IMsgQueue* queue = m_main->GetMsgQueue();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (queue->GetPendingCount() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GT(queue->GetPendingCount(), 0u);
    // Cancel runs while the success is still queued, so the pump that follows must drop it rather
    // than deliver it.
    m_connector->CancelConnect();
    Pump([] { return false; }, 200);
    EXPECT_EQ(m_sink->indications, 0);
    // The proxy transport closed the real one: socat sees the end and exits.
    EXPECT_TRUE(Pump(
        [&] {
            int status = 0;
            // With WNOHANG, waitpid returns the pid only once socat has exited, which it does
            // after seeing the connection end.
            return waitpid(m_peer.Pid(), &status, WNOHANG) == m_peer.Pid();
        },
        5000));
}

TEST_F(TPMgrEndToEnd, ConnectCompletedDuringShutdownLeavesNoConnectionBehind) {
    int port = qvtest::FreeLoopbackPort();
    ASSERT_TRUE(StartSocat({"-u", Listen(port), "STDOUT"}, port));
    StartConnect(port, nullptr);
    // The success sits in the main thread's queue when the core shuts down:
    // ending it unrun releases the proxy transport after the main thread's
    // last beat, and its deletion must still close the real connection.
    IMsgQueue* queue = m_main->GetMsgQueue();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (queue->GetPendingCount() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GT(queue->GetPendingCount(), 0u);
    m_connector->CancelConnect();
    m_connector->ReleaseReference();
    m_connector = nullptr;
    // Destroys the manager with the success still queued and unrun.
    CThreadManager::Destroy();
    EXPECT_EQ(m_sink->indications, 0);
    // socat exits once it sees the end of the connection; a proxy left
    // undeleted keeps the socket open for ever.
    auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool exited = false;
    // Polls waitpid directly, because there is no manager left to pump.
    while (!exited && std::chrono::steady_clock::now() < gone) {
        int status = 0;
        exited = waitpid(m_peer.Pid(), &status, WNOHANG) == m_peer.Pid();
        if (!exited)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(exited);
    // The fixture's tear-down beats and destroys a manager of its own.
    m_manager = CThreadManager::Instance();
    m_main = m_manager->GetMainThread();
}

// socat's receive buffer is cut to 4096 bytes and socat is stopped with SIGSTOP. Nothing is read
// any more, so the kernel buffers fill and the proxy's own backlog has to grow.
TEST_F(TPMgrEndToEnd, BlockedSendIsBoundedThenOnSendAndNothingIsLost) {
    std::string dir = qvtest::MakeTempDir("tpmgr");
    std::string out = dir + "/received";
    int port = qvtest::FreeLoopbackPort();
    ASSERT_TRUE(StartSocat({"-u", Listen(port) + ",rcvbuf=4096", "CREATE:" + out}, port));
    StartConnect(port, nullptr);
    ASSERT_TRUE(Pump([&] { return m_sink->indications > 0; }));
    ASSERT_EQ(m_sink->lastResult, RV_OK);
    ITransport* transport = m_sink->Transport();
    auto* proxy = static_cast<CThreadProxyTransport*>(transport);
    ASSERT_EQ(kill(m_peer.Pid(), SIGSTOP), 0);

    // A producer that keeps sending meets 10013 once the backlog is full,
    // never unbounded growth.
    std::string block(65536, 'x');
    size_t sent = 0;
    int rv = RV_OK;
    // The 256 MiB cap ends the loop even if sending never fails; the ASSERT after it then reports
    // that case.
    while (sent < 256u * 1024 * 1024) {
        // Each 4096-byte stride of a block is stamped with a letter from the block count. With
        // 131072 bytes sent this is block 2, so the letter is 'c'.
        for (size_t i = 0; i < block.size(); i += 4096)
            block[i] = static_cast<char>('a' + (sent / 65536) % 26);
        rv = SendText(transport, block);
        if (rv != RV_OK)
            break;
        sent += block.size();
        // Beats the main thread between sends, as the heartbeat thread would.
        m_main->HeartBeat();
    }
    ASSERT_EQ(rv, RV_ERROR_PARTIAL_DATA);
    EXPECT_GT(sent, 0u);
    // The bound allows the high-water mark plus one full block.
    EXPECT_LE(proxy->GetPendingBytes(), CThreadProxyTransport::kSendHighWater + block.size());
    // While the peer stays stopped, a further send is refused again.
    EXPECT_EQ(SendText(transport, block), RV_ERROR_PARTIAL_DATA);
    Pump([] { return false; }, 100);
    EXPECT_EQ(m_sink->sends, 0);

    ASSERT_EQ(kill(m_peer.Pid(), SIGCONT), 0);
    // Resuming socat lets the backlog drain. A single OnSend follows, although two sends were
    // refused.
    ASSERT_TRUE(Pump([&] { return m_sink->sends > 0; }, 20000));
    EXPECT_EQ(m_sink->sends, 1);
    ASSERT_EQ(SendText(transport, "tail"), RV_OK);
    // Counts the 4 bytes of "tail". Refused blocks were never added, so sent holds exactly the
    // bytes that were accepted.
    sent += 4;
    // Waits for the proxy's queue to empty before disconnecting, so no accepted byte is still
    // pending.
    ASSERT_TRUE(Pump([&] { return proxy->GetPendingBytes() == 0; }, 20000));
    transport->Disconnect(0);
    ASSERT_TRUE(Pump(
        [&] {
            int status = 0;
            return waitpid(m_peer.Pid(), &status, WNOHANG) == m_peer.Pid();
        },
        10000));
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // The file size must equal every accepted byte: none lost, and nothing from the refused sends
    // written.
    EXPECT_EQ(static_cast<size_t>(st.st_size), sent);
    EXPECT_EQ(m_sink->wrongThread, 0);
    qvtest::RemoveTree(dir);
}

TEST_F(TPMgrEndToEnd, DataSentJustBeforeDisconnectStillReachesThePeer) {
    // A last answer followed at once by Disconnect (a refusal, a goodbye) must
    // not be dropped because the network thread sees the user's stop first.
    std::string dir = qvtest::MakeTempDir("tpmgr");
    std::string sink = dir + "/received";
    int port = qvtest::FreeLoopbackPort();
    ASSERT_TRUE(StartSocat({"-u", Listen(port), "CREATE:" + sink}, port));
    StartConnect(port, nullptr);
    ASSERT_TRUE(Pump([&] { return m_sink->indications > 0; }));
    ITransport* transport = m_sink->Transport();
    ASSERT_TRUE(transport);
    // Hold the network thread so the sends are still queued when Disconnect runs.
    struct Stall : IMsg {
        int OnMsgHandled() override {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return RV_OK;
        }
    };
    ASSERT_EQ(m_manager->GetDefaultNetworkThread()->GetMsgQueue()->Post(new Stall), RV_OK);
    std::string expected;
    for (int i = 0; i < 64; ++i) {
        // Piece 0 is "piece 0" (7 bytes) plus 1000 dots plus a newline, 1008 bytes in all.
        const std::string piece = "piece " + std::to_string(i) + std::string(1000, '.') + "\n";
        ASSERT_EQ(SendText(transport, piece), RV_OK);
        expected += piece;
    }
    EXPECT_EQ(transport->Disconnect(0), RV_OK);
    // Reopens the file on each call, so every poll sees what socat has written by then.
    auto readAll = [&] {
        std::ifstream in(sink, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_TRUE(Pump([&] { return readAll().size() >= expected.size(); }, 5000));
    const std::string got = readAll();
    EXPECT_EQ(got.size(), expected.size());
    // Checks the order of the bytes too, not just the total count.
    EXPECT_TRUE(got == expected);
    qvtest::RemoveTree(dir);
}

TEST_F(TPMgrEndToEnd, PeerCloseGivesExactlyOneDisconnectAfterAllData) {
    std::string dir = qvtest::MakeTempDir("tpmgr");
    std::string src = dir + "/source";
    std::string content(300000, '\0');
    // The 23 letters repeat: index 23 gives 'A' again.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('A' + i % 23);
    std::ofstream(src, std::ios::binary) << content;
    int port = qvtest::FreeLoopbackPort();
    // socat serves the file to the one client that connects and then ends the connection.
    ASSERT_TRUE(StartSocat({"-u", "OPEN:" + src, Listen(port)}, port));
    StartConnect(port, nullptr);
    // Waits for the disconnect alone; the receive check after it shows that all data came in
    // before that disconnect.
    ASSERT_TRUE(Pump([&] { return m_sink->disconnects > 0; }));
    EXPECT_EQ(m_sink->received, content);
    Pump([] { return false; }, 200);
    EXPECT_EQ(m_sink->disconnects, 1);
    // A close by the peer is reported as RV_NET_ERROR_SOCKET.
    EXPECT_EQ(m_sink->lastReason, RV_NET_ERROR_SOCKET);
    // The sink still holds the transport after the disconnect, and sending through it is refused.
    EXPECT_EQ(SendText(m_sink->Transport(), "late"), RV_ERROR_INVALID_STATE);
    EXPECT_EQ(m_sink->wrongThread, 0);
    qvtest::RemoveTree(dir);
}

TEST_F(TPMgrEndToEnd, DisconnectInsideOnReceiveStopsEveryLaterEvent) {
    std::string dir = qvtest::MakeTempDir("tpmgr");
    std::string src = dir + "/source";
    // 4 MiB keeps data arriving well after the first OnReceive.
    std::ofstream(src, std::ios::binary) << std::string(4 * 1024 * 1024, 'z');
    int port = qvtest::FreeLoopbackPort();
    ASSERT_TRUE(StartSocat({"-u", "OPEN:" + src, Listen(port)}, port));
    // Disconnects from inside the first receive; no further receive and no disconnect event may
    // follow.
    m_sink->onReceive = [&] { m_sink->Transport()->Disconnect(0); };
    StartConnect(port, nullptr);
    ASSERT_TRUE(Pump([&] { return m_sink->receives > 0; }));
    Pump([] { return false; }, 300);
    EXPECT_EQ(m_sink->receives, 1);
    EXPECT_EQ(m_sink->disconnects, 0);
    qvtest::RemoveTree(dir);
}

// A proxy query that sends every connect to one fixed endpoint.
class RedirectQuery : public IProxyQuery {
public:
    // Records the host and port it was asked about, then answers loopback with redirectPort. The
    // result is whatever answer holds.
    bool QueryProxy(const char* host, WORD port, char* outAddr, WORD* outPort) override {
        ++asked;
        askedHost = host;
        askedPort = port;
        std::strcpy(outAddr, "127.0.0.1");
        *outPort = redirectPort;
        return answer;
    }
    std::atomic<int> asked{0};
    std::string askedHost;
    WORD askedPort = 0;
    WORD redirectPort = 0;
    bool answer = true;
};

TEST_F(TPMgrEndToEnd, InstalledProxyQueryIsConsultedAndItsAnswerUsed) {
    int echoPort = qvtest::FreeLoopbackPort();
    ASSERT_TRUE(StartSocat({Listen(echoPort), "PIPE"}, echoPort));
    int deadPort = qvtest::FreeLoopbackPort();
    RedirectQuery query;
    query.redirectPort = static_cast<WORD>(echoPort);
    // TearDown sets this back to null, because query lives on this test's stack.
    SetTcpProxy(&query);

    StartConnect(deadPort, nullptr);
    ASSERT_TRUE(Pump([&] { return m_sink->indications > 0; }));
    // deadPort has no listener, so success proves that the connect went to the echo port the query
    // returned.
    EXPECT_EQ(m_sink->lastResult, RV_OK); // went to the proxy's endpoint
    EXPECT_EQ(query.asked.load(), 1);
    EXPECT_EQ(query.askedHost, "127.0.0.1");
    EXPECT_EQ(query.askedPort, deadPort);
    m_sink->Transport()->Disconnect(0);
    m_sink->DropTransport();
    m_connector->ReleaseReference();
    m_connector = nullptr;

    // True with port 0: the requested peer is used.
    query.redirectPort = 0;
    // A fresh sink starts every counter at zero. The old one had already dropped its transport.
    m_sink = std::make_unique<RecordingSink>(GetCurrentThreadId());
    StartConnect(deadPort, nullptr);
    ASSERT_TRUE(Pump([&] { return m_sink->indications > 0; }));
    // Port 0 from the query leaves the requested deadPort in use, so the connect is refused.
    EXPECT_EQ(m_sink->lastResult, RV_NET_ERROR_SOCKET);
    EXPECT_EQ(query.asked.load(), 2);
}

TEST_F(TPMgrEndToEnd, ConnectWhoseRequestCannotReachANetworkThreadStillReports) {
    // Stopped network threads refuse the request: the caller hears of it.
    ASSERT_EQ(m_manager->StopAllThreads(), RV_OK);
    StartConnect(qvtest::FreeLoopbackPort(), nullptr);
    EXPECT_EQ(m_sink->indications, 0); // never from inside AsyncConnect
    ASSERT_TRUE(Pump([&] { return m_sink->indications > 0; }, 2000));
    EXPECT_NE(m_sink->lastResult, RV_OK);
    EXPECT_FALSE(m_sink->Transport());
    EXPECT_EQ(m_sink->wrongThread, 0);
}

using TPMgrTest = ThreadManagerFixture;

// Connect accepts the four base types. It refuses 3 and every session type here, because no
// session factory is installed in this test.
TEST_F(TPMgrTest, ConnectionTypesNotBuiltYetGiveClearAnswers) {
    struct Case {
        ConnType type;
        int connect;
    } cases[] = {
        {CT_TCP, RV_OK},
        {CT_UDP, RV_OK},
        {CT_PROXY_TCP, RV_OK},
        {CT_PROXY_THEN_TCP, RV_OK},
        {3, RV_ERROR_INVALID_ARG},
        // Session types without an installed session factory (core/tp installs one).
        {CT_TCP | CT_ATTR_TP_OVER_TCP, RV_ERROR_INVALID_ARG},
        {CT_UDP | CT_ATTR_TP_OVER_UDP, RV_ERROR_INVALID_ARG},
        {CT_UDP | CT_ATTR_TP_OVER_TCP, RV_ERROR_INVALID_ARG},
        {0x20000 | 5, RV_ERROR_INVALID_ARG},
    };
    for (const Case& c : cases) {
        IConnector* out = nullptr;
        EXPECT_EQ(CTPMgr::Instance()->Connect(c.type, out, TS_DELIVER_TO_REQUESTER), c.connect) << c.type;
        // out must be set exactly when Connect answers RV_OK.
        EXPECT_EQ(out != nullptr, c.connect == RV_OK) << c.type;
        if (out)
            out->ReleaseReference();
    }
    m_main->HeartBeat(); // connectors released above are deleted by a zero-delay timer
    IAcceptor* acceptor = nullptr;
    // Listen refuses the proxy type and a session type without a factory, and leaves acceptor
    // null; it accepts UDP.
    EXPECT_EQ(CTPMgr::Instance()->Listen(CT_PROXY_TCP, acceptor), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(CTPMgr::Instance()->Listen(CT_TCP | CT_ATTR_TP_OVER_TCP, acceptor), RV_ERROR_INVALID_ARG);
    EXPECT_FALSE(acceptor);
    EXPECT_EQ(CTPMgr::Instance()->Listen(CT_UDP, acceptor), RV_OK);
    ASSERT_TRUE(acceptor);
    acceptor->ReleaseReference();
    // A non-empty list proves that GetLocalIPList leaves it as it was.
    std::vector<std::string> ips{"keep"};
    EXPECT_EQ(CTPMgr::Instance()->GetLocalIPList(ips), RV_OK);
    EXPECT_EQ(ips.size(), 1u);
}

// A stand-in for the session layer: takes 0x10001 and hands back the lower
// connector or acceptor itself, so the seam's wiring shows without core/tp.
class TPMgrSeamFactory : public ITPFactory {
public:
    // Accepts only the TCP session type. It hands back the lower connector itself, with a
    // reference added so the returned pointer carries one of its own.
    int CreateConnector(ConnType type, IConnector* lower, ThreadStrategy, IConnector*& out) override {
        seen.push_back(type);
        if (type != (CT_TCP | CT_ATTR_TP_OVER_TCP))
            return RV_ERROR_INVALID_ARG;
        lower->AddReference();
        out = lower;
        return RV_OK;
    }
    int CreateAcceptor(ConnType type, IAcceptor* lower, ThreadStrategy, LBStrategy,
                       IAcceptor*& out) override {
        // Recorded before the type check, so refused types show up in seen as well.
        seen.push_back(type);
        if (type != (CT_TCP | CT_ATTR_TP_OVER_TCP))
            return RV_ERROR_INVALID_ARG;
        lower->AddReference();
        out = lower;
        return RV_OK;
    }
    std::vector<ConnType> seen;
};

TEST_F(TPMgrTest, SessionTypesGoThroughTheInstalledFactoryAndOthersStayRefused) {
    TPMgrSeamFactory factory;
    // The earlier factory is reinstalled at the end, so later tests find the same state.
    ITPFactory* before = GetTPFactory();
    InstallTPFactory(&factory);
    const ConnType tcpTp = CT_TCP | CT_ATTR_TP_OVER_TCP;
    const ConnType udpTp = CT_UDP | CT_ATTR_TP_OVER_UDP;
    IConnector* connector = nullptr;
    EXPECT_EQ(CTPMgr::Instance()->Connect(tcpTp, connector), RV_OK);
    ASSERT_TRUE(connector);
    connector->ReleaseReference();
    connector = nullptr;
    EXPECT_EQ(CTPMgr::Instance()->Connect(udpTp, connector), RV_ERROR_INVALID_ARG);
    EXPECT_FALSE(connector);
    IAcceptor* acceptor = nullptr;
    EXPECT_EQ(CTPMgr::Instance()->Listen(tcpTp, acceptor), RV_OK);
    ASSERT_TRUE(acceptor);
    acceptor->ReleaseReference();
    InstallTPFactory(before);
    m_main->HeartBeat();
    // Connect TCP, connect UDP (refused by the factory), listen TCP: the UDP session type did
    // reach the factory.
    EXPECT_EQ(factory.seen, (std::vector<ConnType>{tcpTp, udpTp, tcpTp}));
}

TEST_F(TPMgrTest, GroupBalancerResultsAreReturnedNotReplaced) {
    OS_THREAD_ID id{};
    // Called from the main task thread, both group calls answer RV_ERROR_NOT_OPEN.
    EXPECT_EQ(CTPMgr::Instance()->GetThreadOfLeastLeadWithGroupID("g", id, FALSE), RV_ERROR_NOT_OPEN);
    EXPECT_EQ(CTPMgr::Instance()->ResetGroupIDWithThread("g"), RV_ERROR_NOT_OPEN);
    CThreadWrapper* network = m_manager->GetDefaultNetworkThread();
    // An empty group id is a balancer failure and must reach the caller.
    EXPECT_EQ(RunOn(network,
                    [] {
                        OS_THREAD_ID out{};
                        return CTPMgr::Instance()->GetThreadOfLeastLeadWithGroupID("", out, FALSE);
                    }),
              RV_ERROR_FAILURE);
    EXPECT_EQ(RunOn(network,
                    [&] {
                        OS_THREAD_ID out{};
                        // With increase TRUE, the group "room" must be given the default network
                        // thread.
                        int rv = CTPMgr::Instance()->GetThreadOfLeastLeadWithGroupID("room", out, TRUE);
                        return rv == RV_OK && IsThreadEqual(out, network->GetId()) ? RV_OK : RV_ERROR_FAILURE;
                    }),
              RV_OK);
    EXPECT_EQ(RunOn(network, [] { return CTPMgr::Instance()->ResetGroupIDWithThread("room"); }), RV_OK);
}

} // namespace
