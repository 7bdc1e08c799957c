// The broadcast client against real peers: socat plays the host (a capture
// of the wire that a splitter written from the wire table turns into an
// H.264 stream for ffprobe, and hand-made bytes fed to the client), the
// encoder's size follows the upright frame, the reconnect cadence runs on a
// hand-stepped clock, and a second process relays to a loopback test host
// that steers it through the system-wide notifications.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "kit/av/camera/qv_camera_test_util.h"
#include "kit/av/qv_av_test_util.h"
#include "kit/av/screen/qv_as_client.h"
#include "kit/common/qv_param_keys.h"
#include "os/application.h"
#include "os/device.h"
#include "testing/loopback_listeners.h"
#include "testing/main_thread.h"
#include "testing/peer_port_file.h"
#include "testing/peer_process.h"
#include "testing/proxy_peers.h"
#include "testing/self_process.h"
#include "testing/testing_source_dir.h"

namespace qv_as_client_test {

using Bytes = std::vector<uint8_t>;

Bytes frameOf(const Bytes& payload) {
    const auto n = static_cast<uint32_t>(payload.size());
    Bytes out{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
              static_cast<uint8_t>(n >> 24)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::shared_ptr<os::PixelBuffer> withOrientation(std::shared_ptr<os::PixelBuffer> frame, int orientation) {
    frame->setAttachment(kQVAsSampleOrientationKey, std::to_string(orientation));
    return frame;
}

class AsClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        os::Application::shared().setApplicationState(os::Application::State::Active);
        os::Device::setSystemVersion("18.0");
    }
    void TearDown() override {
        m_client.reset();
        qv_camera_test::serveMain();
        os::Device::setSystemVersion("");
        qvtest::RemoveTree(m_dir);
    }
    std::shared_ptr<QVAsClient> makeClient(int port,
                                           uint32_t maxFrameLength = QVAsFrameReader::kDefaultMaxPayload) {
        QVAsClient::Settings settings;
        settings.port = static_cast<uint16_t>(port);
        settings.maxFrameLength = maxFrameLength;
        settings.bus = m_bus;
        settings.clock = [this] { return static_cast<double>(m_clockMs) / 1000; };
        m_client = QVAsClient::init(settings);
        return m_client;
    }
    // One tick at the given simulated time.
    void tickAt(int64_t ms) {
        m_clockMs = ms;
        m_client->encodeDataTimer();
    }
    bool serveUntil(const std::function<bool()>& done) { return qvServeMainUntil(done); }

    std::string m_dir = qvtest::MakeTempDir("qv-as-client");
    std::shared_ptr<os::SystemNotifyBus> m_bus = os::SystemNotifyBus::create(m_dir + "/bus");
    int64_t m_clockMs = 100000;
    std::shared_ptr<QVAsClient> m_client;
};

// Portrait, landscape (the same pixel count turned) and square frames, and a
// system too old for the orientation attachment.
TEST_F(AsClientTest, EncoderSizeFollowsTheUprightFrame) {
    auto client = makeClient(proxytest::Peers::ClosedPort());
    struct Row {
        int w, h, orientation;
        const char* version;
        int32_t encoderW, encoderH;
    } rows[] = {
        {1080, 1920, 1, "18.0", 544, 976},
        {1080, 1920, 6, "18.0", 976, 544},
        {720, 720, 1, "18.0", 736, 736},
        {1080, 1920, 6, "10.2", 544, 976},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h) + " o" +
                     std::to_string(row.orientation) + " on " + row.version);
        os::Device::setSystemVersion(row.version);
        client->processAsData(
            withOrientation(os::PixelBuffer::create(row.w, row.h, os::kPixelFormatBGRA), row.orientation));
        tickAt(m_clockMs);
        EXPECT_EQ(row.encoderW, client->preWidth());
        EXPECT_EQ(row.encoderH, client->preHeight());
        auto encoder = client->h264Encoder();
        ASSERT_TRUE(encoder);
        const os::Size size = encoder->configuration()->videoSize();
        EXPECT_EQ(row.encoderW, static_cast<int32_t>(size.width));
        EXPECT_EQ(row.encoderH, static_cast<int32_t>(size.height));
        EXPECT_EQ(5u, encoder->configuration()->videoFrameRate());
        EXPECT_EQ(25u, encoder->configuration()->videoMaxKeyframeInterval());
    }
}

// stop() says so on the bus, drops the held frame and takes no more.
TEST_F(AsClientTest, StopPostsRecordEndAndTakesNoMoreFrames) {
    auto client = makeClient(proxytest::Peers::ClosedPort());
    std::atomic<int> ends{0};
    ASSERT_TRUE(m_bus->addObserver(this, QVParamASRecordEnd, [&](const std::string&) { ++ends; }));
    client->processAsData(os::PixelBuffer::create(64, 64, os::kPixelFormatBGRA));
    client->stop();
    client->processAsData(os::PixelBuffer::create(64, 64, os::kPixelFormatBGRA));
    tickAt(m_clockMs);
    EXPECT_FALSE(client->h264Encoder()) << "no frame is encoded after stop";
    EXPECT_TRUE(serveUntil([&] { return ends == 1; }));
    m_bus->removeObserver(this);
}

// socat captures what the client sends; the splitter and ffprobe read it.
TEST_F(AsClientTest, RelayedStreamIsParameterSetsThenPicturesAtTheEncoderSizeAndRate) {
    ASSERT_TRUE(qv_camera_test::makeClip(m_dir, "busy", 540, 960, 5, 25, "noise=alls=6:allf=t"));
    const auto frames = qv_camera_test::bgraFrames(m_dir + "/busy.bgra", 540, 960);
    ASSERT_EQ(25u, frames.size());

    // socat takes a port of the system's choice: a port picked free a moment
    // before could be taken by another test's server first.
    const std::string capture = m_dir + "/cap.bin";
    qvtest::PeerProcess host;
    const int port = qvtest::StartSocatListener(host, {"-u"}, "", "OPEN:" + capture + ",creat");
    ASSERT_GT(port, 0);
    auto client = makeClient(port);
    client->connect();
    ASSERT_TRUE(serveUntil([&] { return client->isConnectToServer(); }));
    for (const auto& frame : frames) {
        client->processAsData(frame);
        tickAt(m_clockMs += 200);
    }
    client->h264Encoder()->videoEncodingQueue()->sync([] {});
    // A heartbeat, then a status frame after every picture: once that is in
    // the capture, all is.
    client->socketClient()->sendHeartbeat();
    client->sendStatusData(0xEEEE);
    const Bytes last = frameOf(QVAsRecord::handleSendStatusData(0xEEEE));
    ASSERT_TRUE(serveUntil([&] {
        const std::string bytes = qv_camera_test::readFile(capture);
        return bytes.size() >= last.size() && bytes.compare(bytes.size() - last.size(), last.size(),
                                                            std::string(last.begin(), last.end())) == 0;
    }));

    const std::string h264 = m_dir + "/out.h264";
    const auto summary = nlohmann::json::parse(
        qv_av_test::runCapture("/usr/bin/python3 " + std::string(qvtest::TestingSourceDir()) +
                               "/screen_relay_frames.py '" + capture + "' --h264 '" + h264 + "'"));
    EXPECT_EQ(0, summary["trailing"].get<int>());
    EXPECT_EQ(std::vector<int>{0xEEEE}, summary["status"].get<std::vector<int>>());
    EXPECT_EQ(1, summary["heartbeats"].get<int>());
    const auto& video = summary["video"];
    ASSERT_GT(video.size(), 25u);
    EXPECT_EQ(7, video[0]["nal"].get<int>()) << "the parameter sets come first";
    EXPECT_EQ(5, video[1]["nal"].get<int>()) << "then a key frame";
    double pictureBytes = 0;
    int parameterSets = 0;
    for (const auto& v : video) {
        EXPECT_EQ(1, v["type"].get<int>());
        EXPECT_EQ(544, v["width"].get<int>());
        EXPECT_EQ(976, v["height"].get<int>());
        if (v["nal"].get<int>() == 7)
            ++parameterSets;
        else
            pictureBytes += v["size"].get<double>() - 4;
    }
    EXPECT_EQ(1, parameterSets);

    const auto probe = qv_camera_test::probe(
        h264, "-f h264 -count_frames -show_entries stream=codec_name,width,height,nb_read_frames");
    ASSERT_FALSE(probe.empty());
    EXPECT_EQ("h264", probe[0].fields.at("codec_name"));
    EXPECT_EQ("544", probe[0].fields.at("width"));
    EXPECT_EQ("976", probe[0].fields.at("height"));
    EXPECT_EQ("25", probe[0].fields.at("nb_read_frames"));

    // 25 pictures at 5 per second, 1 ms presentation steps: the configured rate holds.
    const double target = client->h264Encoder()->configuration()->videoBitRate();
    const double rate = pictureBytes * 8 / (25.0 / 5);
    EXPECT_NEAR(target, rate, target * 0.25) << rate;
}

// socat feeds the client hand-made bytes; the codec's delegate records.
TEST_F(AsClientTest, ReceivedFramesAreSplitParsedAndCapped) {
    const Bytes heartbeat = frameOf({0xAB, 0xCD, 0, 0});
    const Bytes status7 = frameOf(QVAsRecord::handleSendStatusData(7));
    Bytes first = heartbeat;
    first.insert(first.end(), status7.begin(), status7.begin() + 3);
    Bytes second(status7.begin() + 3, status7.end());
    for (const Bytes& f :
         {frameOf(QVAsRecord::handleSendVideoData({'x', 'y'}, 4, 2, 1)),
          frameOf(QVAsRecord::handleSendStatusData(8)), frameOf({0, 0, 0}), frameOf({0, 0, 0, 0, 1, 0, 0}),
          frameOf(Bytes{1, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0}),
          frameOf(QVAsRecord::handleSendStatusData(9))})
        second.insert(second.end(), f.begin(), f.end());
    writeFile(m_dir + "/first.bin", first);
    writeFile(m_dir + "/second.bin", second);
    Bytes tooLong = frameOf(QVAsRecord::handleSendStatusData(5));
    tooLong.insert(tooLong.end(), {0xFC, 0xFF, 0xFF, 0xFF, 1, 2, 3});
    writeFile(m_dir + "/toolong.bin", tooLong);

    struct Row {
        const char* what;
        std::string feed;
        std::vector<std::string> calls;
        const char* logged;
    } rows[] = {
        {"heartbeat, split frame, frames in one read, short payloads",
         "cat first.bin; sleep 0.3; cat second.bin; sleep 30",
         {"S7", "V1:4x2:xy", "S8", "S9"},
         nullptr},
        {"a length above the cap", "cat toolong.bin; sleep 30", {"S5"}, "above the limit"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        qv_av_test::LogCapture log;
        qvtest::PeerProcess host;
        const int port =
            qvtest::StartSocatListener(host, {"-U"}, "", "SYSTEM:cd '" + m_dir + "' && " + row.feed);
        ASSERT_GT(port, 0);
        auto client = makeClient(port);
        std::vector<std::string> calls;
        auto delegate = std::make_shared<QVTCPSockeHandleReceiveDataDelegate>();
        delegate->onAsStatus = [&](int64_t s) { calls.push_back("S" + std::to_string(s)); };
        delegate->onAsVideoData = [&](const Bytes& d, int32_t w, int32_t h, int64_t t) {
            calls.push_back("V" + std::to_string(t) + ":" + std::to_string(w) + "x" + std::to_string(h) +
                            ":" + std::string(d.begin(), d.end()));
        };
        client->asRecord()->setDelegate(delegate);
        client->connect();
        ASSERT_TRUE(serveUntil([&] { return client->isConnectToServer(); }));
        ASSERT_TRUE(serveUntil(
            [&] { return calls.size() >= row.calls.size() && (!row.logged || log.contains(row.logged)); }));
        EXPECT_EQ(row.calls, calls);
        if (row.logged) {
            ASSERT_TRUE(serveUntil([&] { return !client->isConnectToServer(); }))
                << "the connection is dropped";
        } else {
            EXPECT_EQ(3u, log.count("shorter than") + log.count("has no type"));
            EXPECT_TRUE(client->isConnectToServer());
        }
    }
}

// Attempts per simulated second while the host is away (refusing, or never
// answering so that each attempt is still pending when the next one starts),
// none while connected, and one at once after a drop.
TEST_F(AsClientTest, ReconnectsAboutOnceASecondWhileDown) {
    qvtest::FullBacklogListener hanging;
    for (int port : {proxytest::Peers::ClosedPort(), hanging.Port()}) {
        SCOPED_TRACE(port == hanging.Port() ? "pending attempts" : "refused attempts");
        qv_av_test::LogCapture log;
        auto client = makeClient(port);
        for (int tick = 0; tick <= 25; ++tick)
            tickAt(100000 + tick * 200);
        EXPECT_EQ(5u, log.count("connectServerWithDelegate"));
        qv_camera_test::serveMain();
        EXPECT_FALSE(client->isConnectToServer());
    }

    // An echo peer for one connection, stopped to drop it.
    qvtest::PeerProcess echo;
    const int port = qvtest::StartSocatListener(echo, {}, "", "PIPE");
    ASSERT_GT(port, 0);
    qv_av_test::LogCapture log;
    auto client = makeClient(port);
    tickAt(200000); // the first tick of start() comes before the connection
    client->connect();
    ASSERT_TRUE(serveUntil([&] { return client->isConnectToServer(); }));
    for (int tick = 1; tick <= 25; ++tick)
        tickAt(200000 + tick * 200);
    EXPECT_EQ(1u, log.count("connectServerWithDelegate")) << "none while connected";
    echo.Stop();
    ASSERT_TRUE(serveUntil([&] { return !client->isConnectToServer(); }));
    tickAt(206000);
    EXPECT_EQ(2u, log.count("connectServerWithDelegate")) << "the first tick after the drop tries at once";

    // The host's reconnect request is an attempt of its own: the ticks of
    // the next second leave it alone.
    client->reStart();
    qv_camera_test::serveMain();
    EXPECT_EQ(3u, log.count("connectServerWithDelegate"));
    for (int64_t t = 206200; t < 207000; t += 200)
        tickAt(t);
    EXPECT_EQ(3u, log.count("connectServerWithDelegate"));
    tickAt(207000);
    EXPECT_EQ(4u, log.count("connectServerWithDelegate"));
}

// The host side of the two-process test: listens on 127.0.0.1 only and
// parses what comes with the relay's own framing and codec.
class LoopbackTestHost {
public:
    LoopbackTestHost() {
        sockaddr_in address{};
        m_listen = qvtest::OpenLoopbackListener(4, address);
        m_port = ntohs(address.sin_port);
        m_delegate->onAsVideoData = [this](const Bytes& data, int32_t, int32_t, int64_t) {
            const int nal = data.size() > 4 ? data[4] & 0x1F : -1;
            nals.push_back(nal);
        };
        m_record.setDelegate(m_delegate);
    }
    ~LoopbackTestHost() {
        if (m_connection >= 0)
            close(m_connection);
        close(m_listen);
    }
    int Port() const { return m_port; }
    // Accepts the next connection (the earlier one is closed).
    bool Accept() {
        pollfd p{m_listen, POLLIN, 0};
        if (poll(&p, 1, 20000) != 1)
            return false;
        if (m_connection >= 0)
            close(m_connection);
        m_connection = accept(m_listen, nullptr, nullptr);
        m_reader.clear();
        nals.clear();
        return m_connection >= 0;
    }
    // Reads until pred holds; false on time-out or close.
    bool ReadUntil(const std::function<bool()>& pred) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        uint8_t buffer[65536];
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            pollfd p{m_connection, POLLIN, 0};
            if (poll(&p, 1, 100) != 1)
                continue;
            const ssize_t n = read(m_connection, buffer, sizeof(buffer));
            if (n <= 0)
                return false;
            if (m_reader.append(buffer, static_cast<size_t>(n), [&](const uint8_t* payload, size_t size) {
                    m_record.handleReceiveData(payload, size);
                }) != QVAsFrameReader::Result::Ok)
                return false;
        }
        return true;
    }
    size_t count(int nal) const { return static_cast<size_t>(std::count(nals.begin(), nals.end(), nal)); }

    std::vector<int> nals; // first NAL type of every video payload of the connection

private:
    int m_listen = -1;
    int m_port = 0;
    int m_connection = -1;
    QVAsFrameReader m_reader;
    QVAsRecord m_record;
    std::shared_ptr<QVTCPSockeHandleReceiveDataDelegate> m_delegate =
        std::make_shared<QVTCPSockeHandleReceiveDataDelegate>();
};

constexpr const char* kAsChildEnv = "QV_AS_CLIENT_CHILD";

struct Counter {
    std::atomic<int> n{0};
    os::SystemNotifyBus::Handler handler() {
        return [this](const std::string&) { ++n; };
    }
};

bool waitFor(const std::function<bool()>& pred) {
    for (int i = 0; i < 3000 && !pred(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pred();
}

TEST(AsClientProcesses, HostSteersTheBroadcastProcessThroughNotifications) {
    const std::string dir = qvtest::MakeTempDir("qv-as-processes");
    const std::string folder = dir + "/bus";
    auto bus = os::SystemNotifyBus::create(folder);
    Counter begins;
    ASSERT_TRUE(bus->addObserver(&begins, QVParamASRecordBegin, begins.handler()));
    struct stat st;
    ASSERT_EQ(0, stat(folder.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);

    LoopbackTestHost host;
    qvtest::SelfProcess child;
    ASSERT_TRUE(child.Start("AsClientChild.*",
                            {std::string(kAsChildEnv) + "=" + std::to_string(host.Port()) + ":" + folder},
                            dir + "/child.log"));
    ASSERT_TRUE(host.Accept());
    ASSERT_TRUE(host.ReadUntil([&] { return host.count(1) >= 2; }));
    EXPECT_EQ(7, host.nals[0]) << "parameter sets first";
    EXPECT_TRUE(waitFor([&] { return begins.n == 1; }));

    // New parameter sets on request.
    const size_t sets = host.count(7);
    EXPECT_GE(bus->postNotification(QVParamASNeedAvc), 2);
    ASSERT_TRUE(host.ReadUntil([&] { return host.count(7) > sets; }));

    // A new connection on request; the broadcast process says it is back.
    EXPECT_GE(bus->postNotification(QVParamASRecordReBegin), 2);
    ASSERT_TRUE(host.Accept());
    // Pictures encoded before the connection came up may still lead (a key
    // frame of the old encoder among them, when its period fell there); then
    // the rebuilt encoder's parameter sets and a key frame follow.
    ASSERT_TRUE(host.ReadUntil([&] {
        const auto sets = std::find(host.nals.begin(), host.nals.end(), 7);
        return sets != host.nals.end() && std::find(sets, host.nals.end(), 5) != host.nals.end();
    }));
    EXPECT_TRUE(waitFor([&] { return begins.n == 2; }));

    EXPECT_GE(bus->postNotification(QVParamASAppExit), 2);
    EXPECT_EQ(0, child.Wait(30000)) << "the broadcast process ends with status 0";
    bus.reset();
    qvtest::RemoveTree(dir);
}

// The broadcast process of the test above: relays one small frame until
// the host ends it.
TEST(AsClientChild, RelaysUntilEnded) {
    const char* env = std::getenv(kAsChildEnv);
    if (!env)
        GTEST_SKIP() << "runs in the process started by HostSteersTheBroadcastProcessThroughNotifications";
    const std::string value = env;
    QVAsClient::Settings settings;
    settings.port = static_cast<uint16_t>(std::stoi(value.substr(0, value.find(':'))));
    settings.bus = os::SystemNotifyBus::create(value.substr(value.find(':') + 1));
    os::Application::shared().setApplicationState(os::Application::State::Active);
    auto client = QVAsClient::init(settings);
    auto frame = os::PixelBuffer::create(320, 240, os::kPixelFormatBGRA);
    client->processAsData(frame);
    client->start();
    qvServeMainUntil([] { return false; });
    ADD_FAILURE() << "not ended by the host";
}

} // namespace qv_as_client_test
