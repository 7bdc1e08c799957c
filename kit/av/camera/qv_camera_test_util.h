// Test support of the camera tests (kit/av, and the speaker's in kit/live):
// ffmpeg-made pictures as BGRA pixel buffers, Annex B writing of delegate
// output, ffprobe fields, and speaker recordings made readable for ffprobe.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/media/media_test_util.h"
#include "kit/av/qv_av_test_util.h"
#include "os/run_loop.h"
#include "os/video/pixel_buffer.h"
#include "testing/main_thread.h"
#include "testing/peer_process.h"

namespace qv_camera_test {

inline bool shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs everything posted to the main loop so far.
inline void serveMain() {
    bool done = false;
    os::RunLoop::main().post([&] { done = true; });
    qvServeMainUntil([&] { return done; });
}

// An ffmpeg testsrc2 clip written as Y4M, and the same frames as raw BGRA.
inline bool makeClip(const std::string& dir, const std::string& name, int width, int height, int fps,
                     int frames, const std::string& filter = "") {
    const std::string y4m = dir + "/" + name + ".y4m";
    return shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                 std::to_string(height) + ":rate=" + std::to_string(fps) +
                 (filter.empty() ? "" : " -vf " + filter) + " -frames:v " + std::to_string(frames) +
                 " -pix_fmt yuv420p -f yuv4mpegpipe '" + y4m + "'") &&
           shell("ffmpeg -v error -y -i '" + y4m + "' -pix_fmt bgra -f rawvideo '" + dir + "/" + name +
                 ".bgra'");
}

// Raw BGRA frames as pixel buffers.
inline std::vector<std::shared_ptr<os::PixelBuffer>> bgraFrames(const std::string& path, int width,
                                                                int height) {
    const std::string bytes = readFile(path);
    const size_t frame = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    std::vector<std::shared_ptr<os::PixelBuffer>> out;
    for (size_t at = 0; at + frame <= bytes.size(); at += frame) {
        auto buffer = os::PixelBuffer::create(width, height, os::kPixelFormatBGRA);
        const os::PixelBuffer::Plane& p = buffer->plane(0);
        for (int y = 0; y < height; ++y)
            std::memcpy(p.base + static_cast<size_t>(y) * static_cast<size_t>(p.bytesPerRow),
                        bytes.data() + at + static_cast<size_t>(y) * static_cast<size_t>(width) * 4,
                        static_cast<size_t>(width) * 4);
        out.push_back(buffer);
    }
    return out;
}

// "key=value" lines of ffprobe's default writer, in order, per section.
struct ProbeSection {
    std::string kind; // "STREAM", "FRAME", "PACKET"
    std::map<std::string, std::string> fields;
};

inline std::vector<ProbeSection> probe(const std::string& path, const std::string& what) {
    const std::string out =
        qv_av_test::runCapture("ffprobe -v error " + what + " '" + path + "' 2>/dev/null");
    std::vector<ProbeSection> sections;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        if (line.size() > 2 && line[0] == '[' && line[1] != '/') {
            sections.push_back(ProbeSection{line.substr(1, line.size() - 2), {}});
        } else if (!sections.empty() && line.find('=') != std::string::npos) {
            sections.back().fields[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        }
    }
    return sections;
}

// The speaker's video bodies carry the site's own fields that ffprobe does
// not read: the configuration body has four little-endian words (size,
// frame rate, record length) before the decoder configuration record, and
// every picture body an RTP header before its units. The recording is
// rewritten without them (the first video body must be the configuration),
// then probed.
inline std::string speakerStandardFlv(const std::string& recording, const std::string& out) {
    std::string flv("FLV\x01\x01\0\0\0\x09\0\0\0\0", 13);
    bool first = true;
    for (const qvmediatest::RawFlvTag& tag : qvmediatest::WalkFlv(readFile(recording))) {
        if (tag.type != 9 || tag.payload.size() < 5)
            continue;
        std::string body;
        if (tag.payload[1] == 0 && tag.payload.size() > 13) {
            body = tag.payload.substr(0, 5) + tag.payload.substr(13);
        } else if (tag.payload[1] == 1 && tag.payload.size() > 17) {
            EXPECT_FALSE(first) << "a picture before the configuration";
            body = tag.payload.substr(0, 5) + tag.payload.substr(17);
        } else {
            continue;
        }
        first = false;
        const uint32_t n = static_cast<uint32_t>(body.size());
        const uint32_t ts = tag.timestamp;
        const char header[11] = {9,
                                 static_cast<char>(n >> 16),
                                 static_cast<char>(n >> 8),
                                 static_cast<char>(n),
                                 static_cast<char>(ts >> 16),
                                 static_cast<char>(ts >> 8),
                                 static_cast<char>(ts),
                                 static_cast<char>(ts >> 24),
                                 0,
                                 0,
                                 0};
        flv.append(header, 11);
        flv += body;
        const uint32_t total = n + 11;
        const char size[4] = {static_cast<char>(total >> 24), static_cast<char>(total >> 16),
                              static_cast<char>(total >> 8), static_cast<char>(total)};
        flv.append(size, 4);
    }
    std::ofstream(out, std::ios::binary) << flv;
    return out;
}

} // namespace qv_camera_test
