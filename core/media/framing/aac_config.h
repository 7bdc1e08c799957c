// AAC descriptions: the 7-byte ADTS header of one raw frame from a stream's
// AudioSpecificConfig, and an AudioSpecificConfig from an ADTS header
// (ISO/IEC 14496-3). Stateless; any thread.
#pragma once

#include <cstdint>

extern "C" {

// Writes the ADTS header for a raw frame of frameLen bytes into adts (room
// given in *adtsLen, at least 7). A 2-byte config gives an MPEG-4 header; a
// 5-byte config (explicit SBR signalling) an MPEG-2 header and *adtsLen = 7.
// 1 when a header was written, 0 otherwise.
int GetAdtsFromDecInfo(unsigned char* adts, int* adtsLen, const unsigned char* config, int configLen,
                       int frameLen);

// Derives an AudioSpecificConfig (AAC LC) from an ADTS header: 2 bytes from an
// MPEG-4 header, 5 bytes (with an SBR extension) from an MPEG-2 header.
// *configLen gives the room (at least 5) and receives the length. 1 or 0.
int GetAACConfigureFromAdts(const unsigned char* adts, int adtsLen, unsigned char* config, int* configLen);

} // extern "C"

// The index of a sampling frequency in the AAC table, or 15.
int FindSRIndex(int rate);
// The channel configuration of a channel count, or 15.
int FindCHIndex(int channels);
// The sampling frequency of an index (0 for 13 to 15 and out of range).
int AacSampleRate(int index);
