// H.264 fixtures for the video tests: ffmpeg (libx264) makes an Annex-B
// stream with access unit delimiters; the stream is cut into access units at
// the delimiters (dropped) and every NAL unit is re-led by a 4-byte start
// code, the form the live player delivers. ffmpeg's framemd5 of the same
// file is the reference for decoded pictures.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qvtest {

using Bytes = std::vector<uint8_t>;

inline std::string RunCapture(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    pclose(p);
    return out;
}

inline Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline bool WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Encodes `frames` pictures of a lavfi source (e.g. "testsrc2=s=320x240:r=25")
// with the given extra options into path. True when ffmpeg succeeded.
inline bool MakeH264Fixture(const std::string& path, const std::string& source = "testsrc2=s=320x240:r=25",
                            int frames = 50, const std::string& extra = "") {
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i '" + source + "' -frames " +
                            std::to_string(frames) +
                            " -c:v libx264 -profile:v main -bf 0 -g 25 -x264-params aud=1 " + extra +
                            " -f h264 '" + path + "' 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The NAL units of an Annex-B stream (3- or 4-byte start codes), without
// their start codes.
inline std::vector<Bytes> NalUnits(const Bytes& s) {
    std::vector<Bytes> units;
    size_t i = 0, start = SIZE_MAX;
    auto close = [&](size_t end) {
        if (start != SIZE_MAX && end > start) {
            while (end > start && s[end - 1] == 0)
                --end; // trailing zero bytes belong to the next start code
            units.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(start),
                               s.begin() + static_cast<std::ptrdiff_t>(end));
        }
    };
    while (i + 3 <= s.size()) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            close(i);
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    close(s.size());
    return units;
}

// The access units, cut at the delimiters (type 9, not kept), each as its
// NAL units.
inline std::vector<std::vector<Bytes>> AccessUnits(const Bytes& stream) {
    std::vector<std::vector<Bytes>> aus;
    for (Bytes& unit : NalUnits(stream)) {
        if (unit.empty())
            continue;
        if ((unit[0] & 0x1f) == 9) {
            aus.emplace_back();
            continue;
        }
        if (aus.empty())
            aus.emplace_back();
        aus.back().push_back(std::move(unit));
    }
    return aus;
}

// NAL units led by 4-byte start codes.
inline Bytes AnnexB(const std::vector<Bytes>& units) {
    Bytes out;
    for (const Bytes& u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// ffmpeg's MD5 of each decoded picture in NV12, in order.
inline std::vector<std::string> FrameMD5s(const std::string& path, const std::string& pixFmt = "nv12") {
    const std::string out = RunCapture("ffmpeg -hide_banner -loglevel error -i '" + path +
                                       "' -f framemd5 -pix_fmt " + pixFmt + " - 2>/dev/null");
    std::vector<std::string> md5s;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t eol = out.find('\n', pos);
        if (eol == std::string::npos)
            eol = out.size();
        std::string line = out.substr(pos, eol - pos);
        pos = eol + 1;
        if (line.empty() || line[0] == '#')
            continue;
        const size_t comma = line.rfind(',');
        if (comma == std::string::npos)
            continue;
        std::string md5 = line.substr(comma + 1);
        md5.erase(0, md5.find_first_not_of(' '));
        md5s.push_back(md5);
    }
    return md5s;
}

} // namespace qvtest
