// live_viewer: joins a live session as a viewer, the way an application
// embedding the kit does, and reports what it received.
//
// It is an application of the live session manager (QVPPlayerManager) only:
// the manager reads the site's configuration, logs in, has the core join and
// turns every event into a delegate call on the main thread, which this
// program serves (the main run loop). Every event is logged on one line;
// audio goes to a WAV file; video is shown by the kit's live video view
// (QVPVideoView), whose snapshots become PNG files; the document view
// (QVDocView) shows the class's pages with their annotations, written as
// page-<n>.png at each page turn and at the end; the contact sheet puts the
// current page beside each video snapshot. A summary ends the run; leave and
// invalidate end it, Ctrl-C included.

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <unistd.h>

#include "contact_sheet.h"
#include "core/base/log/log_wrapper.h"
#include "kit/docview/qv_doc_records.h"
#include "kit/docview/qv_doc_view.h"
#include "kit/live/qvp_player_manager.h"
#include "kit/live/records/qvp_live_global_config.h"
#include "kit/slides/player/swf_player.h"
#include "kit/views/qvp_video_view.h"
#include "os/graphics/image.h"
#include "os/log.h"
#include "os/paths.h"
#include "os/run_loop.h"
#include "os/view/screen.h"
#include "os/view/window.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string domain;
    std::string webcastId;
    std::string nick = "live_viewer";
    std::string out = "live_viewer_out";
    int seconds = 20;
    int logLevel = 1;         // the core's log: errors and warnings
    int snapshotEvery = 4;    // seconds between PNG snapshots
    bool videoDecode = false; // H.264 access units through the view's decoder
};

constexpr int kSampleRate = 16000; // the manager's PCM: 16 kHz mono
constexpr int kChannels = 1;
constexpr int kJoined = 6; // the join result of a successful join

void usage(FILE* to) {
    std::fprintf(to, "usage: live_viewer --domain HOST:PORT --webcast-id ID [--nick NAME] [--seconds N]\n"
                     "                   [--out DIR] [--log-level N] [--video-decode]\n"
                     "\n"
                     "Joins a live session as a viewer through the live session manager and\n"
                     "reports what arrives.\n"
                     "  --domain HOST:PORT  the site (its configuration, login and pages)\n"
                     "  --webcast-id ID     the live session to join\n"
                     "  --nick NAME         the viewer's name (default live_viewer)\n"
                     "  --seconds N         how long to stay after the join result (default 20); with\n"
                     "                      no result the viewer gives up N + 30 seconds after it\n"
                     "                      started\n"
                     "  --out DIR           where audio.wav, the PNG snapshots, the page pictures and\n"
                     "                      contact.png go (default ./live_viewer_out)\n"
                     "  --log-level N       the kit's logs: 0 errors, 1 and warnings (default), 2 and\n"
                     "                      information, 3 everything; on or off a terminal\n"
                     "  --video-decode      take H.264 access units and let the video view decode\n"
                     "                      them (hardware decoding, OpenGL ES view) instead of\n"
                     "                      RGBA pictures decoded by the core\n"
                     "  --help              this text\n"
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
        } else if (a == "--domain" && value(v)) {
            o.domain = v;
        } else if (a == "--webcast-id" && value(v)) {
            o.webcastId = v;
        } else if (a == "--nick" && value(v)) {
            o.nick = v;
        } else if (a == "--out" && value(v)) {
            o.out = v;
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
    return !o.domain.empty() && !o.webcastId.empty();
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

// The application: the manager's delegate, the video and document views in
// windows of their own, and the files. Main thread only: the manager calls
// its delegate there.
class Viewer {
public:
    Viewer(const Options& o, Clock::time_point start)
        : m_options(o), m_start(start), m_wav(o.out + "/audio.wav") {}

    // Makes the views and hands them and the delegate to the manager.
    void attach(QVPPlayerManager& manager) {
        m_manager = &manager;
        m_videoWindow = std::make_shared<os::Window>(os::Rect(0, 0, 320, 240));
        m_video = QVPVideoView::initWithFrame(os::Rect(0, 0, 320, 240), m_options.videoDecode ? 1 : 0);
        m_videoWindow->addSubview(m_video);
        m_videoWindow->flush();
        m_docWindow = std::make_shared<os::Window>(os::Rect(0, 0, 640, 480));
        m_doc = QVDocView::make(os::Rect(0, 0, 640, 480));
        m_docWindow->addSubview(m_doc);
        m_docWindow->flush();
        manager.setVideoView(m_video);
        manager.setDocView(m_doc);
        manager.setDelegate(m_delegate);
        wire();
    }

    // Between turns of the main run loop: sizes the video window to the
    // picture and takes the snapshots once the view shows video.
    void tick() {
        if (!m_video) {
            return;
        }
        if (m_options.videoDecode && m_video->width() > 0) {
            resizeVideo(m_video->width(), m_video->height());
        }
        if (!showing()) {
            return;
        }
        const int64_t second = ms() / 1000;
        if (!m_snapshots.empty() && second - m_lastSnapshot < m_options.snapshotEvery) {
            return;
        }
        std::shared_ptr<os::Image> shot = m_videoWindow->snapshot();
        if (!shot) {
            return;
        }
        m_lastSnapshot = second;
        m_snapshots.push_back({shot, m_pageShown ? m_docWindow->snapshot() : nullptr});
        shot->writePNG(m_options.out + "/snapshot-" + std::to_string(m_snapshots.size()) + ".png");
    }
    bool snapshotDue() const { return m_video && m_snapshots.empty() && showing(); }
    // When the first join result came (any thread may ask).
    std::optional<Clock::time_point> joinAnsweredAt() const {
        const int64_t at = m_joinAnsweredMs.load();
        return at < 0 ? std::nullopt
                      : std::optional<Clock::time_point>(m_start + std::chrono::milliseconds(at));
    }

    // The stay is over: the viewer leaves now.
    void stayEnded() { m_stayEndMs = ms(); }

    // Once the manager has left: lets the view's queues finish, so every
    // frame handed over is shown or dropped before the end. Outside the run
    // loop, which it then serves a while.
    void drain() {
        if (auto decoder = m_video->h264decoder()) {
            decoder->decodeQueue()->sync([] {});
            decoder->callbackQueue()->sync([] {});
        }
        m_video->softVideoQueue()->sync([] {});
        os::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(100));
    }

    // Writes the last page, prints the summary and writes the contact sheet;
    // true when the run is a success.
    bool finish() {
        if (m_options.videoDecode) {
            m_width = m_video->width(), m_height = m_video->height();
        }
        writePage();
        writeContactSheet();
        m_snapshots.clear();
        m_video.reset();
        m_videoWindow.reset();
        m_doc.reset();
        m_docWindow.reset();
        m_wav.close();
        const double audioSeconds = static_cast<double>(m_wav.bytes()) / (kSampleRate * kChannels * 2);
        // The summary stands apart from the event and log lines above it.
        std::fflush(stderr);
        std::printf("\nsummary: join=%s code=%d join_ms=%" PRId64 " audio_s=%.2f video_frames=%u "
                    "video_dropped=%u video_size=%ux%u events=%u pages=%u asked_s=%d\n",
                    m_joinCode == kJoined ? "ok" : "failed", m_joinCode, m_joinMs, audioSeconds, m_frames, 0u,
                    m_width, m_height, m_events, m_pagesWritten, m_options.seconds);
        // Sound from its first second to the end of the stay, less what
        // buffering and the end's cut may take: less than that, and the
        // session sent less than was asked (a feed shorter than the stay,
        // or gaps in it). A stay that ran late (a slow machine serving the
        // main loop late) asks no more than the seconds asked.
        const double audioSpan = m_firstAudioMs < 0
                                     ? 0.0
                                     : std::min(static_cast<double>(m_stayEndMs - m_firstAudioMs) / 1000.0,
                                                static_cast<double>(m_options.seconds));
        if (m_joinCode == kJoined && audioSeconds + 3.0 + audioSpan * 0.05 < audioSpan) {
            std::printf("summary: short: %.2f s of audio over the %.2f s after the first (%d s asked): the "
                        "session sent less than asked\n",
                        audioSeconds, audioSpan, m_options.seconds);
        }
        std::fflush(stdout);
        return m_joinCode == kJoined && m_wav.bytes() > 0 && m_frames > 0;
    }

private:
    void wire() {
        auto& d = *m_delegate;
        d.didReceiveSelfJoinResult = [this](QVPPlayerManager&, int32_t code) {
            if (m_joinCode != kJoined) {
                m_joinCode = code;
                m_joinMs = ms();
            }
            if (m_joinAnsweredMs.load() < 0) {
                m_joinAnsweredMs = ms();
            }
            note("join result=%d", code);
        };
        d.didReceiveSelfJoinResultCurrentIDC = [this](QVPPlayerManager&, int32_t,
                                                      const std::optional<std::string>& k) {
            note("line %s", k.value_or("-").c_str());
        };
        d.didReceiveAudioData = [this](QVPPlayerManager&, const uint8_t* pcm, uint32_t length, uint16_t) {
            if (m_wav.bytes() == 0) {
                m_firstAudioMs = ms();
                note("first audio at %" PRId64 " ms", m_firstAudioMs);
            }
            m_wav.write(pcm, length);
        };
        d.didReceiveVideoData = [this](QVPPlayerManager&, const uint8_t*, uint32_t height, uint32_t width) {
            if (m_frames++ == 0) {
                note("first video frame %ux%u at %" PRId64 " ms", width, height, ms());
            }
            if (!m_options.videoDecode && width > 0 && height > 0) {
                m_width = width, m_height = height;
                resizeVideo(width, height);
            }
            // A snapshot due now is taken now, not behind the queued events.
            tick();
        };
        d.didUserJoin = [this](QVPPlayerManager&, const std::shared_ptr<QVPUserInfo>& u) {
            event("roster user=%lld name=%s change=0 role=%lld", static_cast<long long>(u->userID),
                  u->userName.c_str(), static_cast<long long>(u->role()));
        };
        d.didUserLeave = [this](QVPPlayerManager&, const std::shared_ptr<QVPUserInfo>& u) {
            event("roster user=%lld name=%s change=1", static_cast<long long>(u->userID),
                  u->userName.c_str());
        };
        d.onlineNum = [this](QVPPlayerManager&, uint32_t n) { note("roster total=%u", n); };
        d.didReceiveChatMessage = [this](QVPPlayerManager&, const std::shared_ptr<QVPChatMessage>& m) {
            event("chat from=%s(%lld) text=%s", m->senderName.c_str(),
                  static_cast<long long>(m->senderUserID), oneLine(m->text).c_str());
        };
        d.timeStamp = [this](QVPPlayerManager& manager, uint32_t, uint32_t w, uint32_t h) {
            // The page before this one, as it ended, annotations included.
            writePage();
            auto page = manager.swfPageData();
            event("page file=%s size=%ux%u", page ? page->filePath.c_str() : "", w, h);
            m_pageShown = true;
        };
        d.annoTimeStamp = [this](QVPPlayerManager&, uint32_t) { ++m_annotations; };
        d.didReceiveInvestigation = [this](QVPPlayerManager&,
                                           const std::vector<std::shared_ptr<QVPInvestigation>>& v) {
            for (const auto& vote : v) {
                event("vote subject=%s questions=%zu", oneLine(vote->theme).c_str(), vote->questions.size());
            }
        };
        d.didReceiveRollCall = [this](QVPPlayerManager&, uint32_t timeout) {
            event("roll call timeout=%u", timeout);
        };
        d.didReceiveQaData = [this](QVPPlayerManager&, const std::vector<std::shared_ptr<QVPQaData>>& qa) {
            event("questions %zu", qa.size());
        };
        d.playerManagerWillBuffer = [this](QVPPlayerManager&, bool b) { note("buffering=%d", b ? 1 : 0); };
        d.playerManagerWillReconnect = [this](QVPPlayerManager&) { note("%s", "reconnecting"); };
        d.didSelfLeaveFor = [this](QVPPlayerManager&, int32_t reason) { event("leave reason=%d", reason); };
    }

    int64_t ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start).count();
    }
    template <typename... A> void event(const char* fmt, A... args) {
        ++m_events;
        note(fmt, args...);
    }
    template <typename... A> void note(const char* fmt, A... args) {
        std::printf("[%7.3f] ", static_cast<double>(ms()) / 1000.0);
        std::printf(fmt, args...);
        std::printf("\n");
        std::fflush(stdout);
    }
    static std::string oneLine(std::string text) {
        std::replace_if(
            text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        return text;
    }
    void resizeVideo(uint32_t width, uint32_t height) {
        const os::Rect want(0, 0, width, height);
        if (!(m_videoWindow->frame() == want)) {
            m_videoWindow->setFrame(want);
            m_video->setFrame(want);
            m_videoWindow->flush();
        }
    }
    bool showing() const {
        if (m_options.videoDecode) {
            const auto& gl = m_video->sdlglView();
            return gl && gl->presentCount() > 0 && m_video->width() > 0 &&
                   m_videoWindow->frame().size.width == m_video->width();
        }
        // A frame can show before the window took the video's size (its
        // delegate call comes behind it): wait for the size, so that every
        // snapshot has the video's.
        const os::Size at = m_videoWindow->frame().size;
        return m_video->movieASImageView()->image() != nullptr && m_width > 0 && at.width == m_width &&
               at.height == m_height;
    }
    // The document view as it shows the current page, to page-<n>.png.
    void writePage() {
        if (!m_pageShown || !m_docWindow) {
            return;
        }
        if (auto shot = m_docWindow->snapshot()) {
            shot->writePNG(m_options.out + "/page-" + std::to_string(++m_pagesWritten) + ".png");
        }
    }
    // The contact sheet, its cells sized from the video.
    void writeContactSheet() {
        std::vector<live_viewer::ContactCell> cells;
        for (const Snapshot& s : m_snapshots) {
            cells.push_back({s.video->surface(), s.page ? s.page->surface() : nullptr});
        }
        cairo_surface_t* sheet =
            live_viewer::makeContactSheet(cells, static_cast<int>(m_width), static_cast<int>(m_height));
        if (sheet) {
            cairo_surface_write_to_png(sheet, (m_options.out + "/contact.png").c_str());
            cairo_surface_destroy(sheet);
        }
    }

    struct Snapshot {
        std::shared_ptr<os::Image> video;
        std::shared_ptr<os::Image> page; // none before the first page
    };

    const Options& m_options;
    const Clock::time_point m_start;
    WavWriter m_wav;
    QVPPlayerManager* m_manager = nullptr;
    std::shared_ptr<QVPPlayerManagerDelegate> m_delegate = std::make_shared<QVPPlayerManagerDelegate>();
    int m_joinCode = -1;
    int64_t m_joinMs = -1;
    std::atomic<int64_t> m_joinAnsweredMs{-1};
    unsigned m_frames = 0, m_width = 0, m_height = 0, m_events = 0, m_annotations = 0, m_pagesWritten = 0;
    bool m_pageShown = false;
    int64_t m_lastSnapshot = 0;
    int64_t m_firstAudioMs = -1; // -1 before any audio
    int64_t m_stayEndMs = 0;     // when the viewer left
    std::vector<Snapshot> m_snapshots;
    std::shared_ptr<os::Window> m_videoWindow;
    std::shared_ptr<QVPVideoView> m_video;
    std::shared_ptr<os::Window> m_docWindow;
    std::shared_ptr<QVDocView> m_doc;
};

// Set by Ctrl-C or a termination: the viewer leaves early, still writing its
// files and summary.
volatile std::sig_atomic_t g_stopAsked = 0;

void askStop(int) {
    g_stopAsked = 1;
}

// The level reaches every log of the process, not only the core's: the
// core's on or off a terminal, the slide engine's on standard output, and
// the kit's platform lines (information, shown from level 2).
void applyLogLevel(int level) {
    set_log_level(level);
    SetSwfPlayerLogLevel(level);
    if (level < 2) {
        os::setLogSink([](const std::string&) {});
    }
}

// Runs fn as a task of the main run loop, serving the loop until it ran: the
// views and the manager belong to the loop's thread while it runs.
template <typename Fn> auto onMain(Fn fn) {
    using Result = decltype(fn());
    bool done = false;
    if constexpr (std::is_void_v<Result>) {
        os::RunLoop::main().post([&] {
            fn();
            done = true;
        });
        os::RunLoop::main().runUntil([&] { return done; }, std::chrono::seconds(60));
    } else {
        Result result{};
        os::RunLoop::main().post([&] {
            result = fn();
            done = true;
        });
        os::RunLoop::main().runUntil([&] { return done; }, std::chrono::seconds(60));
        return result;
    }
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        usage(stderr);
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(options.out, ec);
    if (ec) {
        std::fprintf(stderr, "live_viewer: cannot create %s: %s\n", options.out.c_str(),
                     ec.message().c_str());
        return 2;
    }
    // The kit's documents and caches (chat history, pages, the core's cache)
    // stay with the viewer's files.
    os::paths::setDataHome(std::filesystem::absolute(options.out + "/home").string());
    std::signal(SIGINT, askStop);
    std::signal(SIGTERM, askStop);
    // Pictures at their own pixel size; the view reads the decode setting.
    os::Screen::main().setScale(1.0);
    auto& global = QVPLiveGlobalConfig::sharedInstance();
    global.setHardwareAccelerateDecode(options.videoDecode);
    // A local site answers plain HTTP.
    global.setHttpAPIEnabled(true);
    const auto start = Clock::now();
    Viewer viewer(options, start);

    // Before the manager exists, as it logs from its first moment; again
    // once it has set the core's level its own way.
    applyLogLevel(options.logLevel);
    std::shared_ptr<QVPPlayerManager> manager = QVPPlayerManager::sharedManager();
    manager->setLogLevel(options.logLevel);
    applyLogLevel(options.logLevel);
    const bool asked = onMain([&] {
        viewer.attach(*manager);
        auto param = std::make_shared<QVPJoinParam>();
        param->setDomain(options.domain);
        param->setWebcastID(options.webcastId);
        param->nickName = options.nick;
        return manager->joinWithParam(param);
    });
    if (!asked) {
        std::fprintf(stderr, "live_viewer: the join parameters were refused\n");
    }

    // The session's time counts from the join's answer, however long the
    // site and the balancer took to give it.
    const auto stay = std::chrono::seconds(options.seconds);
    const auto giveUp = start + stay + std::chrono::seconds(30);
    auto end = [&] {
        const auto answered = viewer.joinAnsweredAt();
        return answered ? *answered + stay : giveUp;
    };
    auto over = [&] { return g_stopAsked || Clock::now() >= end(); };
    while (!over()) {
        os::RunLoop::main().runUntil([&] { return over() || viewer.snapshotDue(); },
                                     std::chrono::milliseconds(50));
        onMain([&] { viewer.tick(); });
    }
    if (g_stopAsked) {
        std::fprintf(stderr, "live_viewer: stopped early\n");
    }
    // Leave, then let the manager end the core; the main loop is served
    // meanwhile, as the teardown's callbacks come back to it.
    onMain([&] {
        viewer.stayEnded();
        manager->leave();
        manager->invalidate();
    });
    os::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(500));
    viewer.drain();
    return onMain([&] { return viewer.finish(); }) ? 0 : 1;
}
