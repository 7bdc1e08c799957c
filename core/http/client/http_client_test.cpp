// The HTTP client against real peers on 127.0.0.1: nginx (GET, POST, 404,
// Basic authentication) and a small python3 peer (chunked and close-delimited
// bodies, redirect chains and loops, Digest, a forward proxy answering 407).
// The test thread is the main task thread, pumped with HeartBeat.
#include "core/http/client/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "core/base/result_codes.h"
#include "core/http/client/http_client_via_proxy.h"
#include "core/http/http_manager.h"
#include "core/net/proxy/proxy_manager.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace {

// Finds the peer script under QV_SOURCE_DIR; when the variable is unset, paths resolve against the
// working directory.
std::string SourceDir() {
    const char* dir = std::getenv("QV_SOURCE_DIR");
    return dir ? dir : ".";
}

// Records every event of one client.
class Sink : public IHttpClientSink {
public:
    // With autoSend, a successful connect sets the method and writes the body as the request. The
    // package wraps body's bytes with DONT_DELETE, so they are not freed by it, and an empty body
    // writes the head alone.
    void OnConnect(int result, IHttpClient* client) override {
        connects.push_back(result);
        if (result == 0 && autoSend) {
            client->SetRequestMethod(method);
            CDataPackage pkg(static_cast<DWORD>(body.size()), body.data(), CDataPackage::DONT_DELETE,
                             static_cast<DWORD>(body.size()));
            sendResult = client->SendData(pkg);
        }
    }
    void OnReceive(CDataPackage& data, ITransport* transport) override {
        ++receives;
        std::string piece = data.FlattenPackage();
        if (piece.empty())
            ++emptyReceives;
        received += piece;
        // The cast relies on every client made by these tests being a CHttpClient or derived from
        // it.
        static_cast<IHttpClient*>(static_cast<CHttpClient*>(transport))->GetResponseStatus(status);
        // In part mode only the empty piece that ends a response sets done; otherwise the first
        // receive does.
        if (!partMode || piece.empty())
            done = true;
    }
    void OnSend(ITransport*) override {}
    void OnDisconnect(int reason, ITransport*) override { disconnects.push_back(reason); }

    std::vector<int> connects, disconnects;
    std::string received, method = "GET", body;
    int receives = 0, emptyReceives = 0, status = -1, sendResult = -1;
    bool done = false, autoSend = true, partMode = false;
};

class HttpClientTest : public ThreadManagerFixture {
protected:
    // Each test gets its own temporary directory and a python peer on a free loopback port; nginx
    // starts only in the tests that call StartNginx.
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        m_dir = qvtest::MakeTempDir("http_client");
        m_pyPort = qvtest::FreeLoopbackPort();
        ASSERT_TRUE(m_py.Start(
            {"/usr/bin/python3", SourceDir() + "/testing/http_client_peer.py", std::to_string(m_pyPort)},
            m_dir + "/py.log"));
        ASSERT_TRUE(qvtest::WaitForPort(m_pyPort));
    }
    void TearDown() override {
        // The client is disconnected and released before the loop is pumped, so deferred work
        // queued on this thread, such as the client's zero-delay deletion timer, can run before
        // the peers stop. A predicate that never holds just pumps until the limit of 30.
        if (m_client) {
            m_client->Disconnect(0);
            m_client->ReleaseReference();
            m_client = nullptr;
        }
        Pump([] { return false; }, 30);
        m_py.Stop();
        m_nginx.Stop();
        ThreadManagerFixture::TearDown();
        qvtest::RemoveTree(m_dir);
    }

    // master_process and daemon are off, so the peer process owns nginx itself. Every temp path
    // points into the test directory; /secret.html needs Basic credentials from the generated
    // htpasswd, and /echo answers "posted".
    void StartNginx() {
        m_ngPort = qvtest::FreeLoopbackPort();
        std::ofstream(m_dir + "/index.html") << "nginx body";
        std::ofstream(m_dir + "/secret.html") << "secret body";
        // alice:s3cret, made with `openssl passwd -apr1`.
        ASSERT_EQ(
            std::system(("openssl passwd -apr1 s3cret | sed 's/^/alice:/' > " + m_dir + "/htpasswd").c_str()),
            0);
        std::ofstream conf(m_dir + "/nginx.conf");
        conf << "daemon off; master_process off; pid " << m_dir << "/nginx.pid; error_log " << m_dir
             << "/error.log;\nevents {}\nhttp { access_log off; client_body_temp_path " << m_dir
             << "; proxy_temp_path " << m_dir << "; fastcgi_temp_path " << m_dir << "; uwsgi_temp_path "
             << m_dir << "; scgi_temp_path " << m_dir << ";\n server { listen 127.0.0.1:" << m_ngPort
             << "; root " << m_dir
             << ";\n location = /secret.html { auth_basic \"test\"; auth_basic_user_file " << m_dir
             << "/htpasswd; }\n location = /echo { return 200 \"posted\"; } } }\n";
        conf.close();
        ASSERT_TRUE(m_nginx.Start({"nginx", "-p", m_dir, "-c", m_dir + "/nginx.conf"}, m_dir + "/nginx.out"));
        ASSERT_TRUE(qvtest::WaitForPort(m_ngPort));
    }

    // Opens a client on the URL and waits for the (first) response end.
    void Run(const std::string& url, DWORD flags = 0, bool expectDone = true) {
        CHttpUrl* parsed = nullptr;
        ASSERT_EQ(CHttpManager::Instance()->Url(parsed, url), 0);
        ASSERT_EQ(CHttpManager::Instance()->Client(m_client, parsed, flags), 0);
        parsed->ReleaseReference();
        // The option is set before AsyncOpen, because the sink writes the request from within
        // OnConnect.
        if (m_sink.partMode) {
            bool on = true;
            m_client->SetOption(HTTP_OPT_PART_CALLBACK, &on);
        }
        ASSERT_EQ(m_client->AsyncOpen(&m_sink), 0);
        // Waiting also ends on any disconnect. With expectDone false, the failure tests check the
        // disconnect reasons themselves.
        bool ok = Pump([&] { return m_sink.done || !m_sink.disconnects.empty(); });
        if (expectDone) {
            EXPECT_TRUE(ok && m_sink.done) << url;
        }
    }

    std::string Py(const std::string& path) { return "http://127.0.0.1:" + std::to_string(m_pyPort) + path; }
    std::string Ng(const std::string& path) { return "http://127.0.0.1:" + std::to_string(m_ngPort) + path; }

    std::string m_dir;
    int m_pyPort = 0, m_ngPort = 0;
    qvtest::PeerProcess m_py, m_nginx;
    IHttpClient* m_client = nullptr;
    Sink m_sink;
};

TEST_F(HttpClientTest, GetAndNotFoundFromNginxDeliverBodyAndStatus) {
    StartNginx();
    Run(Ng("/index.html"));
    EXPECT_EQ(m_sink.received, "nginx body");
    EXPECT_EQ(m_sink.status, 200);
    EXPECT_EQ(m_sink.connects, std::vector<int>{0});

    // Keep-alive: the next request goes on the same connection.
    m_sink.done = false;
    m_sink.received.clear();
    // The empty package writes only a head, with the new path and the method kept from the first
    // request.
    CDataPackage empty;
    m_client->SetPath("/missing");
    ASSERT_EQ(m_client->SendData(empty), 0);
    ASSERT_TRUE(Pump([&] { return m_sink.done; }));
    EXPECT_EQ(m_sink.status, 404);
    EXPECT_NE(m_sink.received.find("404"), std::string::npos);
    // One OnConnect in total shows that the second request used the existing connection.
    EXPECT_EQ(m_sink.connects.size(), 1u);
}

TEST_F(HttpClientTest, PostCarriesBodyAndContentLength) {
    m_sink.method = "POST";
    m_sink.body = "a=1&b=2";
    Run(Py("/post"));
    // The peer echoes the posted body behind "got:", which proves the body and its length reached
    // it.
    EXPECT_EQ(m_sink.received, "got:a=1&b=2");
}

TEST_F(HttpClientTest, ChunkedAndCloseDelimitedBodiesArriveWhole) {
    Run(Py("/chunked"));
    EXPECT_EQ(m_sink.received, "abcdefghij");
    // The first client is unbound and released before the sink is replaced, so only the new client
    // can record into the fresh Sink.
    m_client->Disconnect(0);
    m_client->ReleaseReference();
    m_client = nullptr;

    m_sink = Sink();
    Run(Py("/close"));
    EXPECT_EQ(m_sink.received, "until the close");
    EXPECT_EQ(m_sink.receives, 1); // delivered once, not again at the close
}

TEST_F(HttpClientTest, PartModeEndsEachResponseWithOneEmptyReceive) {
    m_sink.partMode = true;
    Run(Py("/close"));
    // After the empty end-of-response receive, the test also waits for the close itself, to show
    // that the close adds no second empty receive.
    ASSERT_TRUE(Pump([&] { return !m_sink.disconnects.empty(); }));
    EXPECT_EQ(m_sink.received, "until the close");
    EXPECT_EQ(m_sink.emptyReceives, 1);
}

TEST_F(HttpClientTest, RedirectChainIsFollowedAndALoopIsCapped) {
    Run(Py("/redir/3"));
    EXPECT_EQ(m_sink.received, "hello");
    EXPECT_EQ(m_sink.connects.size(), 5u); // a plain client reports each new connection
    m_client->Disconnect(0);
    m_client->ReleaseReference();
    m_client = nullptr;

    m_sink = Sink();
    // A redirect loop stops after MAX_REDIRECTS: the first connection plus 10 followed redirects
    // make 11 OnConnects, and the end comes as RV_ERROR_END_OF_DATA with no body delivered.
    Run(Py("/loop"), 0, false);
    EXPECT_FALSE(m_sink.done);
    EXPECT_EQ(m_sink.disconnects, std::vector<int>{RV_ERROR_END_OF_DATA});
    EXPECT_EQ(m_sink.connects.size(), static_cast<size_t>(CHttpClient::MAX_REDIRECTS) + 1);
}

TEST_F(HttpClientTest, SameOriginRedirectKeepsCredentials) {
    CHttpUrl* url = nullptr;
    ASSERT_EQ(CHttpManager::Instance()->Url(url, Py("/redir/0")), 0);
    // The client is made directly, so the concrete pointer can reach GetRequestHead. The added
    // reference is the fixture's, which TearDown releases.
    CHttpClient* client = new CHttpClient(url, DWORD(0));
    client->AddReference();
    m_client = client;
    url->ReleaseReference();
    m_client->SetOrAddRequestHeader("Authorization", "Basic c2VjcmV0");
    m_client->SetOrAddRequestHeader("Cookie", "sid=1");
    ASSERT_EQ(m_client->AsyncOpen(&m_sink), 0);
    ASSERT_TRUE(Pump([&] { return m_sink.done; }));
    // Same origin: kept.
    std::string value;
    EXPECT_TRUE(client->GetRequestHead().GetHeader(CHttpAtomList::Authorization, value));
}

TEST_F(HttpClientTest, BasicAuthenticationAgainstNginxUsesTheCredentialQuestion) {
    StartNginx();
    // The credentials live in a process-wide singleton, so each test resets them to empty at the
    // end.
    CGetAuthInfoByUpperLayer::Instance()->SetUserNameAndPassword("alice", "s3cret");
    Run(Ng("/secret.html"));
    EXPECT_EQ(m_sink.status, 200);
    EXPECT_EQ(m_sink.received, "secret body");
    CGetAuthInfoByUpperLayer::Instance()->SetUserNameAndPassword("", "");
}

TEST_F(HttpClientTest, WrongBasicCredentialsEndAfterTheTriesWithEndOfData) {
    StartNginx();
    CGetAuthInfoByUpperLayer::Instance()->SetUserNameAndPassword("alice", "wrong");
    // Each try repeats the same wrong password, so after the allowed tries the client gives up
    // with RV_ERROR_END_OF_DATA and the sink never sees a body.
    Run(Ng("/secret.html"), 0, false);
    EXPECT_FALSE(m_sink.done);
    EXPECT_EQ(m_sink.disconnects, std::vector<int>{RV_ERROR_END_OF_DATA});
    CGetAuthInfoByUpperLayer::Instance()->SetUserNameAndPassword("", "");
}

TEST_F(HttpClientTest, DigestAuthenticationAnswersTheWholeChallenge) {
    CGetAuthInfoByUpperLayer::Instance()->SetUserNameAndPassword("alice", "s3cret");
    Run(Py("/digest"));
    EXPECT_EQ(m_sink.status, 200);
    EXPECT_EQ(m_sink.received, "digest ok");
    CGetAuthInfoByUpperLayer::Instance()->SetUserNameAndPassword("", "");
}

TEST_F(HttpClientTest, ProxyAuthenticationRetriesWithProxyAuthorization) {
    CGetAuthInfoByUpperLayer::Instance()->SetUserNameAndPassword("alice", "s3cret");
    CHttpUrl* url = nullptr;
    // The ".invalid" origin is never resolved: the connection goes to the python peer acting as
    // the proxy. The peer echoes the absolute request URI once the Proxy-Authorization satisfies
    // its 407.
    ASSERT_EQ(CHttpManager::Instance()->Url(url, "http://origin.invalid/thing"), 0);
    CHttpProxyInfo* proxy = new CHttpProxyInfo;
    proxy->AddReference();
    ASSERT_EQ(proxy->Initialize("127.0.0.1", static_cast<WORD>(m_pyPort), CHttpProxyInfo::HTTP_PROXY), 0);
    ASSERT_EQ(CHttpManager::Instance()->CreateHttpClientViaProxy(m_client, url, proxy), 0);
    url->ReleaseReference();
    ASSERT_EQ(m_client->AsyncOpen(&m_sink), 0);
    ASSERT_TRUE(Pump([&] { return m_sink.done || !m_sink.disconnects.empty(); }));
    EXPECT_EQ(m_sink.status, 200);
    EXPECT_EQ(m_sink.received, "via proxy http://origin.invalid/thing");
    proxy->ReleaseReference();
    CGetAuthInfoByUpperLayer::Instance()->SetUserNameAndPassword("", "");
}

TEST_F(HttpClientTest, ProxyAuthenticationRefusedReportsEndOfData) {
    CHttpUrl* url = nullptr;
    ASSERT_EQ(CHttpManager::Instance()->Url(url, "http://origin.invalid/thing"), 0);
    CHttpProxyInfo* proxy = new CHttpProxyInfo;
    proxy->AddReference();
    proxy->Initialize("127.0.0.1", static_cast<WORD>(m_pyPort), CHttpProxyInfo::HTTP_PROXY);
    ASSERT_EQ(CHttpManager::Instance()->CreateHttpClientViaProxy(m_client, url, proxy), 0);
    url->ReleaseReference();
    // With no credentials set, the 407 cannot be answered; the test also checks that the proxy
    // record gains no user name.
    ASSERT_EQ(m_client->AsyncOpen(&m_sink), 0);
    ASSERT_TRUE(Pump([&] { return !m_sink.disconnects.empty(); }));
    EXPECT_EQ(m_sink.disconnects, std::vector<int>{RV_ERROR_END_OF_DATA});
    EXPECT_TRUE(proxy->GetUserName().empty());
    proxy->ReleaseReference();
}

TEST(HttpManagerTest, ClientKindFollowsSchemeAndFlag) {
    struct Case {
        const char* url;
        DWORD flags;
        bool viaProxy;
    } cases[] = {{"http://a.test/", CHttpManager::FLAG_VIA_PROXY, true},
                 {"https://a.test/", CHttpManager::FLAG_VIA_PROXY, false},
                 {"http://a.test/", 0, false}};
    for (const Case& c : cases) {
        CHttpUrl* url = nullptr;
        ASSERT_EQ(CHttpManager::Instance()->Url(url, c.url), 0);
        IHttpClient* client = nullptr;
        ASSERT_EQ(CHttpManager::Instance()->Client(client, url, c.flags), 0);
        EXPECT_EQ(dynamic_cast<CHttpClientViaProxy*>(client) != nullptr, c.viaProxy) << c.url;
        delete static_cast<CHttpClient*>(client); // no timer queue on this thread: delete directly
        url->ReleaseReference();
    }
    CHttpUrl* bad = nullptr;
    // An unsupported scheme fails and leaves the out pointer null; a null URL is rejected with
    // RV_ERROR_INVALID_ARG.
    EXPECT_EQ(CHttpManager::Instance()->Url(bad, "ftp://x"), RV_ERROR_FAILURE);
    EXPECT_EQ(bad, nullptr);
    IHttpClient* none = nullptr;
    EXPECT_EQ(CHttpManager::Instance()->Client(none, nullptr, 0), RV_ERROR_INVALID_ARG);
}

} // namespace
