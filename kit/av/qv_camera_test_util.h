// Test support of the kit/av camera tests: ffmpeg-made pictures as BGRA
// pixel buffers, Annex B writing of delegate output and ffprobe fields.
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

#include "kit/av/qv_av_test_util.h"
#include "os/video/pixel_buffer.h"
#include "os/run_loop.h"
#include "testing/main_thread.h"
#include "testing/peer_process.h"

namespace qv_camera_test {

inline bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs everything posted to the main loop so far.
inline void serveMain()
{
    bool done = false;
    os::RunLoop::main().post([&] { done = true; });
    qvServeMainUntil([&] { return done; });
}

// An ffmpeg testsrc2 clip written as Y4M, and the same frames as raw BGRA.
inline bool makeClip(const std::string& dir, const std::string& name, int width, int height, int fps, int frames,
                     const std::string& filter = "")
{
    const std::string y4m = dir + "/" + name + ".y4m";
    return shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                 std::to_string(height) + ":rate=" + std::to_string(fps) + (filter.empty() ? "" : " -vf " + filter) +
                 " -frames:v " + std::to_string(frames) + " -pix_fmt yuv420p -f yuv4mpegpipe '" + y4m + "'") &&
           shell("ffmpeg -v error -y -i '" + y4m + "' -pix_fmt bgra -f rawvideo '" + dir + "/" + name + ".bgra'");
}

// Raw BGRA frames as pixel buffers.
inline std::vector<std::shared_ptr<os::PixelBuffer>> bgraFrames(const std::string& path, int width, int height)
{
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

inline std::vector<ProbeSection> probe(const std::string& path, const std::string& what)
{
    const std::string out = qv_av_test::runCapture("ffprobe -v error " + what + " '" + path + "' 2>/dev/null");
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

} // namespace qv_camera_test
