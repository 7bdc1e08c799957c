/*
 * Turns H.264 parameter sets and length-prefixed NAL units into Annex B form, where each unit
 * follows a four-byte start code. ParseAvcConfigRecord takes the first SPS and PPS out of a
 * configuration record, and BuildParameterSetBlock joins them with start codes.
 * H264ConvMp4ToAnnexBByFrame replaces length prefixes with start codes, recognising record-shaped
 * headers by their byte values.
 */
#include "core/media/codec/annexb.h"

#include <cstring>

namespace {
const BYTE kStartCode[4] = {0, 0, 0, 1};

// Reads a big-endian 16-bit value.
unsigned Be16(const BYTE* p) {
    return (static_cast<unsigned>(p[0]) << 8) | p[1];
}
} // namespace

bool ParseAvcConfigRecord(const BYTE* record, size_t len, AvcParameterSets& out) {
    if (!record || len < 8)
        return false;
    // Only the first SPS is taken: its 16-bit length sits at offset 6 and its data starts at 8.
    // With spsLen 5, the SPS is bytes 8 to 12 and pos becomes 13.
    const size_t spsLen = Be16(record + 6);
    size_t pos = 8;
    // Written as spsLen > len - pos so that nothing is added; len >= 8 keeps the subtraction from
    // wrapping.
    if (spsLen == 0 || spsLen > len - pos)
        return false;
    const BYTE* sps = record + pos;
    pos += spsLen;
    if (len - pos < 3) // PPS count and length
        return false;
    // One count byte, then a 16-bit length, so the PPS data starts 3 bytes further on.
    const size_t ppsLen = Be16(record + pos + 1);
    pos += 3;
    if (ppsLen == 0 || ppsLen > len - pos)
        return false;
    // out is written only after both lengths have passed their checks.
    out.sps.assign(sps, sps + spsLen);
    out.pps.assign(record + pos, record + pos + ppsLen);
    return true;
}

std::vector<BYTE> BuildParameterSetBlock(const AvcParameterSets& sets) {
    std::vector<BYTE> block;
    // 12 is room for the three start codes.
    block.reserve(12 + sets.sps.size() + sets.pps.size());
    block.insert(block.end(), kStartCode, kStartCode + 4);
    block.insert(block.end(), sets.sps.begin(), sets.sps.end());
    block.insert(block.end(), kStartCode, kStartCode + 4);
    block.insert(block.end(), sets.pps.begin(), sets.pps.end());
    // Ends with a start code, so the unit appended next follows directly.
    block.insert(block.end(), kStartCode, kStartCode + 4);
    return block;
}

extern "C" int H264ConvMp4ToAnnexBByFrame(const char* inChars, int inLen, char* outChars, int outCapacity) {
    // Returns 0 written bytes on null buffers, fewer than 4 input bytes or no output room.
    if (!inChars || !outChars || inLen < 4 || outCapacity <= 0)
        return 0;
    const BYTE* in = reinterpret_cast<const BYTE*>(inChars);
    BYTE* out = reinterpret_cast<BYTE*>(outChars);
    size_t left = static_cast<size_t>(inLen);
    size_t room = static_cast<size_t>(outCapacity);
    size_t written = 0;
    while (left > 0) {
        size_t nal;
        // Byte 1, then 0xFF and 0xE1 at offsets 4 and 5 and NAL type 7 at offset 8, is taken as a
        // record header, so the record's length field is used in place of a 4-byte prefix.
        if (left > 8 && in[0] == 1 && in[4] == 0xFF && in[5] == 0xE1 && (in[8] & 0x1F) == 7) {
            // A configuration record: its SPS behind a 16-bit length at offset 6.
            in += 6;
            left -= 6;
            nal = Be16(in);
            in += 2;
            left -= 2;
        } else if (left > 3 && in[0] == 1 && (in[3] & 0x1F) == 8) {
            // The PPS count of a record, then a 16-bit length.
            in += 1;
            left -= 1;
            nal = Be16(in);
            in += 2;
            left -= 2;
        } else {
            if (left < 4)
                break;
            // Otherwise a 4-byte big-endian length prefix comes before the unit.
            nal = (static_cast<size_t>(in[0]) << 24) | (static_cast<size_t>(in[1]) << 16) |
                  (static_cast<size_t>(in[2]) << 8) | in[3];
            in += 4;
            left -= 4;
        }
        // Stops but keeps what was already written when a unit is longer than the input left or
        // than the room; with room 10, a 7-byte unit needs 11 and ends the loop.
        if (nal > left || nal + 4 > room)
            break;
        memcpy(out + written, kStartCode, 4);
        memcpy(out + written + 4, in, nal);
        written += nal + 4;
        room -= nal + 4;
        in += nal;
        left -= nal;
    }
    // The count of bytes written, start codes included.
    return static_cast<int>(written);
}
