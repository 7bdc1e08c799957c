// Length-prefixed (AVCC, as FLV carries) H.264 to Annex-B start-code form, and
// the reading of an AVC decoder configuration record. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <vector>

#include "core/base/base_types.h"

// The first SPS and PPS of an AVCDecoderConfigurationRecord (ISO/IEC 14496-15),
// without start codes. Every length is checked against the record's real length.
struct AvcParameterSets {
    std::vector<BYTE> sps;
    std::vector<BYTE> pps;
};

// True when the record holds a non-empty SPS and PPS inside its length.
bool ParseAvcConfigRecord(const BYTE* record, size_t len, AvcParameterSets& out);

// 00 00 00 01 SPS 00 00 00 01 PPS 00 00 00 01: the block fed before a key frame
// (the last start code belongs to the slice that follows it).
std::vector<BYTE> BuildParameterSetBlock(const AvcParameterSets& sets);

extern "C" {
// Converts 4-byte big-endian length-prefixed NAL units (or a configuration
// record) to start-code form. Stops at the first length running past the input
// or past the output capacity. Returns the number of bytes written.
int H264ConvMp4ToAnnexBByFrame(const char* in, int inLen, char* out, int outCapacity);
}
