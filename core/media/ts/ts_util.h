// CTSUtil: small helpers of the MPEG-TS demuxer: the section CRC and the
// Annex-B start-code scan. Stateless; any thread.
#pragma once

#include <cstdint>

class CTSUtil {
public:
    // The CRC-32 of MPEG-2 sections (polynomial 0x04C11DB7, most significant
    // bit first, no final inversion). The register travels byte-swapped in and
    // out; a whole section with its CRC_32 field, started from 0xFFFFFFFF,
    // gives 0 either way.
    static uint32_t CRC(uint32_t crc, const uint8_t* buf, uint32_t len);

    // The first start code (00 00 01) in [p, end): returns a pointer to the
    // byte after it, or end when there is none. A reversed range logs and
    // returns end.
    static const uint8_t* FindStartCode(const uint8_t* p, const uint8_t* end);
};
