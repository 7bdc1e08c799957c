// H.264 compression (the platform's Video Toolbox compression session role)
// over libx264. A session is made for one picture size, given its properties
// one by one, prepared, and then fed pictures; every encoded picture comes
// back through the output handler as one buffer of NAL units, each behind a
// 4-byte big-endian length (no start codes), with the parameter sets in the
// picture's format description (never repeated inside pictures).
//
// Rate control runs on the expected frame rate with constant-rate input: the
// presentation times given to encodeFrame are carried to the output but do
// not steer the bit rate, so a caller stepping them 1 ms apart does not read
// as 1000 frames a second.
//
// Threads: one thread at a time drives a session (the encoder's serial queue);
// the output handler runs on that thread, inside encodeFrame or completeFrames.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "os/video/video_format.h"

namespace os {

// The platform's status values.
inline constexpr int32_t kVTOk = 0;
inline constexpr int32_t kVTPropertyNotSupportedErr = -12900;
inline constexpr int32_t kVTParameterErr = -12902;
inline constexpr int32_t kVTInvalidSessionErr = -12903;
inline constexpr int32_t kVTAllocationFailedErr = -12904;
inline constexpr int32_t kVTVideoEncoderMalfunctionErr = -12911;
inline constexpr int32_t kVTCouldNotFindVideoEncoderErr = -12908;

// A picture handed to the encoder: packed BGRA (one plane) or planar I420
// (three planes), rows top first.
struct EncodePicture {
    enum class Format { BGRA, I420 };
    Format format = Format::BGRA;
    int width = 0;
    int height = 0;
    const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    size_t bytesPerRow[3] = {0, 0, 0};
};

// One encoded picture (a sample buffer's role).
struct EncodedSample {
    std::vector<uint8_t> data; // 4-byte-length NAL units
    // The sample attachments: absent when the encoder gave none. The
    // platform's not-sync key is present exactly for pictures that are not
    // key frames.
    std::optional<bool> notSync;
    std::shared_ptr<const VideoFormatDescription> format;
    int64_t ptsValue = 0;
    int32_t ptsTimescale = 1;
};

class VideoEncodeSession {
public:
    enum class Profile { Baseline, Main, High };
    enum class Entropy { CAVLC, CABAC };
    // status: kVTOk or an encode failure; sample null on failure. frameRef
    // is what encodeFrame was given, handed back once per picture.
    using OutputHandler = std::function<void(int32_t status, const EncodedSample* sample, void* frameRef)>;

    // Null with the reason in *status for sizes outside 16..8192 or even
    // numbers x264 refuses.
    static std::unique_ptr<VideoEncodeSession> create(int32_t width, int32_t height, OutputHandler handler,
                                                      int32_t* status);
    ~VideoEncodeSession();
    VideoEncodeSession(const VideoEncodeSession&) = delete;
    VideoEncodeSession& operator=(const VideoEncodeSession&) = delete;

    // Properties, taken until prepareToEncodeFrames; each answers a status.
    int32_t setMaxKeyFrameInterval(int32_t frames);
    int32_t setExpectedFrameRate(double fps);
    int32_t setAverageBitRate(int64_t bitsPerSecond);
    // At most `bytes` in any `seconds`: x264's VBV maximum rate and buffer.
    int32_t setDataRateLimits(double bytes, double seconds);
    int32_t setRealTime(bool on);
    int32_t setProfileLevel(Profile profile);
    int32_t setAllowFrameReordering(bool on);
    int32_t setEntropyMode(Entropy mode);

    // Opens the encoder with the properties; kVTOk or a failure.
    int32_t prepareToEncodeFrames();
    // Encodes one picture; a picture the encoder holds back comes out with a
    // later call. ptsValue / ptsTimescale is carried to the sample.
    int32_t encodeFrame(const EncodePicture& picture, int64_t ptsValue, int32_t ptsTimescale,
                        bool forceKeyFrame, void* frameRef);
    // Emits every picture still held.
    int32_t completeFrames();
    // After this, every call answers kVTInvalidSessionErr.
    void invalidate();

    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }

private:
    struct Encoder;
    VideoEncodeSession(int32_t width, int32_t height, OutputHandler handler);
    int32_t emit(int frameSize, void* nals, int nalCount, bool keyFrame, int64_t pts);

    const int32_t m_width;
    const int32_t m_height;
    OutputHandler m_handler;
    std::unique_ptr<Encoder> m_encoder;
    bool m_invalid = false;
    // Property values until prepared.
    int32_t m_keyInterval = 250;
    double m_frameRate = 25;
    int64_t m_bitRate = 0;
    double m_limitBytes = 0;
    double m_limitSeconds = 0;
    bool m_realTime = false;
    Profile m_profile = Profile::Main;
    bool m_reordering = true;
    Entropy m_entropy = Entropy::CABAC;
};

} // namespace os
