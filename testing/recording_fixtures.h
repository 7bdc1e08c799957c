// Recording fixtures shared by the recorded-media readers' tests (core/record),
// the recorded-session player's (core/vod) and the platform player's
// (kit/vod): ffmpeg-made FLV recordings (H.264 baseline with a 2 s GOP and
// AAC 44.1 kHz, or Speex 16 kHz), their key-frame index elements written from
// ffprobe's packet list, and a plain FLV walk with tag positions. Header only,
// tests only; the test's own thread.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/media/media_test_util.h"

namespace qvtest::recording {

using qvmediatest::Capture;
using qvmediatest::ReadFile;
using qvmediatest::Shell;

// One tag of an FLV file with where it starts.
struct FlvTagAt {
    int type = 0;
    uint32_t time = 0;
    uint32_t pos = 0;
    std::string body;
    bool Key() const { return type == 9 && !body.empty() && (static_cast<uint8_t>(body[0]) >> 4) == 1; }
    bool SeqHeader() const { return Key() && body.size() > 1 && body[1] == 0; }
};

inline std::vector<FlvTagAt> ScanFlv(const std::string& aPath) {
    const std::string d = ReadFile(aPath);
    std::vector<FlvTagAt> tags;
    size_t p = 13;
    const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(d[i])); };
    while (p + 11 <= d.size()) {
        FlvTagAt t;
        t.type = static_cast<int>(b(p));
        const uint32_t n = b(p + 1) << 16 | b(p + 2) << 8 | b(p + 3);
        t.time = (b(p + 7) << 24) | b(p + 4) << 16 | b(p + 5) << 8 | b(p + 6);
        t.pos = static_cast<uint32_t>(p);
        if (p + 11 + n > d.size())
            break;
        t.body = d.substr(p + 11, n);
        tags.push_back(t);
        p += 15 + n;
    }
    return tags;
}

// A/V FLV of aSeconds: H.264 baseline, 25 fps, 2 s GOP, SEI removed, and
// AAC (or Speex at 16 kHz with aSpeex). aExtra goes before the output.
inline bool MakeAvFlv(const std::string& aPath, double aSeconds, bool aSpeex = false,
                      const std::string& aExtra = "") {
    std::ostringstream cmd;
    cmd << "ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25:duration=" << aSeconds
        << " -f lavfi -i sine=frequency=440:sample_rate=" << (aSpeex ? 16000 : 44100)
        << ":duration=" << aSeconds
        << " -c:v libx264 -profile:v baseline -pix_fmt yuv420p -g 50 -keyint_min 50 -sc_threshold 0"
        << " -bsf:v filter_units=remove_types=6"
        << (aSpeex ? " -c:a libspeex -ac 1" : " -c:a aac -b:a 48k -ac 1") << " " << aExtra << " -f flv '"
        << aPath << "'";
    return Shell(cmd.str());
}

// An audio-only FLV (AAC).
inline bool MakeAudioFlv(const std::string& aPath, double aSeconds) {
    std::ostringstream cmd;
    cmd << "ffmpeg -v error -y -f lavfi -i sine=frequency=330:sample_rate=44100:duration=" << aSeconds
        << " -c:a aac -b:a 48k -ac 1 -f flv '" << aPath << "'";
    return Shell(cmd.str());
}

// The "videokey" elements of a file from ffprobe's packets (key frames with
// their real tag positions), shifted by aShiftMs; the sequence header's tag is
// listed first with isconfig 1 when aWithConfig.
inline std::string VideoKeyElements(const std::string& aPath, uint32_t aShiftMs = 0,
                                    bool aWithConfig = true) {
    const std::string csv =
        Capture("ffprobe -v error -select_streams v -show_entries packet=pts_time,pos,flags "
                "-of csv=p=0 '" +
                aPath + "'");
    std::ostringstream out;
    if (aWithConfig) {
        for (const FlvTagAt& t : ScanFlv(aPath))
            if (t.SeqHeader()) {
                out << "<videokey timestamp=\"" << (t.time + aShiftMs + 0.5) / 1000.0 << "\" filepos=\""
                    << t.pos << "\" isconfig=\"1\"/>";
                break;
            }
    }
    std::istringstream lines(csv);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string pts, pos, flags;
        std::getline(f, pts, ',');
        std::getline(f, pos, ',');
        std::getline(f, flags, ',');
        if (flags.find('K') == std::string::npos)
            continue;
        const uint32_t ms = static_cast<uint32_t>(std::stod(pts) * 1000 + 0.5) + aShiftMs;
        // Half a millisecond more, so the index's single-precision reading lands on ms.
        out << "<videokey timestamp=\"" << (ms + 0.5) / 1000.0 << "\" filepos=\"" << pos
            << "\" isconfig=\"0\"/>";
    }
    return out.str();
}

// The frames of an ADTS file (each with its 7- or 9-byte header).
inline std::vector<std::string> SplitAdts(const std::string& aData) {
    std::vector<std::string> frames;
    size_t p = 0;
    while (p + 7 <= aData.size()) {
        const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(aData[p + i])); };
        if (b(0) != 0xFF || (b(1) & 0xF0) != 0xF0)
            break;
        const size_t len = ((b(3) & 0x03) << 11) | (b(4) << 3) | (b(5) >> 5);
        if (len < 7 || p + len > aData.size())
            break;
        frames.push_back(aData.substr(p, len));
        p += len;
    }
    return frames;
}

} // namespace qvtest::recording
