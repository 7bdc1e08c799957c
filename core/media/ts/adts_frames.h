// The cutting of an AAC PES payload into its ADTS frames, shared by the
// recorded-session HLS reader and the live HLS player: each frame becomes a
// tag of its own, stamped evenly over the packet. Pure; any thread.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "core/base/base_types.h"
#include "core/base/smart_pointer.h"
#include "core/media/ts/ts_tag.h"

// The duration, in 90 kHz units, of one AAC frame whose ADTS header has
// byte2 as its third byte; 0 for a reserved sampling index.
DWORD AdtsFrameDuration(BYTE byte2);

struct CAdtsCut {
    size_t frames = 0;    // frames found
    size_t keptBytes = 0; // their bytes; the payload's length when all of it was frames
    int64_t figure = 0;   // frames x the sum of their durations (90 kHz), 0 without a frame
};

// Appends one TS_TAG_AUDIO_AAC tag per ADTS frame of payload to out: frame k
// gets pts + k x (S / n) as pts and dts and S / n as duration, S being the
// sum of the n frames' durations. A header is the 12-bit syncword with layer
// 0, with or without CRC; a frame running past the payload ends the scan
// and is never read.
CAdtsCut CutAdtsFrames(const std::string& payload, int64_t pts, std::list<CSmartPointer<CTsTag>>& out);
