// Tests only: the fixture of the HLS live player's suites. It owns the
// thread manager (the test thread is the main task thread), makes ffmpeg
// fixtures once per suite in a temp folder, and builds a player with a
// recording host and a thread-safe media sink, joined to nothing: the media
// half starts as a join result would start it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/hls/hls_live_player.h"
#include "core/media/media_test_util.h"
#include "testing/live_command_peer.h"
#include "testing/live_test_doubles.h"
#include "testing/peer_process.h"
#include "testing/testing_source_dir.h"
#include "testing/thread_test_util.h"

namespace hlstest {

// lavfi inputs of `seconds`: 160x120 test pattern at 25 fps, a 440 Hz sine at 44.1 kHz.
inline std::string Inputs(double seconds) {
    // std::to_string writes six decimals, so 2 becomes "2.000000". The same text sets the duration
    // of both sources, so video and audio end together.
    const std::string d = std::to_string(seconds);
    // The trailing blank lets the caller append output options or kEncode straight after the
    // inputs.
    return "-f lavfi -i testsrc=size=160x120:rate=25:duration=" + d +
           " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" + d + " ";
}
// H.264 with a key frame every 25 frames, AAC mono.
inline const char* kEncode =
    " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -g 25 -bf 0 -c:a aac -ac 1 -b:a 32k ";

// The media sink that also records the session's callbacks, each as one
// line in `events` (under the sink's own mutex: the output threads call it
// too).
class CHlsRecordingSink : public livetest::CMediaRecordingSink {
public:
    // Every callback override below reduces to this one append, so `events` keeps the order in
    // which callbacks arrived, across all calling threads.
    void Add(const std::string& line) {
        With([&](livetest::CMediaRecordingSink& s) { s.events.push_back(line); });
    }
    // Widening to int64_t prints DWORD, BOOL and LONGLONG alike as plain decimals; for example,
    // TRUE is recorded as "1".
    static std::string N(int64_t n) { return std::to_string(n); }
    void OnChat(LONGLONG senderId, const std::string& name, LONGLONG time, DWORD role,
                const std::string& text, const std::string& rich, DWORD sender32, const std::string& id,
                std::string toSubClass, std::string toGroup) override {
        // The event name, one blank, then every argument in declaration order joined by '|'. Tests
        // compare such whole lines, so adding or reordering a field changes every expected string.
        Add("OnChat " + N(senderId) + "|" + name + "|" + N(time) + "|" + N(role) + "|" + text + "|" + rich +
            "|" + N(sender32) + "|" + id + "|" + toSubClass + "|" + toGroup);
    }
    void OnGroupChat(LONGLONG senderId, const std::string& name, LONGLONG time, DWORD role,
                     const std::string& text, const std::string& rich, DWORD sender32, const std::string& id,
                     std::string toSubClass, std::string toGroup) override {
        Add("OnGroupChat " + N(senderId) + "|" + name + "|" + N(time) + "|" + N(role) + "|" + text + "|" +
            rich + "|" + N(sender32) + "|" + id + "|" + toSubClass + "|" + toGroup);
    }
    void OnChatEnable(BOOL on) override { Add("OnChatEnable " + N(on)); }
    void OnQaEnable(BOOL on) override { Add("OnQaEnable " + N(on)); }
    void OnMute(BOOL on) override { Add("OnMute " + N(on)); }
    void OnChatcensor(const std::string& kind, const std::string& id) override {
        Add("OnChatcensor " + kind + "|" + id);
    }
    void OnPublicMsg(LONGLONG sender, BroadCastMsg msg) override {
        Add("OnPublicMsg " + N(sender) + "|" + msg.text + "|" + N(msg.sendTime));
    }
    void OnLogNotice(const LONGLONG type, const std::string& param) override {
        Add("OnLogNotice " + N(type) + "|" + param);
    }
    void OnQA(const std::string& qid, const std::string& q, const std::string& owner, const std::string& aid,
              const std::string& a, const std::string& aOwner, DWORD qt, DWORD at, LONGLONG ownerId,
              BOOL removed) override {
        Add("OnQA " + qid + "|" + q + "|" + owner + "|" + aid + "|" + a + "|" + aOwner + "|" + N(qt) + "|" +
            N(at) + "|" + N(ownerId) + "|" + N(removed));
    }
    void OnRoster(LONGLONG id, const std::string& name, DWORD type, DWORD chatId, DWORD role,
                  const std::string& app, const std::string& group, const std::string& groupName) override {
        Add("OnRoster " + N(id) + "|" + name + "|" + N(type) + "|" + N(chatId) + "|" + N(role) + "|" + app +
            "|" + group + "|" + groupName);
    }
    void OnRosterTotal(DWORD n) override { Add("OnRosterTotal " + N(n)); }
    // `users` is read as an array of `count` entries, each written as " id:result:name". A count
    // of 0 records only "OnGetUserInfoById".
    void OnGetUserInfoById(CUserInfo* users, DWORD count) override {
        std::string line = "OnGetUserInfoById";
        for (DWORD i = 0; i < count; ++i)
            line += " " + N(users[i].userId) + ":" + N(users[i].result) + ":" + users[i].name;
        Add(line);
    }
    void OnRollCall(DWORD timeout) override { Add("OnRollCall " + N(timeout)); }
    void OnInvite(DWORD type, BOOL open) override { Add("OnInvite " + N(type) + " " + N(open)); }
    void OnLiveText(const std::string& lang, const std::string& text) override {
        Add("OnLiveText " + lang + "|" + text);
    }
    void OnLottery(DWORD cmd, const std::string& info) override { Add("OnLottery " + N(cmd) + "|" + info); }
    void OnVote(const std::string& xml) override { Add("OnVote " + xml); }
    void OnOpenUrl(const std::string& url) override { Add("OnOpenUrl " + url); }
    void OnModuleFocus(DWORD type) override { Add("OnModuleFocus " + N(type)); }
    void OnScreenStatus(BOOL on) override { Add("OnScreenStatus " + N(on)); }
    void OnFileShare(DWORD action, const std::string& name, const std::string& url) override {
        Add("OnFileShare " + N(action) + "|" + name + "|" + url);
    }
    void OnFileShareDl(BOOL ok, const std::string& url, const std::string& path) override {
        Add("OnFileShareDl " + N(ok) + "|" + url + "|" + path);
    }
    void OnHongBaoTipNotify(const std::string& xml) override { Add("OnHongBaoTipNotify " + xml); }
    void OnPraiseMedalNotify(const std::string& xml) override { Add("OnPraiseMedalNotify " + xml); }
    void OnCommonBroadMessage(const std::string& text) override { Add("OnCommonBroadMessage " + text); }
    void OnAnimation(DWORD step) override { Add("OnAnimation " + N(step)); }
    void OnAnnotaion(DWORD ts, const char* xml) override {
        // A null xml is recorded as empty text, so the line still ends with the blank after the
        // timestamp.
        Add("OnAnnotaion " + N(ts) + " " + (xml ? xml : ""));
    }
    void OnDocSwitch(DOCUMENT_TYPE type, const std::string& id) override {
        Add("OnDocSwitch " + N(type) + "|" + id);
    }
    using IRtmpPlayerSink::OnPage;
    // The using-declaration above keeps the base's other OnPage overloads visible, because
    // overriding only this one would hide them.
    void OnPage(DWORD ts, const std::string& file, DWORD w, DWORD h, const std::string& slide) override {
        // Width and height share one field as WxH, for example "160x120".
        Add("OnPage " + N(ts) + "|" + file + "|" + N(w) + "x" + N(h) + "|" + slide);
    }
    void OnPagePngFile(const std::string& path) override { Add("OnPagePngFile " + path); }
    // The events that start with one of the prefixes, in order.
    std::vector<std::string> Only(const std::vector<std::string>& prefixes) {
        // Each event is copied at most once: the break stops at the first matching prefix, even
        // when several prefixes match. An empty prefix matches every event, and an empty list
        // yields nothing.
        std::vector<std::string> out;
        for (const std::string& e : Events())
            for (const std::string& p : prefixes)
                if (e.compare(0, p.size(), p) == 0) {
                    out.push_back(e);
                    break;
                }
        return out;
    }
    // compare(0, n, p) is nonzero when the event is shorter than the prefix, so a short event
    // never matches a longer prefix.
    bool HasPrefix(const std::string& prefix) {
        for (const std::string& e : Events())
            if (e.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }
    // Used to drop earlier events so that a later Only or HasPrefix sees just the step under test.
    void Clear() {
        With([](livetest::CMediaRecordingSink& s) { s.events.clear(); });
    }
};

// The single recording sink serves as both the media sink and the session's callback sink, so
// media and session events land in one log.
class HlsPlayerFixture : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        // GTEST_SKIP only returns from this SetUp. m_cacheBase then stays empty, and TearDown's
        // guard skips RemoveTree.
        if (!qvmediatest::HaveFfmpeg())
            GTEST_SKIP() << "ffmpeg not installed";
        m_cacheBase = qvtest::MakeTempDir("hls_live_cache");
    }
    void TearDown() override {
        // The player goes first, while m_host and m_sink, which it calls into, still exist. The
        // Pump predicate never holds, so it always runs the full 20.
        m_player.reset();
        Pump([] { return false; }, 20); // pictures posted before the player went
        if (!m_cacheBase.empty())
            qvtest::RemoveTree(m_cacheBase);
        ThreadManagerFixture::TearDown();
    }
    // A player for connect server 127.0.0.1 with the given port word.
    CHlsLivePlayer& MakePlayer(DWORD portWord = 0, VideoRawType raw = VIDEO_RAW_RGB24,
                               AudioSampleSizeType audio = AUDIO_16K_MONO,
                               IRtmpPlayer::RateValue rate = IRtmpPlayer::RATE_NORMAL) {
        // Replaces any earlier player, so a second MakePlayer destroys the first before the new
        // one is used.
        m_player = std::make_unique<CHlsLivePlayer>(1, 2, "viewer", "", raw, audio, FALSE, m_cacheBase, FALSE,
                                                    FALSE, rate);
        // The port word is set before RegisterWrapper and SetSinkForTest run.
        m_player->m_portConfig = portWord;
        UserStatus status;
        // The UserStatus filled in by registration is not examined.
        m_player->RegisterWrapper(&m_host, "127.0.0.1", "top:1", FALSE, status);
        // The media sink is attached without any Join, which is how the fixture gets a working
        // media half on a player joined to nothing.
        m_player->SetSinkForTest(&m_sink);
        return *m_player;
    }

    livetest::CRecordingHost m_host;
    CHlsRecordingSink m_sink;
    std::unique_ptr<CHlsLivePlayer> m_player;
    std::string m_cacheBase;
};

// A player joined through the scripted command server
// (testing/live_command_server.py) on free loopback ports, with the
// server's report of every command it received.
class HlsChannelFixture : public HlsPlayerFixture {
protected:
    // Needed because the base's GTEST_SKIP only left the base SetUp. Without this check, a skipped
    // test would still make a folder and start the fake clock.
    void SetUp() override {
        HlsPlayerFixture::SetUp();
        if (IsSkipped())
            return;
        m_dir = qvtest::MakeTempDir("hls_live_channel");
        livetest::StartFakeClock();
    }
    // The player is removed and posts are drained before the fake clock and the server stop. The
    // base TearDown that follows resets an already-null player and pumps once more.
    void TearDown() override {
        m_player.reset();
        Pump([] { return false; }, 20);
        livetest::StopFakeClock();
        m_server.Stop();
        if (!m_dir.empty())
            qvtest::RemoveTree(m_dir);
        HlsPlayerFixture::TearDown();
    }
    void StartServer(const std::vector<std::string>& extra = {}) {
        livetest::CLiveCommandPeer::Options options;
        // The session id and stream URL always come first; `extra` is appended after them, so a
        // test can only add flags.
        options.extra = {"--session-id", "4000000001", "--stream-url", "/live/a.m3u8"};
        options.extra.insert(options.extra.end(), extra.begin(), extra.end());
        // ASSERT_TRUE returns from this void helper on failure, leaving m_httpPort and m_wsPort at
        // 0.
        ASSERT_TRUE(m_server.Start(m_dir, options));
        m_httpPort = m_server.HttpPort();
        m_wsPort = m_server.WsPort();
    }
    void Control(const std::string& what) { ASSERT_TRUE(m_server.Control(what)); }
    // The message is URL-encoded so any text survives as one query value of the control request.
    void Push(const std::string& msg) { Control("push?msg=" + livetest::CLiveCommandPeer::UrlEncode(msg)); }
    CHlsLivePlayer& JoinPlayer(int wsPort = 0) {
        // The WebSocket port goes into the high 16 bits of the port word. For example, 43210
        // (0xA8CA) gives 0xA8CA0000 with the low half 0. A wsPort of 0 selects the server's port.
        CHlsLivePlayer& p = MakePlayer(static_cast<DWORD>(wsPort ? wsPort : m_wsPort) << 16);
        // EXPECT rather than ASSERT, so a failed Join is reported but the player is still
        // returned. The same m_sink becomes the session sink.
        EXPECT_EQ(0, p.Join(&m_sink, SERVICE_WEBCAST, "12345", "", "data&x", FALSE, IRtmpPlayer::RATE_NORMAL,
                            FALSE));
        return p;
    }
    // Pumps the main task thread until the recording host has seen `call`, or until `ms` runs out;
    // the default is 5000.
    bool HostHas(const std::string& call, int ms = 5000) {
        return Pump([&] { return m_host.Has(call); }, ms);
    }
    std::vector<std::string> Report(const std::string& name) const { return m_server.Report(name); }

    std::string m_dir;
    livetest::CLiveCommandPeer m_server;
    int m_httpPort = 0;
    int m_wsPort = 0;
};

} // namespace hlstest
