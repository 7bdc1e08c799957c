// Timing driver of bench/ems_vocab.sh: every chat control document of a file
// (one a line) goes through the RTMP live viewer as "onEms" delivers it, then
// one roster list, with a sink that records what it is given. Prints the
// documents per second, the chats and roster users delivered, and the time.
// With --cdn: every line of the file is one metadata message of the CDN
// player's command channel (the module form), handled by the player's
// HandleMetaData; prints the messages, chats and roster users delivered.
// With --hls: every line of the file is a command-channel reply
// "metadata({...})" handed to the HLS live viewer as its channel hands it
// on (framing, JSON reader, TinyXML, the module dispatch with this player's
// settings), the sink taken under the player's sink lock.
// Usage: ems_vocab_tool CHATS ROSTER | ems_vocab_tool --cdn METADATA CACHE-DIR
//        | ems_vocab_tool --hls METADATA
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/api/live_entry_points.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_manager.h"
#include "core/cdn/cdn_player.h"
#include "core/hls/hls_live_player.h"
#include "core/live/rtmp_player/rtmp_player.h"

namespace {

struct BenchEmsSink : IRtmpPlayerSink {
    size_t chats = 0;
    size_t users = 0;
    size_t bytes = 0;
    void OnChat(LONGLONG, const std::string& name, LONGLONG, DWORD, const std::string& text,
                const std::string& rich, DWORD, const std::string&, std::string, std::string) override {
        ++chats;
        bytes += name.size() + text.size() + rich.size();
    }
    void OnGroupChat(LONGLONG, const std::string& name, LONGLONG, DWORD, const std::string& text,
                     const std::string& rich, DWORD, const std::string&, std::string, std::string) override {
        ++chats;
        bytes += name.size() + text.size() + rich.size();
    }
    void OnRoster(LONGLONG, const std::string& name, DWORD, DWORD, DWORD, const std::string&,
                  const std::string&, const std::string&) override {
        ++users;
        bytes += name.size();
    }
};

int EmsVocabCdn(const char* metadata, const char* cacheDir) {
    std::vector<std::string> messages;
    std::ifstream in(metadata, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        messages.push_back(line);
    BenchEmsSink sink;
    CRtmpCDNPlayer player(1, 2, "bench", "alb", VIDEO_RAW_RGB24, AUDIO_16K_MONO, FALSE, cacheDir, FALSE, TRUE,
                          0, "rtmp://127.0.0.1/live/s");
    player.SetSinkForTest(&sink);
    player.SetChannelStatusForTest(CRtmpCDNPlayer::CS_JOINED);
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& message : messages)
        player.HandleMetaData(message);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    player.SetSinkForTest(nullptr);
    std::printf("messages=%zu chats=%zu users=%zu ms=%.1f msgs_per_s=%.0f\n", messages.size(), sink.chats,
                sink.users, ms, messages.size() / (ms / 1000.0));
    return sink.chats == messages.size() * 5 ? 0 : 1;
}

int RunHls(const char* path) {
    std::vector<std::string> replies;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        replies.push_back(line);
    BenchEmsSink sink;
    CHlsLivePlayer player(1, 2, "bench", "", VIDEO_RAW_RGB24, AUDIO_16K_MONO, FALSE, "", FALSE, TRUE,
                          IRtmpPlayer::RATE_NORMAL);
    player.SetSinkForTest(&sink);
    player.SetPlayStatusForTest(CHlsLivePlayer::PS_PLAYING);
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& reply : replies)
        player.HandleReplyForTest(reply);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    player.SetSinkForTest(nullptr);
    std::printf("replies=%zu chats=%zu users=%zu ms=%.1f replies_per_s=%.0f\n", replies.size(), sink.chats,
                sink.users, ms, replies.size() / (ms / 1000.0));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--cdn") {
        set_log_level(0);
        CThreadManager::Instance();
        return EmsVocabCdn(argv[2], argv[3]);
    }
    if (argc == 3 && std::string(argv[1]) == "--hls") {
        set_log_level(0);
        CThreadManager::Instance();
        return RunHls(argv[2]);
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CHATS ROSTER\n", argv[0]);
        return 2;
    }
    set_log_level(0);
    CThreadManager::Instance();
    std::vector<std::string> docs;
    std::ifstream chatsIn(argv[1], std::ios::binary);
    for (std::string line; std::getline(chatsIn, line);)
        docs.push_back(line);
    std::ifstream rosterIn(argv[2], std::ios::binary);
    std::stringstream roster;
    roster << rosterIn.rdbuf();

    BenchEmsSink sink;
    CRtmpPlayer player(1, 2, "bench", "http://127.0.0.1:1", VIDEO_RAW_RGB24, AUDIO_16K_MONO, FALSE, "", FALSE,
                       TRUE, 0);
    player.SetSinkForTest(&sink);
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& doc : docs)
        player.OnEms(0, doc, 0, 0);
    player.OnRoster(roster.str());
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    player.SetSinkForTest(nullptr);
    std::printf("documents=%zu chats=%zu users=%zu ms=%.1f docs_per_s=%.0f\n", docs.size() + 1, sink.chats,
                sink.users, ms, (docs.size() + 1) / (ms / 1000.0));
    return sink.chats == docs.size() ? 0 : 1;
}
