// The session against nginx with its RTMP module, fed and checked by ffmpeg:
// play what ffmpeg publishes (frames and timestamps equal ffprobe's packets
// of the source, kept alive past nginx's ping), and publish a file that nginx
// records and ffprobe reads back.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/base/result_codes.h"
#include "core/media/media_test_util.h"
#include "core/media/rtmp/rtmp_cli_session.h"
#include "core/media/rtmp/rtmp_cli_session_test_util.h"
#include "testing/nginx_peer.h"
#include "testing/peer_process.h"

namespace {

using namespace qvmediatest;

class SessionNginx : public rtmp_test::SessionFixture {
protected:
    void SetUp() override {
        if (!HaveFfmpeg() ||
            (qvtest::FindProgram("nginx").empty() && !std::ifstream("/usr/sbin/nginx").good()) ||
            !qvtest::NginxPeer::HaveRtmpModule())
            GTEST_SKIP() << "nginx with the RTMP module or ffmpeg missing";
        SessionFixture::SetUp();
        m_dir = qvtest::MakeTempDir("rtmp-nginx-");
        m_port = qvtest::FreeLoopbackPort();
        m_nginx.SetRtmp({{"live", "live on; record all; record_path " + m_dir + "; record_unique off;"}},
                        m_port, " chunk_size 4096;\n ping 2s;\n ping_timeout 1s;");
        ASSERT_TRUE(m_nginx.Start(""));
        // 3 s of H.264 + AAC: longer than nginx's ping plus its timeout.
        m_source = m_dir + "/source.flv";
        ASSERT_TRUE(Shell("ffmpeg -y " + LavfiInputs(3) +
                          " -c:v libx264 -g 25 -bf 0 -pix_fmt yuv420p -c:a aac -b:a 64k -f flv '" + m_source +
                          "'"));
    }
    void TearDown() override {
        if (m_dir.empty())
            return;
        SessionFixture::TearDown();
        m_nginx.Stop();
        qvtest::RemoveTree(m_dir);
    }
    std::string Url() const { return "rtmp://127.0.0.1:" + std::to_string(m_port) + "/live"; }

    // The probe's packets of one kind: sizes and the gaps between timestamps.
    static void Expected(const std::vector<ProbePacket>& aPackets, const std::string& aType,
                         std::vector<int64_t>& aSizes, std::vector<int64_t>& aDeltas) {
        int64_t last = -1;
        for (const ProbePacket& p : aPackets) {
            if (p.type != aType)
                continue;
            aSizes.push_back(p.size);
            if (last >= 0)
                aDeltas.push_back(p.dts - last);
            last = p.dts;
        }
    }

    std::string m_dir, m_source;
    int m_port = 0;
    qvtest::NginxPeer m_nginx;
    qvtest::PeerProcess m_ffmpeg;
};

TEST_F(SessionNginx, PlaysWhatFfmpegPublishesFrameForFrame) {
    ASSERT_EQ(m_session->Connect(Url(), "", &m_sink), RV_OK);
    ASSERT_TRUE(Pump([&] { return !m_sink.connects.empty(); }));
    ASSERT_EQ(m_sink.connects[0], RV_OK);
    ASSERT_EQ(m_session->Play("cam"), RV_OK);
    ASSERT_TRUE(Pump([&] { return !m_sink.plays.empty(); }));
    EXPECT_EQ(m_sink.plays[0], RV_OK);

    ASSERT_TRUE(m_ffmpeg.Start(
        {"ffmpeg", "-v", "error", "-re", "-i", m_source, "-c", "copy", "-f", "flv", Url() + "/cam"}));
    const std::vector<ProbePacket> probe = ProbePackets(m_source);
    std::vector<int64_t> videoSizes, videoDeltas, audioSizes, audioDeltas;
    Expected(probe, "video", videoSizes, videoDeltas);
    Expected(probe, "audio", audioSizes, audioDeltas);
    ASSERT_FALSE(videoSizes.empty());
    ASSERT_FALSE(audioSizes.empty());

    // Frames without the codec headers (AVC / AAC packet type 0).
    auto media = [&](BYTE aAudio) {
        std::vector<rtmp_test::AvFrame> out;
        for (const auto& f : m_sink.frames)
            if (f.audio == aAudio && f.payload.size() > 2 && f.payload[1] == 1)
                out.push_back(f);
        return out;
    };
    // The whole file arrives: playing lasts past nginx's ping and its time-out,
    // so the session must have answered.
    Pump([&] { return media(0).size() >= videoSizes.size() && media(1).size() >= audioSizes.size(); }, 30000);
    EXPECT_TRUE(m_sink.stops.empty());

    for (BYTE audio : {BYTE{0}, BYTE{1}}) {
        SCOPED_TRACE(audio ? "audio" : "video");
        const std::vector<rtmp_test::AvFrame> got = media(audio);
        const std::vector<int64_t>& sizes = audio ? audioSizes : videoSizes;
        const std::vector<int64_t>& deltas = audio ? audioDeltas : videoDeltas;
        const size_t header = audio ? 2 : 5; // FLV audio / AVC packet header
        ASSERT_EQ(got.size(), sizes.size());
        std::vector<int64_t> gotSizes, gotDeltas;
        for (size_t i = 0; i < got.size(); ++i) {
            gotSizes.push_back(static_cast<int64_t>(got[i].payload.size() - header));
            if (i > 0)
                gotDeltas.push_back(got[i].time);
        }
        EXPECT_EQ(gotSizes, sizes);
        EXPECT_EQ(gotDeltas, deltas);
    }
}

TEST_F(SessionNginx, PublishedFileIsRecordedIntact) {
    ASSERT_EQ(m_session->Connect(Url(), "", &m_sink), RV_OK);
    ASSERT_TRUE(Pump([&] { return !m_sink.connects.empty(); }));
    ASSERT_EQ(m_sink.connects[0], RV_OK);
    ASSERT_EQ(m_session->Publish("pub"), RV_OK);
    ASSERT_TRUE(Pump([&] { return !m_sink.publishes.empty(); }));
    ASSERT_EQ(m_sink.publishes[0], RV_OK);

    const std::vector<RawFlvTag> tags = WalkFlv(ReadFile(m_source));
    for (const RawFlvTag& tag : tags) {
        if (tag.type != 8 && tag.type != 9)
            continue;
        std::string body = tag.payload;
        CDataPackage pkg(static_cast<DWORD>(body.size()), body.data(), CDataPackage::DONT_DELETE,
                         static_cast<DWORD>(body.size()));
        int rv = RV_OK;
        // Data still waiting for the transport: let it drain and send again.
        ASSERT_TRUE(Pump([&] {
            rv = m_session->SendAVData(pkg, tag.timestamp, tag.type == 8 ? 1 : 0);
            return rv != RV_ERROR_PARTIAL_DATA;
        }));
        ASSERT_EQ(rv, RV_OK);
    }
    // nginx closes the recording when the publisher leaves.
    Pump([] { return false; }, 300);
    m_session->Stop();
    const std::string recorded = m_dir + "/pub.flv";
    std::vector<ProbePacket> got;
    const std::vector<ProbePacket> want = ProbePackets(m_source);
    Pump([&] { return (got = ProbePackets(recorded)).size() >= want.size(); }, 10000);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].type, want[i].type);
        EXPECT_EQ(got[i].size, want[i].size);
        EXPECT_EQ(got[i].dts - got[0].dts, want[i].dts - want[0].dts);
    }
}

// A second publisher on the same stream name restarts the stream's time at 0
// (nginx-rtmp passes the publisher's own timestamps on). The player's sum of
// differences must stay on media time: about twice the file, not the
// absolute times of the second publisher summed up.
TEST_F(SessionNginx, SecondPublisherKeepsTheSumOfDifferencesOnMediaTime) {
    ASSERT_EQ(m_session->Connect(Url(), "", &m_sink), RV_OK);
    ASSERT_TRUE(Pump([&] { return !m_sink.connects.empty(); }));
    ASSERT_EQ(m_sink.connects[0], RV_OK);
    ASSERT_EQ(m_session->Play("cam"), RV_OK);
    ASSERT_TRUE(Pump([&] { return !m_sink.plays.empty(); }));

    std::vector<int64_t> sizes, deltas, audioSizes, audioDeltas;
    Expected(ProbePackets(m_source), "video", sizes, deltas);
    Expected(ProbePackets(m_source), "audio", audioSizes, audioDeltas);
    int64_t duration = 0;
    for (int64_t d : deltas)
        duration += d;
    auto videoFrames = [&] {
        size_t n = 0;
        for (const auto& f : m_sink.frames)
            n += !f.audio && f.payload.size() > 2 && f.payload[1] == 1;
        return n;
    };
    for (size_t round = 1; round <= 2; ++round) {
        qvtest::PeerProcess publisher;
        ASSERT_TRUE(publisher.Start(
            {"ffmpeg", "-v", "error", "-re", "-i", m_source, "-c", "copy", "-f", "flv", Url() + "/cam"}));
        ASSERT_TRUE(Pump([&] { return videoFrames() >= round * sizes.size(); }, 30000)) << "round " << round;
        publisher.Stop();
    }
    int64_t sum = 0;
    for (const auto& f : m_sink.frames)
        if (!f.audio)
            sum += f.time;
    EXPECT_GE(sum, 2 * duration - 1000);
    EXPECT_LE(sum, 2 * duration + 2000);
}

} // namespace
