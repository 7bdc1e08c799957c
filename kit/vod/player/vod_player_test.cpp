// The player object's own behaviour, one sink callback at a time on the main
// run loop (as the adapter delivers them): positions, video sizes, the
// software frame path and its limit, re-rendering, layout and status
// reports, and the utilities. No recording is played here.
#include "kit/vod/player/vod_player.h"

#include <gtest/gtest.h>

#include <thread>

#include "kit/vod/records/vod_globale_config.h"
#include "os/log.h"
#include "os/view/window.h"
#include "testing/heartbeat_thread.h"
#include "testing/main_thread.h"

namespace vod_player_test {

// What the application's delegate heard, with the thread of each status.
struct Heard {
    // Each delegate callback is wired to its own record. Init and status records take the mutex
    // because the stop test expects one status from another thread. Positions, parameters and
    // layouts are read only after the main-loop tasks that fill them have returned.
    Heard() {
        delegate->onPosition = [this](int32_t p) { positions.push_back(p); };
        delegate->onVideoParam = [this](int64_t ts, uint32_t h, uint32_t w) {
            // The record keeps the delegate's argument order, time then height then width, so
            // onVideoParam(20, 720, 1280, false) is heard as "20 720x1280".
            params.push_back(std::to_string(ts) + " " + std::to_string(h) + "x" + std::to_string(w));
        };
        delegate->onVodLayoutSet = [this](uint32_t, int32_t type) { layouts.push_back(type); };
        delegate->onInit = [this](int32_t result, bool, int32_t, const nlohmann::json&) {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back("onInit " + std::to_string(result));
        };
        delegate->onVodPlayStatus = [this](uint32_t status) {
            std::lock_guard<std::mutex> lock(mutex);
            statuses.push_back(std::to_string(status) +
                               (os::RunLoop::main().isCurrent() ? "@main" : "@other"));
            events.push_back("status " + std::to_string(status));
        };
    }
    size_t statusCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return statuses.size();
    }
    // std::exchange hands back the collected statuses and leaves the vector empty, both under one
    // lock.
    std::vector<std::string> takeStatuses() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(statuses, {});
    }
    std::shared_ptr<VodPlayDelegate> delegate = std::make_shared<VodPlayDelegate>();
    std::vector<int32_t> positions;
    std::vector<std::string> params;
    std::vector<int32_t> layouts;
    std::mutex mutex;
    std::vector<std::string> events;   // guarded by mutex
    std::vector<std::string> statuses; // guarded by mutex
};

class VodPlayerTest : public ::testing::Test {
protected:
    // The log sink is installed before the player is made, so lines logged during init are
    // captured. The previous sink is kept so TearDown can restore it. The player is created and
    // given the delegate on the main run loop.
    void SetUp() override {
        m_previous = os::setLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
        });
        qvRunOnMain([&] {
            player = VodPlayer::init();
            player->delegate = heard.delegate;
        });
    }
    // The player is released before the previous sink comes back, so lines logged while it goes
    // still land in m_lines, which is alive until the fixture ends.
    void TearDown() override {
        qvRunOnMain([&] { player.reset(); });
        os::setLogSink(m_previous);
    }
    // Counts the captured lines that contain the fragment, so a test can check that a message was
    // logged exactly once.
    size_t linesWith(const std::string& part) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<size_t>(std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& l) {
            return l.find(part) != std::string::npos;
        }));
    }
    // The player's sink delegate, through which the tests feed callbacks as the adapter would.
    VodAVDocSinkDelegate& sink() { return *player->sinkDelegate(); }
    // Builds w*h RGBA pixels, each (red, 0, 0, 255). frame(4, 2, 50) is 32 bytes, the length
    // passed with each frame below.
    static QVVodData frame(int w, int h, uint8_t red) {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < w * h; ++i) {
            bytes.insert(bytes.end(), {red, 0, 0, 255});
        }
        return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    }

    os::LogSink m_previous;
    std::mutex m_mutex;
    std::vector<std::string> m_lines; // guarded by m_mutex
    Heard heard;
    std::shared_ptr<VodPlayer> player;
};

// Audio at 500 to 1999 ms, a direct postionHandler(2000) and audio at 2500 must yield exactly the
// two reports 1000 and 2000.
TEST_F(VodPlayerTest, PositionsAreReportedOncePerSecondOfAudioOrVideo) {
    qvRunOnMain([&] {
        // 640 zero bytes of PCM, passed with 640 as the length.
        auto pcm = std::make_shared<const std::vector<uint8_t>>(640, 0);
        for (uint32_t ts : {500u, 1000u, 1500u, 1999u}) {
            sink().onAudio(ts, pcm, 640, 3);
        }
        player->postionHandler(2000);
        sink().onAudio(2500, pcm, 640, 3);
        EXPECT_EQ(heard.positions, (std::vector<int32_t>{1000, 2000}));
    });
}

// With the last flag true, the size is stored (width 96, height 64) and the delegate hears
// nothing. With false, the values go to the delegate and the stored size stays.
TEST_F(VodPlayerTest, RealSizesAreKeptAndOtherParametersReachTheDelegate) {
    qvRunOnMain([&] {
        sink().onVideoParam(10, 64, 96, true);
        EXPECT_EQ(player->vwidth(), 96);
        EXPECT_EQ(player->vheight(), 64);
        EXPECT_TRUE(heard.params.empty());
        sink().onVideoParam(20, 720, 1280, false);
        EXPECT_EQ(player->vwidth(), 96);
        EXPECT_EQ(heard.params, std::vector<std::string>{"20 720x1280"});
    });
}

// All five frames arrive within one main task. Four stay pending and the fifth is dropped with one
// log line. Once the main loop is served, the fourth (red 200) is left shown. Re-rendering the
// last data first clears the image, then shows the fifth (250). Re-rendering the first data shows
// 50.
TEST_F(VodPlayerTest, SoftwareFramesBeyondFourPendingAreDroppedAndTheFirstAndLastCanBeShownAgain) {
    std::shared_ptr<VodGLView> view;
    std::shared_ptr<os::Window> window;
    qvRunOnMain([&] {
        view = VodGLView::initWithFrame({0, 0, 40, 20});
        window = std::make_shared<os::Window>(os::Rect(0, 0, 40, 20));
        window->addSubview(view);
        player->mVideoView = view;
        // Height 2 and width 4, matching the 4x2 frames below.
        sink().onVideoParam(0, 2, 4, true);
        // The main run loop is held by this task: the images made on the
        // conversion queue cannot be shown, so four stay pending.
        for (uint8_t i = 1; i <= 5; ++i) {
            // Timestamps 40 to 200 ms, with red 50, 100, 150, 200 and 250.
            sink().onVideo(40u * i, frame(4, 2, static_cast<uint8_t>(50 * i)), 32);
        }
        EXPECT_EQ(player->softCacheCount(), 4);
    });
    // Checked after the main task has returned, under m_mutex.
    EXPECT_EQ(linesWith("onVideo data too many, so filter. softCacheCount = 4"), 1u);
    // Serving the main loop lets the pending images be shown, which drains the count to zero.
    ASSERT_TRUE(qvServeMainUntil([&] { return player->softCacheCount() == 0; }));
    // Scales the red channel of pixel (0,0) back to 0..255 with rounding, so 200/255 gives 200.
    // Gives -1 when no image is shown.
    auto shownRed = [&] {
        auto image = view->movieASImageView()->image();
        return image ? static_cast<int>(image->pixelAt(0, 0).red * 255 + 0.5) : -1;
    };
    qvRunOnMain([&] {
        EXPECT_EQ(shownRed(), 200); // the fourth; the fifth was dropped
        // The last frame given to the video path is the dropped fifth.
        player->renderPlayerLastVideoData();
        EXPECT_EQ(shownRed(), -1); // flushed at once
    });
    // The fifth frame, red 250, comes back once the main loop runs.
    ASSERT_TRUE(qvServeMainUntil([&] { return shownRed() == 250; }));
    qvRunOnMain([&] { player->renderPlayerFirstVideoData(); });
    // The first frame given to the video path, red 50.
    ASSERT_TRUE(qvServeMainUntil([&] { return shownRed() == 50; }));
    // The player's reference is cleared before the view and window are released, all on the main
    // loop.
    qvRunOnMain([&] {
        player->mVideoView.reset();
        view.reset();
        window.reset();
    });
}

// Both inits reach the delegate in order. Layout type 2 given twice is reported once and type 4
// once, but after stop the same type 4 is reported again, and recordLayout ends at -1.
TEST_F(VodPlayerTest, InitLayoutAndStopReports) {
    qvRunOnMain([&] {
        sink().OnInit(13, false, 0, nlohmann::json::array(), 0);
        sink().OnInit(0, true, 3000, nlohmann::json::array(), 0);
        sink().onVodLayoutSet(1, 2);
        sink().onVodLayoutSet(2, 2);
        sink().onVodLayoutSet(3, 4);
        player->stop();
        sink().onVodLayoutSet(4, 4);
        sink().onStop();
    });
    EXPECT_EQ(heard.layouts, (std::vector<int32_t>{2, 4, 4}));
    EXPECT_EQ(player->recordLayout(), -1);
    // Status 3 comes from the bridge's destroy, on the heartbeat thread.
    ASSERT_TRUE(qvServeMainUntil([&] { return heard.statusCount() >= 3; }));
    EXPECT_EQ(heard.takeStatuses(), (std::vector<std::string>{"0@main", "4@main", "3@other"}));
    // The lock is held for the rest of the test while events is read.
    std::lock_guard<std::mutex> lock(heard.mutex);
    EXPECT_EQ(heard.events.front(), "onInit 13");
    EXPECT_EQ(heard.events[1], "onInit 0");
}

TEST_F(VodPlayerTest, FrameCopyAndLayoutUtilities) {
    std::vector<uint8_t> source(256);
    for (size_t i = 0; i < source.size(); ++i) {
        source[i] = static_cast<uint8_t>(i);
    }
    // Copies 2 rows of 100 bytes from a buffer whose rows are 128 bytes apart. Bytes 0..99 are
    // 0..99, and bytes 100..199 start at offset 128, giving 128..227.
    const QVVodData copy = VodPlayer::copyFrameData(source.data(), 128, 100, 2);
    ASSERT_EQ(copy->size(), 200u);
    EXPECT_EQ((*copy)[99], 99);
    EXPECT_EQ((*copy)[100], 128);
    EXPECT_EQ((*copy)[199], 227);

    qvRunOnMain([&] {
        // With no container view, the rect has the 0.001 origin and zero size.
        EXPECT_EQ(player->adjustMovieGLView(2.0), os::Rect(0.001, 0.001, 0, 0)); // no container yet
        player->vodDocShowView = std::make_shared<os::View>(os::Rect(0, 0, 300, 100));
        // In a 300x100 container, ratio 2.0 is bounded by height (200x100), 0.5 gives 50x100, 4.0
        // is bounded by width (300x75), and 0 fills the container.
        const struct {
            double ratio;
            os::Rect rect;
        } cases[] = {{2.0, {0.001, 0.001, 200, 100}},
                     {0.5, {0.001, 0.001, 50, 100}},
                     {4.0, {0.001, 0.001, 300, 75}},
                     {0.0, {0.001, 0.001, 300, 100}}};
        for (const auto& c : cases) {
            EXPECT_EQ(player->adjustMovieGLView(c.ratio), c.rect) << c.ratio;
        }
        // Either branch must give null. A null source passed to imageWithImage yields no image.
        auto image = player->mVideoView ? nullptr : VodPlayer::imageWithImage(nullptr, {10, 10});
        EXPECT_FALSE(image);
    });
}

// The default reads back 13, and setting 0 reads back 4, so the player always adds 4 to what it is
// given.
TEST_F(VodPlayerTest, SessionOptionsAlwaysAllowBluetooth) {
    qvRunOnMain([&] {
        EXPECT_EQ(player->sessionCategoryOption(), 13u);
        player->setSessionCategoryOption(0);
        EXPECT_EQ(player->sessionCategoryOption(), 4u);
    });
}

} // namespace vod_player_test
