// CTsTag: one timed unit demultiplexed from an MPEG transport stream (an H.264
// NAL unit, or consecutive NAL units of one type, or one audio PES packet).
// Reference counted without a lock: the thread that holds the list owns its
// tags; users that pass tags to other threads guard their lists themselves.
#pragma once

#include <cstdint>

#include "core/base/base_types.h"
#include "core/base/data_package.h"
#include "core/base/reference_control.h"

// The kind of a unit: 1 to 31 is the H.264 NAL unit type of a video unit.
enum TsTagType : int32_t {
    TS_TAG_NAL_SLICE = 1,
    TS_TAG_NAL_IDR = 5,
    TS_TAG_NAL_SEI = 6,
    TS_TAG_NAL_SPS = 7,
    TS_TAG_NAL_PPS = 8,
    TS_TAG_NAL_AUD = 9,
    TS_TAG_NAL_LAST = 31,
    // A PES packet of an MPEG audio stream (stream types 0x03, 0x04).
    TS_TAG_AUDIO_MPEG = 32,
    // A PES packet of any other audio stream: AAC in ADTS framing in practice.
    TS_TAG_AUDIO_AAC = 33,
};

// A pts value meaning "the PES header carried none".
constexpr int64_t TS_NO_PTS = 4294967295LL;

class CTsTag : public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    CTsTag() = default;
    // Keeps a duplicate of the package (its storage is shared, wrapped memory copied).
    CTsTag(TsTagType type, long long pts, long long duration, CDataPackage& data);
    ~CTsTag() override;

    TsTagType m_type = TS_TAG_AUDIO_AAC;
    // 90 kHz ticks; TS_NO_PTS when absent. The demuxer unwraps the 33-bit
    // field against the previous timestamp, so it keeps growing past 2^33.
    int64_t m_pts = TS_NO_PTS;
    // 90 kHz ticks: the decode time, unwrapped like m_pts; the PES header's
    // DTS when it carried one, else m_pts (TS_NO_PTS with it).
    int64_t m_dts = TS_NO_PTS;
    // 90 kHz ticks; the demuxer sets 33, the players their own values.
    int64_t m_duration = 0;
    // Owned; freed with DestroyPackage. May be a chain: users flatten it.
    CDataPackage* m_data = nullptr;
};
