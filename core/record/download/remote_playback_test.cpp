// The whole-session download against nginx serving a recording tree on
// 127.0.0.1: index, two media files and 30 data files; the progress files,
// a resume after destruction, a redirect, refused and missing names, and the
// percentage.
#include "core/record/download/remote_playback.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/base/util/setup_config.h"
#include "core/base/util/util_test_util.h"
#include "testing/nginx_peer.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace remote_playback_test {

const char* const kRecordingLocations = R"(
    location /slow/ { limit_rate 400k; }
)";

class RemotePlaybackTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        ASSERT_TRUE(m_nginx.Start(kRecordingLocations));
        m_src = m_nginx.Root() + "/slow/rec";
        qvtest::RunCommand("mkdir -p '" + m_src + "/sub/dir'");
        m_save = qvtest::MakeTempDir("qv-remote") + "/save";
        qvtest::RunCommand("mkdir -p '" + m_save + "'");
    }
    void TearDown() override {
        unsetenv("QV_TEST_RECORD_HOME");
        CConfigReader::SetHomeEvn("QV_RUN_HOME");
        m_play = nullptr;
        Pump([] { return false; }, 50);
        // Only now: a clock stepped back would strand the timers set meanwhile.
        SetMonotonicSourceForTest(nullptr);
        qvtest::RemoveTree(m_save.substr(0, m_save.rfind('/')));
        ThreadManagerFixture::TearDown();
    }

    static std::string Bytes(size_t aSize, unsigned aSeed) {
        std::string out(aSize, '\0');
        for (size_t i = 0; i < aSize; ++i)
            out[i] = static_cast<char>((i * aSeed + i / 97) % 253);
        return out;
    }

    // An index with a main and a sub FLV, 29 page images (1.png .. 29.png)
    // and an annotation file: 32 files. Extra pages may be given.
    void WriteRecording(const std::string& aDir, const std::string& aExtraPages = "") {
        std::string index = "<conf duration=\"60\" flv=\"main.flv\" subflv=\"sub.flv\" annofile=\"anno.xml\">"
                            "<module name=\"document\"><document name=\"d\" id=\"1\" timestamp=\"0\">";
        for (int i = 1; i <= 29; ++i) {
            const std::string n = std::to_string(i);
            index += "<page id=\"" + n + "\" hls=\"" + n +
                     ".png\" height=\"1\" width=\"1\" starttimestamp=\"" + n + "\" stoptimestamp=\"" +
                     std::to_string(i + 1) + "\"/>";
            qvtest::WriteWholeFile(aDir + "/" + n + ".png", Bytes(1000 + i * 37, i + 3));
        }
        index += aExtraPages + "</document></module></conf>";
        qvtest::WriteWholeFile(aDir + "/index.xml", index);
        qvtest::WriteWholeFile(aDir + "/main.flv", Bytes(400000, 7));
        qvtest::WriteWholeFile(aDir + "/sub.flv", Bytes(250000, 11));
        qvtest::WriteWholeFile(aDir + "/anno.xml", "<command timestamp=\"1\"><p/></command>");
    }

    // The names in ".downloadinfo.lst", read with Python's struct.
    std::vector<std::string> ListFileNames() const {
        const auto out = qvtest::RunCommand(
            "/usr/bin/python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); i=0\n"
            "while i < len(d):\n (n,)=struct.unpack_from('<H',d,i); print(d[i+2:i+2+n].decode()); i+=2+n\" "
            "'" +
            m_save + "/.downloadinfo.lst'");
        std::vector<std::string> names;
        for (size_t at = 0; at < out.out.size();) {
            const size_t nl = out.out.find('\n', at);
            names.push_back(out.out.substr(at, nl - at));
            at = nl + 1;
        }
        return names;
    }

    // Every source file has its copy (".png" saved as ".png.1").
    void ExpectTreeEqual(const std::string& aSrc) {
        for (int i = 1; i <= 29; ++i) {
            const std::string n = std::to_string(i) + ".png";
            EXPECT_EQ(qvtest::ReadWholeFile(aSrc + "/" + n), qvtest::ReadWholeFile(m_save + "/" + n + ".1"))
                << n;
        }
        for (const char* n : {"main.flv", "sub.flv", "anno.xml"})
            EXPECT_EQ(qvtest::ReadWholeFile(aSrc + "/" + n), qvtest::ReadWholeFile(m_save + "/" + n)) << n;
        EXPECT_EQ(qvtest::ReadWholeFile(aSrc + "/index.xml"), qvtest::ReadWholeFile(m_save + "/index.xml"));
    }

    bool Exists(const std::string& aName) const {
        return !qvtest::ReadWholeFile(m_save + "/" + aName).empty();
    }

    CSmartPointer<CRemotePlayback> Start(const std::string& aUrl, BYTE aResume) {
        CSmartPointer<CRemotePlayback> play(new CRemotePlayback());
        EXPECT_EQ(RV_OK, play->Init(aUrl, m_save + "/index.xml", m_save, aResume, 2, "", 0));
        return play;
    }

    qvtest::NginxPeer m_nginx;
    std::string m_src;
    std::string m_save;
    CSmartPointer<CRemotePlayback> m_play;
};

TEST_F(RemotePlaybackTest, WholeRecordingWithProgressFiles) {
    WriteRecording(m_src);
    m_play = Start(m_nginx.Url("/slow/rec/index.xml"), 0);
    EXPECT_EQ(0, m_play->DownloadPercent());
    ASSERT_TRUE(Pump([&] { return Exists(".downloadinfo.lst"); }));
    const std::vector<std::string> names = ListFileNames();
    ASSERT_EQ(32u, names.size());
    EXPECT_EQ("main.flv", names[0]);
    EXPECT_EQ("sub.flv", names[1]);
    EXPECT_EQ("anno.xml", names[2]);
    EXPECT_EQ(2, m_play->GetMediaCount());
    CVodRecordInfo info;
    EXPECT_EQ(RV_OK, m_play->GetRecordInfo(info));
    EXPECT_EQ("60", info.m_strDuration);

    BYTE last = 0;
    ASSERT_TRUE(Pump(
        [&] {
            const BYTE p = m_play->DownloadPercent();
            EXPECT_LE(last, p == 100 ? 100 : 99);
            last = p;
            return p == 100;
        },
        60000));
    ExpectTreeEqual(m_src);
    EXPECT_FALSE(Exists(".downloadinfo.lst"));
    EXPECT_FALSE(Exists(".downloadnu.max"));
    EXPECT_GE(m_play->GetRecvTotal(), 650000u);
}

TEST_F(RemotePlaybackTest, DestroyedMidwayResumesToAnEqualTree) {
    WriteRecording(m_src);
    m_play = Start(m_nginx.Url("/slow/rec/index.xml"), 0);
    ASSERT_TRUE(Pump([&] { return Exists(".downloadinfo.lst") && Exists("5.png.1"); }));
    m_play = nullptr; // the destructor writes what remains
    Pump([] { return false; }, 50);
    const std::vector<std::string> left = ListFileNames();
    ASSERT_FALSE(left.empty());
    EXPECT_LT(left.size(), 32u);
    EXPECT_EQ("main.flv", left[0]);

    m_play = Start(m_nginx.Url("/slow/rec/index.xml"), 1);
    EXPECT_EQ(2, m_play->GetMediaCount());
    CVodRecordInfo info;
    EXPECT_EQ(RV_ERROR_FAILURE, m_play->GetRecordInfo(info));
    ASSERT_TRUE(Pump([&] { return m_play->DownloadPercent() == 100; }, 60000));
    ExpectTreeEqual(m_src);
    EXPECT_FALSE(Exists(".downloadinfo.lst"));
}

std::atomic<int64_t> g_remoteClockShiftUsec{0};

int64_t RemoteShiftedMonotonicUsec() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000 + g_remoteClockShiftUsec.load();
}

// The server stops mid-download: once its fetches have had no data for the
// give-up time (stepped, not waited for) the download has failed (255)
// instead of holding below 100 for ever; the list keeps what is missing, and
// a resume from the server started again completes an equal tree.
TEST_F(RemotePlaybackTest, ServerStoppedMidwayFailsAndALaterResumeCompletes) {
    WriteRecording(m_src);
    m_play = Start(m_nginx.Url("/slow/rec/index.xml"), 0);
    ASSERT_TRUE(Pump([&] { return Exists(".downloadinfo.lst") && Exists("5.png.1"); }));
    m_nginx.Stop();
    SetMonotonicSourceForTest(&RemoteShiftedMonotonicUsec);
    Pump([] { return false; }, 300);
    EXPECT_LT(m_play->DownloadPercent(), 100);
    for (int step = 0; step < 12 && m_play->GetState() != CRemotePlayback::STATE_FAILED; ++step) {
        g_remoteClockShiftUsec += 15000000;
        Pump([&] { return m_play->GetState() == CRemotePlayback::STATE_FAILED; }, 500);
    }
    ASSERT_EQ(CRemotePlayback::STATE_FAILED, m_play->GetState());
    EXPECT_EQ(255, m_play->DownloadPercent());
    m_play = nullptr;
    Pump([] { return false; }, 50);
    const std::vector<std::string> left = ListFileNames();
    ASSERT_FALSE(left.empty());
    EXPECT_EQ("main.flv", left[0]);

    ASSERT_TRUE(m_nginx.Start(kRecordingLocations));
    m_play = Start(m_nginx.Url("/slow/rec/index.xml"), 1);
    ASSERT_TRUE(Pump([&] { return m_play->DownloadPercent() == 100; }, 60000));
    ExpectTreeEqual(m_src);
}

TEST_F(RemotePlaybackTest, RedirectedIndexAndNamesThatCannotBeFetched) {
    WriteRecording(m_src + "/sub/dir",
                   "<page id=\"40\" hls=\"../../escape.png\" height=\"1\" width=\"1\" starttimestamp=\"40\" "
                   "stoptimestamp=\"41\"/><page id=\"41\" hls=\"missing.png\" height=\"1\" width=\"1\" "
                   "starttimestamp=\"41\" stoptimestamp=\"42\"/>");
    qvtest::WriteWholeFile(m_src + "/sub/dir/../../escape.png", "outside");
    qvtest::WriteWholeFile(m_src + "/short.xml", "<conf flvshortindex=\"sub/dir/index.xml\">");
    m_play = Start(m_nginx.Url("/slow/rec/short.xml"), 0);
    ASSERT_TRUE(Pump([&] { return Exists(".download.path"); }));
    EXPECT_EQ("sub/dir/", qvtest::ReadWholeFile(m_save + "/.download.path"));
    ASSERT_TRUE(Pump([&] { return m_play->DownloadPercent() == 100; }, 60000));
    EXPECT_EQ(m_nginx.Url("/slow/rec/sub/dir/"), m_play->GetBaseURL());
    ExpectTreeEqual(m_src + "/sub/dir");
    // The refused and the missing names stay listed for a later resume; nothing was written outside.
    const std::vector<std::string> left = ListFileNames();
    EXPECT_EQ((std::vector<std::string>{"../../escape.png", "missing.png"}), left);
    EXPECT_EQ("", qvtest::ReadWholeFile(m_save + "/../escape.png.1"));
    EXPECT_EQ("", qvtest::ReadWholeFile(m_save + "/../../escape.png.1"));
    EXPECT_FALSE(Exists("missing.png.1"));
}

// The index over TLS (the client checks the test CA named in the
// configuration), every other file through the configured "ProxyURL", here
// an nginx location that maps the proxied path back onto the recording.
TEST_F(RemotePlaybackTest, HttpsIndexAndFilesThroughTheConfiguredProxy) {
    const std::string work = m_save.substr(0, m_save.rfind('/'));
    qvtest::TestCertificates certs;
    ASSERT_TRUE(qvtest::MakeTestCertificates(work, certs));
    m_nginx.Stop();
    ASSERT_TRUE(m_nginx.Start(std::string(kRecordingLocations) + "location /proxy/ { access_log " + work +
                                  "/proxy.log; rewrite ^/proxy/[^/]+/(.*)$ /$1 break; }",
                              &certs));
    WriteRecording(m_src);
    const std::string home = work + "/home";
    qvtest::RunCommand("mkdir -p '" + home + "/conf'");
    // The certificate is checked against a host name ("localhost"), not an address.
    auto byName = [&](const std::string& aPath) {
        const std::string url = m_nginx.TlsUrl(aPath);
        return "https://localhost" + url.substr(url.find(':', 8));
    };
    const std::string index = byName("/slow/rec/index.xml");
    const std::string hostPort = index.substr(8, index.find('/', 8) - 8);
    qvtest::WriteWholeFile(home + "/conf/setup.cfg", "[general]\nProxyURL=" + byName("/proxy") +
                                                         "\n[tls]\ncafile=" + certs.caPem + "\n");
    setenv("QV_TEST_RECORD_HOME", home.c_str(), 1);
    CConfigReader::SetHomeEvn("QV_TEST_RECORD_HOME");

    m_play = Start(index, 0);
    ASSERT_TRUE(Pump([&] { return m_play->DownloadPercent() == 100; }, 60000));
    EXPECT_EQ(byName("/proxy/" + hostPort + "/slow/rec/"), m_play->GetBaseURL());
    ExpectTreeEqual(m_src);
    const std::string log = qvtest::ReadWholeFile(work + "/proxy.log");
    EXPECT_NE(std::string::npos, log.find("GET /proxy/" + hostPort + "/slow/rec/main.flv "));
    EXPECT_NE(std::string::npos, log.find("GET /proxy/" + hostPort + "/slow/rec/29.png "));
}

// The main media file cannot be fetched: the download has failed (state 3,
// percentage 255) rather than waiting below 100 for ever.
TEST_F(RemotePlaybackTest, MissingMainFileFailsTheDownload) {
    WriteRecording(m_src);
    ASSERT_EQ(0, ::unlink((m_src + "/main.flv").c_str()));
    m_play = Start(m_nginx.Url("/slow/rec/index.xml"), 0);
    ASSERT_TRUE(Pump([&] { return m_play->GetState() == CRemotePlayback::STATE_FAILED; }));
    EXPECT_EQ(255, m_play->DownloadPercent());
}

TEST_F(RemotePlaybackTest, ResumeWithoutAListStartsNothing) {
    m_play = Start(m_nginx.Url("/slow/rec/index.xml"), 1);
    EXPECT_EQ(CRemotePlayback::STATE_DISPATCHED, m_play->GetState());
    EXPECT_EQ(100, m_play->DownloadPercent());
}

// A list file cut inside its second name: the names before the damage are fetched.
TEST_F(RemotePlaybackTest, ListFileCutInsideAName) {
    WriteRecording(m_src);
    qvtest::WriteWholeFile(m_save + "/.downloadinfo.lst", std::string("\x05\x00"
                                                                      "1.png"
                                                                      "\x0a\x00"
                                                                      "11.p",
                                                                      13));
    m_play = Start(m_nginx.Url("/slow/rec/index.xml"), 1);
    EXPECT_EQ(1, m_play->GetMediaCount());
    ASSERT_TRUE(Pump([&] { return m_play->DownloadPercent() == 100; }));
    EXPECT_EQ(qvtest::ReadWholeFile(m_src + "/1.png"), qvtest::ReadWholeFile(m_save + "/1.png.1"));
    EXPECT_FALSE(Exists("11.png.1"));
    EXPECT_FALSE(Exists(".downloadinfo.lst"));
}

TEST(RemotePlaybackPercent, FromItsInputs) {
    struct Case {
        const char* name;
        int state;
        WORD media;
        size_t waiting, data;
        bool fetch, main;
        uint64_t inFile, total;
        BYTE expected;
    };
    const Case cases[] = {
        {"3 media, 1 waiting", 1, 3, 1, 0, true, true, 0, 0, 67},
        {"3 media, 1 waiting, 7 data", 1, 3, 1, 7, true, true, 0, 0, 65},
        {"3 media, 1 waiting, 60 data", 1, 3, 1, 60, true, true, 0, 0, 50},
        {"one media at 25 %, data queued", 1, 1, 0, 9, true, true, 25, 100, 25},
        {"one media at 50 %, 6 data: held at its band floor", 1, 1, 0, 6, true, true, 50, 100, 50},
        {"one media at 60 %, 6 data", 1, 1, 0, 6, true, true, 60, 100, 58},
        {"write failure", 4, 1, 0, 0, true, true, 0, 0, 254},
        {"failure", 3, 1, 0, 0, true, true, 0, 0, 255},
        {"index running", 0, 0, 0, 0, true, false, 0, 0, 0},
        {"unknown length", 1, 1, 0, 0, true, true, 500, 0, 99},
        {"unknown length, 30 data", 1, 1, 0, 30, true, true, 500, 0, 90},
        {"main done, data running", 2, 1, 0, 0, true, false, 0, 0, 99},
        {"media at 100 %, a fetch still runs", 1, 1, 0, 0, true, true, 100, 100, 99},
        {"all done", 2, 2, 0, 0, false, false, 0, 0, 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(int{c.expected}, CRemotePlayback::ComputePercent(c.state, c.media, c.waiting, c.data,
                                                                   c.fetch, c.main, c.inFile, c.total))
            << c.name;
    }
}

} // namespace remote_playback_test
