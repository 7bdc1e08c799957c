// The WebSocket live player's tag handlers against ffmpeg: ADTS headers from
// the slice's AAC configuration, PCM of AAC and Speex slices beside ffmpeg's
// decode, the video kinds, raw H.264 beside ffmpeg's h264_mp4toannexb, the
// decode thread's pictures, and the session's XML carried in script data.
#include <cmath>
#include <future>

#include "core/base/data_package.h"
#include "core/media/framing/aac_config.h"
#include "core/wslive/ws_live_test_util.h"

namespace ws_live_player_decode_test {

using qvmediatest::RawFlvTag;

class WsLiveDecodeTest : public wstest::WsPlayerFixture {
protected:
    void Play(CHttpPlayer& p, const std::string& slice) {
        for (RawFlvTag& tag : qvmediatest::WalkFlv(wstest::Slice(slice)))
            Tag(p, tag.type, tag.payload, tag.timestamp);
    }
    static void Tag(CHttpPlayer& p, int type, const std::string& body, DWORD ts) {
        CDataPackage package(static_cast<DWORD>(body.size()), body.data(), CDataPackage::DONT_DELETE,
                             static_cast<DWORD>(body.size()));
        p.HandleFlvData(static_cast<DWORD>(type), package, ts);
    }
    std::string Ffmpeg(const std::string& in, const std::string& args, const std::string& out) {
        EXPECT_TRUE(qvmediatest::Shell("ffmpeg -v error -y -i '" + wstest::SliceDir() + "/" + in + "' " +
                                       args + " '" + m_dir + "/" + out + "'"));
        return qvmediatest::ReadFile(m_dir + "/" + out);
    }
    // The best normalised correlation of two 16-bit mono signals within
    // +-maxLag samples, over the shorter length.
    static double Correlation(const std::string& a, const std::string& b, int maxLag = 400) {
        const int16_t* x = reinterpret_cast<const int16_t*>(a.data());
        const int16_t* y = reinterpret_cast<const int16_t*>(b.data());
        const int n = static_cast<int>(std::min(a.size(), b.size()) / 2) - maxLag;
        double best = 0;
        for (int lag = -maxLag; lag <= maxLag; ++lag) {
            double xy = 0, xx = 0, yy = 0;
            for (int i = maxLag; i < n; ++i) {
                xy += double(x[i]) * y[i + lag];
                xx += double(x[i]) * x[i];
                yy += double(y[i + lag]) * y[i + lag];
            }
            if (xx > 0 && yy > 0)
                best = std::max(best, xy / std::sqrt(xx * yy));
        }
        return best;
    }
    // Slice, picture and parameter-set NAL units only.
    static std::vector<std::string> Units(const std::string& annexB) {
        std::vector<std::string> out;
        for (std::string& nal : qvmediatest::SplitAnnexB(annexB)) {
            const int type = nal[0] & 0x1F;
            if (type == 1 || type == 5 || type == 7 || type == 8)
                out.push_back(std::move(nal));
        }
        return out;
    }
};

TEST_F(WsLiveDecodeTest, AdtsHeadersFromTheConfigurationEqualFfmpegs) {
    std::string config, built;
    for (const RawFlvTag& tag : qvmediatest::WalkFlv(wstest::Slice("s0.flv"))) {
        if (tag.type != 8 || tag.payload.size() < 2)
            continue;
        if (tag.payload[1] == 0) {
            config = tag.payload.substr(2);
            continue;
        }
        unsigned char adts[7];
        int len = sizeof(adts);
        const std::string frame = tag.payload.substr(2);
        ASSERT_EQ(1, GetAdtsFromDecInfo(adts, &len, reinterpret_cast<const unsigned char*>(config.data()),
                                        static_cast<int>(config.size()), static_cast<int>(frame.size())));
        built.append(reinterpret_cast<const char*>(adts), len).append(frame);
    }
    // ffmpeg's encoder gives the configuration with its explicit "no SBR"
    // extension (5 bytes), from which the shared front builds MPEG-2 headers
    // where ffmpeg writes MPEG-4 ones: the version bit aside, the same bytes.
    EXPECT_EQ(5u, config.size());
    std::string ffmpeg = Ffmpeg("s0.flv", "-vn -c:a copy -f adts", "s0.aac");
    ASSERT_FALSE(ffmpeg.empty());
    ASSERT_EQ(ffmpeg.size(), built.size());
    size_t frames = 0;
    for (std::string* adts : {&built, &ffmpeg}) {
        frames = 0;
        for (size_t at = 0; at + 7 <= adts->size(); ++frames) {
            ASSERT_EQ('\xff', (*adts)[at]);
            (*adts)[at + 1] = static_cast<char>((*adts)[at + 1] & ~0x08);
            const auto b = [&](size_t i) {
                return static_cast<size_t>(static_cast<unsigned char>((*adts)[at + i]));
            };
            at += (b(3) & 3) << 11 | b(4) << 3 | b(5) >> 5;
        }
    }
    EXPECT_GT(frames, 40u);
    EXPECT_TRUE(built == ffmpeg);
}

TEST_F(WsLiveDecodeTest, PcmFollowsFfmpegsDecodeForAacAndSpeex) {
    for (const char* slice : {"s0.flv", "sp.flv"}) {
        SCOPED_TRACE(slice);
        m_sink.With([](auto& s) {
            s.pcmBytes.clear();
            s.audioStamps.clear();
            return 0;
        });
        CHttpPlayer& p = MakePlayer();
        Play(p, slice);
        const std::string pcm = m_sink.With([](auto& s) { return s.pcmBytes; });
        const std::string ffmpeg = Ffmpeg(slice, "-vn -f s16le -ar 16000 -ac 1", "out.pcm");
        ASSERT_GT(pcm.size(), 16000u) << "half a second at least";
        EXPECT_GT(Correlation(pcm, ffmpeg), 0.9);
        BYTE aac = 9;
        p.SetPlayStatusForTest(CHttpPlayer::PS_PLAYING);
        EXPECT_EQ(0, p.GetAudioType(aac));
        EXPECT_EQ(0, aac); // reported as Speex whatever the slices carry
        // The tags' own time stamps.
        m_sink.With([](auto& s) {
            EXPECT_TRUE(std::is_sorted(s.audioStamps.begin(), s.audioStamps.end()));
            return 0;
        });
    }
}

TEST_F(WsLiveDecodeTest, AudioIsDroppedWhileSpeakingAndNotDecodedWhilePaused) {
    CHttpPlayer& p = MakePlayer();
    p.StartSpeakerAudio(true);
    Play(p, "s0.flv");
    EXPECT_EQ(0u, m_sink.With([](auto& s) { return s.pcmBytes.size(); }));
    p.StartSpeakerAudio(false);
    EXPECT_EQ(0, p.Pause());
    Play(p, "s0.flv");
    EXPECT_EQ(0u, m_sink.With([](auto& s) { return s.pcmBytes.size(); }));
    EXPECT_EQ(0, p.Resume());
    Play(p, "s0.flv");
    EXPECT_GT(m_sink.With([](auto& s) { return s.pcmBytes.size(); }), 0u);
}

TEST_F(WsLiveDecodeTest, RawModeEqualsFfmpegsAnnexB) {
    CHttpPlayer& p = MakePlayer(0, VIDEO_RAW_H264);
    Play(p, "s0.flv");
    Play(p, "s1.flv");
    std::string ours;
    m_sink.With([&](auto& s) {
        for (size_t i = 0; i < s.pictures.size(); ++i) {
            ours += s.pictures[i];
            EXPECT_EQ("0x0", s.pictureSizes[i]);
        }
        return 0;
    });
    std::string theirs = Ffmpeg("s0.flv", "-an -c:v copy -bsf:v h264_mp4toannexb -f h264", "s0.h264");
    theirs += Ffmpeg("s1.flv", "-an -c:v copy -bsf:v h264_mp4toannexb -f h264", "s1.h264");
    const std::vector<std::string> a = Units(ours), b = Units(theirs);
    ASSERT_GT(b.size(), 40u);
    EXPECT_TRUE(a == b) << a.size() << " units vs " << b.size();
}

TEST_F(WsLiveDecodeTest, VideoKinds) {
    // A stream's configuration, its first key frame and an inter frame.
    std::string config, key, inter;
    for (const RawFlvTag& tag : qvmediatest::WalkFlv(wstest::Slice("s0.flv"))) {
        if (tag.type != 9)
            continue;
        const BYTE b0 = static_cast<BYTE>(tag.payload[0]), b1 = static_cast<BYTE>(tag.payload[1]);
        if (b0 == 0x17 && b1 == 0 && config.empty())
            config = tag.payload;
        else if (b0 == 0x17 && b1 == 1 && key.empty())
            key = tag.payload;
        else if (b0 == 0x27 && b1 == 1 && inter.empty())
            inter = tag.payload;
    }
    ASSERT_FALSE(config.empty() || key.empty() || inter.empty());
    const std::string bare("\x27\x01\x00\x00\x00", 5);
    struct Case {
        const char* name;
        std::vector<const std::string*> tags;
        size_t units; // Annex-B outputs
    };
    const Case cases[] = {
        {"a configuration gives none", {&config}, 0},
        {"an inter frame before any key frame is dropped", {&config, &inter}, 0},
        {"a key frame, then inter frames", {&config, &key, &inter, &inter}, 3},
        {"a header without a payload", {&config, &key, &bare}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_sink.With([](auto& s) {
            s.pictures.clear();
            s.pictureSizes.clear();
            return 0;
        });
        CHttpPlayer& p = MakePlayer(0, VIDEO_RAW_H264);
        for (const std::string* tag : c.tags)
            Tag(p, 9, *tag, 40);
        EXPECT_EQ(c.units, m_sink.With([](auto& s) { return s.pictures.size(); }));
    }
}

TEST_F(WsLiveDecodeTest, DecodeThreadHandsOutPicturesOfTheStreamSize) {
    CHttpPlayer& p = MakePlayer();
    ASSERT_EQ(0, p.StartDecodeThreadForTest());
    p.SetPlayStatusForTest(CHttpPlayer::PS_PLAYING);
    for (const char* slice : {"s0.flv", "s1.flv"}) {
        for (RawFlvTag& tag : qvmediatest::WalkFlv(wstest::Slice(slice))) {
            if (tag.type != 9)
                continue;
            // The decode thread waits until the tag has handed out the
            // picture before it: a picture decoded first would be dropped
            // as the waiting one stays, and how often that happens would
            // depend on the machine's load.
            std::promise<void> gate;
            std::shared_future<void> opened = gate.get_future().share();
            static CCountedMsg::Counts s_gates;
            p.DecodeThreadForTest()->GetMsgQueue()->Post(new CCountedMsg(s_gates, [opened] {
                opened.wait();
                return 0;
            }));
            Tag(p, 9, tag.payload, tag.timestamp);
            gate.set_value();
            // The frame decoded before the next tag comes, as the play
            // timer's pace normally allows.
            RunOn(p.DecodeThreadForTest(), [] { return 0; });
        }
    }
    m_sink.With([](auto& s) {
        // Each tag hands out the picture of the one before.
        EXPECT_GT(s.pictures.size(), 45u);
        for (size_t i = 0; i < s.pictures.size(); ++i) {
            EXPECT_EQ("160x120", s.pictureSizes[i]);
            EXPECT_EQ(160u * 120 * 3, s.pictures[i].size());
        }
        EXPECT_TRUE(std::is_sorted(s.pictureStamps.begin(), s.pictureStamps.end()));
        return 0;
    });
}

// A slice whose script data carries the session's XML, written with the AMF0
// encoders and the FLV tag reader of the scripted RTMP server.
TEST_F(WsLiveDecodeTest, ScriptDataDispatchesEachChildWithTheTagsTimeStamp) {
    const std::string script = m_dir + "/make.py";
    qvmediatest::WriteFile(script, R"PY(import struct, sys
sys.path.insert(0, sys.argv[1])
from rtmp_test_server import a_ecma, a_str, flv_tags
xml = "<doc>" + "".join('<module name="annotation"><command id="%d"/></module>' % i for i in range(3)) + "</doc>"
tags = list(flv_tags(sys.argv[2]))
tags.insert(3, (18, 500, a_str("onXml") + a_ecma([("data", a_str(xml))])))
out = bytearray(b"FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00")
for kind, ts, body in tags:
    out += bytes([kind]) + len(body).to_bytes(3, "big") + (ts & 0xFFFFFF).to_bytes(3, "big") + bytes([ts >> 24])
    out += b"\x00\x00\x00" + body + struct.pack(">I", 11 + len(body))
open(sys.argv[3], "wb").write(out)
)PY");
    ASSERT_TRUE(qvmediatest::Shell("/usr/bin/python3 '" + script + "' '" + qvtest::TestingSourceDir() +
                                   "' '" + wstest::SliceDir() + "/s0.flv' '" + m_dir + "/xml.flv'"));
    CHttpPlayer& p = MakePlayer();
    size_t scripts = 0;
    for (RawFlvTag& tag : qvmediatest::WalkFlv(qvmediatest::ReadFile(m_dir + "/xml.flv"))) {
        scripts += tag.type == 18;
        Tag(p, tag.type, tag.payload, tag.timestamp);
    }
    EXPECT_EQ(2u, scripts) << "ffmpeg's onMetaData and ours";
    std::vector<std::string> lines = m_sink.Lines();
    ASSERT_EQ(3u, lines.size());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ("OnAnnotaion 500 <command id=\"" + std::to_string(i) + "\" />\n",
                  lines[i]); // indented form
    // Too short to hold anything, or not AMF at all: nothing, no harm.
    Tag(p, 18, std::string("\x00\x00\x09", 3), 7);
    Tag(p, 18, std::string("\x02\xff\xff\x00\x00\x09", 6), 7);
    Tag(p, 18, std::string("\x02\x00\x01x\x08\x00\x00\x00\x01\x00\x01k\x00\x00\x00\x09", 16), 7);
    EXPECT_EQ(3u, m_sink.Lines().size());
}

} // namespace ws_live_player_decode_test
