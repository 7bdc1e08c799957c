// The live sink's audio and video handlers: what reaches the player and the
// view at once, and what is handed to the delegate on the main thread.
#include "kit/live/qvp_player_manager_test_util.h"

namespace {

using QVPRtmpSinkMediaTest = QVPPlayerManagerTest;

// A frame is handed to the delegate of the moment it arrives: one that does
// not implement the audio or video call is not asked again on the main thread,
// so no copy or task is made for it, while the player and the view still get
// every frame.
TEST_F(QVPRtmpSinkMediaTest, FramesTheDelegateDoesNotTakeAreNotQueued) {
    JoinThroughTheCore();
    auto quiet = std::make_shared<QVPPlayerManagerDelegate>(*m_delegate.protocol);
    quiet->didReceiveAudioData = nullptr;
    quiet->didReceiveVideoData = nullptr;
    // The test thread is the main thread: the delegates change while the
    // frames' tasks (if any) still wait on the main queue.
    m_manager->setDelegate(quiet);
    std::vector<uint8_t> pcm = {1, 2, 3, 4};
    const std::string frame = "RGBA";
    FromCore([&](IRtmpPlayerSink& sink) {
        sink.OnAudio(100, pcm.data(), 4, 7);
        sink.OnVideo(200, reinterpret_cast<const BYTE*>(frame.data()), 4, 320, 240, TRUE);
    });
    m_manager->setDelegate(m_delegate.protocol);
    FromCore([](IRtmpPlayerSink& sink) { sink.OnRosterTotal(999); });
    ASSERT_TRUE(WaitForCalls(1));
    EXPECT_EQ(m_delegate.joined(), "online 999");
    {
        std::lock_guard<std::mutex> lock(m_view->mutex);
        EXPECT_EQ(m_view->frames, (std::vector<std::string>{"320x240 4 1 200 RGBA"}));
    }

    // The delegate that takes them gets both, the audio as its own copy.
    m_delegate.calls.clear();
    FromCore([&](IRtmpPlayerSink& sink) {
        sink.OnAudio(101, pcm.data(), 4, 7);
        std::fill(pcm.begin(), pcm.end(), 0);
        sink.OnVideo(201, reinterpret_cast<const BYTE*>(frame.data()), 4, 320, 240, TRUE);
    });
    ASSERT_TRUE(WaitForCalls(2));
    EXPECT_EQ(m_delegate.joined(), "audio 4 7|video 1 240x320");
    EXPECT_EQ(m_delegate.lastAudio, (std::vector<uint8_t>{1, 2, 3, 4}));
}

} // namespace
