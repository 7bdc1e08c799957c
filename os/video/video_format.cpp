/*
 * Validates an H.264 SPS and PPS and copies them into an immutable, shared format description,
 * which returns each set by index and assembles the avcC configuration record from them. All
 * inputs are checked at creation, so the readers can index and size-encode the stored sets without
 * further checks.
 */
#include "os/video/video_format.h"

#include <new>

namespace os {

std::shared_ptr<const VideoFormatDescription>
VideoFormatDescription::createFromH264ParameterSets(const uint8_t* sps, size_t spsSize, const uint8_t* pps,
                                                    size_t ppsSize, int nalUnitHeaderLength, int* status) {
    // Returns nullptr_t, which converts to the shared_ptr result in every failure path.
    auto fail = [status] {
        if (status)
            *status = kVideoFormatInvalidParameter;
        return nullptr;
    };
    // An SPS needs its header, profile, constraint and level bytes for avcC;
    // the record stores each set's length in 16 bits.
    if (!sps || !pps || spsSize < 4 || ppsSize < 1 || spsSize > 0xffff || ppsSize > 0xffff)
        return fail();
    if ((sps[0] & 0x1f) != 7 || (pps[0] & 0x1f) != 8 || nalUnitHeaderLength != 4)
        return fail();
    // The constructor is private, so make_shared cannot reach it. With nothrow, an allocation
    // failure becomes a null pointer reported as a parameter failure.
    std::shared_ptr<VideoFormatDescription> d(new (std::nothrow) VideoFormatDescription());
    if (!d)
        return fail();
    d->m_sps.assign(sps, sps + spsSize);
    d->m_pps.assign(pps, pps + ppsSize);
    if (status)
        *status = 0;
    return d;
}

int32_t VideoFormatDescription::h264ParameterSetAtIndex(size_t index, std::vector<uint8_t>& out) const {
    if (index > 1)
        return kVideoDecodeParameterErr;
    out = index == 0 ? m_sps : m_pps;
    return 0;
}

std::vector<uint8_t> VideoFormatDescription::avcC() const {
    std::vector<uint8_t> r;
    // The 11 fixed bytes are the 5 header bytes, the SPS count, two length bytes for each set, and
    // the PPS count. For example, a 25-byte SPS and a 4-byte PPS give 40 bytes.
    r.reserve(11 + m_sps.size() + m_pps.size());
    r.push_back(1);        // configurationVersion
    // Reading bytes 1 to 3 is within bounds because creation requires at least 4 SPS bytes.
    r.push_back(m_sps[1]); // AVCProfileIndication
    r.push_back(m_sps[2]); // profile_compatibility
    r.push_back(m_sps[3]); // AVCLevelIndication
    r.push_back(0xff);     // 6 reserved bits, lengthSizeMinusOne = 3
    r.push_back(0xe1);     // 3 reserved bits, one SPS
    r.push_back(static_cast<uint8_t>(m_sps.size() >> 8));
    r.push_back(static_cast<uint8_t>(m_sps.size()));
    r.insert(r.end(), m_sps.begin(), m_sps.end());
    r.push_back(1); // one PPS
    r.push_back(static_cast<uint8_t>(m_pps.size() >> 8));
    r.push_back(static_cast<uint8_t>(m_pps.size()));
    r.insert(r.end(), m_pps.begin(), m_pps.end());
    return r;
}

} // namespace os
