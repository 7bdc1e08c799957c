// The HTTP GET service against nginx on 127.0.0.1 (plain and TLS, the
// certificates made by openssl), and the TLS checks the recorded-session
// requests share: a server of the test CA passes; one of another CA or for
// another host name fails through the failure callback, nothing left waiting.
#include "kit/vod/downloads/vod_require_net.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kit/vod/records/vod_globale_config.h"
#include "kit/vod/records/vod_item_login.h"
#include "os/paths.h"
#include "os/run_loop.h"
#include "os/user_defaults.h"
#include "testing/nginx_peer.h"
#include "testing/site_emulator.h"

using namespace std::chrono_literals;

namespace vod_require_net_test {

// The nginx locations served by all three test servers. /rec.json holds a line break between
// tokens and an xmlUrl ending in ".xml"; /txt.json has one ending in ".txt"; /missing.txt answers
// 404 with a body; /record.xml is the record file that the login test's xmlUrl points at.
constexpr const char* kLocations =
    "location = /t.txt { default_type text/plain; return 200 \"hello text\"; }\n"
    "location = /missing.txt { default_type text/plain; return 404 \"not here\"; }\n"
    "location = /bytes.bin { default_type application/octet-stream; return 200 \"\\x01bytes\"; }\n"
    "location = /rec.json { default_type application/json; "
    "return 200 '{\"xmlUrl\":\"http://cdn.example/a/b/abc.xml\",\"n\":\\n1}'; }\n"
    "location = /txt.json { default_type application/json; "
    "return 200 '{\"xmlUrl\":\"http://cdn.example/a/b/abc.txt\"}'; }\n"
    "location = /record.xml { default_type text/xml; return 200 '<conf storage=\"9\" starttime=\"s\" "
    "endtime=\"e\"/>'; }\n";

// A text request's outcome.
struct Got {
    // calls counts callback invocations, so a test can demand exactly one report; json stays null
    // unless JSON was requested.
    int calls = 0;
    bool ok = false;
    std::optional<std::string> text;
    nlohmann::json json;
};

class VodRequireNetTest : public ::testing::Test {
protected:
    // Starts three TLS servers with the same locations: certificates from the trusted CA, from an
    // unrelated CA, and from the trusted CA for the wrong host name. Any failed step leaves s_ok
    // false, and SetUp then fails every test instead of running without servers.
    static void SetUpTestSuite() {
        s_dir = new std::string(qvtest::MakeTempDir("qv-requirenet"));
        os::paths::setDataHome(*s_dir + "/home");
        const std::string res = *s_dir + "/res";
        std::filesystem::create_directories(res);
        std::filesystem::create_directories(*s_dir + "/ca");
        std::filesystem::create_directories(*s_dir + "/other");
        std::filesystem::create_directories(*s_dir + "/name");
        qvtest::TestCertificates trusted, other, wrongName, unused;
        s_ok = qvtest::MakeTestCertificates(*s_dir + "/ca", trusted) &&
               qvtest::MakeTestCertificates(*s_dir + "/other", other) &&
               qvtest::MakeTestCertificates(*s_dir + "/name", wrongName, "DNS:other.example");
        // The name certificate comes from its own CA: sign it with the
        // trusted one so that only the host name is wrong.
        s_ok = s_ok && qvtest::RunQuiet(
                           "openssl x509 -req -in '" + *s_dir + "/name/server.csr' -CA '" + *s_dir +
                           "/ca/ca.pem' -CAkey '" + *s_dir + "/ca/ca.key' -CAcreateserial -out '" + *s_dir +
                           "/name/server.pem' -days 2 -extfile '" + *s_dir + "/name/server.ext'");
        std::filesystem::copy_file(trusted.caPem, res + "/RapidSSL SHA256 CA - G3.cer");
        os::paths::setResourcesDirectory(res);
        s_good = new qvtest::NginxPeer();
        s_otherCA = new qvtest::NginxPeer();
        s_otherName = new qvtest::NginxPeer();
        s_ok = s_ok && s_good->Start(kLocations, &trusted) && s_otherCA->Start(kLocations, &other) &&
               s_otherName->Start(kLocations, &wrongName);
    }
    // Servers stop first, then the paths are reset, and only then is the temporary tree removed.
    static void TearDownTestSuite() {
        delete s_good;
        delete s_otherCA;
        delete s_otherName;
        os::paths::setResourcesDirectory("");
        os::paths::setDataHome("");
        qvtest::RemoveTree(*s_dir);
        delete s_dir;
    }
    // httpMode is reset because the tests switch the shared configuration; each test gets a fresh
    // object so a cancelled one does not carry over.
    void SetUp() override {
        ASSERT_TRUE(s_ok) << "nginx and openssl needed";
        VodGlobaleConfig::sharedInstance().httpMode = false;
        net = VodRequireNet::create();
    }
    void TearDown() override { VodGlobaleConfig::sharedInstance().httpMode = false; }

    // Spins the main run loop, where the callbacks are delivered, until done holds or 20 s pass;
    // false on timeout.
    static bool serve(const std::function<bool()>& done) { return os::RunLoop::main().runUntil(done, 20s); }
    // A short wait for a callback that must not come.
    static void settle() {
        // The predicate never holds, so this always runs the full 300 ms, leaving room for a stray
        // callback to show up.
        os::RunLoop::main().runUntil([] { return false; }, 300ms);
    }

    Got text(const std::string& url, bool ex = false) {
        Got got;
        // Captured by reference; serve runs until the first call, so the copy returned below holds
        // the outcome.
        auto block = [&](bool ok, const std::optional<std::string>& t) {
            ++got.calls;
            got.ok = ok;
            got.text = t;
        };
        ex ? net->requireUrlEx(url, block) : net->requireUrl(url, block);
        EXPECT_TRUE(serve([&] { return got.calls > 0; }));
        return got;
    }
    Got json(const std::string& url) {
        Got got;
        net->requireUrlFinishBlock(url, [&](bool ok, const nlohmann::json& j) {
            ++got.calls;
            got.ok = ok;
            got.json = j;
        });
        EXPECT_TRUE(serve([&] { return got.calls > 0; }));
        return got;
    }
    // The plain server's URL written with the TLS port: reachable only when
    // the request goes out as https.
    static std::string tlsPortAsHttp(const std::string& path) {
        std::string url = s_good->TlsUrl(path);
        return "http://" + url.substr(std::string("https://").size());
    }

    static std::string* s_dir;
    static bool s_ok;
    static qvtest::NginxPeer* s_good;
    static qvtest::NginxPeer* s_otherCA;
    static qvtest::NginxPeer* s_otherName;
    std::shared_ptr<VodRequireNet> net;
};
std::string* VodRequireNetTest::s_dir = nullptr;
bool VodRequireNetTest::s_ok = false;
qvtest::NginxPeer* VodRequireNetTest::s_good = nullptr;
qvtest::NginxPeer* VodRequireNetTest::s_otherCA = nullptr;
qvtest::NginxPeer* VodRequireNetTest::s_otherName = nullptr;

// Text is upgraded and reaches the TLS port; JSON keeps plain http, fails there and hands null;
// the same JSON over the plain port succeeds.
TEST_F(VodRequireNetTest, TextGoesOutAsHttpsJsonKeepsItsScheme) {
    Got t = text(tlsPortAsHttp("/t.txt"));
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.text, "hello text");
    // The same address for JSON stays plain http and meets the TLS port.
    Got j = json(tlsPortAsHttp("/rec.json"));
    EXPECT_FALSE(j.ok);
    EXPECT_TRUE(j.json.is_null());
    Got plain = json(s_good->Url("/txt.json"));
    EXPECT_TRUE(plain.ok);
    EXPECT_EQ(plain.json["xmlUrl"], "http://cdn.example/a/b/abc.txt");
}

// A preset value exposes any write: the ".txt" xmlUrl must leave it, and the ".xml" one must
// replace it with the https chat address.
TEST_F(VodRequireNetTest, AnXmlUrlStoresTheHttpsChatFileOnlyForAnXmlFile) {
    os::UserDefaults& defaults = os::UserDefaults::standard();
    defaults.setString("before", "quorvaneChatXML");
    EXPECT_TRUE(json(s_good->TlsUrl("/txt.json")).ok);
    EXPECT_EQ(defaults.stringForKey("quorvaneChatXML"), "before");
    Got j = json(s_good->TlsUrl("/rec.json"));
    EXPECT_TRUE(j.ok);
    EXPECT_EQ(defaults.stringForKey("quorvaneChatXML"), "https://cdn.example/a/b/chat.xml");
    // Every occurrence of the last component is replaced, the directory of the same name included.
    EXPECT_EQ(qvVodChatXMLForRecordURL("http://h/x/abc.xml/abc.xml"), "https://h/x/chat.xml/chat.xml");
    // A trailing slash leaves an empty last component, so there is no chat address.
    EXPECT_FALSE(qvVodChatXMLForRecordURL("http://h/x/"));
}

TEST_F(VodRequireNetTest, FailuresCancelAndAbsentUrls) {
    // Session mode: the 404 fails with no text even though the server sent a body.
    Got missing = text(s_good->TlsUrl("/missing.txt"));
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.text);

    // An absent URL answers at once on the caller's own thread.
    std::thread other([&] {
        bool called = false;
        // A separate object, so the fixture's callbacks are left untouched.
        auto local = VodRequireNet::create();
        local->requireUrl(std::nullopt,
                          [&](bool ok, const std::optional<std::string>& t) { called = !ok && !t; });
        EXPECT_TRUE(called);
        bool json = false;
        local->requireUrlFinishBlock(std::nullopt,
                                     [&](bool ok, const nlohmann::json& j) { json = !ok && j.is_null(); });
        EXPECT_TRUE(json);
    });
    other.join();

    // The thread mode: text and bytes whatever the status, a failed read
    // gives (NO, nil); JSON loses its line breaks before parsing.
    VodGlobaleConfig::sharedInstance().httpMode = true;
    Got ex = text(s_good->Url("/t.txt"), true);
    EXPECT_TRUE(ex.ok);
    EXPECT_EQ(ex.text, "hello text");
    int dataCalls = 0;
    std::optional<std::vector<uint8_t>> bytes;
    bool dataOk = true;
    // Port 1 on loopback is expected to refuse the connection, a transport error that gives
    // (false, nothing) even in thread mode.
    net->requireUrlImageData("http://127.0.0.1:1/none",
                             [&](bool ok, const std::optional<std::vector<uint8_t>>& d) {
                                 ++dataCalls;
                                 dataOk = ok;
                                 bytes = d;
                             });
    ASSERT_TRUE(serve([&] { return dataCalls > 0; }));
    EXPECT_FALSE(dataOk);
    EXPECT_FALSE(bytes);
    // Thread mode strips the line break before parsing, and the number after it survives as 1.
    Got threaded = json(s_good->Url("/rec.json"));
    EXPECT_TRUE(threaded.ok);
    EXPECT_EQ(threaded.json["n"], 1);
    VodGlobaleConfig::sharedInstance().httpMode = false;

    // After requestCancel nothing is reported, in either mode.
    net->requestCancel();
    int late = 0;
    // Session mode after cancel.
    net->requireUrl(s_good->TlsUrl("/t.txt"), [&](bool, const std::optional<std::string>&) { ++late; });
    // Thread mode after cancel.
    net->requireUrlEx(s_good->Url("/t.txt"), [&](bool, const std::optional<std::string>&) { ++late; });
    settle();
    net.reset(); // joins its worker threads
    // A second wait catches deliveries posted while the worker threads were being joined.
    settle();
    EXPECT_EQ(late, 0);
}

// The three servers differ only in their certificates, so any difference in outcome comes from the
// TLS check.
TEST_F(VodRequireNetTest, OnlyTheTrustedCAAndTheRightHostPass) {
    struct Row {
        const char* name;
        qvtest::NginxPeer* peer;
        bool passes;
    };
    const Row rows[] = {{"test CA", s_good, true},
                        {"another CA", s_otherCA, false},
                        {"another host name", s_otherName, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Got t = text(row.peer->TlsUrl("/t.txt"));
        EXPECT_EQ(t.ok, row.passes);
        // Exactly one call: a rejected certificate must reach the callback once, neither lost nor
        // repeated.
        EXPECT_EQ(t.calls, 1);
        Got j = json(row.peer->TlsUrl("/rec.json"));
        EXPECT_EQ(j.ok, row.passes);
        // The login's record-times fetch: a refused server leaves the times
        // absent and the login still completes once.
        qvtest::SiteEmulator site;
        ASSERT_TRUE(site.Start());
        // The emulated site answers the login with an xmlUrl on the row's TLS server, so the
        // record-times fetch meets that certificate.
        site.SetAnswer("/webcast/site/loginVodEnhanced", 200,
                       nlohmann::json{{"result", 1}, {"xmlUrl", row.peer->TlsUrl("/record.xml")}}.dump(),
                       "application/json");
        VodGlobaleConfig::sharedInstance().vodTimeFlag = true;
        VodGlobaleConfig::sharedInstance().httpMode = true; // the site itself is plain http
        int calls = 0;
        VodItemLoginResult result;
        auto login = VodItem::initVod(
            "127.0.0.1:" + std::to_string(site.Port()), "R", "l", "n", "w", "p", "webcast", false,
            [&](const VodItemLoginResult& r) {
                ++calls;
                result = r;
            },
            false, "", 0, 0, "V");
        ASSERT_TRUE(serve([&] { return calls > 0; }));
        // Waits further so that a second completion would be counted.
        settle();
        VodGlobaleConfig::sharedInstance().vodTimeFlag = false;
        VodGlobaleConfig::sharedInstance().httpMode = false;
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(result.result, 1);
        // Storage is present only when the record file could be fetched through the TLS check.
        EXPECT_EQ(result.storage.has_value(), row.passes);
    }
}

} // namespace vod_require_net_test
