// The join/leave memory driver of bench/join_leave.py: one process joins a
// live session and leaves it CYCLES times through the one shared live session
// manager, as an application does that opens a class screen per join (a new
// delegate, video view and document view each time, the manager kept): join,
// stay STAY seconds after the join result while media, roster, chat and a
// page arrive, then leave and invalidate, and close the screen. After each
// leave, once the teardown's callbacks had the main loop for a while, one
// line:
//   cycle <i> heap_kb <in use> free_kb <held free> rss_kb <resident>
//     anon_kb <anonymous resident> audio_s <s> frames <n> roster <n> chat <n> pages <n>
// where the heap in use is mallinfo2()'s allocated bytes (uordblks, every
// arena) plus its mmap-ed blocks (hblkhd), the free bytes its arenas keep
// (fordblks), and the resident sizes /proc/self/status's VmRSS and RssAnon.
// At the end, over the cycles after WARMUP: the first, last, smallest and
// largest of the heap in use and of the resident size, the number of malloc
// arenas, and both slopes per cycle (least squares) with their standard
// errors:
//   slope heap_kb_per_cycle <b> se <e> rss_kb_per_cycle <b> se <e> cycles <from>..<to>
// Exits 1 if a join failed or a stay missed its audio, video, roster or chat.
// Usage: join_leave_client DOMAIN WEBCAST_ID [--cycles N] [--stay S] [--warmup W] [--settle-ms MS]
//        [--quick-exit]
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/on_main.h"
#include "core/base/log/log_wrapper.h"
#include "kit/docview/qv_doc_view.h"
#include "kit/live/qvp_player_manager.h"
#include "kit/live/records/qvp_live_global_config.h"
#include "kit/slides/player/swf_player.h"
#include "kit/views/qvp_video_view.h"
#include "os/log.h"
#include "os/paths.h"
#include "os/run_loop.h"
#include "os/view/screen.h"
#include "os/view/window.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kJoined = 6; // the join result of a successful join

struct Options {
    std::string domain, webcastId;
    int cycles = 200;
    double stay = 4.0;
    int warmup = 20;
    int settleMs = 1000;
    bool quickExit = false;
};

bool parse(int argc, char** argv, Options& o) {
    if (argc < 3) {
        return false;
    }
    o.domain = argv[1];
    o.webcastId = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick-exit") {
            o.quickExit = true;
            continue;
        }
        if (i + 1 >= argc) {
            return false;
        }
        const char* v = argv[++i];
        if (a == "--cycles") {
            o.cycles = std::atoi(v);
        } else if (a == "--stay") {
            o.stay = std::atof(v);
        } else if (a == "--warmup") {
            o.warmup = std::atoi(v);
        } else if (a == "--settle-ms") {
            o.settleMs = std::atoi(v);
        } else {
            return false;
        }
    }
    return o.cycles > 0 && o.stay > 0 && o.warmup >= 0 && o.settleMs >= 0;
}

// The heap in use, in KiB: small blocks of every arena and mmap-ed blocks.
// And what the arenas hold free (not given back to the system).
double heapInUseKb() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd) / 1024.0;
}
double heapFreeKb() {
    return static_cast<double>(mallinfo2().fordblks) / 1024.0;
}

// The resident set, in KiB, and its anonymous part (heap, stacks), from
// /proc/self/status.
void rssKb(double& rss, double& anon) {
    std::ifstream status("/proc/self/status");
    rss = anon = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            rss = std::atof(line.c_str() + 6);
        } else if (line.rfind("RssAnon:", 0) == 0) {
            anon = std::atof(line.c_str() + 8);
        }
    }
}

// How many malloc arenas the process has (one per thread that allocated,
// up to the arena limit): malloc_info's heaps.
int arenaCount() {
    char* text = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    if (!out) {
        return -1;
    }
    malloc_info(0, out);
    std::fclose(out);
    int count = 0;
    for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) {
        ++count;
    }
    std::free(text);
    return count;
}

// What one stay received (delegate calls, main thread).
struct Received {
    int joinCode = -1;
    uint64_t audioBytes = 0;
    unsigned frames = 0, roster = 0, chat = 0, pages = 0;
};

// One join's screen, as an application makes it: the delegate, the video
// view in its window and the document view in its own.
struct Screen {
    std::shared_ptr<QVPPlayerManagerDelegate> delegate = std::make_shared<QVPPlayerManagerDelegate>();
    std::shared_ptr<os::Window> videoWindow = std::make_shared<os::Window>(os::Rect(0, 0, 320, 240));
    std::shared_ptr<QVPVideoView> video = QVPVideoView::initWithFrame(os::Rect(0, 0, 320, 240));
    std::shared_ptr<os::Window> docWindow = std::make_shared<os::Window>(os::Rect(0, 0, 640, 480));
    std::shared_ptr<QVDocView> doc = QVDocView::make(os::Rect(0, 0, 640, 480));
    Received got;

    Screen() {
        videoWindow->addSubview(video);
        docWindow->addSubview(doc);
        auto& d = *delegate;
        d.didReceiveSelfJoinResult = [this](QVPPlayerManager&, int32_t code) {
            if (got.joinCode != kJoined) {
                got.joinCode = code;
            }
        };
        d.didReceiveAudioData = [this](QVPPlayerManager&, const uint8_t*, uint32_t length, uint16_t) {
            got.audioBytes += length;
        };
        d.didReceiveVideoData = [this](QVPPlayerManager&, const uint8_t*, uint32_t, uint32_t) {
            ++got.frames;
        };
        d.didUserJoin = [this](QVPPlayerManager&, const std::shared_ptr<QVPUserInfo>&) { ++got.roster; };
        d.didReceiveChatMessage = [this](QVPPlayerManager&, const std::shared_ptr<QVPChatMessage>&) {
            ++got.chat;
        };
        d.timeStamp = [this](QVPPlayerManager&, uint32_t, uint32_t, uint32_t) { ++got.pages; };
    }
    void attach(QVPPlayerManager& manager) {
        manager.setVideoView(video);
        manager.setDocView(doc);
        manager.setDelegate(delegate);
    }
};

void serveFor(std::chrono::milliseconds span) {
    os::RunLoop::main().runUntil([] { return false; }, span);
}

// Least squares of y over x: the slope and its standard error.
struct Fit {
    double slope = 0, stderror = 0;
};
Fit fit(const std::vector<double>& x, const std::vector<double>& y) {
    const size_t n = x.size();
    Fit f;
    if (n < 3) {
        return f;
    }
    double mx = 0, my = 0;
    for (size_t i = 0; i < n; ++i) {
        mx += x[i], my += y[i];
    }
    mx /= static_cast<double>(n), my /= static_cast<double>(n);
    double sxx = 0, sxy = 0;
    for (size_t i = 0; i < n; ++i) {
        sxx += (x[i] - mx) * (x[i] - mx);
        sxy += (x[i] - mx) * (y[i] - my);
    }
    f.slope = sxy / sxx;
    double residuals = 0;
    for (size_t i = 0; i < n; ++i) {
        const double r = y[i] - (my + f.slope * (x[i] - mx));
        residuals += r * r;
    }
    f.stderror = std::sqrt(residuals / static_cast<double>(n - 2) / sxx);
    return f;
}

struct Range {
    double first = 0, last = 0, min = 0, max = 0;
};
Range range(const std::vector<double>& y) {
    Range r{y.front(), y.back(), y.front(), y.front()};
    for (double v : y) {
        r.min = std::min(r.min, v), r.max = std::max(r.max, v);
    }
    return r;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: join_leave_client DOMAIN WEBCAST_ID [--cycles N] [--stay SECONDS] "
                             "[--warmup CYCLES] [--settle-ms MS] [--quick-exit]\n");
        return 2;
    }
    char home[] = "/tmp/qv-join-leave-XXXXXX";
    if (!mkdtemp(home)) {
        return 1;
    }
    os::paths::setDataHome(home);
    os::Screen::main().setScale(1.0);
    QVPLiveGlobalConfig::sharedInstance().setHttpAPIEnabled(true);
    // Errors only, from every log of the process: the kit's platform lines
    // off, and the core's and the slide engine's set again once the manager
    // set them its own way (everything, off a terminal).
    os::setLogSink([](const std::string&) {});
    auto manager = QVPPlayerManager::sharedManager();
    manager->setLogLevel(0);
    set_log_level(0);
    SetSwfPlayerLogLevel(0);

    std::vector<double> cycles, heap, rss;
    int status = 0;
    for (int i = 1; i <= o.cycles && status == 0; ++i) {
        std::unique_ptr<Screen> screen;
        qvbench::OnMain(std::chrono::seconds(60), [&] {
            // Views belong to the main loop's thread.
            screen = std::make_unique<Screen>();
            screen->attach(*manager);
            auto param = std::make_shared<QVPJoinParam>();
            param->setDomain(o.domain);
            param->setWebcastID(o.webcastId);
            param->nickName = "join_leave";
            manager->joinWithParam(param);
        });
        const Received& got = screen->got;
        os::RunLoop::main().runUntil([&] { return got.joinCode >= 0; }, std::chrono::seconds(20));
        if (got.joinCode == kJoined) {
            serveFor(std::chrono::milliseconds(static_cast<int64_t>(o.stay * 1000)));
        }
        qvbench::OnMain(std::chrono::seconds(60), [&] {
            manager->leave();
            manager->invalidate();
        });
        // The teardown's callbacks come back to the main loop; the views'
        // queues finish what they were handed before the screen closes.
        serveFor(std::chrono::milliseconds(200));
        if (auto decoder = screen->video->h264decoder()) {
            decoder->decodeQueue()->sync([] {});
            decoder->callbackQueue()->sync([] {});
        }
        screen->video->softVideoQueue()->sync([] {});
        const Received seen = got;
        qvbench::OnMain(std::chrono::seconds(60), [&] { screen.reset(); });
        serveFor(std::chrono::milliseconds(o.settleMs));

        const double h = heapInUseKb(), f = heapFreeKb();
        double r = 0, anon = 0;
        rssKb(r, anon);
        std::printf(
            "cycle %d heap_kb %.0f free_kb %.0f rss_kb %.0f anon_kb %.0f audio_s %.2f frames %u roster %u "
            "chat %u pages %u\n",
            i, h, f, r, anon, static_cast<double>(seen.audioBytes) / (16000 * 2), seen.frames, seen.roster,
            seen.chat, seen.pages);
        std::fflush(stdout);
        if (seen.joinCode != kJoined || seen.audioBytes == 0 || seen.frames == 0 || seen.roster == 0 ||
            seen.chat == 0) {
            std::fprintf(stderr,
                         "cycle %d: join result %d, audio %llu bytes, %u frames, %u roster, %u chat\n", i,
                         seen.joinCode, static_cast<unsigned long long>(seen.audioBytes), seen.frames,
                         seen.roster, seen.chat);
            status = 1;
        }
        if (i > o.warmup) {
            cycles.push_back(i), heap.push_back(h), rss.push_back(r);
        }
    }
    if (status == 0 && cycles.size() >= 3) {
        const Range hr = range(heap), rr = range(rss);
        const Fit hf = fit(cycles, heap), rf = fit(cycles, rss);
        std::printf("heap_kb first %.0f last %.0f min %.0f max %.0f\n", hr.first, hr.last, hr.min, hr.max);
        std::printf("rss_kb first %.0f last %.0f min %.0f max %.0f\n", rr.first, rr.last, rr.min, rr.max);
        std::printf("arenas %d\n", arenaCount());
        std::printf("slope heap_kb_per_cycle %.2f se %.2f rss_kb_per_cycle %.2f se %.2f cycles %.0f..%.0f\n",
                    hf.slope, hf.stderror, rf.slope, rf.stderror, cycles.front(), cycles.back());
    }
    std::filesystem::remove_all(home);
    if (o.quickExit) {
        // Without the exit handlers and static destructors: a heap
        // profiler's list of what was never freed then holds everything the
        // process kept after its last cycle, process-wide tables included.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
