// The speaker publisher on its own against the scripted RTMP server on port
// 1935 of a loopback address of the test's own: start refusals, the road to
// on air and the commands it sends (read back from the server's report), the
// audio bodies it publishes, failures and time-outs, the end of the stream,
// a lost connection, and two-way audio from bodies made by
// testing/webvoice_bodies.py (ordering, channels, thinning, pacing, mixing
// compared with sox).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/result_codes.h"
#include "core/live/publisher/rtmp_publish.h"
#include "core/media/media_test_util.h"
#include "testing/live_test_doubles.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace rtmp_publish_session_test {

// PublishSink turns each callback into a text event such as "init 6" or "leave 4", so tests can
// count them with Count. OnPublishAudio appends the delivered PCM to pcm and counts it in blocks.
// OnGetAudioQueueLen is the queue length the publisher is told, so the two fields below let a test
// model a play queue that never drains.
struct PublishSink : IQvRtmpPublishSink {
    void OnPublishInit(int result, BOOL) override { events.push_back("init " + std::to_string(result)); }
    void OnPublishLeave(int reason) override { events.push_back("leave " + std::to_string(reason)); }
    void OnPublishAudio(const BYTE* pcm, DWORD length, WORD) override {
        this->pcm.append(reinterpret_cast<const char*>(pcm), length);
        ++blocks;
    }
    // With countBlocks false the reported length stays fixed; the ordering and backlog tests set
    // 4, which keeps the queue full. With countBlocks true, each delivery raises the reported
    // length by one.
    int OnGetAudioQueueLen() override { return countBlocks ? blocks : queueLen; }
    // Counts events equal to e exactly. After one reconnect, "init 6" therefore counts 2.
    int Count(const std::string& e) const {
        int n = 0;
        for (const std::string& x : events)
            n += x == e;
        return n;
    }
    std::vector<std::string> events;
    std::string pcm;
    int blocks = 0;
    int queueLen = 0;
    bool countBlocks = false; // the queue holds every block delivered so far
};

// A number after `"key": ` in a report line.
long long Field(const std::string& line, const std::string& key) {
    const size_t at = line.find("\"" + key + "\": ");
    return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + key.size() + 4);
}
// Same as Field, but one more character skips the value's opening quote. It returns the text up to
// the next quote, or an empty string when the key is absent.
std::string TextField(const std::string& line, const std::string& key) {
    const size_t at = line.find("\"" + key + "\": \"");
    if (at == std::string::npos)
        return std::string();
    const size_t begin = at + key.size() + 5;
    return line.substr(begin, line.find('"', begin) - begin);
}

// Each test gets its own temporary directory and loopback address, so the fixed port 1935 belongs
// to that test alone. The scripted server runs as a child process and writes one JSON line per
// event to m_report, which Report and Received filter.
class RtmpPublishSessionTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        m_dir = qvtest::MakeTempDir("qv-publish");
        // The empty check stops the test before any server or publisher is made.
        m_host = qvtest::FreeLoopbackAddress(1935);
        ASSERT_FALSE(m_host.empty());
        m_report = m_dir + "/report.jsonl";
        // QV_SOURCE_DIR locates the testing/ scripts; without it, paths are taken relative to the
        // working directory.
        const char* src = std::getenv("QV_SOURCE_DIR");
        m_source = src ? src : ".";
    }
    // The publisher is destroyed first, while the server and the thread manager still exist. The
    // always-false Pump then runs 30 ms of pending work. The fake clock is stopped before the
    // fixture's own teardown, and the directory goes last because the server's log and report live
    // in it.
    void TearDown() override {
        m_publisher.reset();
        Pump([] { return false; }, 30);
        m_server.Stop();
        livetest::StopFakeClock();
        ThreadManagerFixture::TearDown();
        qvtest::RemoveTree(m_dir);
    }
    // `apps` is the inside of the script's "apps" object, keyed by application name such as
    // "on_webvoice". The result is true only when the process started and the address answers on
    // port 1935.
    bool StartServer(const std::string& apps) {
        std::ofstream(m_dir + "/script.json") << "{\"apps\": {" << apps << "}, \"linger\": 30}";
        return m_server.Start({"/usr/bin/python3", m_source + "/testing/rtmp_test_server.py", "--host",
                               m_host, "--port", "1935", "--scenario", "script", "--script",
                               m_dir + "/script.json", "--report", m_report, "--connections", "12"},
                              m_dir + "/server.log") &&
               qvtest::WaitForAddress(m_host, 1935);
    }
    // An empty server means the fixture's host. Site 1, user 7, the name with a space and the app
    // data show up in the connect URL as siteid=1, userid=7, username=speaker+name and
    // userappdata=app+data. sendType is cast straight to VideoRawType.
    void Make(const std::string& conf, BYTE aac = 0, const std::string& server = "", DWORD sendType = 3) {
        m_publisher = std::make_unique<CRtmpPublish>(
            "", server.empty() ? m_host : server, 1, 7, "speaker name", SERVICE_WEBCAST, conf, "conf%20name",
            "app data", VIDEO_RAW_RGB24, aac, AUDIO_16K_MONO, static_cast<VideoRawType>(sendType));
    }
    // "On air" here means Start returned RV_OK and the sink saw "init 6" within 15 s. A later
    // "init 6" from a reconnect also satisfies Count.
    bool OnAir(const std::string& conf, DWORD avType = 3, DWORD sendType = 3) {
        Make(conf, 0, "", sendType);
        return m_publisher->Start(&m_sink, avType) == RV_OK &&
               Pump([&] { return m_sink.Count("init 6") > 0; }, 15000);
    }
    // Rereads the whole report on each call, so it sees lines the server wrote since the last
    // call. Lines are returned in file order.
    std::vector<std::string> Report(const std::string& part) const {
        std::ifstream in(m_report);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            if (line.find(part) != std::string::npos)
                out.push_back(line);
        return out;
    }
    // The server's "received" lines of a command, values only.
    std::vector<std::string> Received(const std::string& app, const std::string& name) const {
        std::vector<std::string> out;
        for (const std::string& line : Report("\"app\": \"" + app + "\", \"name\": \"" + name + "\""))
            out.push_back(line.substr(line.find("\"values\"")));
        return out;
    }
    std::string ServerLog() const { return qvmediatest::ReadFile(m_report); }
    // Bodies for the scripted server from a plan (JSON list), with two tones.
    std::string MakeBodies(const std::string& name, const std::string& plan) {
        const std::string path = m_dir + "/" + name + ".jsonl";
        qvmediatest::WriteFile(m_dir + "/" + name + ".plan", plan);
        for (const char* tone : {"a", "b"}) {
            if (!std::ifstream(m_dir + "/" + tone + ".wav").good()) {
                EXPECT_TRUE(
                    qvmediatest::Shell(std::string("ffmpeg -v error -y -f lavfi -i sine=frequency=") +
                                       (tone[0] == 'a' ? "440" : "660") +
                                       ":sample_rate=16000:duration=2 -af volume=0.25 -ac 1 -ar 16000 '" +
                                       m_dir + "/" + tone + ".wav'"));
            }
        }
        EXPECT_TRUE(qvmediatest::Shell("/usr/bin/python3 '" + m_source +
                                       "/testing/webvoice_bodies.py' --wav a='" + m_dir +
                                       "/a.wav' --wav b='" + m_dir + "/b.wav' --plan '" + m_dir + "/" + name +
                                       ".plan' --out '" + path + "'"));
        return path;
    }

    std::string m_dir, m_host, m_report, m_source;
    qvtest::PeerProcess m_server;
    PublishSink m_sink;
    // Held by pointer so TearDown can destroy it before the server stops.
    std::unique_ptr<CRtmpPublish> m_publisher;
};

TEST_F(RtmpPublishSessionTest, StartIsRefusedWithoutWhatItNeeds) {
    struct Row {
        const char* what;
        bool sink;
        DWORD avType;
        const char* server;
        BYTE aac;
        int expected;
    } rows[] = {
        {"AV type 0", true, 0, "h", 0, RV_ERROR_FAILURE},
        {"AV type 4", true, 4, "h", 0, RV_ERROR_FAILURE},
        {"no sink", false, 1, "h", 0, RV_ERROR_FAILURE},
        {"no address", true, 1, "", 0, RV_ERROR_INVALID_ARG},
        {"AAC audio has no encoder", true, 3, "h", 1, RV_ERROR_NOT_IMPLEMENTED},
        {"AAC video alone", true, 2, "h", 1, RV_OK},
    };
    // "h" only means "use the fixture's host", and an empty server gives an empty address. No
    // server is started in this test, so each row checks only what Start decides up front.
    for (const Row& row : rows) {
        CRtmpPublish publisher("", *row.server ? m_host : "", 1, 7, "n", SERVICE_WEBCAST, "c", "c", "",
                               VIDEO_RAW_RGB24, row.aac, AUDIO_16K_MONO, VIDEO_RAW_RGB24);
        EXPECT_EQ(row.expected, publisher.Start(row.sink ? &m_sink : nullptr, row.avType)) << row.what;
        // Only the row with AV type 2 and AAC succeeds. Its second Start, also with type 2, must
        // fail without resetting the status.
        if (row.expected == RV_OK) {
            // A second start is refused and changes nothing.
            EXPECT_EQ(RV_ERROR_FAILURE, publisher.Start(&m_sink, 2));
            EXPECT_NE(CRtmpPublish::PUBLISH_STATUS_NONE, publisher.GetStatus());
        } else {
            EXPECT_EQ(CRtmpPublish::PUBLISH_STATUS_NONE, publisher.GetStatus()) << row.what;
        }
    }
}

TEST_F(RtmpPublishSessionTest, OnAirSendsNumberedAudioAndItsPublishCommands) {
    ASSERT_TRUE(StartServer(R"("on_webvoice": {"until": "play", "publish_details": "5000"})"));
    ASSERT_TRUE(OnAir("on")) << ServerLog();
    // The application is the conference name with "_webvoice" appended, and spaces in the user
    // fields are encoded as '+'.
    EXPECT_EQ("rtmp://" + m_host +
                  "/on_webvoice?fakeclient=true&servicetype=0&siteid=1&userid=7&username=speaker+name"
                  "&userappdata=app+data&failover=false",
              m_publisher->GetConnectUrl());
    // The 5000 is the server script's "publish_details" value, read back from the publish answer.
    EXPECT_EQ(5000u, m_publisher->GetTimeBase());
    ASSERT_EQ(1u, Received("on_webvoice", "publish").size());
    EXPECT_NE(std::string::npos,
              Received("on_webvoice", "publish")[0].find("\"av\"}, {\"m\": 2, \"v\": \"live\""));
    EXPECT_EQ(1u, Received("on_webvoice", "play").size());

    // Microphone PCM from a capture thread: 3 chunks and 80 bytes left over.
    ASSERT_TRUE(
        qvmediatest::Shell("ffmpeg -v error -y -f lavfi -i sine=frequency=300:sample_rate=16000:duration=1 "
                           "-f s16le -ac 1 -ar 16000 '" +
                           m_dir + "/mic.pcm'"));
    // 1920 bytes are 960 16-bit samples, or 60 ms at 16 kHz. 3 × 1920 + 80 = 5840 bytes go in as
    // five 1000-byte pieces plus one of 840. That makes exactly three full chunks, and the last 80
    // bytes never make one.
    const std::string pcm = qvmediatest::ReadFile(m_dir + "/mic.pcm").substr(0, 3 * 1920 + 80);
    // The capture thread is joined before pumping, so SendAudio runs on a thread other than the
    // one that pumps the publisher's work.
    std::thread capture([&] {
        for (size_t at = 0; at < pcm.size(); at += 1000)
            EXPECT_EQ(RV_OK,
                      m_publisher->SendAudio(reinterpret_cast<const BYTE*>(pcm.data()) + at,
                                             static_cast<DWORD>(std::min<size_t>(1000, pcm.size() - at))));
    });
    capture.join();
    ASSERT_TRUE(Pump([&] { return m_publisher->GetSendAudioNum() == 3; }, 10000));
    EXPECT_GT(m_publisher->GetCurrentAudioLevel(), 0);
    EXPECT_EQ(RV_ERROR_FAILURE, m_publisher->SendVideo(reinterpret_cast<const BYTE*>(pcm.data()), 100, 0, 0));

    // Publish-state changes, then the stop's closing commands.
    m_publisher->ChangePublishStatus(1, 1);
    m_publisher->ChangePublishStatus(1, 1); // already closed: nothing
    m_publisher->ChangePublishStatus(0, 0); // video already published: nothing
    // With audio unpublished, a full 1920-byte chunk is refused.
    EXPECT_EQ(RV_ERROR_FAILURE, m_publisher->SendAudio(reinterpret_cast<const BYTE*>(pcm.data()), 1920));
    m_publisher->Stop();
    // The status is NONE as soon as Stop returns, but the server sees the closing command later,
    // hence the Pump.
    EXPECT_EQ(CRtmpPublish::PUBLISH_STATUS_NONE, m_publisher->GetStatus());
    // find is case-sensitive, so this waits only for the video FCUnPublish sent by Stop, not for
    // the audio FCUnpublish.
    ASSERT_TRUE(Pump([&] { return Report("FCUnPublish").size() == 1; }, 10000)) << ServerLog();
    const std::vector<std::string> unpublish = Received("on_webvoice", "FCUnpublish");
    ASSERT_EQ(1u, unpublish.size());
    EXPECT_EQ("\"values\": [{\"m\": 5, \"v\": null}, {\"m\": 2, \"v\": \"audio\"}], \"event\": \"received\"}",
              unpublish[0]);
    EXPECT_EQ("\"values\": [{\"m\": 5, \"v\": null}, {\"m\": 2, \"v\": \"video\"}], \"event\": \"received\"}",
              Received("on_webvoice", "FCUnPublish")[0]);
    EXPECT_TRUE(Received("on_webvoice", "publish").size() == 1); // no second publish

    // The bodies: Speex behind the tag byte, sequence 0, 1, 2, RTP time
    // 0, 960, 1920, and the message time repeated little-endian at 17.
    const std::vector<std::string> media = Report("\"event\": \"media\"");
    ASSERT_EQ(3u, media.size()) << ServerLog();
    for (size_t i = 0; i < media.size(); ++i) {
        const std::string body = TextField(media[i], "body");
        // RTMP message type 8 is audio.
        EXPECT_EQ(8, Field(media[i], "type"));
        EXPECT_EQ("b6d061", body.substr(0, 6));
        // The body layout, in bytes, is as follows. Bytes 3–4 hold the sequence, 5–8 the RTP time,
        // 9–12 the user id and 13–14 a payload length. Bytes 17–20 hold the message time
        // little-endian, and 21 header bytes precede the payload. For i = 2 the sequence is 0002
        // and the RTP time is 1920, which is 00000780.
        EXPECT_EQ(i, std::stoul(body.substr(6, 4), nullptr, 16));
        EXPECT_EQ(i * 960, std::stoul(body.substr(10, 8), nullptr, 16));
        EXPECT_EQ("00000007", body.substr(18, 8)); // the user id
        const long long ts = Field(media[i], "ts");
        // Message times count from the time base of 5000, so none can be lower.
        EXPECT_GE(ts, 5000);
        const unsigned long le = std::stoul(
            body.substr(40, 2) + body.substr(38, 2) + body.substr(36, 2) + body.substr(34, 2), nullptr, 16);
        EXPECT_EQ(static_cast<unsigned long>(ts), le);
        // Body length is the 21-byte header plus the payload length stored at bytes 13–14.
        EXPECT_EQ(21 + (std::stoul(body.substr(26, 4), nullptr, 16)),
                  static_cast<unsigned long>(Field(media[i], "length")));
    }
}

// Send type 1 stands for RGB565, which the encoder front cannot read: such
// pictures are refused at once instead of being dropped by the encoder.
TEST_F(RtmpPublishSessionTest, PicturesTheEncoderCannotReadAreRefused) {
    ASSERT_TRUE(StartServer(R"("rgb_webvoice": {"until": "play"})"));
    ASSERT_TRUE(OnAir("rgb", 2, 1)) << ServerLog();
    // 2 bytes per pixel at 64 × 48 make 6144 bytes.
    const std::string picture(64 * 48 * 2, '\x11');
    EXPECT_EQ(RV_ERROR_FAILURE, m_publisher->SendVideo(reinterpret_cast<const BYTE*>(picture.data()),
                                                       static_cast<DWORD>(picture.size()), 64, 48));
    // AV type 2 publishes no audio, so audio is refused as well.
    EXPECT_EQ(RV_ERROR_FAILURE, m_publisher->SendAudio(reinterpret_cast<const BYTE*>(picture.data()), 1920));
    EXPECT_EQ(-1, CRtmpPublish::EncodePixelFormat(8));
    EXPECT_EQ(2, CRtmpPublish::EncodePixelFormat(7));
}

TEST_F(RtmpPublishSessionTest, FailuresReachTheSinkWithTheirCodes) {
    ASSERT_TRUE(StartServer(R"("nopub_webvoice": {"publish": "error"},
                              "noplay_webvoice": {"until": "play", "play": "error"},
                              "mute_webvoice": {"create": "silence"})"));
    // A publish or play error both end in "init 10" with status STOP. The publisher is destroyed
    // between the two so that each gets a fresh one.
    for (const char* conf : {"nopub", "noplay"}) {
        m_sink.events.clear();
        Make(conf);
        ASSERT_EQ(RV_OK, m_publisher->Start(&m_sink, 1));
        EXPECT_TRUE(Pump([&] { return m_sink.Count("init 10") == 1; }, 10000)) << conf << ServerLog();
        EXPECT_EQ(CRtmpPublish::PUBLISH_STATUS_STOP, m_publisher->GetStatus()) << conf;
        m_publisher.reset();
    }
    // A server that never answers createStream: the 10 s tick gives up
    // with 9 and stops (test clock).
    livetest::StartFakeClock();
    m_sink.events.clear();
    Make("mute");
    ASSERT_EQ(RV_OK, m_publisher->Start(&m_sink, 3));
    ASSERT_TRUE(
        Pump([&] { return m_publisher->GetStatus() == CRtmpPublish::PUBLISH_STATUS_CONNECTED; }, 10000));
    // Real pumping alone must not report anything: the give-up depends on the test clock only.
    Pump([] { return false; }, 100);
    EXPECT_TRUE(m_sink.events.empty());
    // Advancing 10 s of test clock lets the 10 s tick fire.
    livetest::AdvanceMs(10000);
    EXPECT_TRUE(Pump([&] { return m_sink.Count("init 9") == 1; }, 5000));
    EXPECT_EQ(1u, m_sink.events.size());
    // Unlike the error cases above, which end in STOP, this one ends in NONE.
    EXPECT_EQ(CRtmpPublish::PUBLISH_STATUS_NONE, m_publisher->GetStatus());
    // Stopped, it may be started again.
    EXPECT_EQ(RV_OK, m_publisher->Start(&m_sink, 3));
}

TEST_F(RtmpPublishSessionTest, EndOfWebvoiceIsALeaveAndALostConnectionReconnects) {
    ASSERT_TRUE(
        StartServer(R"("stop_webvoice": {"until": "play", "steps": [{"silence": 0.2}, {"play_stop": true}]},
                              "drop_webvoice": {"until": "play", "steps": [{"silence": 0.2}, {"close": true}]})"));
    ASSERT_TRUE(OnAir("stop"));
    // The server script sends play_stop after 0.2 s of silence.
    EXPECT_TRUE(Pump([&] { return m_sink.Count("leave 4") == 1; }, 10000)) << ServerLog();
    // The next tick stops it, with nothing more reported.
    EXPECT_TRUE(Pump([&] { return m_publisher->GetStatus() == CRtmpPublish::PUBLISH_STATUS_NONE; }, 5000));
    // The two events are "init 6" and "leave 4".
    EXPECT_EQ(2u, m_sink.events.size());

    // Without a facade the publisher reconnects by itself, as a first connect.
    m_sink.events.clear();
    // AV type 1 is used for the drop case; the second publish below must carry "audio".
    ASSERT_TRUE(OnAir("drop", 1));
    EXPECT_TRUE(Pump([&] { return m_sink.Count("init 6") == 2; }, 15000)) << ServerLog();
    const std::vector<std::string> connects = Report("\"event\": \"connect\"");
    int drops = 0;
    for (const std::string& line : connects) {
        // rfind with start position 0 is a prefix test on the application name.
        if (TextField(line, "app").rfind("drop_webvoice", 0) == 0) {
            ++drops;
            // The reconnect keeps failover=false in tcUrl, like the first connect.
            EXPECT_NE(std::string::npos, TextField(line, "tcUrl").find("failover=false")) << line;
        }
    }
    EXPECT_GE(drops, 2);
    EXPECT_EQ(2u, Received("drop_webvoice", "publish").size());
    EXPECT_NE(std::string::npos, Received("drop_webvoice", "publish")[1].find("\"audio\""));
}

// Channel 1 sends 10, 13, 12 (out of order), 13 again (a repeat) and then a
// new SSRC; channel 2 three packets; channel 3 is refused while two
// channels live; truncated and AAC bodies are dropped. Nothing is delivered
// while the sink's queue is full; once both channels fell silent for 10 s
// (test clock) they go, and the third speaker gets its channel.
TEST_F(RtmpPublishSessionTest, ReceivedAudioIsOrderedIntoTwoChannels) {
    const std::string first = MakeBodies("first", R"([
        {"wav": "a", "packet": 0, "channel": 1, "seq": 10, "ssrc": 5},
        {"wav": "a", "packet": 1, "channel": 1, "seq": 13, "ssrc": 5},
        {"wav": "a", "packet": 2, "channel": 1, "seq": 12, "ssrc": 5},
        {"wav": "a", "packet": 3, "channel": 1, "seq": 13, "ssrc": 5},
        {"wav": "a", "packet": 4, "channel": 1, "seq": 2, "ssrc": 6},
        {"wav": "b", "packet": 0, "channel": 2, "seq": 0},
        {"wav": "b", "packet": 1, "channel": 2, "seq": 1},
        {"wav": "b", "packet": 2, "channel": 3, "seq": 0},
        {"wav": "b", "packet": 3, "channel": 2, "seq": 2, "cut": 15},
        {"wav": "b", "packet": 3, "channel": 2, "seq": 2, "aac": true, "version": 2}
    ])");
    const std::string second = MakeBodies("second", R"([{"wav": "b", "packet": 5, "channel": 3, "seq": 7}])");
    ASSERT_TRUE(StartServer(R"("two_webvoice": {"until": "play", "steps": [{"bodies": ")" + first +
                            R"("}, {"wait_command": "FCUnpublish"}, {"bodies": ")" + second + R"("}]})"));
    livetest::StartFakeClock();
    m_sink.queueLen = 4;
    ASSERT_TRUE(OnAir("two"));
    // All ten bodies count as received, including the truncated, AAC and channel-3 ones that are
    // then dropped.
    ASSERT_TRUE(Pump([&] { return m_publisher->GetRecvAudioNum() == 10; }, 10000)) << ServerLog();
    // Advancing 40 ms and pumping lets the publisher's timer run once.
    livetest::AdvanceMs(40);
    Pump([] { return false; }, 20);
    EXPECT_EQ(2u, m_publisher->GetChannelCount());
    // The waiting list is sorted and the repeated 13 is dropped. The new SSRC's seq 2 comes after
    // the old stream's packets, not before them.
    EXPECT_EQ((std::vector<DWORD>{10, 12, 13, 2}), m_publisher->GetWaitingSeqs(1));
    EXPECT_EQ((std::vector<DWORD>{0, 1}), m_publisher->GetWaitingSeqs(2));
    EXPECT_TRUE(m_publisher->GetWaitingSeqs(3).empty());
    // Nothing is delivered because queueLen 4 keeps the queue reported as full.
    EXPECT_EQ(0, m_sink.blocks);

    // 10001 ms is just past the 10 s silence limit, so both channels are removed.
    livetest::AdvanceMs(10001);
    Pump([] { return false; }, 20);
    EXPECT_EQ(0u, m_publisher->GetChannelCount());
    // The server script waits for FCUnpublish before sending the second bodies.
    m_publisher->ChangePublishStatus(1, 1); // lets the server go on
    ASSERT_TRUE(Pump([&] { return m_publisher->GetRecvAudioNum() == 11; }, 10000)) << ServerLog();
    // With no channel left, channel 3 is now accepted and holds its one packet, seq 7.
    EXPECT_EQ((std::vector<DWORD>{7}), m_publisher->GetWaitingSeqs(3));
}

// Two speakers at once: each tick decodes one packet of each channel and
// mixes them; the result equals sox's sum of the two decoded streams. The
// sink's queue length paces delivery: it stops above 3 blocks.
TEST_F(RtmpPublishSessionTest, TwoSpeakersAreMixedAtThePaceOfThePlayQueue) {
    // Plan: 8 packets of tone a on channel 1 and 5 of tone b on channel 2, each numbered from 0.
    std::string plan = "[";
    for (int i = 0; i < 8; ++i)
        plan += std::string(i ? "," : "") + "{\"wav\": \"a\", \"packet\": " + std::to_string(i) +
                ", \"channel\": 1, \"seq\": " + std::to_string(i) + "}";
    for (int i = 0; i < 5; ++i)
        plan += ",{\"wav\": \"b\", \"packet\": " + std::to_string(i) +
                ", \"channel\": 2, \"seq\": " + std::to_string(i) + "}";
    const std::string bodies = MakeBodies("mix", plan + "]");
    ASSERT_TRUE(
        StartServer(R"("mix_webvoice": {"until": "play", "steps": [{"bodies": ")" + bodies + R"("}]})"));
    livetest::StartFakeClock();
    // The reported queue length now grows with each delivered block. Delivery stops once it passes
    // 3, so the first tick's burst ends at 4 blocks.
    m_sink.countBlocks = true;
    ASSERT_TRUE(OnAir("mix"));
    ASSERT_TRUE(Pump([&] { return m_publisher->GetRecvAudioNum() == 13; }, 10000)) << ServerLog();
    livetest::AdvanceMs(40);
    Pump([] { return false; }, 20);
    EXPECT_EQ(4, m_sink.blocks); // the queue then holds more than 3
    // Back to a fixed queueLen of 0, so each tick delivers again. Up to 8 ticks are run until 8
    // blocks arrive.
    m_sink.countBlocks = false;
    for (int i = 0; i < 8 && m_sink.blocks < 8; ++i) {
        livetest::AdvanceMs(40);
        Pump([] { return false; }, 10);
    }
    ASSERT_EQ(8, m_sink.blocks);
    // 8 blocks of 960 samples at 2 bytes each make 15360 bytes.
    ASSERT_EQ(8u * 1920, m_sink.pcm.size());

    // The reference: ffmpeg decodes each speaker's packets, sox sums them.
    for (const char* tone : {"a", "b"})
        ASSERT_TRUE(qvmediatest::Shell(std::string("ffmpeg -v error -y -c:a libspeex -i '") + m_dir + "/" +
                                       tone + ".flv' -ac 1 -ar 16000 '" + m_dir + "/" + tone + "_dec.wav'"));
    // The second speaker sent 5 packets: sox pads its shorter stream with silence.
    ASSERT_TRUE(qvmediatest::Shell("sox '" + m_dir + "/b_dec.wav' '" + m_dir + "/b5.wav' trim 0 4800s"));
    // The sum is cut to 8 × 960 = 7680 samples, the length the publisher delivered.
    ASSERT_TRUE(qvmediatest::Shell("sox -m -v 1 '" + m_dir + "/a_dec.wav' -v 1 '" + m_dir +
                                   "/b5.wav' -t raw -e signed "
                                   "-b 16 '" +
                                   m_dir + "/sum.raw' trim 0 " + std::to_string(8 * 960) + "s"));
    const std::string sum = qvmediatest::ReadFile(m_dir + "/sum.raw");
    ASSERT_GE(sum.size(), m_sink.pcm.size());
    const int16_t* ours = reinterpret_cast<const int16_t*>(m_sink.pcm.data());
    const int16_t* theirs = reinterpret_cast<const int16_t*>(sum.data());
    double signal = 0, noise = 0;
    for (size_t i = 0; i < m_sink.pcm.size() / 2; ++i) {
        signal += static_cast<double>(theirs[i]) * theirs[i];
        // The int16 values are promoted to int before subtracting, so the difference cannot
        // overflow.
        noise += static_cast<double>(ours[i] - theirs[i]) * (ours[i] - theirs[i]);
    }
    // More than 30 dB means the error energy is below a thousandth of the reference energy. The
    // max with 1.0 keeps the ratio finite when both match exactly.
    EXPECT_GT(10 * std::log10(signal / std::max(noise, 1.0)), 30.0);
}

// A backlog of 120 packets loses every 5th at the next tick.
TEST_F(RtmpPublishSessionTest, ABacklogIsThinned) {
    std::string plan = "[";
    // 120 packets reuse tone a's first 30 packets in turn (i % 30), numbered 0 to 119.
    for (int i = 0; i < 120; ++i)
        plan += std::string(i ? "," : "") + "{\"wav\": \"a\", \"packet\": " + std::to_string(i % 30) +
                ", \"channel\": 1, \"seq\": " + std::to_string(i) + "}";
    const std::string bodies = MakeBodies("backlog", plan + "]");
    ASSERT_TRUE(
        StartServer(R"("drop_webvoice": {"until": "play", "steps": [{"bodies": ")" + bodies + R"("}]})"));
    livetest::StartFakeClock();
    // Because the queue is reported full, the backlog is only thinned and never drained.
    m_sink.queueLen = 4; // full: nothing is decoded
    ASSERT_TRUE(OnAir("drop"));
    ASSERT_TRUE(Pump([&] { return m_publisher->GetRecvAudioNum() == 120; }, 10000)) << ServerLog();
    livetest::AdvanceMs(40);
    Pump([] { return false; }, 20);
    const std::vector<DWORD> left = m_publisher->GetWaitingSeqs(1);
    // 120 minus every 5th packet, which is 24 packets, leaves 96.
    ASSERT_EQ(96u, left.size());
    for (DWORD seq : left)
        EXPECT_NE(4u, seq % 5) << seq; // packets 5, 10, ... 120 (seq 4, 9, ...) went
}

} // namespace rtmp_publish_session_test
