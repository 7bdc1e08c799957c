// Timing driver of the CDN player's benchmarks (no network):
//   cdn_httpflv_tool parse file.flv piece [cold]
//     an FLV file cut into pieces of `piece` bytes, as an HTTP-FLV response
//     body arrives, through the player's tag cutter (CCdnHttpFlvParser), its
//     timeline and its buffer list: what HandleHttpFlv and OnRecvAVData do
//     with the body. Prints "<tags> <cpu seconds> <minor page faults>".
//     The timed lap follows an untimed one that runs until the buffer list
//     has been full once (see Parse); "cold" times the first lap instead.
//   cdn_httpflv_tool decode file.flv
//     every tag routed as the paced release does (HandleAVData_i): H.264
//     decoded on the video decode thread to RGB24, AAC on the audio decode
//     thread to 16 kHz mono, both posted back to this thread and handed to
//     the sink. Before each key frame the driver waits for every picture owed,
//     so the key-frame gate never skips. Prints "<pictures> <pcm samples>
//     <cpu seconds>".
//   cdn_httpflv_tool tempo file.flv factor
//     the audio only, at 44.1 kHz stereo, stretched to `factor` on the audio
//     decode thread as catch-up play does. Prints "<output sample frames>
//     <cpu seconds>".
// CPU time is user and system, every thread, of the work alone.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>
#include <thread>

#include "bench/flv_bench_util.h"
#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/cdn/cdn_httpflv_parser.h"
#include "core/cdn/cdn_player.h"
#include "core/cdn/cdn_timeline.h"
#include "core/live/common/media/live_buffer_data.h"

namespace {

double CdnBenchCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The buffer side of OnRecvAVData: stamped on the timeline and kept.
class CdnBenchBuffer : public ICdnHttpFlvTagSink {
public:
    void OnFlvTag(CDataPackage& body, bool audio, DWORD delta) override {
        list.emplace_back(timeline.Stamp(audio, delta, 0), &body, audio ? 1 : 0);
        ++tags;
        if (list.size() > 256) {
            list.pop_front(); // the pacing releases as fast as it buffers
            released = true;
        }
    }
    CCdnTimeline timeline;
    std::list<CBufferData> list;
    long tags = 0;
    bool released = false;
};

class CdnBenchSink : public IRtmpPlayerSink {
public:
    void OnAudio(DWORD, const BYTE*, DWORD length, WORD) override { samples += length / 2; }
    void OnVideo(DWORD, const BYTE*, DWORD, DWORD, DWORD, BOOL) override { ++pictures; }
    int OnGetAudioQueueLen() override { return 0; }
    long pictures = 0;
    long samples = 0;
};

class CdnBenchHost : public ILivePlayerHost {
public:
    void SetUserStatus(UserStatus&) override {}
    void OnJoin(RET_CODE, const std::string&) override {}
    void OnLeave() override {}
    void OnReconnecting() override {}
    void DTSwitchConference(DWORD) override {}
    void OnLiveDemand(BOOL) override {}
    void OnChangePublishStatus(BYTE, BYTE) override {}
    void OnPublishInit(int, BYTE) override {}
    void OnPublishLeave(int) override {}
    void OnPublishReconnecting() override {}
};

// One pass of the stream through a new cutter, timeline and buffer list.
// With stopWhenFull the pass ends once the list has released its first tag.
// -1 when the cutter refused the stream, else the tags cut.
long ParseLap(const std::string& d, size_t piece, bool stopWhenFull) {
    CdnBenchBuffer buffer;
    CCdnHttpFlvParser parser(&buffer);
    for (size_t at = 0; at < d.size(); at += piece) {
        const size_t n = std::min(piece, d.size() - at);
        CDataPackage pkg(static_cast<DWORD>(n), d.data() + at, CDataPackage::DONT_DELETE,
                         static_cast<DWORD>(n));
        if (parser.Feed(pkg) != 0) {
            std::fprintf(stderr, "the parser refused the file at %zu\n", at);
            return -1;
        }
        if (stopWhenFull && buffer.released)
            break;
    }
    return buffer.tags;
}

long MinorFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// ffmpeg's -benchmark span starts after it opened the input, and its loop
// frees each packet at once, so it runs on memory touched before the span
// (a 100 MB run takes some 20 page faults more than a 2 MB one). The player
// keeps each tag until its paced release: its buffer is fresh memory until
// the list has been full once, and on a virtual machine each first touch of
// a page costs tens of microseconds. So an untimed lap fills the list once,
// as the reference's opening warms its buffers, and the timed lap starts
// over with a new cutter, timeline and list on memory the process has
// touched; "cold" times the first lap, to show what that first fill costs.
int Parse(const std::string& d, size_t piece, bool cold) {
    if (!cold && ParseLap(d, piece, true) < 0)
        return 1;
    const long faults = MinorFaults();
    const double start = CdnBenchCpu();
    const long tags = ParseLap(d, piece, false);
    const double seconds = CdnBenchCpu() - start;
    if (tags < 0)
        return 1;
    std::printf("%ld %.3f %ld\n", tags, seconds, MinorFaults() - faults);
    return 0;
}

// A joined player pointed at nothing that listens, set playing by hand.
int Decode(const std::string& d, bool tempo, float factor) {
    CTaskWrapper* main = CThreadManager::Instance()->GetMainThread();
    if (!main)
        return 1;
    CdnBenchSink sink;
    CdnBenchHost host;
    long frames = 0;
    double seconds = 0;
    {
        CRtmpCDNPlayer player(1, 2, "bench", "", VIDEO_RAW_RGB24, tempo ? AUDIO_44K_STEREO : AUDIO_16K_MONO,
                              FALSE, "/tmp", FALSE, FALSE, 0, "rtmp://127.0.0.1:1/live/s");
        player.m_portConfig = 0x00010001;
        UserStatus status;
        player.RegisterWrapper(&host, "127.0.0.1", "top", FALSE, status);
        if (player.Join(&sink, SERVICE_WEBCAST, "conf", "", "", FALSE, IRtmpPlayer::RATE_NORMAL, FALSE) !=
                0 &&
            player.GetMediaStatus() != CRtmpCDNPlayer::MS_CONNECTING) {
            std::fprintf(stderr, "the player did not join\n");
            return 1;
        }
        player.SetMediaStatusForTest(CRtmpCDNPlayer::MS_PLAYING);
        if (tempo)
            player.SetSpeedForTest(factor);
        const auto settle = [&](long most) {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (frames - sink.pictures > most && std::chrono::steady_clock::now() < limit) {
                main->HeartBeat();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            return frames - sink.pictures <= most;
        };
        const double start = CdnBenchCpu();
        bool stalled = false;
        ForEachFlvBenchTag(d, [&](const FlvBenchTag& tag) {
            if (stalled || (tag.type != 8 && tag.type != 9) || tag.size == 0 || (tempo && tag.type != 8))
                return;
            const auto* head = reinterpret_cast<const unsigned char*>(tag.body);
            const bool frame = tag.type == 9 && tag.size > 5 && head[1] == 1;
            if (frame && !settle(head[0] == 0x17 ? 0 : 7)) {
                stalled = true;
                return;
            }
            CDataPackage body(static_cast<DWORD>(tag.size), tag.body, CDataPackage::DONT_DELETE,
                              static_cast<DWORD>(tag.size));
            player.HandleAVData_i(body, tag.type == 8 ? 1 : 0, tag.timestamp);
            frames += frame;
            main->HeartBeat();
        });
        if (stalled || !settle(0)) {
            std::fprintf(stderr, "the decode thread stopped returning pictures\n");
            return 1;
        }
        // The audio thread's last messages: done after a second without new
        // samples. A loaded machine holds the audio thread off for a few
        // hundred milliseconds at times, and a shorter wait ended a run with
        // a quarter of the catch-up audio still queued.
        for (int idle = 0;; ++idle) {
            const long before = sink.samples;
            main->HeartBeat();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            idle = sink.samples == before ? idle : 0;
            if (idle > 100)
                break;
        }
        seconds = CdnBenchCpu() - start;
    }
    CThreadManager::Destroy();
    if (tempo)
        std::printf("%ld %.3f\n", sink.samples / 2, seconds);
    else
        std::printf("%ld %ld %.3f\n", sink.pictures, sink.samples, seconds);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s parse file.flv piece [cold] | decode file.flv | tempo file.flv factor\n",
                     argv[0]);
        return 2;
    }
    // The timeline's per-tag warnings are lines for people, not work measured.
    CLogWrapper::Instance()->SetLogLevel(0);
    std::string d;
    char* args[] = {argv[0], argv[2]};
    if (const int status = ReadFlvBenchArgs(2, args, d))
        return status;
    const std::string mode = argv[1];
    if (mode == "parse" && argc >= 4)
        return Parse(d, static_cast<size_t>(std::atol(argv[3])), argc >= 5 && std::string(argv[4]) == "cold");
    if (mode == "decode")
        return Decode(d, false, 1.0f);
    if (mode == "tempo" && argc >= 4)
        return Decode(d, true, std::strtof(argv[3], nullptr));
    std::fprintf(stderr, "unknown mode\n");
    return 2;
}
