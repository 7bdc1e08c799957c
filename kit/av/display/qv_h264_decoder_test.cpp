/*
 * Tests QVH264Decoder against a generated H.264 fixture of 50 access units, built once per suite
 * along with one MD5 per frame. Each test gets a fresh decoder with a Recorder as delegate. Tests
 * feed Annex-B access units and call Drain before reading what the Recorder collected. They cover
 * decoded pictures matched against the reference MD5s, pass-through samples and their byte layout,
 * error codes and log lines, recovery after the background, the thread on which a delegate is
 * destroyed, junk input, and size capping above 4K.
 */
#include "kit/av/display/qv_h264_decoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include <condition_variable>
#include <filesystem>
#include <random>

#include "kit/av/qv_av_test_util.h"
#include "os/application.h"
#include "os/run_loop.h"
#include "testing/h264_fixture.h"

namespace qv_h264_decoder_test {

namespace fs = std::filesystem;
using qvtest::Bytes;

// Records what the decoder hands over, from its queues.
class Recorder : public QVH264DataDelegate {
public:
    // Pictures arrive on the callback queue and samples on the decode queue, so every list is
    // guarded by one mutex; the test reads them only after Drain.
    bool respondsToOnCVImageBufferRef() const override { return true; }
    void onCVImageBufferRef(QVH264Decoder*, const std::shared_ptr<os::PixelBuffer>& picture, unsigned long w,
                            unsigned long h) override {
        std::lock_guard<std::mutex> lock(mutex);
        pictures.push_back(picture);
        sizes.emplace_back(w, h);
    }
    bool respondsToOnAVSampleBuffer() const override { return true; }
    void onAVSampleBuffer(QVH264Decoder*, const os::SampleBuffer& sample) override {
        std::lock_guard<std::mutex> lock(mutex);
        samples.push_back(sample.data);
        immediate.push_back(sample.displayImmediately);
    }
    std::mutex mutex;
    std::vector<std::shared_ptr<os::PixelBuffer>> pictures;
    std::vector<std::pair<unsigned long, unsigned long>> sizes;
    std::vector<Bytes> samples;
    std::vector<bool> immediate;
};

// Hashes only the visible bytes of each row, skipping the padding up to bytesPerRow, so the hash
// does not depend on the buffer's row alignment.
std::string MD5Of(const os::PixelBuffer& p) {
    AVMD5* md5 = av_md5_alloc();
    av_md5_init(md5);
    for (size_t i = 0; i < p.planeCount(); ++i) {
        const auto& pl = p.plane(i);
        // Plane 0 has one byte per pixel; each later plane holds interleaved Cb and Cr (NV12), two
        // bytes per sample, so a chroma plane 160 wide gives 320 bytes per row.
        const int rowBytes = i == 0 ? pl.width : pl.width * 2;
        for (int r = 0; r < pl.height; ++r)
            av_md5_update(md5, pl.base + static_cast<size_t>(r) * static_cast<size_t>(pl.bytesPerRow),
                          static_cast<size_t>(rowBytes));
    }
    uint8_t sum[16];
    av_md5_final(md5, sum);
    av_free(md5);
    // 32 hex digits plus the terminator; each snprintf writes two digits and a NUL that the next
    // call overwrites.
    char hex[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", sum[i]);
    return hex;
}

// Waits until the decoder's queues ran what was queued before.
void Drain(QVH264Decoder& d) {
    // The decode queue is waited on first, so anything it has already queued onto the callback
    // queue is in place before that queue is waited on.
    d.decodeQueue()->sync([] {});
    d.callbackQueue()->sync([] {});
}

class H264Decoder : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The directory is named after the process id so that concurrent runs do not share fixture
        // files; the suite state is heap-allocated once and freed in TearDownTestSuite.
        dir = new fs::path(fs::temp_directory_path() / ("qv_h264dec_" + std::to_string(getpid())));
        fs::create_directories(*dir);
        const std::string path = (*dir / "au.h264").string();
        ASSERT_TRUE(qvtest::MakeH264Fixture(path));
        // Each access unit is kept as a list of NAL units without start codes, so byte 0 of a unit
        // is its NAL header.
        aus = new std::vector<std::vector<Bytes>>(qvtest::AccessUnits(qvtest::ReadBytes(path)));
        md5s = new std::vector<std::string>(qvtest::FrameMD5s(path));
    }
    static void TearDownTestSuite() {
        fs::remove_all(*dir);
        delete dir;
        delete aus;
        delete md5s;
    }
    void SetUp() override {
        decoder = QVH264Decoder::init();
        recorder = std::make_shared<Recorder>();
        decoder->setDelegate(recorder);
    }
    void TearDown() override {
        // The application state is process-wide, and one test leaves it inactive partway;
        // restoring it keeps later tests from starting in the background.
        os::Application::shared().setApplicationState(os::Application::State::Active);
    }
    void Feed(const Bytes& au) {
        decoder->decodeRawVideoFrame(au.data(), static_cast<uint32_t>(au.size()), 0);
    }
    // Units of access unit i of the given types (all when empty), 4-byte start codes.
    static Bytes AU(size_t i, std::vector<int> types = {}) {
        std::vector<Bytes> units;
        for (const Bytes& u : (*aus)[i])
            if (types.empty() || std::find(types.begin(), types.end(), u[0] & 0x1f) != types.end())
                units.push_back(u);
        return qvtest::AnnexB(units);
    }
    static fs::path* dir;
    static std::vector<std::vector<Bytes>>* aus;
    static std::vector<std::string>* md5s;
    std::shared_ptr<QVH264Decoder> decoder;
    std::shared_ptr<Recorder> recorder;
};
fs::path* H264Decoder::dir = nullptr;
std::vector<std::vector<Bytes>>* H264Decoder::aus = nullptr;
std::vector<std::string>* H264Decoder::md5s = nullptr;

TEST_F(H264Decoder, DecodeModePicturesEqualFfmpegsFrameByFrame) {
    ASSERT_EQ(aus->size(), 50u);
    ASSERT_EQ(md5s->size(), 50u);
    // Decode mode must be switched on; a new decoder starts in pass-through.
    decoder->setIsVideoToolBox(true);
    for (size_t i = 0; i < aus->size(); ++i)
        Feed(AU(i));
    Drain(*decoder);
    ASSERT_EQ(recorder->pictures.size(), 50u);
    for (size_t i = 0; i < 50; ++i) {
        EXPECT_EQ(MD5Of(*recorder->pictures[i]), (*md5s)[i]) << "frame " << i;
        EXPECT_EQ(recorder->sizes[i], std::make_pair(320ul, 240ul));
    }
    // No output type was set, so pictures keep the default 420v format.
    EXPECT_EQ(recorder->pictures[0]->pixelFormat(), os::kPixelFormat420v);
    EXPECT_TRUE(recorder->samples.empty());
    EXPECT_EQ(decoder->errorCode(), 0u);
}

TEST_F(H264Decoder, ParameterSetsAndAKeyFrameInBothModes) {
    // Pass-through: one sample, no session; the parameter sets stay out of it.
    Feed(AU(0, {7, 8, 5}));
    Drain(*decoder);
    EXPECT_FALSE(decoder->hasDecompressionSession());
    ASSERT_EQ(recorder->samples.size(), 1u);
    EXPECT_TRUE(recorder->immediate[0]);
    EXPECT_TRUE(decoder->formatDesc());
    // The SPS is kept with its 4-byte start code, hence the unit size plus 4.
    EXPECT_EQ(decoder->spsSize(), static_cast<int32_t>((*aus)[0][0].size() + 4));

    // [SEI, IDR] is one sample of two length-led units.
    const Bytes sei = (*aus)[0][2], idr = (*aus)[0][3];
    ASSERT_EQ(sei[0] & 0x1f, 6);
    ASSERT_EQ(idr[0] & 0x1f, 5);
    Feed(qvtest::AnnexB({sei, idr}));
    Drain(*decoder);
    ASSERT_EQ(recorder->samples.size(), 2u);
    Bytes want;
    // The expected sample replaces each start code with a 4-byte big-endian length; a 10-byte unit
    // would be led by 00 00 00 0A.
    for (const Bytes* u : {&sei, &idr}) {
        const uint32_t n = static_cast<uint32_t>(u->size());
        want.insert(want.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        want.insert(want.end(), u->begin(), u->end());
    }
    EXPECT_EQ(recorder->samples[1], want);

    // An access unit that ends in an SEI decodes nothing and reports nothing.
    Feed(qvtest::AnnexB({sei}));
    Drain(*decoder);
    EXPECT_EQ(recorder->samples.size(), 2u);
    EXPECT_EQ(decoder->errorCode(), 0u);

    // Decode mode: the session is made at the PPS and yields one picture.
    auto other = QVH264Decoder::init();
    auto rec = std::make_shared<Recorder>();
    other->setDelegate(rec);
    other->setIsVideoToolBox(true);
    const Bytes au = AU(0, {7, 8, 5});
    other->decodeRawVideoFrame(au.data(), static_cast<uint32_t>(au.size()), 0);
    Drain(*other);
    EXPECT_TRUE(other->hasDecompressionSession());
    EXPECT_EQ(rec->pictures.size(), 1u);
    EXPECT_TRUE(rec->samples.empty());
}

// A delegate is often a view, which must end on the main thread. Here the
// application lets it go while the decode thread holds it for a picture: the
// decoder's reference, the last one, is let go on the main thread.
TEST_F(H264Decoder, ADelegateLetGoDuringAPictureEndsOnTheMainThread) {
    // The first call to respondsToOnCVImageBufferRef blocks while the decoder holds a strong
    // reference to the view. The test drops its own reference during that wait, so the decoder's
    // reference is the last one.
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool inside = false, released = false, ended = false, endedOnMain = false;
    };
    class HeldView : public QVH264DataDelegate {
    public:
        explicit HeldView(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}
        ~HeldView() override {
            std::lock_guard<std::mutex> lock(m_gate->mutex);
            m_gate->ended = true;
            m_gate->endedOnMain = os::RunLoop::main().isCurrent();
        }
        bool respondsToOnCVImageBufferRef() const override {
            std::unique_lock<std::mutex> lock(m_gate->mutex);
            if (!m_gate->inside) {
                m_gate->inside = true;
                m_gate->cv.notify_all();
                m_gate->cv.wait(lock, [&] { return m_gate->released; });
            }
            return true;
        }
        void onCVImageBufferRef(QVH264Decoder*, const std::shared_ptr<os::PixelBuffer>&, unsigned long,
                                unsigned long) override {}

    private:
        std::shared_ptr<Gate> m_gate;
    };
    auto gate = std::make_shared<Gate>();
    auto view = std::make_shared<HeldView>(gate);
    auto other = QVH264Decoder::init();
    other->setDelegate(view);
    other->setIsVideoToolBox(true);
    const Bytes au = AU(0, {7, 8, 5});
    other->decodeRawVideoFrame(au.data(), static_cast<uint32_t>(au.size()), 0);
    {
        std::unique_lock<std::mutex> lock(gate->mutex);
        // Returns false after 30 seconds if no picture delivery ever reached the delegate.
        ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate->inside; }));
    }
    view.reset(); // the application lets the view go
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->released = true;
        gate->cv.notify_all();
    }
    // Pumps the main run loop, so a release posted to the main thread can run there and end the
    // view.
    ASSERT_TRUE(os::RunLoop::main().runUntil(
        [&] {
            std::lock_guard<std::mutex> lock(gate->mutex);
            return gate->ended;
        },
        std::chrono::seconds(30)));
    EXPECT_TRUE(gate->endedOnMain);
    // Lets the queues finish before the decoder is destroyed.
    Drain(*other);
}

TEST_F(H264Decoder, ErrorsRefuseInputUntilTheStreamRecovers) {
    qv_av_test::LogCapture log;
    decoder->setIsVideoToolBox(true);
    // A slice before any SPS: error 3, nothing decoded.
    Feed(AU(1));
    Drain(*decoder);
    EXPECT_EQ(decoder->errorCode(), 3u);
    EXPECT_EQ(
        log.count("[WARN][QVH264Decoder] nalu type error (maybe 31). err: no idr and description is nil"),
        1u);
    // Repeating the same error code leaves the log line count at one.
    Feed(AU(2)); // the same error again is not logged again
    Drain(*decoder);
    EXPECT_EQ(log.count("nalu type error"), 1u);
    EXPECT_TRUE(recorder->pictures.empty());
    // A stream from its key frame decodes again after the error.
    for (size_t i = 0; i < 3; ++i)
        Feed(AU(i));
    Drain(*decoder);
    EXPECT_EQ(recorder->pictures.size(), 3u);

    // Back from the background: slices are refused with error 1 until an IDR.
    os::Application::shared().setApplicationState(os::Application::State::Inactive);
    EXPECT_TRUE(decoder->isDecoderBackground());
    Feed(AU(3));
    // Checked without draining: while the decoder is in the background, the refusal is recorded
    // before decodeRawVideoFrame returns.
    EXPECT_EQ(decoder->errorCode(), 5u);
    os::Application::shared().setApplicationState(os::Application::State::Active);
    // Access units 4 to 24 are refused with error 1, and 25 to 29 decode, so 5 pictures are added.
    // The last one matches frame 29, so decoding restarted cleanly at the key frame.
    for (size_t i = 3; i < 30; ++i) // 25 is the next key frame
        Feed(AU(i));
    Drain(*decoder);
    EXPECT_EQ(decoder->errorCode(), 1u);
    EXPECT_TRUE(log.contains("err: back from background"));
    EXPECT_EQ(recorder->pictures.size(), 3u + 5u);
    EXPECT_EQ(MD5Of(*recorder->pictures.back()), (*md5s)[29]);
}

TEST_F(H264Decoder, BadInputNeverCrashes) {
    qv_av_test::LogCapture log;
    // A fixed seed keeps the junk the same on every run.
    std::mt19937 rng(49);
    std::vector<Bytes> inputs;
    for (int i = 0; i < 20; ++i) {
        Bytes junk(1 + rng() % 300);
        for (auto& b : junk)
            b = static_cast<uint8_t>(rng());
        inputs.push_back(junk);
    }
    const Bytes first = AU(0);
    for (size_t cut : {1ul, 4ul, 5ul, 9ul, first.size() / 3, first.size() / 2, first.size() - 1})
        inputs.emplace_back(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(cut)); // truncated
    inputs.push_back({0, 0, 0, 1, 0x67, 0, 0, 0, 1, 0x68, 0, 0, 0, 1}); // units under 5 bytes
    inputs.push_back({0, 0, 0, 1});
    inputs.push_back(AU(0, {8, 5}));                           // a PPS without an SPS
    inputs.push_back({0, 0, 1, 0x67, 0, 0, 1, 0x65, 1, 2, 3}); // 3-byte start codes only
    // Pass-through first, then decode mode; the Recorder is shared, so progress is measured from
    // the count before the good stream.
    for (bool decode : {false, true}) {
        auto d = QVH264Decoder::init();
        d->setDelegate(recorder);
        d->setIsVideoToolBox(decode);
        for (const Bytes& in : inputs)
            d->decodeRawVideoFrame(in.data(), static_cast<uint32_t>(in.size()), 0);
        // A null pointer with a nonzero size must be tolerated as well.
        d->decodeRawVideoFrame(nullptr, 10, 0);
        Drain(*d);
        // Still decodes a good stream afterwards.
        const size_t before = recorder->pictures.size() + recorder->samples.size();
        for (size_t i = 0; i < 3; ++i) {
            const Bytes au = AU(i);
            d->decodeRawVideoFrame(au.data(), static_cast<uint32_t>(au.size()), 0);
        }
        Drain(*d);
        // One output per good access unit: a sample in pass-through or a picture in decode mode.
        EXPECT_EQ(recorder->pictures.size() + recorder->samples.size(), before + 3) << decode;
    }
    // A PPS first, with no description: refused before any set is read.
    auto d = QVH264Decoder::init();
    const Bytes ppsFirst = qvtest::AnnexB({(*aus)[0][1], (*aus)[0][0]});
    // decodeData is called directly, with nothing queued on d, so results can be read without
    // draining.
    d->decodeData(ppsFirst.data(), static_cast<uint32_t>(ppsFirst.size()));
    EXPECT_EQ(d->errorCode(), 3u);
    EXPECT_FALSE(d->formatDesc());
    // A PPS in a later access unit is paired with the SPS bytes kept from an
    // earlier one.
    auto rec = std::make_shared<Recorder>();
    d->setDelegate(rec);
    const Bytes full = AU(0);
    d->decodeData(full.data(), static_cast<uint32_t>(full.size()));
    auto firstFormat = d->formatDesc();
    ASSERT_TRUE(firstFormat);
    // Access unit 25 without its SPS: the PPS is paired with the SPS bytes kept from access unit
    // 0. This builds a new description object that is equal in content to the first.
    const Bytes ppsIdr = AU(25, {8, 5});
    d->decodeData(ppsIdr.data(), static_cast<uint32_t>(ppsIdr.size()));
    ASSERT_TRUE(d->formatDesc());
    EXPECT_NE(d->formatDesc(), firstFormat);
    EXPECT_TRUE(d->formatDesc()->equals(*firstFormat));
    // d is in pass-through, so access units 0 and 25 give one sample each.
    EXPECT_EQ(rec->samples.size(), 2u);
    const Bytes tiny = {0, 0, 0, 1};
    // A lone start code is too short to hold a unit and records error 8.
    d->decodeData(tiny.data(), 4);
    EXPECT_EQ(d->errorCode(), 8u);

    // The last input has only 3-byte start codes, so nothing is split.
    EXPECT_TRUE(QVH264SplitAccessUnit(inputs.back().data(), inputs.back().size()).empty());
    // Bytes 0 to 7 form the first unit: the leading 9 9 stays in it and its start code at offset 2
    // does not cut. The start code at offset 8 begins a second unit of 5 bytes.
    const Bytes two = {9, 9, 0, 0, 0, 1, 0x65, 7, 0, 0, 0, 1, 0x41};
    auto units = QVH264SplitAccessUnit(two.data(), two.size());
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].length, 8u); // the first unit begins at offset 0
    EXPECT_EQ(units[1].length, 5u);
}

TEST_F(H264Decoder, AnnouncedSizesAboveFourK) {
    struct Case {
        QVSize in, stored, out;
    } cases[] = {
        {{1920, 1080}, {0, 0}, {1920, 1080}},       {{4096, 2160}, {4096, 2160}, {3840, 2160}},
        {{2160, 4096}, {2160, 4096}, {2160, 3840}}, {{3000, 3000}, {3000, 3000}, {2160, 3840}},
        {{3840, 2160}, {0, 0}, {3840, 2160}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decoder->resetH264DecoderSize(c.in), c.out) << c.in.width << "x" << c.in.height;
        EXPECT_EQ(decoder->decoderSize(), c.stored) << c.in.width << "x" << c.in.height;
    }
    // An unknown code falls back to the no-error text.
    EXPECT_EQ(std::string(QVH264Decoder::stringForErrorCode(42)), QVDECODER_NO_ERROR_STRING);
    EXPECT_EQ(std::string(h264naluTypesStrings[28]), "28: FU-A Fragmentation unit (non-VCL)");
}

TEST_F(H264Decoder, PicturesAboveFourKArriveAt3840x2160) {
    const std::string path = (*dir / "4k.h264").string();
    // Three 4096x2160 frames; no size is announced, yet every picture is delivered at 3840x2160.
    ASSERT_TRUE(qvtest::MakeH264Fixture(path, "testsrc2=s=4096x2160:r=25", 3, "-preset ultrafast"));
    const auto big = qvtest::AccessUnits(qvtest::ReadBytes(path));
    ASSERT_EQ(big.size(), 3u);
    decoder->setIsVideoToolBox(true);
    for (const auto& au : big) {
        const Bytes b = qvtest::AnnexB(au);
        decoder->decodeRawVideoFrame(b.data(), static_cast<uint32_t>(b.size()), 0);
    }
    Drain(*decoder);
    ASSERT_EQ(recorder->pictures.size(), 3u);
    for (const auto& s : recorder->sizes)
        EXPECT_EQ(s, std::make_pair(3840ul, 2160ul));
}

} // namespace qv_h264_decoder_test
