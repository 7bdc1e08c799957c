// Test support of the CDN player's suites (tests only): a player joined over
// the scripted command server (testing/live_command_server.py) on loopback,
// and the commands the server recorded. Used on the test thread, the core's
// main task thread.
#pragma once

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/cdn/cdn_player.h"
#include "testing/live_command_peer.h"
#include "testing/live_test_doubles.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace cdntest {

// One command as the server recorded it.
struct Cmd {
    std::string via, name, conf, text;
    std::map<std::string, std::string> query;
    long length = 0;
};

inline std::string Item(const cJSON* object, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(item) ? item->valuestring : "";
}

class CdnChannelFixture : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        m_dir = qvtest::MakeTempDir("qv-cdnchan");
    }
    void TearDown() override {
        m_player.reset();
        m_server.Stop();
        qvtest::RemoveTree(m_dir);
        ThreadManagerFixture::TearDown();
    }
    // The command server; without a WebSocket listener the player's WebSocket
    // port is one where nothing listens.
    void StartServer(const std::vector<std::string>& extra = {}, bool webSocket = true) {
        livetest::CLiveCommandPeer::Options options;
        options.webSocket = webSocket;
        options.extra = extra;
        ASSERT_TRUE(m_server.Start(m_dir, options));
        m_httpPort = m_server.HttpPort();
        m_wsPort = m_server.WsPort();
    }
    // A joined player whose media stands still (the channel is what is tested).
    void Join(const std::string& cdn2 = "", IRtmpPlayerSink* sink = nullptr) {
        m_player =
            std::make_unique<CRtmpCDNPlayer>(7, 8, "Vi ewer&", "alb", VIDEO_RAW_RGB24, AUDIO_16K_MONO, FALSE,
                                             m_dir, FALSE, TRUE, 0, "rtmp://127.0.0.1:1/live/stream");
        m_player->m_portConfig =
            (static_cast<DWORD>(m_wsPort) << 16) | static_cast<DWORD>(m_pagePort ? m_pagePort : m_httpPort);
        UserStatus status;
        m_player->RegisterWrapper(&m_host, "ws://127.0.0.1:9/x", "top.example:8080", FALSE, status);
        if (!cdn2.empty())
            m_player->SetCdnInfo("", "", cdn2);
        m_player->Join(sink ? sink : &m_sink, SERVICE_WEBCAST, "12345", "name", "app data", FALSE,
                       IRtmpPlayer::RATE_NORMAL, FALSE);
        m_player->StopMediaSession();
        m_player->RtmpTimerForTest().Cancel();
    }
    void Playing() { m_player->SetMediaStatusForTest(CRtmpCDNPlayer::MS_PLAYING); }
    bool Joined(int timeoutMs = 30000) {
        return Pump(
            [&] { return m_player->GetChannelStatus() == CRtmpCDNPlayer::CS_JOINED && Count("send") > 0; },
            timeoutMs);
    }

    std::vector<Cmd> Report() const {
        std::vector<Cmd> out;
        std::ifstream in(m_server.ReportPath());
        std::string line;
        while (std::getline(in, line)) {
            cJSON* root = cJSON_Parse(line.c_str());
            if (!root)
                continue;
            Cmd cmd{Item(root, "via"), Item(root, "name"), Item(root, "conf"), Item(root, "text"), {}, 0};
            const cJSON* length = cJSON_GetObjectItemCaseSensitive(root, "length");
            cmd.length = cJSON_IsNumber(length) ? static_cast<long>(length->valuedouble) : 0;
            const cJSON* query = cJSON_GetObjectItemCaseSensitive(root, "query");
            const cJSON* entry = nullptr;
            cJSON_ArrayForEach(entry, query) {
                if (cJSON_IsString(entry))
                    cmd.query[entry->string] = entry->valuestring;
            }
            out.push_back(std::move(cmd));
            cJSON_Delete(root);
        }
        return out;
    }
    size_t Count(const std::string& name) const {
        size_t n = 0;
        for (const Cmd& c : Report())
            n += c.name == name;
        return n;
    }
    std::vector<std::string> Sent() const {
        std::vector<std::string> out;
        for (const Cmd& c : Report())
            if (c.name == "send")
                out.push_back(c.query.count("data") ? c.query.at("data") : "");
        return out;
    }
    std::string Names() const {
        std::string out;
        for (const Cmd& c : Report())
            out += (out.empty() ? "" : ",") + c.name;
        return out;
    }
    // Pumps until the server has recorded n sends.
    bool WaitSends(size_t n) {
        return Pump([&] { return Sent().size() >= n; }, 10000);
    }
    bool Control(const std::string& what) { return m_server.Control(what); }

    std::string m_dir;
    int m_httpPort = 0, m_wsPort = 0;
    // The HTTP port of the player's port configuration when it is not the
    // command server's (the channel runs on the WebSocket): pages come from
    // there.
    int m_pagePort = 0;
    livetest::CLiveCommandPeer m_server;
    livetest::CRecordingHost m_host;
    livetest::CRecordingPlayerSink m_sink;
    std::unique_ptr<CRtmpCDNPlayer> m_player;
};

} // namespace cdntest
