// Timing driver of bench/live_recv.sh: feeds every audio and video tag of an
// FLV file to the RTMP live viewer's receive path (OnRecvAVData, then one
// drain as the 10 ms tick would run it) as fast as it takes them, with audio
// and video closed so that only buffering, catch-up and pacing run, and a
// sink that reports an empty audio queue. No network.
// Usage: live_recv_tool file.flv   prints "<messages> <seconds>"
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/flv_bench_util.h"
#include "core/base/data_package.h"
#include "core/base/loop/thread_manager.h"
#include "core/live/rtmp_player/rtmp_player.h"

namespace {

struct EmptyQueueSink : IRtmpPlayerSink {
    int OnGetAudioQueueLen() override { return 0; }
};

} // namespace

int main(int argc, char** argv) {
    std::string d;
    if (const int status = ReadFlvBenchArgs(argc, argv, d))
        return status;
    CThreadManager::Instance();
    EmptyQueueSink sink;
    long messages = 0;
    double seconds = 0;
    {
        CRtmpPlayer player(1, 2, "bench", "http://127.0.0.1:1", VIDEO_RAW_RGB24, AUDIO_16K_MONO, FALSE, "",
                           FALSE, FALSE, 0);
        player.SetSinkForTest(&sink);
        player.CloseAudio(TRUE);
        player.CloseVideo(TRUE);
        player.StartPlayingForTest();
        const auto start = std::chrono::steady_clock::now();
        DWORD last[2] = {0xFFFFFFFF, 0xFFFFFFFF};
        ForEachFlvBenchTag(d, [&](const FlvBenchTag& tag) {
            if (tag.type != 8 && tag.type != 9)
                return;
            const int audio = tag.type == 8 ? 1 : 0;
            // As the session delivers them: the first timestamp, then differences.
            const DWORD delta = last[audio] == 0xFFFFFFFF ? tag.timestamp : tag.timestamp - last[audio];
            last[audio] = tag.timestamp;
            CDataPackage body(static_cast<DWORD>(tag.size), tag.body, 0, static_cast<DWORD>(tag.size));
            player.OnRecvAVData(body, static_cast<BYTE>(audio), delta);
            player.PushMedia();
            ++messages;
        });
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    CThreadManager::Destroy();
    std::printf("%ld %.3f\n", messages, seconds);
    return 0;
}
