// Timing driver of the WebSocket live player's slice path (no network):
//   ws_slices_tool <folder> <count>
//     the slices <folder>/s0.flv .. s<count-1>.flv, read into memory first,
//     then each put into the player's play list as a completed download is
//     (the body duplicated), opened by the player's reader over memory and
//     played by its play timer with the clock advanced at once past every
//     tag: the tag handlers drop the audio (the viewer speaks, so the pacing
//     goes by the clock alone) and convert the video to Annex B for the
//     sink. Prints "<video units> <annex-b bytes> <cpu seconds>".
// CPU time is user and system of the work alone.
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/base/loop/thread_manager.h"
#include "core/base/time_value.h"
#include "core/wslive/ws_live_player.h"

namespace {

double WsBenchCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::atomic<int64_t> g_nowUs{1000000};
int64_t WsBenchNow() {
    return g_nowUs.load();
}

class WsBenchSink : public IRtmpPlayerSink {
public:
    void OnVideo(DWORD, const BYTE*, DWORD length, DWORD, DWORD, BOOL) override {
        ++units;
        bytes += length;
    }
    int OnGetAudioQueueLen() override { return 1; }
    long units = 0;
    long long bytes = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <folder> <count>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int count = std::atoi(argv[2]);
    std::vector<std::string> slices;
    for (int i = 0; i < count; ++i) {
        std::ifstream in(folder + "/s" + std::to_string(i) + ".flv", std::ios::binary);
        slices.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (slices.back().empty()) {
            std::fprintf(stderr, "no slice %d\n", i);
            return 1;
        }
    }
    CThreadManager::Instance();
    SetMonotonicSourceForTest(&WsBenchNow);
    WsBenchSink sink;
    double cpu = 0;
    {
        CHttpPlayer player(1, 2, "bench", "", VIDEO_RAW_H264, AUDIO_16K_MONO, FALSE, "", FALSE, FALSE, 0);
        player.SetSinkForTest(&sink);
        player.StartSpeakerAudio(true);
        const double start = WsBenchCpu();
        for (int i = 0; i < count; ++i) {
            player.QueueSliceForTest("s" + std::to_string(i) + ".flv", slices[i]);
            do {
                g_nowUs += 60 * 1000000LL; // past every tag of a slice
                player.OnPlayTimer();
            } while (player.ReaderOpenForTest());
        }
        cpu = WsBenchCpu() - start;
    }
    SetMonotonicSourceForTest(nullptr);
    std::printf("%ld %lld %.3f\n", sink.units, sink.bytes, cpu);
    return 0;
}
