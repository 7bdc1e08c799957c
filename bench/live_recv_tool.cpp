// Timing driver of bench/live_recv.sh: feeds every audio and video tag of an
// FLV file to the RTMP live viewer's receive path (OnRecvAVData, then one
// drain as the 10 ms tick would run it) as fast as it takes them, with audio
// and video closed so that only buffering, catch-up and pacing run, and a
// sink that reports an empty audio queue. No network.
// Usage: live_recv_tool file.flv   prints "<messages> <seconds>"
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/base/data_package.h"
#include "core/base/loop/thread_manager.h"
#include "core/live/rtmp_player/rtmp_player.h"

namespace {

struct EmptyQueueSink : IRtmpPlayerSink {
    int OnGetAudioQueueLen() override { return 0; }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s file.flv\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string d = all.str();
    if (d.size() < 13 || d.compare(0, 3, "FLV") != 0) {
        std::fprintf(stderr, "not an FLV file\n");
        return 1;
    }
    CThreadManager::Instance();
    EmptyQueueSink sink;
    long messages = 0;
    double seconds = 0;
    {
        CRtmpPlayer player(1, 2, "bench", "http://127.0.0.1:1", VIDEO_RAW_RGB24, AUDIO_16K_MONO, FALSE, "", FALSE,
                           FALSE, 0);
        player.SetSinkForTest(&sink);
        player.CloseAudio(TRUE);
        player.CloseVideo(TRUE);
        player.StartPlayingForTest();
        const auto start = std::chrono::steady_clock::now();
        size_t pos = ((static_cast<unsigned char>(d[5]) << 24) | (static_cast<unsigned char>(d[6]) << 16) |
                      (static_cast<unsigned char>(d[7]) << 8) | static_cast<unsigned char>(d[8])) +
                     4;
        DWORD last[2] = {0xFFFFFFFF, 0xFFFFFFFF};
        while (pos + 11 <= d.size()) {
            const unsigned char* t = reinterpret_cast<const unsigned char*>(d.data() + pos);
            const int type = t[0] & 0x1F;
            const size_t size = (t[1] << 16) | (t[2] << 8) | t[3];
            const DWORD ts = ((t[4] << 16) | (t[5] << 8) | t[6]) | (static_cast<DWORD>(t[7]) << 24);
            if (pos + 11 + size > d.size())
                break;
            if (type == 8 || type == 9) {
                const int audio = type == 8 ? 1 : 0;
                // As the session delivers them: the first timestamp, then differences.
                const DWORD delta = last[audio] == 0xFFFFFFFF ? ts : ts - last[audio];
                last[audio] = ts;
                CDataPackage body(static_cast<DWORD>(size), d.data() + pos + 11, 0, static_cast<DWORD>(size));
                player.OnRecvAVData(body, static_cast<BYTE>(audio), delta);
                player.PushMedia();
                ++messages;
            }
            pos += 11 + size + 4;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    CThreadManager::Destroy();
    std::printf("%ld %.3f\n", messages, seconds);
    return 0;
}
