// Reads the picture size from an H.264 sequence parameter set (ITU-T H.264
// 7.3.2.1.1) before the first frame is decoded. The NAL unit is unescaped to
// its RBSP first (emulation-prevention bytes removed). Stateless per call; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base/base_types.h"

class SPSParser {
public:
    // The SPS begins at `start`, either behind a 4-byte start code (00 00 00 01)
    // or as a bare NAL unit; the unit ends at the next start code or at `end`.
    // Writes the coded size in whole macroblocks (frame_mbs_only honoured, the
    // cropping window not applied). Returns seq_parameter_set_id (>= 0), -1 for
    // a malformed entry or syntax, -2 when the NAL unit is not an SPS.
    static int _parse_sps(const BYTE* start, const BYTE* end, int* width, int* height);

    // The RBSP of a NAL unit's payload: every 00 00 03 becomes 00 00.
    static std::vector<BYTE> Unescape(const BYTE* data, size_t len);

    static const uint32_t i_mask[33];

private:
    explicit SPSParser(const std::vector<BYTE>& rbsp);
    uint32_t ReadBits(int n);
    uint32_t ReadUe();
    int32_t ReadSe();
    void SkipScalingList(int size);
    bool Exhausted() const { return m_pos >= m_len * 8; }

    const BYTE* m_data;
    size_t m_len;
    size_t m_pos = 0; // in bits
};
