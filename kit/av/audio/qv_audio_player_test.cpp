/*
 * Exercises the steamer and the pull player against a test audio device that writes played PCM to
 * a WAV file and can feed a tone as microphone input. Each test resets the audio session and
 * points output at a per-process file. Playback tests feed sox-made sine PCM at the pace the core
 * uses, wait for the device to write past the end, then compare the file's non-zero samples with
 * the source. Other tests call the render callback by hand to check chunk order under a racing
 * producer, the queue's limits and reset, single starts, shared-process teardown and the pull
 * player's rate answer.
 */
#include "kit/av/audio/qv_audio_player.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "kit/av/qv_av_test_util.h"
#include "os/audio/audio_session.h"

namespace qv_audio_player_test {

// Polls every 2 ms for up to 30 s and returns false on timeout, so callers can ASSERT on it
// instead of hanging.
template <typename F> bool playerWaitUntil(F condition) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A file that fails to open yields an empty vector.
std::vector<uint8_t> playerReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Keeps only non-zero samples, so the silence the player fills in on underrun drops out of
// comparisons; zero samples of the source are dropped on both sides alike.
std::vector<int16_t> nonZero(const int16_t* s, size_t n) {
    std::vector<int16_t> out;
    for (size_t i = 0; i < n; ++i)
        if (s[i] != 0)
            out.push_back(s[i]);
    return out;
}

class QVAudioPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        os::AudioSession::sharedInstance().resetForTesting();
        settings.output = os::AudioDeviceSettings::Output::WavFile;
        // The pid in the name keeps test processes running at once from writing the same file.
        settings.outputPath = ::testing::TempDir() + std::to_string(::getpid()) + "qv_player_out.wav";
        os::AudioDevice::setSettings(settings);
    }
    void TearDown() override { os::AudioDevice::setSettings(os::AudioDeviceSettings()); }

    // A 2 s 440 Hz sine at 16 kHz, 16-bit mono, made by sox.
    std::vector<uint8_t> sine() {
        std::string path = ::testing::TempDir() + std::to_string(::getpid()) + "qv_player_sine.raw";
        // sox prints nothing on success, so any captured text (stderr is folded in by 2>&1) is an
        // error.
        std::string out = qv_av_test::runCapture("sox -n -r 16000 -e signed -b 16 -c 1 -t raw " + path +
                                                 " synth 2 sine 440 vol 0.5 2>&1");
        EXPECT_EQ(out, "");
        return playerReadAll(path);
    }
    std::vector<int16_t> wavSamples() {
        os::AudioDevice::setSettings(settings); // closes the file with its header up to date
        auto soxLength = qv_av_test::runCapture("sox --i -s " + settings.outputPath);
        auto wav = playerReadAll(settings.outputPath);
        os::WavPcmInfo info;
        // parseWavPcm returns 0 on success and fills the data chunk's offset and length;
        // dataLength / 2 is the count of 16-bit samples.
        EXPECT_EQ(os::parseWavPcm(wav.data(), wav.size(), &info), 0);
        std::vector<int16_t> samples(info.dataLength / 2);
        if (!samples.empty())
            std::memcpy(samples.data(), wav.data() + info.dataOffset, samples.size() * 2);
        // The count sox reads from the header must match the parsed data chunk, which checks the
        // header the device wrote.
        EXPECT_EQ(std::stoul(soxLength), samples.size());
        return samples;
    }
    // Pushes the chunks as the core paces its audio: a few queued ahead.
    void pushPaced(QVAudioUnitSteamer& player, const std::vector<uint8_t>& pcm, size_t from, size_t to) {
        // Each chunk is 640 bytes, 320 samples or 20 ms at 16 kHz; waiting for fewer than 4 queued
        // ahead keeps the pool from filling, which would drop chunks.
        for (size_t at = from; at < to; at += 640) {
            ASSERT_TRUE(playerWaitUntil([&] { return player.unprocessdNumber() < 4; }));
            player.insertPCMDataToQueue(pcm.data() + at, 640, 0);
        }
    }

    qv_av_test::LogCapture log;
    os::AudioDeviceSettings settings;
};

TEST_F(QVAudioPlayerTest, PlaysTheSineInOrderLessTheLastChunk) {
    auto pcm = sine();
    // 2 s × 16000 samples × 2 bytes gives 64000 bytes, 100 chunks of 640.
    ASSERT_EQ(pcm.size(), 64000u);
    auto player = QVAudioFactory::multiAudioUnitPlayer();
    player->setRunning(true);
    pushPaced(*player, pcm, 0, pcm.size());
    // unprocessdNumber counts only chunks ahead of the kept-back one, so 0 means every chunk but
    // the last has been served.
    ASSERT_TRUE(playerWaitUntil([&] { return player->unprocessdNumber() == 0; }));
    // Let a few more periods of silence reach the file.
    uint64_t written = os::AudioDevice::outputBytesWritten();
    // More than three chunks' worth of further output makes sure the last served chunk and some
    // silence after it are in the file.
    ASSERT_TRUE(playerWaitUntil([&] { return os::AudioDevice::outputBytesWritten() > written + 640 * 3; }));
    // The final chunk is still held back, so its 640 bytes remain unplayed.
    EXPECT_EQ(player->unprocessdByteSize(), 640u);
    player->destroy();

    auto samples = wavSamples();
    auto played = nonZero(samples.data(), samples.size());
    auto expected = nonZero(reinterpret_cast<const int16_t*>(pcm.data()), (pcm.size() - 640) / 2);
    EXPECT_EQ(played, expected);
    // The sine's level comes through unchanged (sox's own measure).
    std::string stat = qv_av_test::runCapture("sox " + settings.outputPath + " -n stat 2>&1");
    // The 0.5 peak comes from the synth's vol 0.5.
    EXPECT_NE(stat.find("Maximum amplitude:     0.5"), std::string::npos) << stat;
}

TEST_F(QVAudioPlayerTest, StalledProducerInsertsSilenceAndLosesNothing) {
    auto pcm = sine();
    auto player = QVAudioFactory::multiAudioUnitPlayer();
    player->setRunning(true);
    // Only the first 20 chunks, 400 ms, go in before the producer stalls.
    pushPaced(*player, pcm, 0, 640 * 20);
    // The producer stalls until the queue has run dry at least once.
    ASSERT_TRUE(playerWaitUntil([&] { return log.contains("onAudio copy data empty"); }));
    uint64_t written = os::AudioDevice::outputBytesWritten();
    ASSERT_TRUE(playerWaitUntil([&] { return os::AudioDevice::outputBytesWritten() > written + 640 * 3; }));
    // The rest follows the stall; nonZero removes the silence filled in meanwhile, so the played
    // samples must equal the source less its kept-back last chunk.
    pushPaced(*player, pcm, 640 * 20, pcm.size());
    ASSERT_TRUE(playerWaitUntil([&] { return player->unprocessdNumber() == 0; }));
    written = os::AudioDevice::outputBytesWritten();
    ASSERT_TRUE(playerWaitUntil([&] { return os::AudioDevice::outputBytesWritten() > written + 640 * 3; }));
    EXPECT_EQ(player->unprocessdByteSize(), 640u);
    player->destroy();

    auto samples = wavSamples();
    EXPECT_EQ(nonZero(samples.data(), samples.size()),
              nonZero(reinterpret_cast<const int16_t*>(pcm.data()), (pcm.size() - 640) / 2));
}

// A producer paced by the queue's count and a render thread pulling flat out
// on another: every chunk arrives whole and in order (the newest kept back),
// none is dropped for a pool that only looked dry while a pull was handing
// its node back.
TEST_F(QVAudioPlayerTest, PullsRacingAProducerServeEveryChunkInOrder) {
    auto player = QVAudioFactory::multiAudioUnitPlayer();
    // With the private process destroyed, audioUnitOnGetData is called only by this test's loop.
    player->audioUnit()->destroy(); // this test pulls itself
    player->setRunning(true);
    // Waits for the work setRunning submitted to the task queue, so running is settled before the
    // first pull.
    player->audioUnit()->taskQueue()->sync([] {});
    constexpr uint16_t kChunks = 60000;
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        std::vector<uint8_t> chunk(640);
        // One chunk beyond kChunks is pushed so chunk kChunks stops being the held-back newest and
        // can be served; stop ends the loop if the consumer gives up.
        for (uint16_t seq = 1; seq <= kChunks + 1 && !stop;) {
            // Yielding while the queue is at capacity keeps the producer clear of the full-pool
            // drop, so a missing chunk can only come from the queue itself.
            if (player->bufferQueue().countNolock() >= QVBufferQueue::kCapacity) {
                std::this_thread::yield();
                continue;
            }
            for (size_t i = 0; i < chunk.size(); i += 2)
                std::memcpy(&chunk[i], &seq, 2);
            player->insertPCMDataToQueue(chunk.data(), 640, 0);
            ++seq;
        }
    });
    std::vector<uint16_t> out(320);
    os::AudioBufferList list;
    list.mBuffers[0].mData = out.data();
    list.mBuffers[0].mDataByteSize = 640;
    uint16_t next = 1;
    bool whole = true;
    auto giveUp =
        std::chrono::steady_clock::now() + std::chrono::seconds(60); // a lost chunk would hang the loop
    while (next <= kChunks && whole && std::chrono::steady_clock::now() < giveUp) {
        player->audioUnitOnGetData(nullptr, 320, &list);
        // Sequence numbers start at 1, so a zero first sample can only be underrun silence.
        if (out[0] == 0) { // an underrun is silence
            std::this_thread::yield();
            continue;
        }
        // A pull is whole only if all 320 samples carry the expected number; any other value means
        // a torn or reordered chunk.
        whole = std::all_of(out.begin(), out.end(), [&](uint16_t v) { return v == next; });
        ++next;
    }
    stop = true; // a failed pull leaves the producer waiting for room
    producer.join();
    EXPECT_TRUE(whole) << "chunk " << next - 1 << " torn or out of order";
    EXPECT_EQ(next, kChunks + 1);
    // Only chunk kChunks + 1, the held-back one, is left.
    EXPECT_EQ(player->bufferQueue().count(), 1u);
    player->destroy();
}

TEST_F(QVAudioPlayerTest, QueueLimitsCountsAndReset) {
    auto player = QVAudioFactory::multiAudioUnitPlayer();
    std::vector<uint8_t> chunk(640, 7);
    player->insertPCMDataToQueue(chunk.data(), 640, 0);
    // A lone chunk is the one the queue keeps back, so none count as unprocessed.
    EXPECT_EQ(player->unprocessdNumber(), 0u);
    for (int i = 0; i < 16; ++i)
        player->insertPCMDataToQueue(chunk.data(), 640, 0);
    // Seventeen chunks were offered but 16 are queued, so the last found the pool full and was
    // dropped; 15 sit ahead of the held-back one.
    EXPECT_EQ(player->bufferQueue().count(), 16u);
    EXPECT_EQ(player->unprocessdNumber(), 15u);
    EXPECT_EQ(player->unprocessdByteSize(), 16u * 640);
    player->insertPCMDataToQueue(chunk.data(), 0, 0);
    EXPECT_EQ(player->unprocessdByteSize(), 16u * 640);

    EXPECT_TRUE(player->reset());
    EXPECT_EQ(player->unprocessdNumber(), 0u);
    EXPECT_EQ(player->unprocessdByteSize(), 0u);
    EXPECT_TRUE(log.contains("QVAudioUnitSteamer: reset"));

    // Oversize chunks go back to the pool: all 16 nodes stay usable.
    std::vector<uint8_t> big(5121, 1);
    // Each 5121-byte chunk is over the 5120 limit; if dropped chunks kept their nodes, the 16
    // inserts below could not all be queued.
    for (int i = 0; i < 16; ++i)
        player->insertPCMDataToQueue(big.data(), 5121, 0);
    EXPECT_EQ(player->unprocessdByteSize(), 0u);
    for (int i = 0; i < 16; ++i)
        player->insertPCMDataToQueue(chunk.data(), 640, 0);
    EXPECT_EQ(player->bufferQueue().count(), 16u);

    // Paused: the render request is not touched. Running: served and counted.
    std::vector<uint8_t> out(640, 0x55);
    os::AudioBufferList list;
    list.mBuffers[0].mData = out.data();
    list.mBuffers[0].mDataByteSize = 640;
    // Not running yet, so the buffer keeps its 0x55 fill.
    player->audioUnitOnGetData(nullptr, 320, &list);
    EXPECT_EQ(out, std::vector<uint8_t>(640, 0x55));
    player->setRunning(true);
    player->audioUnitOnGetData(nullptr, 320, &list);
    // The oldest queued chunk is copied out and its 640 bytes leave the count.
    EXPECT_EQ(out, chunk);
    EXPECT_EQ(player->unprocessdByteSize(), 15u * 640);
    player->destroy();
    EXPECT_FALSE(player->speakerMute(true));
    EXPECT_FLOAT_EQ(player->currentSpeakerVolume(), 1.0f);
}

TEST_F(QVAudioPlayerTest, SetRunningTwiceStartsOnce) {
    auto player = QVAudioFactory::multiAudioUnitPlayer();
    // The repeated setRunning(true) finds no change, so a single startSpeaker is logged once the
    // queue has drained.
    player->setRunning(true);
    player->setRunning(true);
    player->audioUnit()->taskQueue()->sync([] {});
    EXPECT_EQ(log.count("[QVAudioUnitProcess] startSpeaker"), 1u);
    EXPECT_TRUE(player->audioUnit()->isRunning());
    player->pause();
    player->audioUnit()->taskQueue()->sync([] {});
    EXPECT_FALSE(player->audioUnit()->isRunning());
    player->destroy();
}

class PlayerMicRecorder : public QVAudioUnitProcessRecordProtocol {
public:
    // Called on the I/O thread while the test thread reads the count, hence the atomic.
    void captureOutput(std::vector<uint8_t> data) override { bytes += data.size(); }
    std::atomic<size_t> bytes{0};
};

// Fault seen in the field: a recorded-session player going away silenced the
// live microphone on the same shared unit.
TEST_F(QVAudioPlayerTest, DestroyingASharedPlayerKeepsTheMicrophone) {
    settings.input = os::AudioDeviceSettings::Input::Tone;
    os::AudioDevice::setSettings(settings);
    auto shared = QVAudioUnitProcess::shareAudioUnitProcess();
    auto mic = std::make_shared<PlayerMicRecorder>();
    shared->setAudioUnitRecordDelegate(mic);
    // The shared unit is rebuilt with the record flag before either player joins it.
    shared->startRecord();
    auto first = QVAudioFactory::audioUnitPlayer();
    auto second = QVAudioFactory::audioUnitPlayer();
    first->setRunning(true);
    second->setRunning(true);
    // Tearing down one shared player may turn off only the speaker path: the unit stays running,
    // the record flag stays 1 and capture keeps arriving.
    first->destroy();
    shared->taskQueue()->sync([] {});
    EXPECT_TRUE(shared->isRunning());
    EXPECT_EQ(shared->recordFlag(), 1);
    size_t seen = mic->bytes;
    EXPECT_TRUE(playerWaitUntil([&] { return mic->bytes > seen + 640 * 3; }));

    second->destroy();
    shared->stopRecord();
    shared->taskQueue()->sync([] {});
    EXPECT_FALSE(shared->isRunning());
    // The shared process outlives the test, so its record delegate is cleared before mic is
    // released.
    shared->setAudioUnitRecordDelegate(nullptr);
}

TEST_F(QVAudioPlayerTest, PullPlayerAnswersTheSessionRate) {
    os::AudioSession::sharedInstance().setHardwareSampleRate(48000);
    auto delegate = std::make_shared<QVAudioUnitPlayerDelegate>();
    int32_t channels = -1, rate = -1;
    double duration = -1;
    delegate->audioUnitOnSetChannel = [&](int32_t c, int32_t r, double d) {
        channels = c;
        rate = r;
        duration = d;
    };
    auto player =
        QVAudioUnitPlayer::initWithAudioConfiguration(QVLiveAudioConfiguration::defaultConfiguration());
    player->setDelegate(delegate);
    EXPECT_EQ(player->audioUnitPlaySampleRate(), 48000);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(duration, 0.0);
    // The shared process lives for the whole run, so its play delegate is cleared for the tests
    // that follow.
    QVAudioUnitProcess::shareAudioUnitProcess()->setAudioUnitPlayDelegate(nullptr);
}

} // namespace qv_audio_player_test
