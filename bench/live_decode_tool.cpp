// Timing driver of bench/live_decode.sh: hands every audio and video tag of an
// FLV file (H.264 with AAC) to the RTMP live viewer's PlayAV as the paced
// release would, AAC decoded on this thread to 16 kHz mono PCM and H.264 on the
// player's decode thread to RGB24 pictures, which come back through this
// thread's queue to the sink. No network. Before each key frame the driver
// waits until every frame handed over came back as a picture, so the decode
// thread never skips frames it was late for; the frames in flight are bounded
// as well, which keeps the pictures waiting in the queue few.
// Usage: live_decode_tool file.flv
//   prints "<pictures> <pcm samples> <cpu seconds>", the CPU time (user and
//   system, every thread) of the decoding alone.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bench/cpu_seconds.h"
#include "bench/flv_bench_util.h"
#include "core/base/data_package.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/live/rtmp_player/rtmp_player.h"

namespace {

constexpr long kMaxFramesInFlight = 8;
constexpr auto kStallLimit = std::chrono::seconds(20);

struct CountingSink : IRtmpPlayerSink {
    long pictures = 0;
    long samples = 0;
    bool badPicture = false;
    void OnAudio(DWORD, const BYTE*, DWORD length, WORD) override { samples += length / 2; }
    void OnVideo(DWORD, const BYTE*, DWORD length, DWORD width, DWORD height, BOOL) override {
        ++pictures;
        if (width == 0 || height == 0 || length != width * height * 3)
            badPicture = true;
    }
    int OnGetAudioQueueLen() override { return 0; }
};

} // namespace

int main(int argc, char** argv) {
    std::string d;
    if (const int status = ReadFlvBenchArgs(argc, argv, d))
        return status;
    CTaskWrapper* main = CThreadManager::Instance()->GetMainThread();
    if (!main) {
        std::fprintf(stderr, "no main task thread\n");
        return 1;
    }
    CountingSink sink;
    long frames = 0;
    long pictures = 0;
    bool stalled = false;
    double seconds = 0;
    {
        CRtmpPlayer player(1, 2, "bench", "http://127.0.0.1:1", VIDEO_RAW_RGB24, AUDIO_16K_MONO, FALSE, "",
                           FALSE, FALSE, 0);
        player.SetSinkForTest(&sink);
        player.CloseAudio(FALSE);
        player.CloseVideo(FALSE);
        player.StartPlayingForTest();
        if (player.StartDecodeThreadForTest() != 0) {
            std::fprintf(stderr, "no decode thread\n");
            return 1;
        }
        // Pictures back so far: handed to the sink or kept for the paced release.
        const auto back = [&] { return sink.pictures + static_cast<long>(player.GetDecodedVideoCount()); };
        // Runs this thread's queue until at most `most` frames are still out.
        const auto settle = [&](long most) {
            auto progress = std::chrono::steady_clock::now();
            long seen = back();
            for (;;) {
                main->HeartBeat();
                const long now = back();
                if (frames - now <= most)
                    return true;
                if (now != seen) {
                    seen = now;
                    progress = std::chrono::steady_clock::now();
                } else if (std::chrono::steady_clock::now() - progress > kStallLimit) {
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
        const double start = CpuSeconds();
        ForEachFlvBenchTag(d, [&](const FlvBenchTag& tag) {
            if (stalled || (tag.type != 8 && tag.type != 9) || tag.size == 0)
                return;
            const bool audio = tag.type == 8;
            const auto* head = reinterpret_cast<const unsigned char*>(tag.body);
            // A picture is owed for every H.264 frame (packet type 1), none
            // for the sequence header or the end of sequence.
            const bool frame = !audio && tag.size > 5 && (head[0] & 0x0F) == 7 && head[1] == 1;
            if (frame && !settle((head[0] >> 4) == 1 ? 0 : kMaxFramesInFlight - 1)) {
                stalled = true;
                return;
            }
            CDataPackage body(static_cast<DWORD>(tag.size), tag.body, 0, static_cast<DWORD>(tag.size));
            player.PlayAV(body, audio ? TRUE : FALSE, tag.timestamp, TRUE);
            if (frame)
                ++frames;
            main->HeartBeat();
        });
        if (!stalled && !settle(0))
            stalled = true;
        seconds = CpuSeconds() - start;
        pictures = back();
    }
    CThreadManager::Destroy();
    if (stalled) {
        std::fprintf(stderr, "the decode thread stopped returning pictures: %ld of %ld frames back\n",
                     pictures, frames);
        return 1;
    }
    if (sink.badPicture) {
        std::fprintf(stderr, "a picture's length is not its width by its height by 3\n");
        return 1;
    }
    std::printf("%ld %ld %.3f\n", pictures, sink.samples, seconds);
    return 0;
}
