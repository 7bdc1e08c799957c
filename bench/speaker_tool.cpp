// Timing driver for bench/speaker.sh: a speaker publisher on air on the
// scripted RTMP server (port 1935 of the given loopback address), fed from a
// capture thread through SendAudio (16 kHz mono PCM) or SendVideo (BGRA
// pictures), with the main task thread pumped here. Prints
// "<units> <cpu-ms> <wall-ms>": the process's CPU time while the media went
// through the publisher's threads and out as bodies.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/live/publisher/rtmp_publish.h"

namespace {

struct QuietSink : IQvRtmpPublishSink {
    void OnPublishInit(int result, BOOL) override { init = result; }
    void OnPublishLeave(int) override {}
    void OnPublishAudio(const BYTE*, DWORD, WORD) override {}
    int OnGetAudioQueueLen() override { return 0; }
    std::atomic<int> init{-1};
};

double CpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

std::string ReadAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: speaker_tool audio|video HOST FILE [WIDTH HEIGHT]\n");
        return 2;
    }
    CLogWrapper::Instance()->SetLogLevel(0);
    const bool video = std::string(argv[1]) == "video";
    const std::string data = ReadAll(argv[3]);
    const DWORD width = argc > 5 ? static_cast<DWORD>(std::atoi(argv[4])) : 0;
    const DWORD height = argc > 5 ? static_cast<DWORD>(std::atoi(argv[5])) : 0;
    CThreadManager* manager = CThreadManager::Instance();
    CThreadWrapper* main = manager->GetMainThread();
    QuietSink sink;
    auto* publisher = new CRtmpPublish("", argv[2], 1, 7, "bench", SERVICE_WEBCAST, "bench", "bench", "",
                                       VIDEO_RAW_RGB24, 0, AUDIO_16K_MONO, static_cast<VideoRawType>(7));
    publisher->Start(&sink, video ? 2 : 1);
    for (int i = 0; i < 5000 && sink.init != 6; ++i) {
        main->HeartBeat();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (sink.init != 6) {
        std::fprintf(stderr, "not on air (%d)\n", sink.init.load());
        return 1;
    }
    const size_t unit = video ? static_cast<size_t>(width) * height * 4 : 1920;
    const DWORD units = static_cast<DWORD>(data.size() / unit);
    std::atomic<DWORD> fed{0};
    const double cpu0 = CpuMs();
    const auto t0 = std::chrono::steady_clock::now();
    // The capture thread keeps at most a small window ahead of what went out,
    // as a real capture would, so nothing is pruned or refused on the way.
    std::thread capture([&] {
        const DWORD window = video ? 1 : 64;
        for (DWORD i = 0; i < units; ++i) {
            while (i - (video ? publisher->GetSendVideoNum() - 1 : publisher->GetSendAudioNum()) > window &&
                   i > window)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            const BYTE* at = reinterpret_cast<const BYTE*>(data.data()) + unit * i;
            if (video)
                publisher->SendVideo(at, static_cast<DWORD>(unit), width, height);
            else
                publisher->SendAudio(at, static_cast<DWORD>(unit));
            fed = i + 1;
        }
    });
    // Video sends one configuration body besides the pictures.
    const DWORD target = video ? units + 1 : units;
    while ((video ? publisher->GetSendVideoNum() : publisher->GetSendAudioNum()) < target) {
        main->HeartBeat();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    capture.join();
    const double cpu = CpuMs() - cpu0;
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%u %.1f %.1f\n", units, cpu, wall);
    delete publisher;
    CThreadManager::Destroy();
    return 0;
}
