// The pieces of H.264's length-prefixed (AVCC) framing that both directions of
// conversion read: the AVCDecoderConfigurationRecord and the run of NAL units
// behind 4-byte lengths. Used by the framing converters and the decoder's
// Annex-B conversion. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <vector>

#include "core/base/base_types.h"

// The four-byte Annex-B start code.
inline constexpr BYTE kAnnexBStartCode[4] = {0, 0, 0, 1};

// The big-endian 16-bit value at p.
inline size_t ReadBe16(const BYTE* p) {
    return static_cast<size_t>(p[0]) << 8 | p[1];
}

// The first SPS and PPS of an AVCDecoderConfigurationRecord (ISO/IEC 14496-15),
// without start codes.
struct AvcParameterSets {
    std::vector<BYTE> sps;
    std::vector<BYTE> pps;
};

// Why a record was refused; AVC_RECORD_OK when it was read.
enum AvcRecordCheck {
    AVC_RECORD_OK = 0,
    AVC_RECORD_TOO_SHORT,    // 8 bytes or fewer: not even the SPS length
    AVC_RECORD_EMPTY_SPS,    // an SPS length of 0
    AVC_RECORD_SPS_PAST_END, // the SPS does not end before the record does
    AVC_RECORD_PPS_PAST_END, // the PPS count, its length or the PPS runs past the record
};

// Reads the first SPS (length at offset 6, bytes at 8) and the first PPS (length
// at 9 + SPS length, bytes at 11 + SPS length); counts and the NAL length size
// are not looked at. Every length is checked against `len`. The PPS may be
// empty. `out` is written only on AVC_RECORD_OK.
AvcRecordCheck ReadAvcConfigRecord(const BYTE* record, size_t len, AvcParameterSets& out);

// 00 00 00 01 SPS 00 00 00 01 PPS 00 00 00 01: the block fed before a key frame
// (the last start code belongs to the slice that follows it).
std::vector<BYTE> BuildParameterSetBlock(const AvcParameterSets& sets);

// The NAL unit at the front of `data`, behind its 4-byte big-endian length.
// False when fewer than 4 bytes are left or the length runs past `left`.
bool ReadAvccUnit(const BYTE* data, size_t left, const BYTE*& nal, size_t& nalLen);
