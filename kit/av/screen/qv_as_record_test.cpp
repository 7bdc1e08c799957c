// The relay's payload codec and framing without a network: payload bytes as
// the wire table gives them, parsing with unsigned widening, short payloads
// dropped with a log line, a stream split at every byte giving the same
// payloads, lengths at and above the cap (including one whose 4 + L wraps
// 32 bits), the loopback address, and the frame's turn and scale.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "kit/av/qv_av_test_util.h"
#include "kit/av/screen/qv_as_client.h"
#include "kit/av/screen/qv_as_frame_reader.h"
#include "kit/av/screen/qv_as_record.h"
#include "os/view/screen.h"

namespace qv_as_record_test {

using Bytes = std::vector<uint8_t>;

// What the delegate was told, in order: "S<value>" and "V<type>:<w>x<h>:<size>".
struct RecordLog {
    // Holds the calls made while parsing, formatted as S<value> or V<type>:<w>x<h>:<bytes as
    // text>.
    std::vector<std::string> calls;
    std::shared_ptr<QVTCPSockeHandleReceiveDataDelegate> delegate() {
        auto d = std::make_shared<QVTCPSockeHandleReceiveDataDelegate>();
        // Both lambdas capture this, so the RecordLog must outlive every use of the delegate it
        // returns.
        d->onAsStatus = [this](int64_t status) { calls.push_back("S" + std::to_string(status)); };
        d->onAsVideoData = [this](const Bytes& data, int32_t w, int32_t h, int64_t type) {
            calls.push_back("V" + std::to_string(type) + ":" + std::to_string(w) + "x" + std::to_string(h) +
                            ":" + std::string(data.begin(), data.end()));
        };
        return d;
    }
};

// Puts the payload's length in front as four little-endian bytes; an 8-byte payload gets 08 00 00
// 00.
Bytes frameOf(const Bytes& payload) {
    const auto n = static_cast<uint32_t>(payload.size());
    Bytes out{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
              static_cast<uint8_t>(n >> 24)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

TEST(AsRecordCodec, PayloadsAreTheWireTableBytes) {
    // Status 7 is type 0 followed by the value 7, each as four little-endian bytes.
    EXPECT_EQ((Bytes{0, 0, 0, 0, 0x07, 0, 0, 0}), QVAsRecord::handleSendStatusData(7));
    // The low 32 bits of a negative or wide value.
    EXPECT_EQ((Bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), QVAsRecord::handleSendStatusData(-1));
    // 0x100000002 keeps only its low 32 bits, which is 2.
    EXPECT_EQ((Bytes{0, 0, 0, 0, 0x02, 0, 0, 0}), QVAsRecord::handleSendStatusData(0x100000002LL));
    // The video head is type 1, frame type 1, width 544 (0x220) and height 976 (0x3D0), all
    // little-endian, followed by the bytes unchanged.
    EXPECT_EQ((Bytes{1, 0, 0, 0, 1, 0, 0, 0, 0x20, 0x02, 0, 0, 0xD0, 0x03, 0, 0, 'a', 'b'}),
              QVAsRecord::handleSendVideoData({'a', 'b'}, 544, 976, 1));
}

TEST(AsRecordCodec, ParsedPayloadsReachTheDelegateAndShortOnesAreDropped) {
    struct Row {
        const char* what;
        Bytes payload;
        const char* call; // nullptr: none
        const char* logged;
    } rows[] = {
        {"status", {0, 0, 0, 0, 9, 0, 0, 0}, "S9", nullptr},
        {"status widened without sign", {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, "S4294967295", nullptr},
        {"video", {1, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 'x', 'y', 'z'}, "V1:4x2:xyz", nullptr},
        {"video without data", {1, 0, 0, 0, 5, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0}, "V5:4x2:", nullptr},
        {"unknown type", {2, 0, 0, 0, 1, 2, 3, 4}, nullptr, nullptr},
        {"no type", {0, 0, 0}, nullptr, "has no type"},
        {"empty", {}, nullptr, "has no type"},
        {"status of 7 bytes", {0, 0, 0, 0, 1, 0, 0}, nullptr, "status payload of 7 bytes"},
        {"video of 15 bytes", Bytes{1, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0}, nullptr,
         "video payload of 15 bytes"},
    };
    // Each row gets its own log capture, delegate and codec, so no call or log line carries over
    // from one row to the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        qv_av_test::LogCapture log;
        RecordLog record;
        auto delegate = record.delegate();
        QVAsRecord codec;
        codec.setDelegate(delegate);
        codec.handleReceiveData(row.payload);
        // A row that names a call must produce exactly that one call, and any other row none. Log
        // text is checked only where a row gives it.
        EXPECT_EQ(row.call ? std::vector<std::string>{row.call} : std::vector<std::string>{}, record.calls);
        if (row.logged) {
            EXPECT_TRUE(log.contains(row.logged));
        }
    }
}

TEST(AsFrameReader, AStreamSplitAtEveryByteGivesTheSamePayloads) {
    // The stream holds a heartbeat, an empty payload, a status and a 300-byte payload, so the
    // splits fall both inside length prefixes and inside bodies.
    const std::vector<Bytes> payloads = {{0xAB, 0xCD, 0, 0}, {}, {0, 0, 0, 0, 3, 0, 0, 0}, Bytes(300, 0x5A)};
    Bytes stream;
    for (const Bytes& p : payloads) {
        const Bytes f = frameOf(p);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    // split runs from 0 up to the full size inclusive, so at each end one of the two appends is
    // empty.
    for (size_t split = 0; split <= stream.size(); ++split) {
        QVAsFrameReader reader;
        std::vector<Bytes> got;
        auto each = [&](const uint8_t* p, size_t n) { got.emplace_back(p, p + n); };
        ASSERT_EQ(QVAsFrameReader::Result::Ok, reader.append(stream.data(), split, each));
        ASSERT_EQ(QVAsFrameReader::Result::Ok,
                  reader.append(stream.data() + split, stream.size() - split, each));
        EXPECT_EQ(payloads, got) << "split at " << split;
        // Nothing may remain buffered once every frame in the stream is whole.
        EXPECT_EQ(0u, reader.buffered());
    }
}

TEST(AsFrameReader, LengthsAboveTheCapAreRefusedBeforeTheyWait) {
    struct Row {
        const char* what;
        uint32_t cap;
        uint32_t length;
        QVAsFrameReader::Result result;
    } rows[] = {
        {"4 + L wraps 32 bits", QVAsFrameReader::kDefaultMaxPayload, 0xFFFFFFFC,
         QVAsFrameReader::Result::TooLong},
        {"largest length", QVAsFrameReader::kDefaultMaxPayload, 0xFFFFFFFF, QVAsFrameReader::Result::TooLong},
        {"one above the default cap", QVAsFrameReader::kDefaultMaxPayload, (4u << 20) + 1,
         QVAsFrameReader::Result::TooLong},
        {"at the default cap: waits", QVAsFrameReader::kDefaultMaxPayload, 4u << 20,
         QVAsFrameReader::Result::Ok},
        {"above a cap set lower", 100, 101, QVAsFrameReader::Result::TooLong},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The reader uses the row's cap; the rows take the default cap to be 4 << 20 bytes.
        QVAsFrameReader reader(row.cap);
        int calls = 0;
        uint32_t announced = 0;
        // A whole frame first: it is handed on before the refused one.
        Bytes stream = frameOf({0, 0, 0, 0, 1, 0, 0, 0});
        // Next comes a 4-byte length announcing row.length, followed by only 3 payload bytes, so
        // this frame is never complete.
        stream.insert(stream.end(), {static_cast<uint8_t>(row.length), static_cast<uint8_t>(row.length >> 8),
                                     static_cast<uint8_t>(row.length >> 16),
                                     static_cast<uint8_t>(row.length >> 24), 1, 2, 3});
        // 0xFFFFFFFC is refused even though 4 + L wraps to 0, so the cap must be checked on L
        // itself. announced reports the refused length.
        EXPECT_EQ(row.result,
                  reader.append(
                      stream.data(), stream.size(), [&](const uint8_t*, size_t) { ++calls; }, &announced));
        // The 12-byte whole frame before it is delivered exactly once in every row.
        EXPECT_EQ(1, calls);
        if (row.result == QVAsFrameReader::Result::TooLong) {
            EXPECT_EQ(row.length, announced);
            EXPECT_EQ(0u, reader.buffered()) << "nothing of the refused frame is kept";
        } else {
            // At the cap the reader waits, keeping the 4 length bytes and 3 payload bytes, 7 in
            // all.
            EXPECT_EQ(7u, reader.buffered());
        }
    }
}

TEST(AsRecordAddress, AnswersLoopbackAndLogsTheInterfaces) {
    qv_av_test::LogCapture log;
    QVAsRecord record;
    EXPECT_EQ("127.0.0.1", record.ip());
    // Expects the loopback interface to be listed under the name lo with 127.0.0.1.
    EXPECT_TRUE(log.contains("[QVAsRecord] QVAsRecord ip lo:127.0.0.1"));
}

// A picture with one colour per quadrant (top left, top right, bottom left,
// bottom right), BGRA.
constexpr uint32_t kQuadrants[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF};

// Fills the quadrants with kQuadrants[0] to [3] in the order top left, top right, bottom left,
// bottom right. The split falls at w / 2 and h / 2.
std::shared_ptr<os::PixelBuffer> quadrantFrame(int w, int h) {
    auto buffer = os::PixelBuffer::create(w, h, os::kPixelFormatBGRA);
    const os::PixelBuffer::Plane& p = buffer->plane(0);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(p.base + static_cast<size_t>(y) * p.bytesPerRow);
        for (int x = 0; x < w; ++x)
            row[x] = kQuadrants[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)];
    }
    return buffer;
}

// The quadrant colour index at the centre of each quadrant of the picture.
std::array<int, 4> quadrantsOf(const os::PixelBuffer& b) {
    std::array<int, 4> out{};
    const os::PixelBuffer::Plane& p = b.plane(0);
    // Samples one pixel at the centre of each quadrant, away from the borders where bilinear
    // scaling mixes colours.
    for (int q = 0; q < 4; ++q) {
        const int x = (q % 2 == 0 ? b.width() / 4 : 3 * b.width() / 4);
        const int y = (q < 2 ? b.height() / 4 : 3 * b.height() / 4);
        const uint32_t v =
            reinterpret_cast<const uint32_t*>(p.base + static_cast<size_t>(y) * p.bytesPerRow)[x];
        out[static_cast<size_t>(q)] = -1;
        // Compares the three lowest bytes of the pixel with each colour, allowing a difference
        // under 8, and ignores the top byte. The entry stays -1 when no colour matches.
        for (int k = 0; k < 4; ++k) {
            const uint32_t c = kQuadrants[k];
            auto near = [](uint32_t a, uint32_t b, int shift) {
                return std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                static_cast<int>((b >> shift) & 0xFF)) < 8;
            };
            if (near(v, c, 0) && near(v, c, 8) && near(v, c, 16))
                out[static_cast<size_t>(q)] = k;
        }
    }
    return out;
}

TEST(AsRecordImage, FramesAreTurnedByTheirOrientationAndScaledIntoTheBox) {
    struct Row {
        int w, h;
        uint32_t orientation;
        int outW, outH;
        std::array<int, 4> quadrants; // where the source's quadrants end up
    } rows[] = {
        {1080, 1920, 1, 540, 960, {0, 1, 2, 3}},
        {1080, 1920, 3, 540, 960, {3, 2, 1, 0}},
        // Turned a quarter to the left: the top right comes to the top left.
        {1080, 1920, 6, 960, 540, {1, 3, 0, 2}},
        {1080, 1920, 8, 960, 540, {2, 0, 3, 1}},
        {1080, 1920, 5, 540, 960, {0, 1, 2, 3}},
        {720, 720, 1, 720, 720, {0, 1, 2, 3}},
        {64, 32, 6, 32, 64, {1, 3, 0, 2}},
        {1920, 1080, 1, 540, 303, {0, 1, 2, 3}},
    };
    // One record is reused across all rows, so its cached scaler is rebuilt as the sizes change.
    QVAsRecord record;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h) + " o" +
                     std::to_string(row.orientation));
        // For example, 64 x 32 with value 6 is under 518400 pixels, so the output is the swapped
        // 32 x 64 and the frame is turned without scaling. Value 5 is not a turn and behaves like
        // 1.
        auto out = record.dealWithSampleBuffer(*quadrantFrame(row.w, row.h), row.orientation);
        ASSERT_TRUE(out);
        EXPECT_EQ(os::kPixelFormatBGRA, out->pixelFormat());
        EXPECT_EQ(row.outW, out->width());
        EXPECT_EQ(row.outH, out->height());
        // The quadrant indices read back show the direction of each turn; value 8 brings the
        // source's bottom left to the top left.
        EXPECT_EQ(row.quadrants, quadrantsOf(*out));
    }
    // A frame the relay cannot draw gives nothing.
    EXPECT_FALSE(record.dealWithSampleBuffer(*os::PixelBuffer::create(64, 64, os::kPixelFormat420v), 1));
}

// Even an exact multiple of 16 gains 16: 540 becomes 528 + 16 = 544, 960 becomes 976, and 720
// becomes 736.
TEST(AsRecordImage, EncoderSidesGainSixteenPastTheMultiple) {
    EXPECT_EQ(544, qvAsEncoderSide(540));
    EXPECT_EQ(976, qvAsEncoderSide(960));
    EXPECT_EQ(736, qvAsEncoderSide(720));
}

} // namespace qv_as_record_test

namespace qv_as_record_test {

// The host-side picture utilities: a frame through an image and back keeps
// its pixels; RGBA bytes become an image at the screen's scale and come back
// as they went in; missing bytes give nothing and say so.
TEST(AsRecordPictures, FramesImagesAndRgbaBytesRoundTrip) {
    // A 64 x 32 quadrant frame goes into an image and back, and every quadrant must stay where it
    // was.
    const auto frame = quadrantFrame(64, 32);
    const auto image = QVAsRecord::imageFromBuffer(*frame);
    ASSERT_TRUE(image);
    EXPECT_EQ(64, image->pixelWidth());
    const auto back = QVAsRecord::CVPixelBufferRefFromUiImage(*image);
    ASSERT_TRUE(back);
    EXPECT_EQ((std::array<int, 4>{0, 1, 2, 3}), quadrantsOf(*back));
    // A 420v buffer is not BGRA, so no image is made from it.
    EXPECT_FALSE(QVAsRecord::imageFromBuffer(*os::PixelBuffer::create(16, 16, os::kPixelFormat420v)));

    // A 2 x 2 picture at four bytes a pixel, which must come back byte for byte.
    const std::vector<uint8_t> rgba = {255, 0, 0, 255, 0, 0, 255, 255, 0, 255, 0, 255, 10, 20, 30, 255};
    const auto bitmap = QVAsRecord::convertBitmapRGBA8ToUIImage(rgba.data(), 2, 2);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(os::Screen::main().scale(), bitmap->scale());
    EXPECT_EQ(rgba, QVAsClient::rgbaArray(*bitmap));

    // The capture starts here, so only the two rejected calls below are counted, each logging one
    // line.
    qv_av_test::LogCapture log;
    EXPECT_FALSE(QVAsRecord::convertBitmapRGBA8ToUIImage(nullptr, 2, 2));
    EXPECT_FALSE(QVAsRecord::convertBitmapRGBA8ToUIImage(rgba.data(), 0, 2));
    EXPECT_EQ(2u, log.count("Error context not created"));
}

} // namespace qv_as_record_test
