// The speaker's RTMP media bodies: the Speex audio body and the two video
// bodies it sends (an RTP header behind the FLV tag byte, or the AVC
// sequence header), and the reading of the audio bodies it receives on
// "webvoice" from the other speakers. Pure functions, any thread; a received
// body is outside input and every read is bounded by its length.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/base_types.h"

// Sound formats of the FLV audio tag byte's high 4 bits.
constexpr BYTE kFlvSoundAac = 10;
constexpr BYTE kFlvSoundSpeex = 11;
// RTP payload types of the bodies.
constexpr BYTE kRtpSpeex = 97;
constexpr BYTE kRtpH264 = 98;
constexpr BYTE kRtpAac1 = 105;
constexpr BYTE kRtpAac2 = 106;

// 0xB6, a version-3 RTP header with the one-word extension (payload length
// and level), the little-endian message timestamp, then the payload.
std::string BuildSpeexAudioBody(WORD seq, DWORD rtpTimestamp, DWORD ssrc, WORD level, DWORD msgTimestamp,
                                const BYTE* payload, DWORD length);
// 0x17 (key) or 0x27, AVC NAL units, composition 0, a version-2 RTP header,
// then the length-prefixed NAL units.
std::string BuildVideoNalBody(bool key, WORD seq, DWORD rtpTimestamp, DWORD ssrc, const std::string& nals);
// 0x17 00 000000, width, height, frame-rate word and record length (all
// little-endian), then the AVC decoder configuration record.
std::string BuildVideoSequenceHeaderBody(DWORD width, DWORD height, DWORD frameRate,
                                         const std::string& record);

// One received audio body, read.
struct CWebvoicePacket {
    BYTE soundFormat = 0; // the tag byte's high 4 bits
    BYTE tagByte = 0;
    BYTE version = 0;
    BYTE payloadType = 0;
    WORD seq = 0;
    DWORD ssrc = 0;
    DWORD channel = 0;             // bits 31-28 of the extension word; 0 without one
    WORD level = 0;                // bits 15-0 of the extension word
    const BYTE* payload = nullptr; // into the body
    DWORD payloadLength = 0;
};

enum WebvoiceParse : int {
    WEBVOICE_OK = 0,
    WEBVOICE_EMPTY,       // no tag byte
    WEBVOICE_UNKNOWN_TAG, // neither Speex nor AAC (soundFormat is set)
    WEBVOICE_TRUNCATED,   // a header part runs past the body (soundFormat is set)
    WEBVOICE_BAD_VERSION, // an RTP version other than 2 or 3 (version is set)
};

// Reads the tag byte, the one skipped byte of an AAC body, the fixed RTP
// header, the extension word when X is set and the 4-byte timestamp of
// version 3; the rest is the payload.
WebvoiceParse ParseWebvoiceBody(const BYTE* data, DWORD length, CWebvoicePacket& out);
