// Timing driver for bench/speaker.sh: a speaker publisher on air on the
// scripted RTMP server (port 1935 of the given loopback address), fed from a
// capture thread through SendAudio (16 kHz mono PCM) or SendVideo (BGRA
// pictures), with the main task thread pumped here; or, for the live
// manager's camera path, the capture thread hands the BGRA pictures to
// QVPCameraManager, which sends them raw ("manager-raw") or through the H.264
// encoder as Annex B units ("manager-h264"). Prints
// "<units> <cpu-ms> <wall-ms>": the process's CPU time while the media went
// through the publisher's threads and out as bodies.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/live/publisher/rtmp_publish.h"
#include "kit/live/records/qvp_live_global_config.h"
#include "kit/live/records/qvp_live_player_config.h"
#include "kit/live/speaker/qvp_camera_manager.h"
#include "os/video/pixel_buffer.h"
#include "os/video/pixel_buffer_pool.h"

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
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

std::string ReadAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The live manager's camera path into a publisher on air: pictures through
// QVPCameraManager's capture delegate, raw (send type 7) or through the
// encoder (send type 255, Annex B units at the configuration's size).
int ManagerCamera(bool encoded, const std::string& host, const std::string& data, int width, int height) {
    CThreadWrapper* main = CThreadManager::Instance()->GetMainThread();
    QuietSink sink;
    auto* publisher =
        new CRtmpPublish("", host, 1, 7, "bench", SERVICE_WEBCAST, "bench", "bench", "", VIDEO_RAW_RGB24, 0,
                         AUDIO_16K_MONO, encoded ? VIDEO_RAW_H264 : static_cast<VideoRawType>(7));
    publisher->Start(&sink, 2);
    for (int i = 0; i < 5000 && sink.init != 6; ++i) {
        main->HeartBeat();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (sink.init != 6) {
        std::fprintf(stderr, "not on air (%d)\n", sink.init.load());
        return 1;
    }
    QVPLiveGlobalConfig::sharedInstance().setHardwareAccelerateEncode(encoded);
    auto config = std::make_shared<QVPLivePlayerConfig>();
    config->isCanCaptureCameraOut = true;
    auto camera = QVPCameraManager::create(config);
    camera->setVideoDataSender(static_cast<IQvRtmpPublish*>(publisher));
    auto configuration = QVLiveVideoConfiguration::make();
    configuration->setVideoSize(os::Size{static_cast<double>(width), static_cast<double>(height)});
    configuration->setVideoFrameRate(15);
    configuration->setVideoMaxKeyframeInterval(300);
    configuration->operationVideoSize();
    if (encoded)
        camera->prepareEncoder(configuration);
    const size_t unit = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    const DWORD units = static_cast<DWORD>(data.size() / unit);
    const double cpu0 = CpuMs();
    const auto t0 = std::chrono::steady_clock::now();
    std::thread capture([&] {
        auto encoder = camera->h264Encoder();
        // The raw path reads the bytes only; the encoder gets its own picture,
        // from a pool as the filter chain's pictures are.
        auto shared = os::PixelBuffer::create(width, height, os::kPixelFormatBGRA);
        os::PixelBufferPool pictures;
        for (DWORD i = 0; i < units; ++i) {
            // As the capture: one picture in flight at a time. The encoder's
            // queue is waited for, not polled: polling would be the driver's
            // CPU time, not the manager's.
            if (encoded)
                encoder->videoEncodingQueue()->sync([] {});
            while (!encoded && i > 1 && publisher->GetSendVideoNum() + 1 < i)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            const auto* at = reinterpret_cast<const uint8_t*>(data.data()) + unit * i;
            auto picture = encoded ? pictures.take(width, height, os::kPixelFormatBGRA) : shared;
            if (encoded) {
                const os::PixelBuffer::Plane& p = picture->plane(0);
                for (int y = 0; y < height; ++y)
                    std::memcpy(p.base + static_cast<size_t>(y) * static_cast<size_t>(p.bytesPerRow),
                                at + static_cast<size_t>(y) * static_cast<size_t>(width) * 4,
                                static_cast<size_t>(width) * 4);
            }
            camera->captureOutput(at, width * height, width, height, static_cast<uint64_t>(width) * 4,
                                  picture);
        }
    });
    // Done once the bodies stop coming (the encoder may keep a few pictures).
    DWORD last = 0;
    auto quietSince = std::chrono::steady_clock::now();
    // With the encoder the main task thread is beaten every 10 ms, as the
    // kit's heartbeat does; the raw path's capture waits for each body to go
    // out, so there the beat stays tight.
    const auto beat = encoded ? std::chrono::microseconds(10000) : std::chrono::microseconds(200);
    while (std::chrono::steady_clock::now() - quietSince < std::chrono::milliseconds(300) ||
           publisher->GetSendVideoNum() < units / 2) {
        main->HeartBeat();
        std::this_thread::sleep_for(beat);
        if (publisher->GetSendVideoNum() != last) {
            last = publisher->GetSendVideoNum();
            quietSince = std::chrono::steady_clock::now();
        }
    }
    capture.join();
    const double cpu = CpuMs() - cpu0;
    const double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%u %.1f %.1f\n", units, cpu, wall);
    camera->setVideoDataSender(nullptr);
    camera.reset();
    delete publisher;
    CThreadManager::Destroy();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: speaker_tool audio|video|manager-raw|manager-h264 HOST FILE [WIDTH HEIGHT]\n");
        return 2;
    }
    CLogWrapper::Instance()->SetLogLevel(0);
    const std::string mode = argv[1];
    if (mode == "manager-raw" || mode == "manager-h264")
        return ManagerCamera(mode == "manager-h264", argv[2], ReadAll(argv[3]), std::atoi(argv[4]),
                             std::atoi(argv[5]));
    const bool video = mode == "video";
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
                std::this_thread::sleep_for(std::chrono::microseconds(video ? 200 : 2000));
            const BYTE* at = reinterpret_cast<const BYTE*>(data.data()) + unit * i;
            if (video)
                publisher->SendVideo(at, static_cast<DWORD>(unit), width, height);
            else
                publisher->SendAudio(at, static_cast<DWORD>(unit));
            fed = i + 1;
        }
    });
    // Video sends one configuration body besides the pictures. The main
    // task thread is beaten every 10 ms, as the kit's heartbeat does: a
    // tighter loop here would be the driver's CPU time, not the publisher's.
    const DWORD target = video ? units + 1 : units;
    while ((video ? publisher->GetSendVideoNum() : publisher->GetSendAudioNum()) < target) {
        main->HeartBeat();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    capture.join();
    const double cpu = CpuMs() - cpu0;
    const double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%u %.1f %.1f\n", units, cpu, wall);
    delete publisher;
    CThreadManager::Destroy();
    return 0;
}
