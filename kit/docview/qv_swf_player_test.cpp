// The engine bridge with the real engine on the main run loop: the clock's
// timer, opens with and without animation, the released engine and a sink
// whose receiver is gone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "kit/docview/qv_swf_player.h"
#include "kit/slides/player/player_pages_test_util.h"
#include "os/gl/gl_context.h"
#include "os/log.h"
#include "testing/main_thread.h"
#include "testing/peer_process.h"

namespace qv_swf_player_test {

// Counts redraw requests and keeps every open-complete id in arrival order.
struct BridgeDelegate : QVSwfPlayerDelegate {
    void swfPlayerNeedDraw() override { ++needDraw; }
    void swfPlayerOnOpenComplete(int32_t id) override { opened.push_back(id); }
    int needDraw = 0;
    std::vector<int32_t> opened;
};

class BridgeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Log lines are collected under m_mutex because Count reads them too; the previous sink is
        // put back in TearDown.
        m_oldSink = os::setLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_log.push_back(line);
        });
        m_context = os::GLContext::create(1);
        m_surface = os::GLSurface::create(64, 64);
        // The engine draws through GL, so without a current context the test is skipped rather
        // than failed.
        if (!m_context || !m_surface || !m_context->makeCurrent(*m_surface))
            GTEST_SKIP() << "no OpenGL ES 1.1 context";
        m_dir = qvtest::MakeTempDir("qv_bridge_");
        ASSERT_FALSE(m_dir.empty());
        // Every fixture test uses the one shared player, so state such as the open page and a
        // running timer carries over from test to test.
        m_player = QVSwfPlayer::sharedSwfPlayer();
        m_player->setDelegate(m_delegate);
        // Start from a still page whatever earlier tests left open.
        qvRunOnMain(
            [&] { m_player->openFileWithPath(Write("still.swf", slidestest::MakeClipPage()), "", {}); });
        // Clearing after the still page opens keeps its log lines and open-complete id out of this
        // test's counts.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.clear();
        m_delegate->opened.clear();
    }
    void TearDown() override {
        if (m_player) {
            // Leave the shared engine without a running clock for the next test.
            qvRunOnMain(
                [&] { m_player->openFileWithPath(Write("blank.swf", slidestest::MakeClipPage()), "", {}); });
            // An empty weak pointer, so later notices from the shared engine reach no freed
            // delegate.
            m_player->setDelegate({});
        }
        qvtest::RemoveTree(m_dir);
        os::GLContext::releaseCurrent();
        os::setLogSink(m_oldSink);
    }
    // Overwrites any earlier file of that name and returns the full path.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(m_dir + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return m_dir + "/" + name;
    }
    std::string Write(const std::string& name, const std::string& text) {
        return Write(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    // Counts the lines that contain text, at most one per line.
    int Count(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (const std::string& l : m_log)
            n += l.find(text) != std::string::npos;
        return n;
    }

    std::unique_ptr<os::GLContext> m_context;
    std::unique_ptr<os::GLSurface> m_surface;
    std::string m_dir;
    std::shared_ptr<QVSwfPlayer> m_player;
    // Owned here; the player holds it only weakly through setDelegate.
    std::shared_ptr<BridgeDelegate> m_delegate = std::make_shared<BridgeDelegate>();
    std::mutex m_mutex;
    std::vector<std::string> m_log;
    os::LogSink m_oldSink;
};

TEST_F(BridgeFixture, ClockRunsOnOneMainLoopTimerUntilTheSpanEnds) {
    using namespace slidestest;
    const std::string page = Write("clip.swf", MakeClipPage());
    const std::string anim = Write("clip.xml", SlideXml("", false, Effect("mc_1", "Fade", "WithPrevious")));
    std::vector<bool> results;
    std::shared_ptr<os::Timer> first;
    // Both opens run in one main-thread task, so before the loop is served the log must show two
    // clock starts and one stop, and the first timer must already be invalid.
    qvRunOnMain([&] {
        m_player->openFileWithPath(page, anim, [&](bool ok) {
            // Open-complete and the clock request come before the completion.
            EXPECT_EQ(m_delegate->opened, std::vector<int32_t>{0});
            EXPECT_NE(m_player->timer(), nullptr);
            results.push_back(ok);
        });
        first = m_player->timer();
        // A second open while the clock runs stops it before starting anew.
        m_player->openFileWithPath(page, anim, [&](bool ok) { results.push_back(ok); });
    });
    EXPECT_EQ(results, (std::vector<bool>{true, true}));
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->isValid());
    ASSERT_NE(m_player->timer(), nullptr);
    EXPECT_EQ(Count("QVSwfPlayer::OnSetTimer"), 2);
    EXPECT_EQ(Count("QVSwfPlayer::OnKillTimer"), 1);
    const int drawsBefore = m_delegate->needDraw;
    std::shared_ptr<os::Timer> running = m_player->timer();
    // Serving the main loop lets the timer fire until the engine stops its own clock after the
    // fade, which resets timer() to null.
    ASSERT_TRUE(qvServeMainUntil([&] { return m_player->timer() == nullptr; }));
    EXPECT_FALSE(running->isValid());
    // The fade spans 16 frames: one tick each, and each asks for a redraw.
    EXPECT_EQ(Count("QVSwfPlayer::_startTimer address:"), 16);
    // A lower bound, since needDraw counts every redraw request the delegate gets, not only those
    // that follow ticks.
    EXPECT_GE(m_delegate->needDraw - drawsBefore, 16);
    // The second stop is the engine ending the fade; the first came from the second open.
    EXPECT_EQ(Count("QVSwfPlayer::OnKillTimer"), 2);
    // With an engine present, the bridge returns the engine's own count unchanged.
    EXPECT_EQ(m_player->getFrameCount(), m_player->engine()->GetFrameCount());
}

TEST_F(BridgeFixture, OpenResultsByPage) {
    const std::string page = Write("plain.swf", slidestest::MakeClipPage());
    // 64 bytes of one repeated letter that the engine must reject as a page.
    const std::string garbage = Write("garbage.swf", std::string(64, 'Z'));
    struct Case {
        const char* what;
        std::string path, anim;
        bool opened;
        size_t completes;
    };
    const Case cases[] = {
        {"page without animation", page, "", true, 1},
        {"animation file missing", page, m_dir + "/none.xml", true, 1},
        {"garbage", garbage, "", false, 0},
        {"no file", m_dir + "/none.swf", "", false, 0},
        {"no path", "", "", false, 0},
    };
    for (const Case& c : cases) {
        m_delegate->opened.clear();
        int calls = 0;
        // Starts at the opposite of the expected value, so the check fails if the block never sets
        // it.
        bool result = !c.opened;
        qvRunOnMain([&] {
            m_player->openFileWithPath(c.path, c.anim, [&](bool ok) {
                ++calls;
                result = ok;
            });
        });
        // The block runs exactly once per open, failed opens included, as long as an engine
        // exists.
        EXPECT_EQ(calls, 1) << c.what;
        EXPECT_EQ(result, c.opened) << c.what;
        // Open-complete arrives only for pages that opened; a missing animation file still lets
        // the page open.
        EXPECT_EQ(m_delegate->opened.size(), c.completes) << c.what;
    }
}

TEST(BridgeSink, GoneReceiverMakesEverySlotANoOp) {
    auto player = std::make_shared<BridgeDelegate>();
    std::weak_ptr<QVDocSwfDelegate> gone;
    {
        // Every slot aborts, so any forwarding to the freed receiver would kill the test.
        struct Receiver : QVDocSwfDelegate {
            void OnBeginDraw(SwfPlayerBase*) override { std::abort(); }
            void OnEndDraw(SwfPlayerBase*) override { std::abort(); }
            void OnSetTimer(SwfPlayerBase*) override { std::abort(); }
            void OnKillTimer(SwfPlayerBase*) override { std::abort(); }
            void NeedDraw(SwfPlayerBase*) override { std::abort(); }
            void OnOpenComplete(SwfPlayerBase*, int32_t) override { std::abort(); }
        };
        auto receiver = std::make_shared<Receiver>();
        // The only strong reference dies at the end of this block, which leaves gone expired.
        gone = receiver;
    }
    // Silences the sink constructor's log line; the destructor runs after the old sink is back.
    os::LogSink old = os::setLogSink([](const std::string&) {});
    QVSwfPlayerSink sink(gone);
    sink.OnBeginDraw(nullptr);
    sink.OnEndDraw(nullptr);
    sink.OnSetTimer(nullptr);
    sink.OnKillTimer(nullptr);
    sink.NeedDraw(nullptr);
    sink.OnOpenComplete(nullptr, 0);
    // OnOutputLog has an empty body and needs no receiver.
    sink.OnOutputLog(true, "x");
    os::setLogSink(old);
}

// A second engine frees the first one's page resources (they are kept
// process-wide), so the released player runs in a process of its own.
TEST(BridgeReleaseDeathTest, ReleasedEngineAnswersMinusOneAndCompletesNothing) {
    // The threadsafe style runs the child by re-executing the test binary rather than forking the
    // current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 only if, after release, the engine pointer is null, both counters
    // return -1 and the open block never ran; the step and draw calls must merely return.
    // std::_Exit ends the child without running destructors or atexit handlers.
    EXPECT_EXIT(
        {
            os::setLogSink([](const std::string&) {});
            auto player = QVSwfPlayer::create();
            player->releaseSwfRender();
            bool called = false;
            player->openFileWithPath("/nonexistent.swf", "", [&](bool) { called = true; });
            player->goToAnimationStep(1, true);
            player->draw();
            const bool ok = player->engine() == nullptr && player->getFrameCount() == -1 &&
                            player->nextAnimation() == -1 && !called;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace qv_swf_player_test
