// Test support for the media readers: runs ffmpeg/ffprobe to make fixtures in
// a temp dir and reads ffprobe's packet lists as the oracle. Header only,
// included by *_test.cpp files; used on the test's own thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/peer_process.h"

namespace qvmediatest {

inline bool HaveFfmpeg() {
    return !qvtest::FindProgram("ffmpeg").empty() && !qvtest::FindProgram("ffprobe").empty();
}

// Runs a shell command quietly; true on exit status 0.
inline bool Shell(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string Capture(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline void AppendFile(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary | std::ios::app);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

struct ProbePacket {
    std::string type; // "video" or "audio"
    int64_t pts = 0;
    int64_t dts = 0;
    int64_t size = 0;
    bool key = false;
};

// ffprobe's packets of a file, in file order.
inline std::vector<ProbePacket> ProbePackets(const std::string& path) {
    std::vector<ProbePacket> out;
    const std::string text = Capture("ffprobe -v error -show_packets -show_entries "
                                     "packet=codec_type,pts,dts,size,flags -of compact=p=0 '" +
                                     path + "'");
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("codec_type=", 0) != 0)
            continue;
        ProbePacket p;
        std::istringstream fields(line);
        std::string kv;
        while (std::getline(fields, kv, '|')) {
            const size_t eq = kv.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
            if (k == "codec_type")
                p.type = v;
            else if (k == "pts" && v != "N/A")
                p.pts = std::stoll(v);
            else if (k == "dts" && v != "N/A")
                p.dts = std::stoll(v);
            else if (k == "size")
                p.size = std::stoll(v);
            else if (k == "flags")
                p.key = v.find('K') != std::string::npos;
        }
        out.push_back(p);
    }
    return out;
}

// The NAL units of an Annex-B stream, start codes and trailing zero bytes removed.
inline std::vector<std::string> SplitAnnexB(const std::string& s) {
    std::vector<std::string> nals;
    size_t i = 0, begin = std::string::npos;
    auto flush = [&](size_t end) {
        if (begin == std::string::npos)
            return;
        while (end > begin && s[end - 1] == 0)
            --end;
        if (end > begin)
            nals.push_back(s.substr(begin, end - begin));
    };
    while (i + 3 <= s.size()) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            flush(i);
            i += 3;
            begin = i;
        } else {
            ++i;
        }
    }
    flush(s.size());
    return nals;
}

// One FLV tag as found by a plain walk over the file (no extra block handling).
struct RawFlvTag {
    int type = 0;
    uint32_t timestamp = 0;
    std::string payload;
};

inline std::vector<RawFlvTag> WalkFlv(const std::string& d) {
    std::vector<RawFlvTag> tags;
    size_t p = 13;
    while (p + 11 <= d.size()) {
        const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(d[i])); };
        RawFlvTag t;
        t.type = static_cast<int>(b(p));
        const uint32_t n = b(p + 1) << 16 | b(p + 2) << 8 | b(p + 3);
        t.timestamp = (b(p + 7) << 24) | b(p + 4) << 16 | b(p + 5) << 8 | b(p + 6);
        if (p + 11 + n > d.size())
            break;
        t.payload = d.substr(p + 11, n);
        tags.push_back(t);
        p += 15 + n;
    }
    return tags;
}

// Small A/V sources for fixtures: a few seconds of low-resolution test video
// and a sine tone.
inline std::string LavfiInputs(double seconds, int width = 160, int height = 120, int rate = 44100) {
    std::ostringstream o;
    o << "-f lavfi -i testsrc=size=" << width << "x" << height << ":rate=25:duration=" << seconds
      << " -f lavfi -i sine=frequency=440:sample_rate=" << rate << ":duration=" << seconds;
    return o.str();
}

} // namespace qvmediatest
