#include "core/media/codec/video/annexb.h"

#include <cstring>
#include <utility>

bool ParseAvcConfigRecord(const BYTE* record, size_t len, AvcParameterSets& out) {
    AvcParameterSets sets;
    if (ReadAvcConfigRecord(record, len, sets) != AVC_RECORD_OK || sets.pps.empty())
        return false;
    out = std::move(sets);
    return true;
}

extern "C" int H264ConvMp4ToAnnexBByFrame(const char* inChars, int inLen, char* outChars, int outCapacity) {
    if (!inChars || !outChars || inLen < 4 || outCapacity <= 0)
        return 0;
    const BYTE* in = reinterpret_cast<const BYTE*>(inChars);
    BYTE* out = reinterpret_cast<BYTE*>(outChars);
    size_t left = static_cast<size_t>(inLen);
    size_t room = static_cast<size_t>(outCapacity);
    size_t written = 0;
    while (left > 0) {
        size_t nalLen = 0;
        size_t fieldLen = 0; // the length field and what precedes it
        if (left > 8 && in[0] == 1 && in[4] == 0xFF && in[5] == 0xE1 && (in[8] & 0x1F) == 7) {
            // A configuration record: its SPS behind a 16-bit length at offset 6.
            fieldLen = 8;
            nalLen = ReadBe16(in + 6);
        } else if (left > 3 && in[0] == 1 && (in[3] & 0x1F) == 8) {
            // The PPS count of a record, then a 16-bit length.
            fieldLen = 3;
            nalLen = ReadBe16(in + 1);
        } else {
            // A frame's NAL unit behind a 4-byte length, checked against the input.
            const BYTE* nal = nullptr;
            if (!ReadAvccUnit(in, left, nal, nalLen))
                break;
            fieldLen = 4;
        }
        if (nalLen > left - fieldLen || nalLen + 4 > room)
            break;
        memcpy(out + written, kAnnexBStartCode, 4);
        memcpy(out + written + 4, in + fieldLen, nalLen);
        written += nalLen + 4;
        room -= nalLen + 4;
        in += fieldLen + nalLen;
        left -= fieldLen + nalLen;
    }
    return static_cast<int>(written);
}
