/*
 * Reads the first SPS and PPS out of an AVCDecoderConfigurationRecord, builds the Annex-B block
 * that carries both, and reads one length-prefixed NAL unit at a time. Each reader checks every
 * length against the bytes it was given before reading them, and the record reader writes `out`
 * only after all checks pass.
 */
#include "core/media/framing/avcc.h"

AvcRecordCheck ReadAvcConfigRecord(const BYTE* record, size_t len, AvcParameterSets& out) {
    if (!record || len <= 8)
        return AVC_RECORD_TOO_SHORT;
    const size_t spsLen = ReadBe16(record + 6);
    if (spsLen == 0)
        return AVC_RECORD_EMPTY_SPS;
    // Because len > 8 holds here, len - 8 cannot wrap. Using >= also refuses an SPS that ends
    // exactly at the record's end, since the PPS count byte must follow it: with len 10 and spsLen
    // 2, 2 >= 2 is refused.
    if (spsLen >= len - 8)
        return AVC_RECORD_SPS_PAST_END;
    // The PPS count at 8 + SPS length, the PPS length behind it.
    const size_t lenPos = 9 + spsLen;
    // lenPos <= len because spsLen < len - 8. Example: with len 12 and spsLen 2, lenPos is 11 and
    // only one byte is left, too few for the 2-byte PPS length.
    if (len - lenPos < 2)
        return AVC_RECORD_PPS_PAST_END;
    const size_t ppsLen = ReadBe16(record + lenPos);
    if (ppsLen > len - lenPos - 2)
        return AVC_RECORD_PPS_PAST_END;
    out.sps.assign(record + 8, record + 8 + spsLen);
    out.pps.assign(record + lenPos + 2, record + lenPos + 2 + ppsLen);
    return AVC_RECORD_OK;
}

std::vector<BYTE> BuildParameterSetBlock(const AvcParameterSets& sets) {
    std::vector<BYTE> block;
    block.reserve(12 + sets.sps.size() + sets.pps.size());
    block.insert(block.end(), kAnnexBStartCode, kAnnexBStartCode + 4);
    block.insert(block.end(), sets.sps.begin(), sets.sps.end());
    block.insert(block.end(), kAnnexBStartCode, kAnnexBStartCode + 4);
    block.insert(block.end(), sets.pps.begin(), sets.pps.end());
    block.insert(block.end(), kAnnexBStartCode, kAnnexBStartCode + 4);
    return block;
}

bool ReadAvccUnit(const BYTE* data, size_t left, const BYTE*& nal, size_t& nalLen) {
    if (!data || left < 4)
        return false;
    const size_t n = static_cast<size_t>(data[0]) << 24 | static_cast<size_t>(data[1]) << 16 |
                     static_cast<size_t>(data[2]) << 8 | data[3];
    // Written as n > left - 4 rather than n + 4 > left, so a length near the top of the range
    // cannot wrap; left >= 4 was checked above.
    if (n > left - 4)
        return false;
    nal = data + 4;
    nalLen = n;
    return true;
}
