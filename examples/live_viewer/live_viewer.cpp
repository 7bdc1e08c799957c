// live_viewer: joins a live session as a viewer, the way an application
// embedding the kit does, and reports what it received.
//
// It uses only the installed headers and exported entry points: the heartbeat
// (tickory) drives the core, whose main task thread is the heartbeat's tick
// thread; the facade (velmora) pings the balancer, picks a player and joins.
// Every event is logged on one line; audio goes to a WAV file, video to PNG
// snapshots and a contact sheet of them; a summary ends the run.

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
};

constexpr int kSampleRate = 16000; // AUDIO_16K_MONO
constexpr int kChannels = 1;

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: live_viewer --balancer URL --session ID [--seconds N] [--out DIR] [--http-port N]\n"
                 "                   [--log-level N]\n"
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
    ~Viewer() {
        for (cairo_surface_t* s : m_snapshots) {
            cairo_surface_destroy(s);
        }
    }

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
    void OnVideo(DWORD, const BYTE* picture, DWORD length, DWORD width, DWORD height, BOOL) override {
        std::lock_guard<std::mutex> lock(m_lock);
        if (width == 0 || height == 0 || length < static_cast<size_t>(width) * height * 4) {
            ++m_framesDropped;
            return;
        }
        if (m_frames++ == 0) {
            note("first video frame %ux%u at %" PRId64 " ms", static_cast<unsigned>(width),
                 static_cast<unsigned>(height), ms());
        }
        m_width = width, m_height = height;
        const int64_t second = ms() / 1000;
        if (m_snapshots.empty() || second - m_lastSnapshot >= m_options.snapshotEvery) {
            m_lastSnapshot = second;
            m_snapshots.push_back(toSurface(picture, width, height));
            const std::string path =
                m_options.out + "/snapshot-" + std::to_string(m_snapshots.size()) + ".png";
            cairo_surface_write_to_png(m_snapshots.back(), path.c_str());
        }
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

    // Prints the summary and writes the contact sheet; true when the run is a success.
    bool finish() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_wav.close();
        writeContactSheet();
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
    // A copy of an RGBA picture (the kit's 32-bit form: bytes R, G, B, A) as
    // a Cairo surface, whose pixels are native 32-bit words 0xXXRRGGBB.
    static cairo_surface_t* toSurface(const uint8_t* rgba, unsigned w, unsigned h) {
        cairo_surface_t* s =
            cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(w), static_cast<int>(h));
        cairo_surface_flush(s);
        unsigned char* data = cairo_image_surface_get_data(s);
        const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(s));
        for (unsigned y = 0; y < h; ++y) {
            const uint8_t* from = rgba + static_cast<size_t>(y) * w * 4;
            uint32_t* to = reinterpret_cast<uint32_t*>(data + y * stride);
            for (unsigned x = 0; x < w; ++x, from += 4) {
                to[x] = (uint32_t{from[0]} << 16) | (uint32_t{from[1]} << 8) | from[2];
            }
        }
        cairo_surface_mark_dirty(s);
        return s;
    }
    // The snapshots side by side, at most four to a row, each at half size.
    void writeContactSheet() {
        if (m_snapshots.empty()) {
            return;
        }
        const int cols = static_cast<int>(std::min<size_t>(4, m_snapshots.size()));
        const int rowsN = static_cast<int>((m_snapshots.size() + 3) / 4);
        const int cw = static_cast<int>(m_width / 2), ch = static_cast<int>(m_height / 2);
        cairo_surface_t* sheet = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cols * cw, rowsN * ch);
        cairo_t* cr = cairo_create(sheet);
        for (size_t i = 0; i < m_snapshots.size(); ++i) {
            cairo_save(cr);
            cairo_translate(cr, static_cast<double>(i % 4) * cw, static_cast<double>(i / 4) * ch);
            cairo_scale(cr, 0.5, 0.5);
            cairo_set_source_surface(cr, m_snapshots[i], 0, 0);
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
    int64_t m_lastSnapshot = 0;
    std::vector<cairo_surface_t*> m_snapshots;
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
    const auto start = Clock::now();
    Viewer viewer(options, start);

    // The core runs on the heartbeat's tick thread: it is set up, driven and
    // torn down there.
    QVHeartbeat heartbeat;
    heartbeat.startHeartbeat();
    IRtmpPlayer* player = nullptr;
    std::atomic<int> joinCall{-1};
    auto beat = QVMakeHeartbeatBlock([] { OPHeartBeat(); });
    heartbeat.addTask([&] {
        InitOfflinePlayEnv(TRUE, VIDEO_RAW_RGB32, SERVICE_WEBCAST, AUDIO_16K_MONO, FALSE, 0);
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
    while (!g_stopAsked && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (g_stopAsked) {
        std::fprintf(stderr, "live_viewer: stopped early\n");
    }

    std::mutex doneLock;
    std::condition_variable doneCv;
    bool done = false;
    heartbeat.addTask([&] {
        if (player) {
            player->Leave(0);
            DestroyRtmpPlayer(player);
        }
        ClearOfflinePlayEnv();
        std::lock_guard<std::mutex> lock(doneLock);
        done = true;
        doneCv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(doneLock);
        doneCv.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
    }
    heartbeat.removeCastHeartbeat(beat);
    heartbeat.stopHeartbeat();
    if (joinCall != 0) {
        std::fprintf(stderr, "live_viewer: the join was refused at once (%d)\n", joinCall.load());
    }
    return viewer.finish() ? 0 : 1;
}
