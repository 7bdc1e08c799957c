/*
 * Tests uploads against a PHP site emulator that records each request's files and form fields.
 * Tests downloads against an nginx peer whose access log counts the requests it answered. The
 * helpers upload() and fetch() start a transfer and spin the main run loop until a callback has
 * run or the request has ended, so each test reads its results synchronously. A log sink captures
 * log lines so the exact failure messages can be checked.
 */
#include "kit/common/records/qv_file_upload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "kit/common/qv_file_util.h"
#include "os/log.h"
#include "os/paths.h"
#include "os/run_loop.h"
#include "testing/nginx_peer.h"
#include "testing/site_emulator.h"

namespace qv_file_upload_test {

using namespace std::chrono_literals;

std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Collects everything one upload reports, for the test to inspect after the run loop returns.
struct Outcome {
    std::vector<std::string> events; // delegate and callbacks, in order
    std::optional<std::string> answer;
    bool failed = false;
    std::optional<os::URLError> error;
    float lastProgress = 0;
    // True once either callback has run; this is the condition upload() waits on.
    bool done() const { return answer || failed; }
};

class QVFileUploadTest : public ::testing::Test {
protected:
    // One emulator serves the whole suite. A start failure is recorded rather than asserted, so
    // each test reports it in SetUp.
    static void SetUpTestSuite() {
        s_site = new qvtest::SiteEmulator();
        s_siteStarted = s_site->Start();
    }
    static void TearDownTestSuite() {
        delete s_site;
        s_site = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_siteStarted) << "php did not start";
        // Clears the status answers set by earlier tests, so each test starts from the emulator's
        // default answer.
        s_site->ClearAnswers();
        // Captures every log line for this test; TearDown restores the previous sink.
        previousSink = os::setLogSink([this](const std::string& line) { logLines.push_back(line); });
    }
    void TearDown() override { os::setLogSink(previousSink); }

    // Uploads and serves the main loop until a callback has run.
    std::shared_ptr<Outcome> upload(const std::string& path, const QVFileUpload::Fields& fields,
                                    const std::string& name, const std::string& content) {
        auto outcome = std::make_shared<Outcome>();
        // Kept in a fixture member because the uploader holds its delegate only weakly. A local
        // variable would expire when upload() returns.
        delegate = std::make_shared<QVUploadFileDelegate>();
        delegate->onUploadBegin = [outcome](const std::string& f) {
            outcome->events.push_back("begin " + f);
        };
        delegate->onUploadProgress = [outcome](float p, const std::string&) {
            // Progress must never go backwards within one upload.
            EXPECT_GE(p, outcome->lastProgress);
            outcome->lastProgress = p;
        };
        delegate->onUploadSuccess = [outcome](const std::string& f) {
            outcome->events.push_back("sent " + f);
        };
        delegate->onUploadFailure = [outcome](const std::optional<os::URLError>& e, const std::string& f) {
            outcome->events.push_back(std::string("delegate failure ") + (e ? "error " : "") + f);
        };
        auto uploader = QVFileUpload::create();
        uploader->setUploadFileDelegate(delegate);
        uploader->uploadFile(
            s_site->Url(path), fields, name, bytesOf(content),
            [outcome](const std::vector<uint8_t>& data) {
                // The success callback must run on the main queue.
                EXPECT_TRUE(os::DispatchQueue::main()->isCurrent());
                outcome->events.push_back("success");
                outcome->answer = std::string(data.begin(), data.end());
            },
            [outcome](const std::optional<os::URLError>& e) {
                outcome->events.push_back("failure");
                outcome->failed = true;
                outcome->error = e;
            });
        // Dropping the only outside reference checks that the running upload keeps the uploader
        // alive until its callbacks run.
        uploader.reset(); // the upload keeps its uploader
        EXPECT_TRUE(os::RunLoop::main().runUntil([&] { return outcome->done(); }, 20s));
        // A failure's delegate message follows its callback in the same turn.
        return outcome;
    }

    static qvtest::SiteEmulator* s_site;
    static bool s_siteStarted;
    std::shared_ptr<QVUploadFileDelegate> delegate;
    std::vector<std::string> logLines;
    os::LogSink previousSink;
};

qvtest::SiteEmulator* QVFileUploadTest::s_site = nullptr;
bool QVFileUploadTest::s_siteStarted = false;

TEST_F(QVFileUploadTest, FilePartIsNamedByFilekeyAndTheStoredFileEqualsTheSentOne) {
    std::string content;
    // 300000 bytes that cycle through every byte value, so the stored copy is a real byte-for-byte
    // check.
    for (int i = 0; i < 300000; ++i) {
        content += static_cast<char>(i * 7 % 256);
    }
    content += "--zamet\r\n"; // the fixed boundary inside the data must not cut the part
    auto outcome = upload("/traupload", {{"filekey", "file1"}, {"value", "test"}, {"Upload", "submit"}},
                          "ios-1-2-3.zip", content);
    ASSERT_TRUE(outcome->answer) << (outcome->failed ? "failed" : "");
    // The emulator answers with the path where it stored the file.
    EXPECT_EQ(*outcome->answer, "/diagnosis/files/ios-1-2-3.zip");
    EXPECT_EQ(outcome->events,
              (std::vector<std::string>{"begin ios-1-2-3.zip", "sent ios-1-2-3.zip", "success"}));
    // The final progress report must be exactly the whole body.
    EXPECT_EQ(outcome->lastProgress, 1.0f);

    auto requests = s_site->Requests("/traupload");
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    ASSERT_EQ(r["files"].size(), 1u);
    EXPECT_EQ(r["files"][0]["field"], "file1");
    EXPECT_EQ(r["files"][0]["name"], "ios-1-2-3.zip");
    EXPECT_EQ(r["files"][0]["type"], "application/octet-stream");
    // "filekey" also arrives as an ordinary POST field.
    EXPECT_EQ(r["post"], (nlohmann::json{{"filekey", "file1"}, {"value", "test"}, {"Upload", "submit"}}));
    std::string stored = r["files"][0]["stored"];
    std::ofstream(s_site->DataDir() + "/sent.bin", std::ios::binary) << content;
    // cmp -s exits with 0 only when the stored file and the sent content are identical.
    EXPECT_EQ(std::system(("cmp -s '" + stored + "' '" + s_site->DataDir() + "/sent.bin'").c_str()), 0);
}

TEST_F(QVFileUploadTest, WithoutFilekeyThePartIsNamedFileAndImagesGoAsJpeg) {
    // Both an empty "filekey" value and no key at all must name the part "file".
    for (const char* key : {"", "absent"}) {
        QVFileUpload::Fields fields;
        if (std::string(key).empty()) {
            fields["filekey"] = "";
        }
        s_site->SetAnswer("/upload-any", 200, "ok");
        auto outcome = upload("/upload-any", fields, "a.bin", "abc");
        ASSERT_TRUE(outcome->answer);
        auto r = s_site->Requests("/upload-any").back();
        ASSERT_EQ(r["files"].size(), 1u);
        EXPECT_EQ(r["files"][0]["field"], "file") << key;
    }

    auto image = std::make_shared<QVUploadImageParams>();
    image->fileName = "pic.jpg";
    // The MIME type comes from uploadImage, not from the bytes.
    image->fileData = bytesOf("\xff\xd8\xff\xe0 not really");
    bool done = false;
    auto uploader = QVFileUpload::create();
    uploader->uploadImage(
        s_site->Url("/upload-any"), {{"filekey", "img"}}, image,
        [&](const std::vector<uint8_t>&) { done = true; },
        [&](const std::optional<os::URLError>&) { done = true; });
    ASSERT_TRUE(os::RunLoop::main().runUntil([&] { return done; }, 20s));
    auto r = s_site->Requests("/upload-any").back();
    EXPECT_EQ(r["files"][0]["field"], "img");
    EXPECT_EQ(r["files"][0]["name"], "pic.jpg");
    EXPECT_EQ(r["files"][0]["type"], "image/jpeg");
    // uploadImage keeps the given record as its params.
    EXPECT_EQ(uploader->params(), image);
}

TEST_F(QVFileUploadTest, OnlyStatus200IsSuccessOtherStatusesFailWithoutAnErrorAndAreLogged) {
    // 201 is a success status in HTTP, yet only 200 counts as success here.
    for (int status : {201, 500}) {
        s_site->SetAnswer("/traupload", status, "no");
        logLines.clear();
        auto outcome = upload("/traupload", {{"filekey", "file1"}}, "x.zip", "data");
        ASSERT_TRUE(outcome->failed) << status;
        EXPECT_FALSE(outcome->error);
        EXPECT_FALSE(outcome->answer);
        // "sent" comes before the failure, because the whole body went out before the server
        // answered with a failing status.
        EXPECT_EQ(outcome->events, (std::vector<std::string>{"begin x.zip", "sent x.zip", "failure",
                                                             "delegate failure x.zip"}));
        // The URL holds no form secrets, so redaction leaves it unchanged in the expected line.
        std::string expected = "[QVFileUpload] url:" + s_site->Url("/traupload") +
                               " error:(null) statusCode:" + std::to_string(status);
        EXPECT_NE(std::find(logLines.begin(), logLines.end(), expected), logLines.end()) << status;
    }
}

TEST_F(QVFileUploadTest, ARefusedConnectionFailsWithItsError) {
    // The test takes a free port to connect to.
    int closed = qvtest::FreeLoopbackPort();
    auto outcome = std::make_shared<Outcome>();
    auto uploader = QVFileUpload::create();
    uploader->uploadFile("http://127.0.0.1:" + std::to_string(closed) + "/traupload", {}, "x", bytesOf("x"),
                         nullptr, [outcome](const std::optional<os::URLError>& e) {
                             outcome->failed = true;
                             outcome->error = e;
                         });
    ASSERT_TRUE(os::RunLoop::main().runUntil([&] { return outcome->failed; }, 20s));
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->code, os::URLErrorCannotConnectToHost);
}

class QVFileDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh data home for each test keeps pictures cached by one test from answering
        // requests in another.
        home = qvtest::MakeTempDir("qv-download");
        os::paths::setDataHome(home);
        // /slow/ serves the same files as /pics/ at 2 KB/s. Both locations log to one access log,
        // so accessCount counts all requests.
        ASSERT_TRUE(nginx.Start("location /pics/ { access_log " + nginx.Dir() +
                                "/access.log; }\n"
                                "location /slow/ { alias " +
                                nginx.Root() + "/pics/; limit_rate 2k; access_log " + nginx.Dir() +
                                "/access.log; }"));
        std::string jpeg = nginx.Root() + "/pics/red.jpg";
        std::system(("mkdir -p '" + nginx.Root() + "/pics'").c_str());
        // Makes a small real JPEG that ffmpeg can decode again in the cache test.
        ASSERT_EQ(
            std::system(
                ("ffmpeg -v error -y -f lavfi -i color=red:s=32x16 -frames:v 1 '" + jpeg + "'").c_str()),
            0);
    }
    void TearDown() override {
        os::paths::setDataHome("");
        qvtest::RemoveTree(home);
    }
    size_t accessCount() {
        // Counts the lines of the access log, one for each request nginx answered.
        return static_cast<size_t>(std::count(
            std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(nginx.Dir() + "/access.log")),
            std::istreambuf_iterator<char>(), '\n'));
    }

    // Starts a download and serves the main loop until the callback or the
    // request has ended.
    std::optional<std::string> fetch(uint32_t doc, uint32_t page, int64_t anno, const std::string& path,
                                     const std::function<void(QVFileDownload&)>& configure = {}) {
        std::optional<std::string> got;
        auto downloader = QVFileDownload::create();
        if (configure) {
            configure(*downloader);
        }
        downloader->docID = doc, downloader->pageID = page, downloader->annoID = anno;
        downloader->block = [&](const std::string& p) { got = p; };
        size_t before = accessCount();
        downloader->downloadTaskWithURL(nginx.Url(path));
        // A cache hit has already called block synchronously, so no waiting is needed.
        if (!got) {
            // A request went out: wait for its answer to be handed over, or
            // for nginx to log it and the main queue to drain.
            os::RunLoop::main().runUntil([&] { return got.has_value() || accessCount() > before; }, 20s);
            // A task posted to the main queue marks when queued work has run. use_count() == 1
            // means the completion has released its reference, so no late callback can follow.
            bool drained = false;
            os::DispatchQueue::main()->async([&] { drained = true; });
            os::RunLoop::main().runUntil(
                [&] { return drained && (got.has_value() || downloader.use_count() == 1); }, 20s);
        }
        return got;
    }

    std::string home;
    qvtest::NginxPeer nginx;
};

TEST_F(QVFileDownloadTest, PictureIsCachedAndDecodesAndACacheHitMakesNoRequest) {
    auto path = fetch(1, 2, 34, "/pics/red.jpg");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, QVFileUtil::getAnnoPicPath() + "/1-2-34.jpg");
    EXPECT_EQ(readAll(*path), readAll(nginx.Root() + "/pics/red.jpg"));
    EXPECT_EQ(std::system(("ffmpeg -v error -i '" + *path + "' -f null - 2>/dev/null").c_str()), 0);
    // Exactly one request reached nginx.
    EXPECT_EQ(accessCount(), 1u);

    // The same ids again: from the cache at once.
    auto again = fetch(1, 2, 34, "/pics/red.jpg");
    EXPECT_EQ(again, path);
    // No new request: the answer came from the cache.
    EXPECT_EQ(accessCount(), 1u);

    // 1-2-3 is not 1-2-34: it is fetched (here: a missing picture, so none).
    EXPECT_FALSE(fetch(1, 2, 3, "/pics/missing.jpg"));
    // The missing picture still made a request, which shows the cache check matches whole names.
    EXPECT_EQ(accessCount(), 2u);
    EXPECT_FALSE(QVFileUtil::isFileExisted(QVFileUtil::getAnnoPicPath() + "/1-2-3.jpg"));

    // Ids print as signed 32-bit numbers.
    auto wide = QVFileDownload::create();
    wide->docID = 0xffffffffu, wide->pageID = 7, wide->annoID = -5;
    EXPECT_EQ(wide->picturePath(), QVFileUtil::getAnnoPicPath() + "/-1-7--5.jpg");
}

TEST_F(QVFileDownloadTest, AnErrorPageIsNeitherCachedNorHandedOver) {
    EXPECT_FALSE(fetch(9, 9, 9, "/pics/none.jpg"));
    EXPECT_FALSE(QVFileUtil::isFileExisted(QVFileUtil::getAnnoPicPath() + "/9-9-9.jpg"));
    // The next request for the picture goes to the server again.
    EXPECT_FALSE(fetch(9, 9, 9, "/pics/none.jpg"));
    // Nothing was cached, so the second fetch also reached the server.
    EXPECT_EQ(accessCount(), 2u);
}

TEST_F(QVFileDownloadTest, APictureOverTheSizeOrTimeLimitIsNotHandedOver) {
    auto plain = QVFileDownload::create();
    // The default limits are set from construction.
    EXPECT_EQ(plain->sessionConfiguration().maximumBodySize, QVFileDownload::kDefaultMaximumPictureSize);
    EXPECT_EQ(plain->sessionConfiguration().timeoutIntervalForResource,
              QVFileDownload::kDefaultPictureTimeout);

    std::vector<std::string> lines;
    os::LogSink previous = os::setLogSink([&](const std::string& line) { lines.push_back(line); });
    // A body limit of 100 bytes must stop the picture download.
    EXPECT_FALSE(fetch(5, 5, 1, "/pics/red.jpg", [](QVFileDownload& d) { d.setMaximumPictureSize(100); }));
    EXPECT_FALSE(QVFileUtil::isFileExisted(QVFileUtil::getAnnoPicPath() + "/5-5-1.jpg"));

    // 40 KB at 2 KB/s outlasts a 0.3 s time-out although bytes keep coming.
    std::ofstream(nginx.Root() + "/pics/big.bin", std::ios::binary) << std::string(40000, 'b');
    EXPECT_FALSE(fetch(5, 5, 2, "/slow/big.bin", [](QVFileDownload& d) { d.setPictureTimeout(0.3); }));
    EXPECT_FALSE(QVFileUtil::isFileExisted(QVFileUtil::getAnnoPicPath() + "/5-5-2.jpg"));
    os::setLogSink(previous);
    auto logged = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != l.npos; });
    };
    // Each limit fails with its own logged error code, and nothing is cached.
    EXPECT_TRUE(logged("File download failed: 5-5-1.jpg error:-1103"));
    EXPECT_TRUE(logged("File download failed: 5-5-2.jpg error:-1001"));
}

} // namespace qv_file_upload_test
