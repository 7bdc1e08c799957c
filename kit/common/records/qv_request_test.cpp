/*
 * Integration tests for QVRequest and QVSensitiveWord. They run against a local Python JSON
 * service started once per suite on a free loopback port, plus an nginx TLS peer for the
 * certificate test. Each request helper pumps the main run loop for up to 20 s until a callback
 * fires. The tests check that callbacks never run inside the call and always run on the main
 * thread. They also check that the body, not the status, decides success, that cancellation is
 * reported, that secrets stay out of the log, and what the trust flag does. The word-filter tests
 * share user defaults keys, which each test clears first.
 */
#include "kit/common/records/qv_request.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "kit/common/qv_param_keys.h"
#include "kit/common/text/qv_sensitive_word.h"
#include "os/log.h"
#include "os/paths.h"
#include "os/run_loop.h"
#include "os/user_defaults.h"
#include "testing/nginx_peer.h"
#include "testing/peer_process.h"

namespace {

using namespace std::chrono_literals;

// Records what the callback saw, including whether it ran on the main queue.
struct Outcome {
    bool finished = false;
    bool succeeded = false;
    bool onMain = false;
    nlohmann::json object;
    std::optional<os::URLError> error;
};

// Starts the JSON test service (testing/json_server.py) on a free port.
class QVRequestTest : public ::testing::Test {
protected:
    // This runs once for the whole suite. If the service fails to start or its port never opens,
    // s_ready stays false and every test fails in SetUp.
    static void SetUpTestSuite() {
        const char* source = getenv("QV_SOURCE_DIR");
        std::string script = std::string(source ? source : ".") + "/testing/json_server.py";
        s_port = qvtest::FreeLoopbackPort();
        s_server = new qvtest::PeerProcess();
        s_ready = s_server->Start({"/usr/bin/python3", script, std::to_string(s_port)}) &&
                  qvtest::WaitForPort(s_port);
        const char* binary = getenv("QV_BINARY_DIR");
        // Data written during the tests goes into a dedicated directory under the build tree, or
        // under /tmp when QV_BINARY_DIR is unset.
        os::paths::setDataHome(std::string(binary ? binary : "/tmp") + "/kit-common-test-data-home");
    }
    // Runs once after the last test of the suite.
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_ready) << "the JSON test service did not start"; }

    static std::string url(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(s_port) + path;
    }

    // A path that already starts with "http" is used as given, as the TLS tests do. Other paths
    // are joined to the local service. Outcome sits in a shared_ptr so that a callback arriving
    // after a 20 s timeout still writes to live memory.
    static Outcome send(const std::shared_ptr<QVRequest>& request, const std::string& method,
                        const std::string& path, const std::optional<std::string>& body,
                        const QVRequest::Headers& headers = {}) {
        auto outcome = std::make_shared<Outcome>();
        request->HTTPMethod(
            method, path.rfind("http", 0) == 0 ? path : url(path), body, headers,
            [outcome](const nlohmann::json& object) {
                outcome->finished = outcome->succeeded = true;
                outcome->object = object;
                outcome->onMain = os::DispatchQueue::main()->isCurrent();
            },
            [outcome](const std::optional<os::URLError>& error) {
                outcome->finished = true;
                outcome->error = error;
                outcome->onMain = os::DispatchQueue::main()->isCurrent();
            });
        // If the callbacks ran synchronously, finished would already be true here.
        EXPECT_FALSE(outcome->finished); // never inside the call
        EXPECT_TRUE(os::RunLoop::main().runUntil([&] { return outcome->finished; }, 20s));
        return *outcome;
    }

    // These statics are shared with QVSensitiveWordTest, so both fixtures use the same service.
    static int s_port;
    static qvtest::PeerProcess* s_server;
    static bool s_ready;
};

int QVRequestTest::s_port = 0;
qvtest::PeerProcess* QVRequestTest::s_server = nullptr;
bool QVRequestTest::s_ready = false;

TEST_F(QVRequestTest, PostsTheBodyAndHeadersAndAnswersOnTheMainThread) {
    Outcome o = send(QVRequest::create(), "POST", "/echo", std::string("a=1&b=%20"), {{"X-Test", "yes"}});
    ASSERT_TRUE(o.succeeded);
    EXPECT_TRUE(o.onMain);
    EXPECT_EQ(o.object["method"], "POST");
    EXPECT_EQ(o.object["body"], "a=1&b=%20");
    EXPECT_EQ(o.object["xTest"], "yes");
    // No Content-Type header is passed, yet the echo reports the form content type, so the request
    // carries it by default.
    EXPECT_EQ(o.object["contentType"], "application/x-www-form-urlencoded");
}

// /error500 answers with a JSON body and status 500 yet succeeds. /empty, /text and /deep fail
// without an error.
TEST_F(QVRequestTest, JsonBodyDecidesSuccessWhateverTheStatus) {
    struct Case {
        std::string path;
        bool succeeded;
    };
    // An answer nested 100 000 levels deep is refused as not JSON (its
    // copies would overflow the stack).
    for (const Case& c :
         {Case{"/error500", true}, Case{"/empty", false}, Case{"/text", false}, Case{"/deep", false}}) {
        Outcome o = send(QVRequest::create(), "GET", c.path, std::nullopt);
        EXPECT_EQ(o.succeeded, c.succeeded) << c.path;
        EXPECT_FALSE(o.error.has_value()) << c.path; // not JSON: failure without an error
        EXPECT_TRUE(o.onMain);
    }
    // This shows the success callback got the server's error body itself.
    EXPECT_EQ(send(QVRequest::create(), "GET", "/error500", std::nullopt).object["error"], "boom");
}

// The task is cancelled right after it starts. The outcome can live on the stack because the loop
// below waits for the callback.
TEST_F(QVRequestTest, CancellingReportsTheCancellationOnTheMainThread) {
    Outcome outcome;
    auto task = QVRequest::classHTTPMethod(
        "GET", url("/slow"), std::nullopt, {},
        [&](const nlohmann::json&) { outcome.finished = outcome.succeeded = true; },
        [&](const std::optional<os::URLError>& error) {
            outcome.finished = true;
            outcome.error = error;
            outcome.onMain = os::DispatchQueue::main()->isCurrent();
        });
    // Cancelling at once should end the task before /slow can answer.
    task->cancel();
    ASSERT_TRUE(os::RunLoop::main().runUntil([&] { return outcome.finished; }, 20s));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, os::URLErrorCancelled);
    EXPECT_TRUE(outcome.onMain);
}

// Covers secrets in the query string, in a form body and in nested JSON.
TEST_F(QVRequestTest, SecretsNeverReachTheLog) {
    std::vector<std::string> lines;
    auto previous = os::setLogSink([&](const std::string& l) { lines.push_back(l); });
    send(QVRequest::create(), "POST", "/echo?token=t-query",
         std::string("loginName=ann&loginPassword=hunter2&watchPassword=w-secret&thirdToken=t-secret"));
    send(QVRequest::create(), "POST", "/echo",
         std::string(R"({"passcode":"p-secret","nested":{"watchword":"ww"}})"));
    os::setLogSink(previous);
    std::string all;
    for (const auto& l : lines) {
        all += l + "\n";
    }
    for (const char* secret : {"hunter2", "w-secret", "t-secret", "t-query", "p-secret", "\"ww\""}) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in\n" << all;
    }
    // Redaction keeps the key and replaces only the value with ***.
    EXPECT_NE(all.find("[QVRequest] request param : loginName=ann&loginPassword=***"), std::string::npos)
        << all;
}

// One server certificate is tried three ways. With the flag and no CA file, it is refused. With
// the flag and the CA file, it is accepted. Without the flag, it is refused even though the file
// exists.
TEST_F(QVRequestTest, TheTrustFlagAddsTheBundledCaButNeverSkipsVerification) {
    std::string dir = qvtest::MakeTempDir("qv-trust");
    qvtest::TestCertificates certs;
    ASSERT_TRUE(qvtest::MakeTestCertificates(dir, certs));
    qvtest::NginxPeer nginx;
    ASSERT_TRUE(
        nginx.Start(R"(location = /json { default_type application/json; return 200 '{"ok":1}'; })", &certs));
    auto request = QVRequest::create();
    // The same request object is reused for the first two sends, so only the resources directory
    // changes between them.
    request->setIsAlwaysTrustCertificate(true);

    // No bundled CA: an unknown server certificate is refused even with the flag.
    os::paths::setResourcesDirectory(dir + "/no-resources");
    Outcome refused = send(request, "GET", nginx.TlsUrl("/json"), std::nullopt);
    EXPECT_FALSE(refused.succeeded);
    ASSERT_TRUE(refused.error);

    // The bundled CA (DER, as the platform ships it) makes the server trusted.
    std::string resources = dir + "/resources";
    ASSERT_TRUE(os::paths::createDirectories(resources));
    // The test CA is converted from PEM to DER and saved under the exact name the request looks
    // up.
    ASSERT_TRUE(qvtest::RunQuiet("openssl x509 -in '" + certs.caPem + "' -outform DER -out '" + resources +
                                 "/RapidSSL SHA256 CA - G3.cer'"));
    os::paths::setResourcesDirectory(resources);
    Outcome trusted = send(request, "GET", nginx.TlsUrl("/json"), std::nullopt);
    EXPECT_TRUE(trusted.succeeded) << (trusted.error ? trusted.error->description : "");

    // Without the flag the bundled CA is not consulted.
    Outcome plain = send(QVRequest::create(), "GET", nginx.TlsUrl("/json"), std::nullopt);
    EXPECT_FALSE(plain.succeeded);
    // Resetting the resources directory keeps later tests from finding the test CA.
    os::paths::setResourcesDirectory("");
    qvtest::RemoveTree(dir);
}

// Each test starts with no site id, webcast id or filter service address, so values set by an
// earlier test cannot leak in.
class QVSensitiveWordTest : public QVRequestTest {
protected:
    void SetUp() override {
        QVRequestTest::SetUp();
        os::UserDefaults& d = os::UserDefaults::standard();
        d.removeObjectForKey(QVParamSiteID);
        d.removeObjectForKey(QVParamWebcastID);
        d.removeObjectForKey(QVParamWordsFilterSvrLoc);
    }

    // Filters and returns the text shown, and whether it came inside the call.
    static std::pair<std::string, bool> filter(const std::string& text) {
        std::optional<std::string> shown;
        bool returned = false;
        bool inside = false;
        QVSensitiveWord::textFilter(text, [&](const std::string& s) {
            shown = s;
            inside = !returned;
        });
        returned = true;
        EXPECT_TRUE(os::RunLoop::main().runUntil([&] { return shown.has_value(); }, 20s));
        return {shown.value_or("<none>"), inside};
    }
};

TEST_F(QVSensitiveWordTest, AnswersAtOnceWhenThereIsNothingToAsk) {
    // Empty text, a missing site id and a missing service address each give the original text back
    // at once, inside the call.
    EXPECT_EQ(filter(""), std::make_pair(std::string(""), true));
    EXPECT_EQ(filter("hello"), std::make_pair(std::string("hello"), true)); // no site id
    os::UserDefaults::standard().setString("1001", QVParamSiteID);
    EXPECT_EQ(filter("hello"), std::make_pair(std::string("hello"), true)); // no service address
}

TEST_F(QVSensitiveWordTest, SendsEncodedFieldsAndShowsTheFilteredText) {
    os::UserDefaults& d = os::UserDefaults::standard();
    d.setString("10&x=1", QVParamSiteID);
    d.setString("conf 7", QVParamWebcastID);
    d.setString(url(""), QVParamWordsFilterSvrLoc);
    // The site id holds & and =, and the webcast id holds a space. The service replaces "bad" with
    // "***", and the answer arrives later, outside the call.
    EXPECT_EQ(filter("a bad word & more=1"), std::make_pair(std::string("a *** word & more=1"), false));

    // The service saw exactly three fields, the ids intact.
    nlohmann::json seen;
    // The body is percent-encoded by hand: %26 is &, %3D is = and %20 is a space. No failure
    // callback is needed.
    QVRequest::classHTTPMethod(
        "POST", url("/wordfilter/query"), "siteid=" + std::string("10%26x%3D1") + "&text=x&confid=conf%207",
        {}, [&](const nlohmann::json& o) { seen = o; }, nullptr);
    ASSERT_TRUE(os::RunLoop::main().runUntil([&] { return !seen.is_null(); }, 20s));
    EXPECT_EQ(seen["fields"], nlohmann::json({"confid", "siteid", "text"}));
    EXPECT_EQ(seen["siteid"], "10&x=1");

    // An empty answer from the service leaves the original text shown.
    d.setString(url("/blank"), QVParamWordsFilterSvrLoc); // answers an empty text
    EXPECT_EQ(filter("bad").first, "bad");
    // A free port has no listener, so the request fails and the original text is shown.
    d.setString("http://127.0.0.1:" + std::to_string(qvtest::FreeLoopbackPort()), QVParamWordsFilterSvrLoc);
    EXPECT_EQ(filter("bad").first, "bad"); // nobody listening
}

} // namespace
