// The compressed-video records of the decode path (the platform's Core Media
// format description and sample buffer roles): the H.264 parameter sets of a
// stream, with the avcC record a decoder opens with, and one sample of
// NAL units in 4-byte big-endian length form that owns its bytes. Immutable
// once made; shared between threads through std::shared_ptr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace os {

// Status codes of the decode path, the platform's values.
inline constexpr int kVideoFormatInvalidParameter = -12710;  // bad parameter sets or NAL length size
inline constexpr int kVideoDecodeParameterErr = -12902;      // a session call with bad arguments
inline constexpr int kVideoDecodeInvalidSessionErr = -12903; // the session was invalidated
inline constexpr int kVideoDecodeBadDataErr = -12909;        // the decoder refused the sample's bytes
inline constexpr int kVideoDecodeMalfunctionErr = -12911;    // the decoder could not be opened
inline constexpr int kVideoDecodeAllocationFailedErr = -12904;

class VideoFormatDescription {
public:
    // From an SPS and a PPS payload (no start codes) and the length-field
    // size samples will use (only 4 is taken). Null with *status set when a
    // set is empty, the SPS is not an SPS or the PPS not a PPS, or the SPS is
    // too short to hold its profile and level.
    static std::shared_ptr<const VideoFormatDescription>
    createFromH264ParameterSets(const uint8_t* sps, size_t spsSize, const uint8_t* pps, size_t ppsSize,
                                int nalUnitHeaderLength, int* status);

    const std::vector<uint8_t>& sps() const { return m_sps; }
    const std::vector<uint8_t>& pps() const { return m_pps; }
    // The AVC decoder configuration record (ISO/IEC 14496-15) of the two sets.
    std::vector<uint8_t> avcC() const;
    // The set at `index` (0: SPS, 1: PPS) into `out`: 0, or the platform's
    // parameter error (-12902) for an index that is not there.
    int32_t h264ParameterSetAtIndex(size_t index, std::vector<uint8_t>& out) const;
    // Byte-equal parameter sets.
    bool equals(const VideoFormatDescription& other) const {
        return m_sps == other.m_sps && m_pps == other.m_pps;
    }

private:
    VideoFormatDescription() = default;
    std::vector<uint8_t> m_sps;
    std::vector<uint8_t> m_pps;
};

struct SampleBuffer {
    std::vector<uint8_t> data; // NAL units, each led by its 4-byte big-endian length
    std::shared_ptr<const VideoFormatDescription> format;
    bool displayImmediately = false; // the display-immediately attachment
    size_t numSamples() const { return data.empty() ? 0 : 1; }
};

} // namespace os
