// Length-prefixed (AVCC, as FLV carries) H.264 to Annex-B start-code form, and
// the reading of an AVC decoder configuration record, for the decoder. The
// record and NAL-length reading is the framing converters' (framing/avcc.h).
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <vector>

#include "core/base/base_types.h"
#include "core/media/framing/avcc.h"

// True when the record holds a non-empty SPS and PPS inside its length (the
// decoder has no use for a record without a PPS).
bool ParseAvcConfigRecord(const BYTE* record, size_t len, AvcParameterSets& out);

// BuildParameterSetBlock (framing/avcc.h) makes the block fed before a key frame.

extern "C" {
// Converts 4-byte big-endian length-prefixed NAL units (or a configuration
// record) to start-code form. Stops at the first length running past the input
// or past the output capacity. Returns the number of bytes written.
int H264ConvMp4ToAnnexBByFrame(const char* in, int inLen, char* out, int outCapacity);
}
