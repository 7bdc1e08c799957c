// Recording fixtures shared by the recorded-media readers' tests (core/record),
// the recorded-session player's (core/vod) and the platform player's
// (kit/vod): ffmpeg-made FLV recordings (H.264 baseline with a 2 s GOP and
// AAC 44.1 kHz, or Speex 16 kHz), their key-frame index elements written from
// ffprobe's packet list, a plain FLV walk with tag positions, ADTS frames, the
// HLS reader's tree of renditions and an HLS form of an FLV recording. Header only,
// tests only; the test's own thread.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/media/media_test_util.h"
#include "testing/peer_process.h"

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

// The HLS reader's tree under aRoot: renditions made by ffmpeg (A/V with a
// 2 s GOP "av", audio-only "ao", sliced pictures "sl", a long GOP "lg", MP3
// audio "mp", AAC at 8, 22.05 and 48 kHz "a<rate>", restarting timestamps
// "rs"), a few hand-made playlists beside them, a record XML "index.xml" with
// three pages (one missing) and an annotation file. true when every step
// succeeded.
inline bool MakeHlsReaderTree(const std::string& aRoot) {
    bool ok = false;
    const std::string src = "ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
                            "sine=frequency=440:sample_rate=44100 -t 12 ";
    const std::string h264 = "-c:v libx264 -preset ultrafast -sc_threshold 0 ";
    const std::string hls = "-f hls -hls_time 4 -hls_list_size 0 ";
    auto make = [&](const std::string& dir, const std::string& cmd) {
        Shell("mkdir -p '" + aRoot + "/" + dir + "'");
        return Shell(cmd + "-hls_segment_filename '" + aRoot + "/" + dir + "/seg%d.ts' '" + aRoot + "/" +
                     dir + "/index.m3u8'");
    };
    ok = make("av", src + h264 + "-g 50 -c:a aac " + hls) && make("ao", src + "-vn -c:a aac " + hls) &&
         make("sl", src + h264 + "-g 50 -x264-params slices=4 -c:a aac " + hls) &&
         make("lg", src + h264 + "-g 250 -c:a aac " + hls + "-hls_flags split_by_time ") &&
         make("mp", src + h264 + "-g 50 -c:a libmp3lame " + hls) &&
         // 8 s in one segment, AAC at 48 kHz (frames of exactly 1920 ticks).
         make("one", "ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
                     "sine=frequency=440:sample_rate=48000 -t 8 " +
                         h264 + "-g 50 -c:a aac -f hls -hls_time 10 -hls_list_size 0 ");
    for (const char* rate : {"8000", "22050", "48000"}) {
        ok = ok && make(std::string("a") + rate,
                        "ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=" + std::string(rate) +
                            " -t 12 -c:a aac " + hls);
    }
    Shell("mkdir -p '" + aRoot + "/rs'");
    ok = ok && Shell(src + h264 +
                     "-g 50 -c:a aac -f segment -segment_time 4 "
                     "-reset_timestamps 1 -segment_format mpegts '" +
                     aRoot + "/rs/seg%d.ts'");
    const std::string av = qvmediatest::ReadFile(aRoot + "/av/index.m3u8");
    std::string crlf;
    for (char c : av) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    qvmediatest::WriteFile(aRoot + "/av/crlf.m3u8", crlf);
    const std::string three = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n";
    qvmediatest::WriteFile(aRoot + "/rs/index.m3u8", three + "#EXTINF:4.0,\nseg0.ts\n#EXTINF:4.0,\nseg1.ts\n"
                                                             "#EXTINF:4.0,\nseg2.ts\n#EXT-X-ENDLIST\n");
    qvmediatest::WriteFile(aRoot + "/av/gone.m3u8", three + "#EXTINF:4.0,\nseg0.ts\n#EXTINF:4.0,\ngone.ts\n"
                                                            "#EXTINF:4.0,\nseg2.ts\n#EXT-X-ENDLIST\n");
    qvmediatest::WriteFile(aRoot + "/av/evil.m3u8", three + "#EXTINF:4.0,\nseg0.ts\n#EXTINF:4.0,\n"
                                                            "../evil.ts\n#EXTINF:4.0,\nseg2.ts\n");
    Shell("cp '" + aRoot + "/av/seg1.ts' '" + aRoot + "/evil.ts'");
    qvmediatest::WriteFile(
        aRoot + "/index.xml",
        "<?xml version=\"1.0\"?>\n<conf duration=\"12\" flv=\"m.flv\" annofile=\"anno.xml\">\n"
        "<module name=\"document\"><document name=\"D\" id=\"5\" type=\"2\" timestamp=\"0\">"
        "<page id=\"1\" title=\"one\" hls=\"pages/p1.png\" height=\"1\" width=\"1\" "
        "starttimestamp=\"1\" stoptimestamp=\"3\"/>"
        "<page id=\"2\" title=\"two\" hls=\"pages/missing.png\" height=\"1\" width=\"1\" "
        "starttimestamp=\"3\" stoptimestamp=\"6\"/>"
        "<page id=\"3\" title=\"three\" hls=\"pages/p3.png\" height=\"1\" width=\"1\" "
        "starttimestamp=\"6\" stoptimestamp=\"12\"/></document></module>\n</conf>\n");
    Shell("mkdir -p '" + aRoot + "/pages'");
    qvmediatest::WriteFile(aRoot + "/pages/p1.png", "page-one");
    qvmediatest::WriteFile(aRoot + "/pages/p3.png", "page-three");
    qvmediatest::WriteFile(aRoot + "/anno.xml", "<command timestamp=\"8\"><p>a</p></command>\n");
    return ok;
}

// An HLS form of an FLV recording: "index.m3u8" and its segments of
// aSegmentSeconds (cut at key frames) in aDir.
inline bool MakeHlsFromFlv(const std::string& aFlv, const std::string& aDir, int aSegmentSeconds = 2) {
    return Shell("mkdir -p '" + aDir + "' && ffmpeg -v error -y -i '" + aFlv + "' -c copy -f hls -hls_time " +
                 std::to_string(aSegmentSeconds) + " -hls_list_size 0 -hls_segment_filename '" + aDir +
                 "/seg%d.ts' '" + aDir + "/index.m3u8'");
}

} // namespace qvtest::recording
