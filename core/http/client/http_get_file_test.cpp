// The download object end to end against nginx on 127.0.0.1, pumped from the
// test thread as the main task thread: whole files, resumes, drops, restarts,
// answers that ignore the range, bodies of unknown length, write failures and
// the queue. Every file is compared with its source byte for byte.
#include "core/http/client/http_get_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/base/result_codes.h"
#include "testing/nginx_peer.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace {

class RecordingSink : public IHttpGetFileSink {
public:
    void OnDownloadResult(int result, IHttpGetFile* file) override {
        results.push_back(result);
        if (onResult)
            onResult(result, file);
    }
    void OnDownloadPercent(BYTE percent, IHttpGetFile* /*file*/) override { percents.push_back(percent); }

    std::vector<int> results;
    std::vector<BYTE> percents;
    std::function<void(int, IHttpGetFile*)> onResult;
};

// sub_filter drops the length: chunked coding, or without it a body that
// runs to the close. The pattern never occurs in the source.
const char* const kLocations = R"(
    location /slow/ { limit_rate 300k; }
    location /norange/ { max_ranges 0; }
    location /chunked/ { sub_filter_types *; sub_filter 'zzzz' 'yyyy'; sub_filter_once off; }
    location /close/ {
        sub_filter_types *; sub_filter 'zzzz' 'yyyy'; sub_filter_once off;
        chunked_transfer_encoding off;
    }
)";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

bool Exists(const std::string& path) {
    return std::ifstream(path).good();
}

class HttpGetFileTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        ASSERT_TRUE(m_nginx.Start(kLocations));
        m_source.resize(300000);
        for (size_t i = 0; i < m_source.size(); ++i)
            m_source[i] = static_cast<char>((i * 7 + i / 1000) % 251);
        for (const char* dir : {"", "/slow", "/norange", "/chunked", "/close"}) {
            std::string d = m_nginx.Root() + dir;
            std::system(("mkdir -p '" + d + "'").c_str());
            WriteFile(d + "/src.bin", m_source);
        }
        m_dir = qvtest::MakeTempDir("qv-getfile");
        m_file = NewFile();
    }
    void TearDown() override {
        m_file = nullptr;
        Pump([] { return false; }, 50);
        qvtest::RemoveTree(m_dir);
        ThreadManagerFixture::TearDown();
    }

    static CSmartPointer<CHttpGetFile> NewFile() {
        CSmartPointer<CHttpGetFile> file(new CHttpGetFile());
        file->SetRetryDelay(CTimeValueWrapper(0, 20000));
        file->SetQueueDelay(CTimeValueWrapper(0, 10000));
        return file;
    }

    bool WaitResult(RecordingSink& sink, size_t count = 1) {
        return Pump([&] { return sink.results.size() >= count; });
    }

    qvtest::NginxPeer m_nginx;
    std::string m_source;
    std::string m_dir;
    CSmartPointer<CHttpGetFile> m_file;
    RecordingSink m_sink;
};

TEST_F(HttpGetFileTest, WholeFileToDiskAndToMemory) {
    std::string target = m_dir + "/whole.bin";
    ASSERT_EQ(m_file->Downlaod(m_nginx.Url("/src.bin"), &m_sink, target, FALSE, FALSE), RV_OK);
    ASSERT_TRUE(WaitResult(m_sink));
    EXPECT_EQ(m_sink.results, std::vector<int>{RV_OK});
    EXPECT_EQ(ReadFile(target), m_source);
    EXPECT_EQ(m_file->GetDownloadPercent(), 100);
    ASSERT_FALSE(m_sink.percents.empty());
    EXPECT_EQ(m_sink.percents.front(), 0);
    EXPECT_EQ(m_file->GetURI(0), "/src.bin");

    RecordingSink memSink;
    ASSERT_EQ(m_file->Downlaod(m_nginx.Url("/src.bin"), &memSink, "", TRUE, FALSE), RV_OK);
    ASSERT_TRUE(WaitResult(memSink));
    EXPECT_EQ(memSink.results, std::vector<int>{RV_OK});
    ASSERT_TRUE(m_file->GetFileData());
    EXPECT_EQ(m_file->GetFileData()->FlattenPackage(), m_source);
}

TEST_F(HttpGetFileTest, ResumesFromAPartialFile) {
    std::string target = m_dir + "/part.bin";
    WriteFile(target, m_source.substr(0, 1000));
    ASSERT_EQ(m_file->Downlaod(m_nginx.Url("/src.bin"), &m_sink, target, FALSE, FALSE), RV_OK);
    EXPECT_EQ(m_file->ResumeOffset(), 1000u);
    ASSERT_TRUE(WaitResult(m_sink));
    EXPECT_EQ(m_sink.results, std::vector<int>{RV_OK});
    EXPECT_EQ(ReadFile(target), m_source);
}

// A resumed download loses its connection mid-transfer: the next request must
// start behind everything written (the earlier part plus this transfer).
TEST_F(HttpGetFileTest, DropMidTransferResumesWithoutDuplicateBytes) {
    std::string target = m_dir + "/drop.bin";
    WriteFile(target, m_source.substr(0, 1000));
    ASSERT_EQ(m_file->Downlaod(m_nginx.Url("/slow/src.bin"), &m_sink, target, FALSE, FALSE), RV_OK);
    int drops = 0;
    uint64_t droppedAt = 0;
    ASSERT_TRUE(Pump([&] {
        if (drops < 2 && m_file->CurrentClient() && m_file->ResumeOffset() > 1000u + 40000u * (drops + 1)) {
            droppedAt = m_file->ResumeOffset();
            ++drops;
            m_file->OnDisconnect(RV_NET_ERROR_CONNECTION_LOST, m_file->CurrentClient());
            EXPECT_EQ(m_file->ResumeOffset(), droppedAt); // everything received is written
        }
        return !m_sink.results.empty();
    }));
    EXPECT_EQ(drops, 2);
    EXPECT_EQ(m_sink.results, std::vector<int>{RV_OK});
    EXPECT_EQ(ReadFile(target), m_source);
}

// The server refuses the range or ignores it: the file must end up equal to
// the source, never the old bytes with the new ones behind them.
TEST_F(HttpGetFileTest, RefusedOrIgnoredRangeRewritesFromByteZero) {
    struct Case {
        const char* name;
        std::string path;
        std::string existing;
    };
    const Case cases[] = {
        {"416: the file is longer than the resource", "/src.bin", m_source + "garbage"},
        {"200 to a range request", "/norange/src.bin", std::string(1000, 'X')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        std::string target = m_dir + "/restart.bin";
        WriteFile(target, c.existing);
        ASSERT_EQ(m_file->Downlaod(m_nginx.Url(c.path), &sink, target, FALSE, FALSE), RV_OK);
        ASSERT_TRUE(WaitResult(sink));
        EXPECT_EQ(sink.results, std::vector<int>{RV_OK});
        EXPECT_EQ(ReadFile(target), m_source);
    }
}

TEST_F(HttpGetFileTest, BodyOfUnknownLengthEndsTheDownload) {
    for (const char* path : {"/chunked/src.bin", "/close/src.bin"}) {
        SCOPED_TRACE(path);
        RecordingSink sink;
        std::string target = m_dir + "/unknown.bin";
        ::unlink(target.c_str());
        ASSERT_EQ(m_file->Downlaod(m_nginx.Url(path), &sink, target, FALSE, FALSE), RV_OK);
        ASSERT_TRUE(WaitResult(sink));
        EXPECT_EQ(sink.results, std::vector<int>{RV_OK});
        EXPECT_EQ(ReadFile(target), m_source);
    }
}

TEST_F(HttpGetFileTest, MissingResourceReportsNotFoundAndLeavesNoFile) {
    std::string target = m_dir + "/none.bin";
    ASSERT_EQ(m_file->Downlaod(m_nginx.Url("/none.bin"), &m_sink, target, FALSE, FALSE), RV_OK);
    ASSERT_TRUE(WaitResult(m_sink));
    EXPECT_EQ(m_sink.results, std::vector<int>{RV_ERROR_NOT_FOUND});
    EXPECT_FALSE(Exists(target));
}

// A failed download deletes only a file it created itself: a file the caller
// made beforehand, a link and a fifo (standing in for a device node such as
// /dev/null) survive a 404 and a refused connection.
TEST_F(HttpGetFileTest, FailedDownloadRemovesOnlyAFileItCreated) {
    const std::string refused = "http://127.0.0.1:" + std::to_string(qvtest::FreeLoopbackPort()) + "/src.bin";
    const std::string missing = m_nginx.Url("/none.bin");
    std::string linkTarget = m_dir + "/link-target.bin";
    WriteFile(linkTarget, "");
    enum Kind { kNone, kEmpty, kLink, kFifo };
    struct Case {
        const char* name;
        Kind kind;
        bool survives;
    } cases[] = {
        {"created by the download", kNone, false},
        {"empty file made by the caller", kEmpty, true},
        {"link", kLink, true},
        {"fifo", kFifo, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        for (const std::string& url : {missing, refused}) {
            SCOPED_TRACE(std::string(c.name) + " " + url);
            std::string target = m_dir + "/keep" + std::to_string(n++);
            if (c.kind == kEmpty)
                WriteFile(target, "");
            if (c.kind == kLink) {
                ASSERT_EQ(::symlink(linkTarget.c_str(), target.c_str()), 0);
            }
            // Opened for writing it would block without a reader: one is kept open.
            int reader = -1;
            if (c.kind == kFifo) {
                ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
                reader = ::open(target.c_str(), O_RDONLY | O_NONBLOCK);
                ASSERT_GE(reader, 0);
            }
            RecordingSink sink;
            ASSERT_EQ(m_file->Downlaod(url, &sink, target, FALSE, FALSE), RV_OK);
            ASSERT_TRUE(WaitResult(sink));
            EXPECT_NE(sink.results[0], RV_OK);
            struct stat st {};
            EXPECT_EQ(::lstat(target.c_str(), &st) == 0, c.survives);
            if (reader >= 0)
                ::close(reader);
        }
    }
    EXPECT_TRUE(Exists(linkTarget));
}

// A target that cannot be written is refused at once; one that becomes
// unwritable during the transfer ends the download with an error, never 0.
// (The folder is removed rather than made read-only: root writes anyway.)
TEST_F(HttpGetFileTest, WriteFailureEndsTheDownloadWithAnError) {
    EXPECT_EQ(m_file->Downlaod(m_nginx.Url("/src.bin"), &m_sink, m_dir + "/missing/x.bin", FALSE, FALSE),
              RV_ERROR_FAILURE);
    EXPECT_EQ(m_file->Downlaod("not a url", &m_sink, m_dir + "/x.bin", FALSE, FALSE), RV_ERROR_INVALID_ARG);

    std::string sub = m_dir + "/sub";
    std::system(("mkdir -p '" + sub + "'").c_str());
    ASSERT_EQ(m_file->Downlaod(m_nginx.Url("/slow/src.bin"), &m_sink, sub + "/x.bin", FALSE, FALSE), RV_OK);
    qvtest::RemoveTree(sub);
    ASSERT_TRUE(WaitResult(m_sink));
    EXPECT_EQ(m_sink.results, std::vector<int>{RV_ERROR_FAILURE});
    EXPECT_FALSE(Exists(sub + "/x.bin"));
}

// Queued downloads run one after another, each reported to its own sink; one
// that cannot start is reported and the queue goes on.
TEST_F(HttpGetFileTest, QueueReportsEachEntryAndSurvivesAFailedStart) {
    RecordingSink badSink;
    RecordingSink lastSink;
    std::vector<std::string> order;
    m_sink.onResult = [&](int, IHttpGetFile*) { order.push_back("first"); };
    badSink.onResult = [&](int, IHttpGetFile*) { order.push_back("bad"); };
    lastSink.onResult = [&](int, IHttpGetFile*) { order.push_back("last"); };

    ASSERT_EQ(m_file->Downlaod(m_nginx.Url("/slow/src.bin"), &m_sink, m_dir + "/q1.bin", FALSE, FALSE),
              RV_OK);
    ASSERT_EQ(m_file->Downlaod(m_nginx.Url("/src.bin"), &badSink, m_dir + "/missing/q2.bin", FALSE, FALSE),
              RV_OK);
    ASSERT_EQ(m_file->Downlaod(m_nginx.Url("/src.bin"), &lastSink, m_dir + "/q3.bin", FALSE, FALSE), RV_OK);
    EXPECT_EQ(m_file->Downlaod("no url", &lastSink, m_dir + "/q4.bin", FALSE, FALSE), RV_ERROR_INVALID_ARG);

    ASSERT_TRUE(WaitResult(lastSink));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "bad", "last"}));
    EXPECT_EQ(m_sink.results, std::vector<int>{RV_OK});
    EXPECT_EQ(badSink.results, std::vector<int>{RV_ERROR_FAILURE});
    EXPECT_EQ(lastSink.results, std::vector<int>{RV_OK});
    EXPECT_EQ(ReadFile(m_dir + "/q1.bin"), m_source);
    EXPECT_EQ(ReadFile(m_dir + "/q3.bin"), m_source);
}

TEST_F(HttpGetFileTest, CancelDeletesTheResultWithoutAReport) {
    std::string target = m_dir + "/cancel.bin";
    WriteFile(target, m_source.substr(0, 1000));
    ASSERT_EQ(m_file->Downlaod(m_nginx.Url("/slow/src.bin"), &m_sink, target, FALSE, FALSE), RV_OK);
    ASSERT_TRUE(Pump([&] { return m_file->ResumeOffset() > 40000u; }));
    EXPECT_EQ(m_file->Cancel(), RV_OK);
    EXPECT_FALSE(Exists(target));
    Pump([] { return false; }, 100);
    EXPECT_TRUE(m_sink.results.empty());
}

} // namespace
