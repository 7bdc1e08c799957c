/*
 * Splits an AAC PES payload into ADTS frames by finding each header, reading the frame's 13-bit
 * length and jumping past it, then appends one audio tag per frame. Frame durations from
 * AdtsFrameDuration are summed during the scan, and tags are stamped evenly afterwards, once the
 * frame count is known.
 */
#include "core/media/ts/adts_frames.h"

#include <vector>

DWORD AdtsFrameDuration(BYTE byte2) {
    static const float kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};
    // Bits 2-5 of the third header byte are the sampling index; 13 to 15 have no rate.
    const unsigned index = (byte2 >> 2) & 15;
    if (index > 12)
        return 0;
    // 1024 samples per frame, truncated: index 4 (44100 Hz) gives 1024 / 44100 x 90000 = 2089.8,
    // so 2089.
    return static_cast<DWORD>(1024.0f / kRates[index] * 90000.0f);
}

CAdtsCut CutAdtsFrames(const std::string& payload, int64_t pts, std::list<CSmartPointer<CTsTag>>& out) {
    const BYTE* b = reinterpret_cast<const BYTE*>(payload.data());
    const size_t len = payload.size();
    struct Frame {
        size_t offset;
        size_t length;
    };
    std::vector<Frame> frames;
    CAdtsCut cut;
    int64_t sum = 0;
    size_t pos = 0;
    // A header needs more than seven bytes from pos, so a payload of seven bytes or fewer yields
    // no frame.
    while (pos + 7 < len) {
        // Syncword 0xFFF and layer 00; the protection bit may say either.
        if (b[pos] != 0xFF || (b[pos + 1] & 0xF6) != 0xF0) {
            ++pos;
            continue;
        }
        const DWORD duration = AdtsFrameDuration(b[pos + 2]);
        // The length includes the header: two bits of byte 3, all of byte 4, the top three bits of
        // byte 5.
        const size_t flen = (static_cast<size_t>(b[pos + 3] & 3) << 11) |
                            (static_cast<size_t>(b[pos + 4]) << 3) | (b[pos + 5] >> 5);
        if (flen == 0) {
            sum += duration;
            ++pos;
            continue;
        }
        // A frame running past the payload is cut short: dropped, never read.
        if (flen > len - pos)
            break;
        sum += duration;
        frames.push_back({pos, flen});
        cut.keptBytes += flen;
        // Jumping a whole frame keeps its body bytes from being taken as headers.
        pos += flen;
    }
    cut.frames = frames.size();
    if (frames.empty())
        return cut;
    const int64_t n = static_cast<int64_t>(frames.size());
    // Three 44.1 kHz frames sum to 6267, giving step 2089 and figure 18801.
    const int64_t step = sum / n;
    cut.figure = n * sum;
    for (size_t i = 0; i < frames.size(); ++i) {
        CDataPackage pkg(static_cast<DWORD>(frames[i].length), payload.data() + frames[i].offset, 0,
                         static_cast<DWORD>(frames[i].length));
        CSmartPointer<CTsTag> frame(
            new CTsTag(TS_TAG_AUDIO_AAC, pts + static_cast<int64_t>(i) * step, step, pkg));
        frame->m_dts = frame->m_pts;
        out.push_back(frame);
    }
    return cut;
}
