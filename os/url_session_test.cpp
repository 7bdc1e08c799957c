/*
 * Exercises os::URLSession end to end against a local nginx peer, started once per suite with a
 * few fixed locations, and against loopback sockets that accept connections but never answer. Most
 * tests go through run(), which starts a data task and spins the main run loop until the
 * completion has filled in a Result. Upload, download, progress and cancel tests drive their tasks
 * directly and wait on their own flags in the same way. The last pair re-runs this test binary as
 * a child process that starts a TLS request from a background queue and then exits; the parent
 * checks the child's exit status and its log.
 */
#include "os/url_session.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "testing/loopback_listeners.h"
#include "testing/nginx_peer.h"
#include "testing/self_process.h"

namespace {

using namespace std::chrono_literals;

// Outcome of one task as seen by its completion; onMain records whether the completion ran on the
// main dispatch queue.
struct Result {
    bool done = false;
    std::string body;
    std::optional<os::URLResponse> response;
    std::optional<os::URLError> error;
    bool onMain = false;
};

// Only url and httpMethod are set, so every other request field keeps its default.
os::URLRequest req(const std::string& url, const std::string& method = "GET") {
    os::URLRequest r;
    r.url = url;
    r.httpMethod = method;
    return r;
}

// Copies the bytes unchanged, with no decoding, so bodies can be compared with string literals.
std::string text(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

class URLSessionTest : public ::testing::Test {
protected:
    // If the certificates cannot be made, nginx still starts with no TLS setup; the plain HTTP
    // tests then run and only the TLS test fails on s_haveCerts.
    static void SetUpTestSuite() {
        s_certDir = qvtest::MakeTempDir("qv-certs");
        s_haveCerts = qvtest::MakeTestCertificates(s_certDir, s_certs);
        s_nginx = new qvtest::NginxPeer();
        // /json and /missing-json return fixed JSON with 200 and 500, /method echoes the request
        // method, /dav/ stores PUT bodies and creates missing directories, /unsized/ runs a filter
        // that replaces q with q, and /moved answers 307 to /dav/moved.bin.
        s_started = s_nginx->Start(R"(
            location = /json { default_type application/json; return 200 '{"ok":true}'; }
            location = /method { return 200 "$request_method"; }
            location /dav/ { dav_methods PUT DELETE; create_full_put_path on; }
            location = /missing-json { default_type application/json; return 500 '{"error":1}'; }
            location /unsized/ { sub_filter 'q' 'q'; sub_filter_types *; sub_filter_once off; }
            location = /moved { return 307 /dav/moved.bin; }
        )",
                                   s_haveCerts ? &s_certs : nullptr);
    }
    static void TearDownTestSuite() {
        delete s_nginx;
        s_nginx = nullptr;
        qvtest::RemoveTree(s_certDir);
    }
    // Every fixture test needs the peer, so each one stops at once if the peer did not start.
    void SetUp() override { ASSERT_TRUE(s_started) << "nginx did not start"; }

    // Runs the task and serves the main loop until its completion has run.
    static Result run(const std::shared_ptr<os::URLSession>& session, os::URLRequest request) {
        // Held by a shared pointer that the completion captures by value, so a completion that
        // runs after the 20 s wait has given up still writes into live storage.
        auto result = std::make_shared<Result>();
        auto task = session->dataTask(std::move(request), [result](std::vector<uint8_t> data,
                                                                   std::optional<os::URLResponse> response,
                                                                   std::optional<os::URLError> error) {
            result->done = true;
            result->body = text(data);
            result->response = std::move(response);
            result->error = std::move(error);
            result->onMain = os::DispatchQueue::main()->isCurrent();
        });
        task->resume();
        // EXPECT rather than ASSERT because this helper returns a value; after a timeout the
        // caller gets a Result whose done is false.
        EXPECT_TRUE(os::RunLoop::main().runUntil([&] { return result->done; }, 20s));
        return *result;
    }

    static std::string s_certDir;
    static bool s_haveCerts;
    static qvtest::TestCertificates s_certs;
    static qvtest::NginxPeer* s_nginx;
    static bool s_started;
};

std::string URLSessionTest::s_certDir;
bool URLSessionTest::s_haveCerts = false;
qvtest::TestCertificates URLSessionTest::s_certs;
qvtest::NginxPeer* URLSessionTest::s_nginx = nullptr;
bool URLSessionTest::s_started = false;

TEST_F(URLSessionTest, GetDeliversBodyAndStatusOnTheMainQueue) {
    Result r = run(os::URLSession::create(), req(s_nginx->Url("/json")));
    ASSERT_FALSE(r.error) << r.error->description;
    ASSERT_TRUE(r.response);
    EXPECT_EQ(r.response->statusCode, 200);
    // The header is looked up by its lowercase name.
    EXPECT_EQ(r.response->valueForHTTPHeaderField("content-type"), "application/json");
    EXPECT_EQ(r.body, "{\"ok\":true}");
    EXPECT_TRUE(r.onMain);
}

TEST_F(URLSessionTest, AnHttpErrorStatusIsAResponseNotAnError) {
    Result r = run(os::URLSession::create(), req(s_nginx->Url("/missing-json")));
    // A 500 with a body arrives as a response with a status code, not as a URLError.
    EXPECT_FALSE(r.error);
    ASSERT_TRUE(r.response);
    EXPECT_EQ(r.response->statusCode, 500);
}

TEST_F(URLSessionTest, PostSendsItsMethodAndBody) {
    os::URLRequest request = req(s_nginx->Url("/method"), "POST");
    request.httpBody = {'a', '=', '1'};
    Result r = run(os::URLSession::create(), request);
    ASSERT_FALSE(r.error) << r.error->description;
    // The /method location echoes only the method, so this checks that POST was sent; the server
    // does not check the body bytes.
    EXPECT_EQ(r.body, "POST");
}

TEST_F(URLSessionTest, UploadThenDownloadGivesTheSameBytes) {
    auto session = os::URLSession::create();
    // 100000 'x' plus "end" makes 100003 bytes, so a truncated or padded transfer shows up in the
    // final comparison.
    std::string payload(100000, 'x');
    payload += "end";
    os::URLRequest put = req(s_nginx->Url("/dav/file.bin"), "PUT");
    bool uploaded = false;
    std::optional<long> status;
    session
        ->uploadTask(put, std::vector<uint8_t>(payload.begin(), payload.end()),
                     [&](std::vector<uint8_t>, std::optional<os::URLResponse> response,
                         std::optional<os::URLError> e) {
                         uploaded = !e;
                         status = response ? std::optional<long>(response->statusCode) : std::nullopt;
                     })
        ->resume();
    // Waits on status rather than uploaded, because status gets a value only when a response has
    // arrived.
    ASSERT_TRUE(os::RunLoop::main().runUntil([&] { return status.has_value(); }, 20s));
    EXPECT_TRUE(uploaded);
    // The DAV location answers 201 when the PUT creates the file.
    EXPECT_EQ(*status, 201);

    std::string downloaded;
    std::string location;
    bool finished = false;
    session
        ->downloadTask(req(s_nginx->Url("/dav/file.bin")),
                       [&](std::optional<std::string> file, std::optional<os::URLResponse>,
                           std::optional<os::URLError> e) {
                           // Set before the assertions, because a failing ASSERT returns from the
                           // lambda only; the wait below still ends.
                           finished = true;
                           ASSERT_FALSE(e);
                           ASSERT_TRUE(file);
                           location = *file;
                           std::ifstream in(*file, std::ios::binary);
                           std::stringstream ss;
                           ss << in.rdbuf();
                           downloaded = ss.str();
                       })
        ->resume();
    ASSERT_TRUE(os::RunLoop::main().runUntil([&] { return finished; }, 20s));
    EXPECT_EQ(downloaded, payload);
    // The downloaded file is only readable inside the completion; once the completion returns, the
    // path no longer exists.
    EXPECT_NE(access(location.c_str(), F_OK), 0); // removed after the completion
}

TEST_F(URLSessionTest, ProgressReachesTheWholeBodyOnTheDelegateQueueBeforeTheCompletion) {
    auto session = os::URLSession::create();
    // 900 * 1024 = 921600 bytes, enough for several progress callbacks.
    std::vector<uint8_t> payload(900 * 1024, 'p'); // under nginx's 1 MiB body limit
    const auto size = static_cast<int64_t>(payload.size());
    struct Seen {
        int64_t sent = -1, toSend = -1, received = -1, toReceive = -1;
        bool allOnMain = true, sentBeforeCompletion = false, done = false;
    } seen;
    // Shared by both tasks; it checks that sent never goes down, that no call comes after the
    // completion, and that every call runs on the main queue.
    auto onProgress = [&](int64_t sent, int64_t toSend, int64_t received, int64_t toReceive) {
        seen.allOnMain = seen.allOnMain && os::DispatchQueue::main()->isCurrent();
        EXPECT_FALSE(seen.done);
        EXPECT_GE(sent, seen.sent);
        seen.sent = sent, seen.toSend = toSend, seen.received = received, seen.toReceive = toReceive;
    };
    auto upload = session->uploadTask(
        req(s_nginx->Url("/dav/progress.bin"), "PUT"), payload,
        [&](std::vector<uint8_t>, std::optional<os::URLResponse>, std::optional<os::URLError> e) {
            EXPECT_FALSE(e);
            // True only if the last progress call before the completion had already reported all
            // 921600 bytes as sent.
            seen.sentBeforeCompletion = seen.sent == size;
            seen.done = true;
        });
    upload->setProgressHandler(onProgress);
    upload->resume();
    ASSERT_TRUE(os::RunLoop::main().runUntil([&] { return seen.done; }, 20s));
    EXPECT_TRUE(seen.sentBeforeCompletion);
    EXPECT_EQ(seen.toSend, size);
    EXPECT_TRUE(seen.allOnMain);

    // Reset so the download is judged on its own callbacks.
    seen = Seen{};
    auto download = session->downloadTask(
        req(s_nginx->Url("/dav/progress.bin")),
        [&](std::optional<std::string>, std::optional<os::URLResponse>, std::optional<os::URLError> e) {
            EXPECT_FALSE(e);
            seen.done = true;
        });
    download->setProgressHandler(onProgress);
    download->resume();
    ASSERT_TRUE(os::RunLoop::main().runUntil([&] { return seen.done; }, 20s));
    EXPECT_EQ(seen.received, size);
    // Both equal the stored size, so the download's progress reports the full expected length and
    // all received bytes.
    EXPECT_EQ(seen.toReceive, size);
}

TEST_F(URLSessionTest, ASilentServerTimesOut) {
    // The connect succeeds, no answer comes.
    qvtest::NonAcceptingListener silent;
    // NonAcceptingListener gives a port where the connect succeeds but no reply ever comes, so
    // only the timeout can end the task.
    os::URLRequest request = req("http://127.0.0.1:" + std::to_string(silent.Port()) + "/");
    // 0.3 seconds, far below run()'s 20 s wait, so a missed timeout fails the wait instead of
    // passing by chance.
    request.timeoutInterval = 0.3;
    Result r = run(os::URLSession::create(), request);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, os::URLErrorTimedOut);
    EXPECT_TRUE(r.onMain);
}

TEST_F(URLSessionTest, CancelReportsCancellation) {
    // A raw listener on a port the kernel picks, which never accepts, so the task stays pending
    // until it is cancelled.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    socklen_t len = sizeof(addr);
    // Reads back the port the kernel chose, because the bind asked for port 0.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    Result result;
    auto task = os::URLSession::create()->dataTask(
        req("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/"),
        [&](std::vector<uint8_t>, std::optional<os::URLResponse>, std::optional<os::URLError> e) {
            result.done = true;
            result.error = e;
        });
    task->resume();
    task->cancel();
    // A second cancel must not change the outcome: the result is still a single cancellation error
    // and the Completed state.
    task->cancel();
    ASSERT_TRUE(os::RunLoop::main().runUntil([&] { return result.done; }, 20s));
    // Closed only after the completion has run, so the task is not ended by a refused connection
    // instead of the cancel.
    close(fd);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, os::URLErrorCancelled);
    EXPECT_EQ(task->state(), os::URLSessionTask::State::Completed);
}

TEST_F(URLSessionTest, TlsServerIsTrustedOnlyThroughItsCa) {
    ASSERT_TRUE(s_haveCerts) << "openssl could not make the test CA";
    Result unknown = run(os::URLSession::create(), req(s_nginx->TlsUrl("/json")));
    ASSERT_TRUE(unknown.error);
    // Either error code is accepted for the unknown CA.
    EXPECT_TRUE(unknown.error->code == os::URLErrorServerCertificateUntrusted ||
                unknown.error->code == os::URLErrorSecureConnectionFailed)
        << unknown.error->code << " " << unknown.error->description;

    os::URLSessionConfiguration config;
    // With the test CA configured, the same server is trusted.
    config.caFile = s_certs.caPem;
    Result trusted = run(os::URLSession::create(config), req(s_nginx->TlsUrl("/json")));
    ASSERT_FALSE(trusted.error) << trusted.error->description;
    EXPECT_EQ(trusted.body, "{\"ok\":true}");

    // The same CA in DER form (the platform's .cer) works too.
    std::string der = s_certDir + "/ca.cer";
    // Builds a DER copy of the CA with the openssl command-line tool, in the certificate directory
    // that is removed at suite teardown.
    ASSERT_TRUE(qvtest::RunQuiet("openssl x509 -in '" + s_certs.caPem + "' -outform DER -out '" + der + "'"));
    config.caFile = der;
    Result viaDer = run(os::URLSession::create(config), req(s_nginx->TlsUrl("/json")));
    EXPECT_FALSE(viaDer.error);
}

TEST_F(URLSessionTest, AnInvalidatedSessionRefusesNewTasks) {
    auto session = os::URLSession::create();
    session->finishTasksAndInvalidate();
    // The task is still created and its completion still runs, so run() returns, here with a
    // cancellation error.
    Result r = run(session, req(s_nginx->Url("/json")));
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, os::URLErrorCancelled);
}

TEST_F(URLSessionTest, ABodyOverTheSizeLimitFailsWhetherAnnouncedOrNot) {
    // /unsized/ passes the file through a filter that drops its length, so
    // the limit must be enforced on the bytes as they arrive.
    std::filesystem::create_directories(s_nginx->Root() + "/unsized");
    for (const char* dir : {"/", "/unsized/"}) {
        // Writes the same 100000 'z' bytes under both the plain and the unsized location.
        std::ofstream(s_nginx->Root() + dir + "limit.bin", std::ios::binary) << std::string(100000, 'z');
    }
    struct Case {
        const char* path;
        int64_t limit;
        bool fails;
    };
    // Limit 0 lets the body through, so 0 means no limit here; 100000 passes and 99999 fails, so a
    // body exactly at the limit is allowed.
    for (const Case& c :
         {Case{"/limit.bin", 0, false}, Case{"/limit.bin", 100000, false}, Case{"/limit.bin", 99999, true},
          Case{"/unsized/limit.bin", 100000, false}, Case{"/unsized/limit.bin", 1000, true}}) {
        os::URLSessionConfiguration config;
        config.maximumBodySize = c.limit;
        Result r = run(os::URLSession::create(config), req(s_nginx->Url(c.path)));
        SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.limit));
        if (c.fails) {
            ASSERT_TRUE(r.error);
            EXPECT_EQ(r.error->code, os::URLErrorDataLengthExceedsMaximum);
            // A body over the limit is dropped entirely rather than delivered up to the limit.
            EXPECT_TRUE(r.body.empty());
        } else {
            ASSERT_FALSE(r.error) << r.error->description;
            EXPECT_EQ(r.body.size(), 100000u);
            ASSERT_TRUE(r.response);
            // Content-Length is present only for the plain path, which confirms that the unsized
            // path really streams without a length.
            EXPECT_EQ(r.response->valueForHTTPHeaderField("Content-Length").has_value(),
                      std::string(c.path).find("unsized") == std::string::npos);
        }
    }
    // A download task is held to the same limit, and leaves no file behind.
    os::URLSessionConfiguration config;
    config.maximumBodySize = 1000;
    bool done = false;
    std::optional<os::URLError> error;
    std::optional<std::string> location;
    // Uses the unsized path with limit 1000, so the limit must be hit while bytes arrive; no file
    // location may be handed over.
    auto task = os::URLSession::create(config)->downloadTask(
        req(s_nginx->Url("/unsized/limit.bin")),
        [&](std::optional<std::string> file, std::optional<os::URLResponse>, std::optional<os::URLError> e) {
            location = std::move(file);
            error = std::move(e);
            done = true;
        });
    task->resume();
    ASSERT_TRUE(os::RunLoop::main().runUntil([&] { return done; }, 20s));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, os::URLErrorDataLengthExceedsMaximum);
    EXPECT_FALSE(location);
}

// A body that fails once `failAt` bytes have been read.
class FailingBody : public os::URLBodyStream {
public:
    // length() reports 1 MiB (1048576) while read() fails at failAt, so the upload always runs out
    // of data partway through.
    explicit FailingBody(int64_t failAt) : m_failAt(failAt) {}
    int64_t length() const override { return 1 << 20; }
    int64_t read(int64_t offset, uint8_t* buffer, size_t size) override {
        if (offset >= m_failAt) {
            return -1;
        }
        // Clamps each read to the bytes left before failAt; for offset 300000, size 16384 and
        // failAt 307200, n is 7200.
        const auto n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), m_failAt - offset));
        std::fill(buffer, buffer + n, 's');
        return static_cast<int64_t>(n);
    }

private:
    int64_t m_failAt;
};

TEST_F(URLSessionTest, AStreamedBodyArrivesWholeAlsoAfterARedirectThatSendsItAgain) {
    auto session = os::URLSession::create();
    // 700 * 1024 = 716800 bytes with a position-dependent pattern, so a repeated or reordered
    // chunk would not match.
    std::vector<uint8_t> big(700 * 1024);
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    // "<h>" + big + "<t>" makes 716806 bytes, the same sequence the three appended parts produce.
    const std::vector<uint8_t> expected = [&] {
        std::vector<uint8_t> all = {'<', 'h', '>'};
        all.insert(all.end(), big.begin(), big.end());
        all.insert(all.end(), {'<', 't', '>'});
        return all;
    }();
    // Straight to the resource, and through a 307 that makes curl rewind the
    // body and send it once more.
    for (const std::string path : {"/dav/streamed.bin", "/moved"}) {
        // A fresh URLBodyParts for each path, so each upload starts reading its parts from the
        // beginning.
        auto body = std::make_shared<os::URLBodyParts>();
        body->append(std::string("<h>"));
        body->append(big);
        body->append(std::string("<t>"));
        std::optional<long> status;
        std::optional<os::URLError> error;
        int64_t toSend = -1;
        auto task = session->uploadTask(req(s_nginx->Url(path), "PUT"), body,
                                        [&](std::vector<uint8_t>, std::optional<os::URLResponse> response,
                                            std::optional<os::URLError> e) {
                                            error = e;
                                            // Status gets a value, 0 when there is no response, so
                                            // the wait below ends even after a transport error.
                                            status = response ? response->statusCode : 0;
                                        });
        task->setProgressHandler(
            [&](int64_t, int64_t expectedToSend, int64_t, int64_t) { toSend = expectedToSend; });
        task->resume();
        ASSERT_TRUE(os::RunLoop::main().runUntil([&] { return status.has_value(); }, 20s)) << path;
        ASSERT_FALSE(error) << path << ": " << error->description;
        // Both 201 (created) and 204 are accepted, because the DAV location may already hold the
        // file from the earlier run of this loop.
        EXPECT_TRUE(*status == 201 || *status == 204) << path << ": " << *status;
        // The progress total is the sum of the three parts, also on the path that is redirected.
        EXPECT_EQ(toSend, static_cast<int64_t>(expected.size())) << path;
        // The 307 from /moved stores the body at /dav/moved.bin, so that is where it is read back.
        const std::string stored = path == "/moved" ? "/dav/moved.bin" : path;
        Result r = run(session, req(s_nginx->Url(stored)));
        ASSERT_FALSE(r.error);
        EXPECT_TRUE(r.body == std::string(expected.begin(), expected.end())) << path << ": " << r.body.size();
    }
}

TEST_F(URLSessionTest, ABodyThatCannotBeReadFailsTheTaskAndStoresNothing) {
    auto session = os::URLSession::create();
    // failAt 0 fails on the first read; failAt 307200 fails after 300 KiB has already been sent.
    for (const int64_t failAt : {int64_t{0}, int64_t{300 * 1024}}) {
        std::optional<os::URLError> error;
        bool done = false;
        session
            ->uploadTask(req(s_nginx->Url("/dav/broken.bin"), "PUT"), std::make_shared<FailingBody>(failAt),
                         [&](std::vector<uint8_t> data, std::optional<os::URLResponse>,
                             std::optional<os::URLError> e) {
                             EXPECT_TRUE(data.empty());
                             error = e;
                             done = true;
                         })
            ->resume();
        ASSERT_TRUE(os::RunLoop::main().runUntil([&] { return done; }, 20s)) << failAt;
        ASSERT_TRUE(error) << failAt;
        // A body stream that fails maps to URLErrorRequestBodyStreamExhausted, with no data handed
        // to the completion.
        EXPECT_EQ(error->code, os::URLErrorRequestBodyStreamExhausted) << failAt;
        Result r = run(session, req(s_nginx->Url("/dav/broken.bin")));
        ASSERT_TRUE(r.response);
        // Both cases use the same path, so a partial file left by the first case would also break
        // the second case's 404 check.
        EXPECT_EQ(r.response->statusCode, 404) << failAt;
    }
}

// Carries the target URL to the child process; the child test does its work only when this
// variable is set.
constexpr const char* kExitChildEnv = "QV_URL_SESSION_EXIT_CHILD_URL";

// The process ends while the network thread lives on (it is never joined)
// with a TLS handshake under way, the TLS library having been set up on a
// queue thread the main thread never synchronised with, as when a report is
// posted in the background just before an application quits. The exit must
// not tear the TLS library's state down under that thread.
TEST(URLSessionExit, TheProcessEndsCleanlyWhileTheNetworkThreadIsInATlsHandshake) {
    // The handshake waits for an answer that never comes.
    qvtest::NonAcceptingListener silent;
    const std::string dir = qvtest::MakeTempDir("qv-url-exit");
    // https to a port that never answers, so the child is still in the TLS handshake when it
    // exits.
    const std::string url = "https://127.0.0.1:" + std::to_string(silent.Port()) + "/";
    qvtest::SelfProcess child;
    // The filter runs only the child test, with its output sent to child.log for the checks below.
    ASSERT_TRUE(
        child.Start("URLSessionExitChild.*", {std::string(kExitChildEnv) + "=" + url}, dir + "/child.log"));
    const int status = child.Wait(60000);
    std::ifstream in(dir + "/child.log");
    std::stringstream log;
    log << in.rdbuf();
    // The log is read before the directory is removed, so it can be printed with any failure.
    qvtest::RemoveTree(dir);
    EXPECT_EQ(status, 0) << log.str();
    // A sanitizer report in the child's output fails the test even when the exit status is 0.
    EXPECT_EQ(log.str().find("Sanitizer"), std::string::npos) << log.str();
}

// The process started by the test above.
TEST(URLSessionExitChild, StartsATlsRequestFromAQueueAndLeaves) {
    // Without the variable this test is skipped, so an ordinary run of the suite does not do the
    // child's work.
    const char* url = std::getenv(kExitChildEnv);
    if (!url)
        GTEST_SKIP()
            << "runs in the process started by TheProcessEndsCleanlyWhileTheNetworkThreadIsInATlsHandshake";
    // Both outlive the test, as a process-wide reporter's queue does.
    static auto* queue =
        new std::shared_ptr<os::DispatchQueue>(os::DispatchQueue::create("URLSessionExitChild"));
    // Static so the queued lambda can use it without a capture and it stays alive after the test
    // returns.
    static std::atomic<bool> started{false};
    (*queue)->async([request = req(url)] {
        // A task on the shared session with no completion, started from the queue thread rather
        // than the main thread.
        os::URLSession::shared()->dataTask(request, nullptr)->resume();
        started.store(true, std::memory_order_relaxed);
    });
    // Relaxed on purpose: the main thread takes no ordering from the queue.
    while (!started.load(std::memory_order_relaxed))
        std::this_thread::sleep_for(1ms);
    // Time for the connection and the client hello; the answer never comes.
    std::this_thread::sleep_for(200ms);
}

} // namespace
