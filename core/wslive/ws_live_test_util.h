// Tests only: the fixture of the WebSocket live player's suites. It owns the
// thread manager (the test thread is the main task thread), makes the FLV
// slices with ffmpeg once per suite in a temp folder, builds a player with a
// recording host and a thread-safe media sink, and starts the scripted
// command server in this player's form.
#pragma once

#include <gtest/gtest.h>

#include <tinyxml.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/media/media_test_util.h"
#include "core/wslive/ws_live_player.h"
#include "testing/live_command_peer.h"
#include "testing/live_test_doubles.h"
#include "testing/peer_process.h"
#include "testing/testing_source_dir.h"
#include "testing/thread_test_util.h"

namespace wstest {

// The host of a player under test, with the rejoin of a player that kept
// playing (the facade restarts its speaker there).
class CWsHost : public livetest::CRecordingHost {
public:
    void OnJoin2(const std::string& text) override { calls.push_back("OnJoin2 " + text); }
};

// The media sink with the session's chat and roster lines besides.
class CWsSink : public livetest::CMediaRecordingSink {
public:
    void OnChat(LONGLONG, const std::string& name, LONGLONG, DWORD, const std::string& text,
                const std::string&, DWORD, const std::string&, std::string, std::string) override {
        Add("OnChat " + name + " " + text);
    }
    void OnRoster(LONGLONG userId, const std::string& name, DWORD, DWORD, DWORD, const std::string&,
                  const std::string&, const std::string&) override {
        Add("OnRoster " + std::to_string(userId) + " " + name);
    }
    void OnAnnotaion(DWORD timestamp, const char* xml) override {
        Add("OnAnnotaion " + std::to_string(timestamp) + " " + xml);
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(m_linesMutex);
        return m_lines;
    }
    bool HasLine(const std::string& prefix) {
        for (const std::string& line : Lines())
            if (line.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }

private:
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_linesMutex);
        m_lines.push_back(line);
    }
    std::mutex m_linesMutex;
    std::vector<std::string> m_lines;
};

// Slices made by ffmpeg: s0..s3.flv (1 s each, 160x120 H.264 at 25 fps with
// a key frame every second, AAC mono at 44.1 kHz), and sp.flv (2 s of Speex
// at 16 kHz).
inline const std::string& SliceDir() {
    static std::string dir;
    if (!dir.empty())
        return dir;
    dir = qvtest::MakeTempDir("ws_live_slices");
    const bool ok =
        qvmediatest::Shell(
            "cd '" + dir + "' && ffmpeg -v error -y " + qvmediatest::LavfiInputs(4) +
            " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -g 25 -bf 0 -c:a aac -ac 1 -b:a 32k"
            " -f segment -segment_time 1 -segment_format flv -reset_timestamps 0 s%d.flv") &&
        qvmediatest::Shell("cd '" + dir +
                           "' && ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=16000:"
                           "duration=2 -c:a libspeex -ar 16000 -ac 1 -f flv sp.flv");
    if (!ok)
        ADD_FAILURE() << "ffmpeg could not make the slices";
    return dir;
}
inline std::string Slice(const std::string& name) {
    return qvmediatest::ReadFile(SliceDir() + "/" + name);
}

// One document's top-level elements handed to the player as its channel
// would.
inline void Feed(CHttpPlayer& player, const std::string& xml, DWORD timestamp = 0xFFFFFFFF) {
    TiXmlDocument doc;
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    ASSERT_FALSE(doc.Error()) << xml;
    for (const TiXmlElement* e = doc.FirstChildElement(); e; e = e->NextSiblingElement())
        player.HandleXmlData(xml, *e, timestamp);
}
// "recordfiles" with records "name:ms:bytes[:status]".
inline std::string RecordFiles(const std::vector<std::string>& records) {
    std::string xml = "<module name=\"recordfiles\"><recordfiles totaltime=\"0\" segduration=\"1000\">";
    for (const std::string& r : records) {
        std::vector<std::string> p;
        size_t from = 0;
        for (size_t at; (at = r.find(':', from)) != std::string::npos; from = at + 1)
            p.push_back(r.substr(from, at - from));
        p.push_back(r.substr(from));
        p.resize(4);
        xml += "<record name=\"" + p[0] + "\" duration=\"" + p[1] + "\" filesize=\"" + p[2] + "\" status=\"" +
               p[3] + "\"/>";
    }
    return xml + "</recordfiles></module>";
}

class WsPlayerFixture : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        if (!qvmediatest::HaveFfmpeg())
            GTEST_SKIP() << "ffmpeg not installed";
        m_cacheBase = qvtest::MakeTempDir("ws_live_cache");
        m_dir = qvtest::MakeTempDir("ws_live_test");
    }
    void TearDown() override {
        m_player.reset();
        Pump([] { return false; }, 20);
        livetest::StopFakeClock();
        m_server.Stop();
        if (!m_cacheBase.empty())
            qvtest::RemoveTree(m_cacheBase);
        if (!m_dir.empty())
            qvtest::RemoveTree(m_dir);
        ThreadManagerFixture::TearDown();
    }
    // A player for connect server 127.0.0.1 with the given port word,
    // registered with the recording host and given the sink.
    CHttpPlayer& MakePlayer(DWORD portWord = 0, VideoRawType raw = VIDEO_RAW_RGB24, DWORD deviceType = 0,
                            const std::string& name = "viewer") {
        m_player.reset();
        m_player = std::make_unique<CHttpPlayer>(1, 2, name, "", raw, AUDIO_16K_MONO, FALSE, m_cacheBase,
                                                 FALSE, FALSE, deviceType);
        m_player->m_portConfig = portWord;
        UserStatus status;
        m_player->RegisterWrapper(&m_host, "127.0.0.1", "top:1", FALSE, status);
        m_player->SetSinkForTest(&m_sink);
        return *m_player;
    }
    // The scripted command server in this player's form.
    void StartServer(const std::vector<std::string>& extra = {}) {
        livetest::CLiveCommandPeer::Options options;
        options.extra = {"--xml-form", "--session-id", "4000000001", "--stream-url", "/live/abc/s.flv"};
        options.extra.insert(options.extra.end(), extra.begin(), extra.end());
        ASSERT_TRUE(m_server.Start(m_dir, options));
        m_httpPort = m_server.HttpPort();
        m_wsPort = m_server.WsPort();
    }
    void Control(const std::string& what) { ASSERT_TRUE(m_server.Control(what)); }
    // Joins through the command server (the WebSocket port in the high half).
    CHttpPlayer& JoinPlayer(DWORD deviceType = 0, const std::string& name = "viewer", DWORD wsPort = 0) {
        CHttpPlayer& p = MakePlayer((wsPort ? wsPort : static_cast<DWORD>(m_wsPort)) << 16, VIDEO_RAW_RGB24,
                                    deviceType, name);
        EXPECT_EQ(0, p.Join(&m_sink, SERVICE_WEBCAST, "12345", "", "data&x", FALSE, IRtmpPlayer::RATE_NORMAL,
                            FALSE));
        return p;
    }
    bool HostHas(const std::string& call, int ms = 5000) {
        return Pump([&] { return m_host.Has(call); }, ms);
    }
    // The commands the server received with that name, as report lines.
    std::vector<std::string> Report(const std::string& name) const { return m_server.Report(name); }

    CWsHost m_host;
    CWsSink m_sink;
    std::unique_ptr<CHttpPlayer> m_player;
    std::string m_cacheBase;
    std::string m_dir;
    livetest::CLiveCommandPeer m_server;
    int m_httpPort = 0;
    int m_wsPort = 0;
};

} // namespace wstest
