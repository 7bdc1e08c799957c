// live_viewer: joins a live session as a viewer, the way an application
// embedding the kit does, and reports what it received.
//
// It uses only the installed headers and exported entry points: the heartbeat
// (tickory) drives the core, whose main task thread is the heartbeat's tick
// thread; the facade (velmora) pings the balancer, picks a player and joins.
// Every event is logged on one line; audio goes to a WAV file; video is shown
// by the kit's live video view (QVPVideoView) in a window, whose snapshots
// become PNG files and a contact sheet; a summary ends the run. The main
// thread serves the main run loop, as an application's does.

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <unistd.h>

#include "core/live/live_entry_points.h"
#include "kit/heartbeat/qv_heartbeat.h"
#include "kit/live/qvp_live_global_config.h"
#include "kit/views/qvp_video_view.h"
#include "os/dispatch_queue.h"
#include "os/graphics/image.h"
#include "os/run_loop.h"
#include "os/view/screen.h"
#include "os/view/window.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string balancer;
    std::string session;
    std::string out = "live_viewer_out";
    int seconds = 20;
    int httpPort = 0;      // 0: the service's pages come from port 80
    int logLevel = 1;      // the kit's own log on standard error: errors and warnings
    int snapshotEvery = 4; // seconds between PNG snapshots
    bool videoDecode = false; // H.264 access units through the view's decoder
};

constexpr int kSampleRate = 16000; // AUDIO_16K_MONO
constexpr int kChannels = 1;

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: live_viewer --balancer URL --session ID [--seconds N] [--out DIR] [--http-port N]\n"
                 "                   [--log-level N] [--video-decode]\n"
                 "\n"
                 "Joins a live session as a viewer and reports what arrives.\n"
                 "  --balancer URL  the load balancer the facade pings (e.g. http://127.0.0.1:8080/)\n"
                 "  --session ID    the conference to join\n"
                 "  --seconds N     how long to stay after the join is asked for (default 20)\n"
                 "  --out DIR       where audio.wav, the PNG snapshots and contact.png go\n"
                 "                  (default ./live_viewer_out)\n"
                 "  --http-port N   the port the session's document pages are served on\n"
                 "                  (default 80)\n"
                 "  --log-level N   the kit's log on standard error: 0 errors, 1 and warnings\n"
                 "                  (default), 2 and information, 3 everything\n"
                 "  --video-decode  take H.264 access units and let the video view decode\n"
                 "                  them (hardware decoding, OpenGL ES view) instead of\n"
                 "                  RGBA pictures decoded by the core\n"
                 "  --help          this text\n"
                 "\n"
                 "Exits 0 when the join succeeded and both audio and video were received.\n");
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                return false;
            }
            into = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            usage(stdout);
            std::exit(0);
        } else if (a == "--video-decode") {
            o.videoDecode = true;
        } else if (a == "--balancer" && value(v)) {
            o.balancer = v;
        } else if (a == "--session" && value(v)) {
            o.session = v;
        } else if (a == "--out" && value(v)) {
            o.out = v;
        } else if (a == "--http-port" && value(v)) {
            o.httpPort = std::atoi(v.c_str());
            if (o.httpPort <= 0 || o.httpPort > 65535) {
                return false;
            }
        } else if (a == "--log-level" && value(v)) {
            o.logLevel = std::atoi(v.c_str());
            if (o.logLevel < 0 || o.logLevel > 3) {
                return false;
            }
        } else if (a == "--seconds" && value(v)) {
            o.seconds = std::atoi(v.c_str());
            if (o.seconds <= 0) {
                return false;
            }
        } else {
            return false;
        }
    }
    return !o.balancer.empty() && !o.session.empty();
}

// 16-bit PCM WAV, its sizes written when it is closed.
class WavWriter {
public:
    explicit WavWriter(const std::string& path) : m_file(path, std::ios::binary) { header(0); }
    void write(const uint8_t* pcm, size_t length) {
        m_file.write(reinterpret_cast<const char*>(pcm), static_cast<std::streamsize>(length));
        m_bytes += length;
    }
    void close() {
        m_file.seekp(0);
        header(static_cast<uint32_t>(m_bytes));
        m_file.close();
    }
    size_t bytes() const { return m_bytes; }

private:
    void put32(uint32_t v) { m_file.write(reinterpret_cast<const char*>(&v), 4); }
    void put16(uint16_t v) { m_file.write(reinterpret_cast<const char*>(&v), 2); }
    void header(uint32_t dataBytes) {
        m_file.write("RIFF", 4);
        put32(36 + dataBytes);
        m_file.write("WAVEfmt ", 8);
        put32(16), put16(1), put16(kChannels), put32(kSampleRate);
        put32(kSampleRate * kChannels * 2), put16(kChannels * 2), put16(16);
        m_file.write("data", 4);
        put32(dataBytes);
    }
    std::ofstream m_file;
    size_t m_bytes = 0;
};

// What the sink saw; written on the core's threads, read at the end.
class Viewer : public IRtmpPlayerSink {
public:
    Viewer(const Options& o, Clock::time_point start)
        : m_options(o), m_start(start), m_wav(o.out + "/audio.wav") {}

    void OnJoin(RET_CODE code, const std::string& idc) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_joinCode = code;
            m_joinMs = ms();
        }
        log("join result=%d idc=%s", static_cast<int>(code), idc.c_str());
    }
    void OnPlayerType(DWORD type) override { log("play type=%u", static_cast<unsigned>(type)); }
    void OnUseCdn(BOOL use, const std::string& line, const std::string*, DWORD count) override {
        log("lines cdn=%d line=%s count=%u", use ? 1 : 0, line.c_str(), static_cast<unsigned>(count));
    }
    void OnAudio(DWORD, const BYTE* pcm, DWORD length, WORD) override {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_wav.bytes() == 0) {
            note("first audio at %" PRId64 " ms", ms());
        }
        m_wav.write(pcm, length);
    }
    // A core thread: the frame goes to the video view as the live sink hands
    // it over (RGBA pictures, or access units whose size may be 0).
    void OnVideo(DWORD timestamp, const BYTE* picture, DWORD length, DWORD width, DWORD height,
                 BOOL isAs) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            const bool bad = !picture || length == 0 ||
                             (!m_options.videoDecode &&
                              (width == 0 || height == 0 || length < static_cast<size_t>(width) * height * 4));
            if (bad) {
                ++m_framesDropped;
                return;
            }
            if (m_frames++ == 0) {
                note("first video frame %ux%u at %" PRId64 " ms", static_cast<unsigned>(width),
                     static_cast<unsigned>(height), ms());
            }
            if (!m_options.videoDecode) {
                m_width = width, m_height = height;
            }
        }
        std::shared_ptr<QVPVideoView> view = ensureView(width, height);
        if (!view) {
            std::lock_guard<std::mutex> lock(m_lock);
            ++m_framesDropped;
            return;
        }
        view->renderVideo(picture, width, height, length, isAs != FALSE, timestamp);
    }
    void OnRoster(LONGLONG userId, const std::string& name, DWORD change, DWORD, DWORD role,
                  const std::string&, const std::string&, const std::string&) override {
        event("roster user=%lld name=%s change=%u role=%u", static_cast<long long>(userId), name.c_str(),
              static_cast<unsigned>(change), static_cast<unsigned>(role));
    }
    void OnRosterTotal(DWORD count) override { event("roster total=%u", static_cast<unsigned>(count)); }
    void OnChat(LONGLONG sender, const std::string& name, LONGLONG, DWORD, const std::string& text,
                const std::string&, DWORD, const std::string&, std::string, std::string) override {
        event("chat from=%s(%lld) text=%s", name.c_str(), static_cast<long long>(sender),
              oneLine(text).c_str());
    }
    void OnPage(DWORD, const std::string& path, DWORD w, DWORD h, const std::string&) override {
        event("page file=%s size=%ux%u", path.c_str(), static_cast<unsigned>(w), static_cast<unsigned>(h));
    }
    void OnPage(DWORD, const BYTE*, DWORD length, DWORD w, DWORD h) override {
        event("page bytes=%u size=%ux%u", static_cast<unsigned>(length), static_cast<unsigned>(w),
              static_cast<unsigned>(h));
    }
    void OnDocSwitch(DOCUMENT_TYPE type, const std::string& name) override {
        event("document type=%d name=%s", static_cast<int>(type), name.c_str());
    }
    void OnVote(const std::string& xml) override { event("vote %s", oneLine(xml).c_str()); }
    void OnRollCall(DWORD timeout) override { event("roll call timeout=%u", static_cast<unsigned>(timeout)); }
    void OnQA(const std::string& qid, const std::string& question, const std::string&, const std::string&,
              const std::string&, const std::string&, DWORD, DWORD, LONGLONG, BOOL) override {
        event("question id=%s text=%s", qid.c_str(), question.c_str());
    }
    void OnBuffer(BOOL buffering) override { log("buffering=%d", buffering ? 1 : 0); }
    void OnReconnecting() override { log("%s", "reconnecting"); }
    void OnLeave(RET_CODE reason) override { event("leave reason=%d", static_cast<int>(reason)); }

    // Main thread. The decode road's view (its GL context and first set-up
    // take a while on a loaded machine) is made before the join, so no
    // frame, the key frame least of all, waits for it.
    void makeWindowEarly() {
        if (m_options.videoDecode) {
            makeWindow(0, 0);
        }
    }

    // Main thread, between turns of the main run loop: sizes the window to
    // the decoded picture and takes the snapshots once the view shows video.
    void tick() {
        if (!m_view) {
            return;
        }
        if (m_options.videoDecode && m_view->width() > 0) {
            const os::Rect want(0, 0, m_view->width(), m_view->height());
            if (!(m_window->frame() == want)) {
                m_window->setFrame(want);
                m_view->setFrame(want);
                m_window->flush();
            }
        }
        if (!showing()) {
            return;
        }
        const int64_t second = ms() / 1000;
        if (!m_snapshots.empty() && second - m_lastSnapshot < m_options.snapshotEvery) {
            return;
        }
        std::shared_ptr<os::Image> shot = m_window->snapshot();
        if (!shot) {
            return;
        }
        m_lastSnapshot = second;
        m_snapshots.push_back(shot);
        shot->writePNG(m_options.out + "/snapshot-" + std::to_string(m_snapshots.size()) + ".png");
    }
    // Whether a first snapshot is due now (main thread).
    bool snapshotDue() const { return m_view && m_snapshots.empty() && showing(); }

    // Main thread, once the core is gone: lets the view's queues finish, so
    // every frame handed over is shown or dropped before the end.
    void drain() {
        if (!m_view) {
            return;
        }
        if (auto decoder = m_view->h264decoder()) {
            decoder->decodeQueue()->sync([] {});
            decoder->callbackQueue()->sync([] {});
        }
        m_view->softVideoQueue()->sync([] {});
        os::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(100));
        if (m_options.videoDecode) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_width = m_view->width(), m_height = m_view->height();
        }
    }

    // Prints the summary and writes the contact sheet; true when the run is a
    // success. Main thread; the window and the view go with it.
    bool finish() {
        writeContactSheet();
        m_snapshots.clear();
        m_view.reset();
        m_window.reset();
        std::lock_guard<std::mutex> lock(m_lock);
        m_wav.close();
        const double audioSeconds = static_cast<double>(m_wav.bytes()) / (kSampleRate * kChannels * 2);
        std::printf("summary: join=%s code=%d join_ms=%" PRId64 " audio_s=%.2f video_frames=%u "
                    "video_dropped=%u video_size=%ux%u events=%u\n",
                    m_joinCode == RET_JOIN_OK ? "ok" : "failed", m_joinCode, m_joinMs, audioSeconds, m_frames,
                    m_framesDropped, m_width, m_height, m_events);
        std::fflush(stdout);
        return m_joinCode == RET_JOIN_OK && m_wav.bytes() > 0 && m_frames > 0;
    }

private:
    int64_t ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start).count();
    }
    template <typename... A> void log(const char* fmt, A... args) {
        std::lock_guard<std::mutex> lock(m_lock);
        note(fmt, args...);
    }
    template <typename... A> void event(const char* fmt, A... args) {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_events;
        note(fmt, args...);
    }
    // With m_lock held.
    template <typename... A> void note(const char* fmt, A... args) {
        std::printf("[%7.3f] ", static_cast<double>(ms()) / 1000.0);
        std::printf(fmt, args...);
        std::printf("\n");
        std::fflush(stdout);
    }
    // A text from the session on one log line.
    static std::string oneLine(std::string text) {
        std::replace_if(
            text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        return text;
    }
    // The window and its video view, made on the main thread when the first
    // frame arrives (sized to it; the decoded picture's size comes later),
    // and handed to the core threads. Null when the main thread did not
    // answer in time (it no longer serves its loop at the end).
    std::shared_ptr<QVPVideoView> ensureView(DWORD width, DWORD height) {
        if (m_viewReady.load()) {
            return m_viewForCore;
        }
        std::lock_guard<std::mutex> lock(m_viewMutex); // core threads only
        if (m_viewReady.load()) {
            return m_viewForCore;
        }
        struct Handshake {
            std::mutex mutex;
            std::condition_variable cv;
            bool done = false;
        };
        auto hs = std::make_shared<Handshake>();
        os::DispatchQueue::main()->async([this, hs, width, height] {
            makeWindow(width, height);
            std::lock_guard<std::mutex> l(hs->mutex);
            hs->done = true;
            hs->cv.notify_all();
        });
        std::unique_lock<std::mutex> l(hs->mutex);
        if (!hs->cv.wait_for(l, std::chrono::seconds(10), [&] { return hs->done; })) {
            return nullptr;
        }
        return m_viewForCore;
    }
    void makeWindow(DWORD width, DWORD height) {
        if (m_view) {
            return;
        }
        const double w = width > 0 ? width : 320, h = height > 0 ? height : 240;
        m_window = std::make_shared<os::Window>(os::Rect(0, 0, w, h));
        m_view = QVPVideoView::initWithFrame(os::Rect(0, 0, w, h), m_options.videoDecode ? 1 : 0);
        m_window->addSubview(m_view);
        m_window->flush();
        m_viewForCore = m_view;
        m_viewReady = true;
    }
    bool showing() const {
        if (m_options.videoDecode) {
            const auto& gl = m_view->sdlglView();
            return gl && gl->presentCount() > 0 && m_view->width() > 0 &&
                   m_window->frame().size.width == m_view->width();
        }
        return m_view->movieASImageView()->image() != nullptr;
    }
    // The snapshots side by side, at most four to a row, each at half size.
    void writeContactSheet() {
        if (m_snapshots.empty()) {
            return;
        }
        const int cols = static_cast<int>(std::min<size_t>(4, m_snapshots.size()));
        const int rowsN = static_cast<int>((m_snapshots.size() + 3) / 4);
        const int cw = m_snapshots[0]->pixelWidth() / 2, ch = m_snapshots[0]->pixelHeight() / 2;
        cairo_surface_t* sheet = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cols * cw, rowsN * ch);
        cairo_t* cr = cairo_create(sheet);
        for (size_t i = 0; i < m_snapshots.size(); ++i) {
            cairo_save(cr);
            cairo_translate(cr, static_cast<double>(i % 4) * cw, static_cast<double>(i / 4) * ch);
            cairo_scale(cr, 0.5, 0.5);
            cairo_set_source_surface(cr, m_snapshots[i]->surface(), 0, 0);
            cairo_paint(cr);
            cairo_restore(cr);
        }
        cairo_destroy(cr);
        cairo_surface_write_to_png(sheet, (m_options.out + "/contact.png").c_str());
        cairo_surface_destroy(sheet);
    }

    const Options& m_options;
    const Clock::time_point m_start;
    std::mutex m_lock;
    WavWriter m_wav;
    int m_joinCode = -1;
    int64_t m_joinMs = -1;
    unsigned m_frames = 0, m_framesDropped = 0, m_width = 0, m_height = 0, m_events = 0;
    int64_t m_lastSnapshot = 0;                        // main thread
    std::vector<std::shared_ptr<os::Image>> m_snapshots; // main thread
    std::shared_ptr<os::Window> m_window;               // main thread
    std::shared_ptr<QVPVideoView> m_view;               // main thread
    std::mutex m_viewMutex;                             // core threads making the view
    std::atomic<bool> m_viewReady{false};
    std::shared_ptr<QVPVideoView> m_viewForCore; // set once before m_viewReady
};

// Set by Ctrl-C or a termination: the viewer leaves early, still writing its
// files and summary.
volatile std::sig_atomic_t g_stopAsked = 0;

void askStop(int) {
    g_stopAsked = 1;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        usage(stderr);
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(options.out + "/cache", ec);
    if (ec) {
        std::fprintf(stderr, "live_viewer: cannot create %s: %s\n", options.out.c_str(),
                     ec.message().c_str());
        return 2;
    }
    const std::string cacheDir = std::filesystem::absolute(options.out + "/cache").string();
    set_log_level(options.logLevel);
    // Pictures at their own pixel size; the view reads the decode setting.
    os::Screen::main().setScale(1.0);
    QVPLiveGlobalConfig::sharedInstance().setHardwareAccelerateDecode(options.videoDecode);
    const auto start = Clock::now();
    Viewer viewer(options, start);

    bool early = false;
    os::RunLoop::main().post([&] {
        viewer.makeWindowEarly();
        early = true;
    });
    os::RunLoop::main().runUntil([&] { return early; }, std::chrono::seconds(60));

    // The core runs on the heartbeat's tick thread: it is set up, driven and
    // torn down there.
    QVHeartbeat heartbeat;
    heartbeat.startHeartbeat();
    IRtmpPlayer* player = nullptr;
    std::atomic<int> joinCall{-1};
    auto beat = QVMakeHeartbeatBlock([] { OPHeartBeat(); });
    heartbeat.addTask([&] {
        InitOfflinePlayEnv(TRUE, options.videoDecode ? VIDEO_RAW_H264 : VIDEO_RAW_RGB32, SERVICE_WEBCAST,
                           AUDIO_16K_MONO, FALSE, 0);
        player = CreateRtmpPlayer(1, 1000 + getpid() % 100000, "live_viewer", options.balancer, cacheDir, "",
                                  FALSE, FALSE);
        if (player) {
            player->m_portConfig = static_cast<DWORD>(options.httpPort);
        }
        joinCall = player ? player->Join(&viewer, SERVICE_WEBCAST, options.session, "live_viewer", "", FALSE,
                                         IRtmpPlayer::RATE_NORMAL, FALSE)
                          : -2;
    });
    heartbeat.setCastHeartbeat(beat);

    const auto end = start + std::chrono::seconds(options.seconds);
    std::signal(SIGINT, askStop);
    std::signal(SIGTERM, askStop);
    auto over = [&] { return g_stopAsked || Clock::now() >= end; };
    while (!over()) {
        os::RunLoop::main().runUntil([&] { return over() || viewer.snapshotDue(); }, std::chrono::milliseconds(50));
        viewer.tick();
    }
    if (g_stopAsked) {
        std::fprintf(stderr, "live_viewer: stopped early\n");
    }

    // The main loop is served meanwhile: a core thread may wait for it.
    std::atomic<bool> done{false};
    heartbeat.addTask([&] {
        if (player) {
            player->Leave(0);
            DestroyRtmpPlayer(player);
        }
        ClearOfflinePlayEnv();
        done = true;
    });
    os::RunLoop::main().runUntil([&] { return done.load(); }, std::chrono::seconds(10));
    heartbeat.removeCastHeartbeat(beat);
    heartbeat.stopHeartbeat();
    if (joinCall != 0) {
        std::fprintf(stderr, "live_viewer: the join was refused at once (%d)\n", joinCall.load());
    }
    viewer.drain();
    return viewer.finish() ? 0 : 1;
}
