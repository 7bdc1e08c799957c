// FLV reading shared by the live player drivers: the file read whole, then
// its tags walked in file order. Header only, for the drivers of bench/.
#pragma once

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

// One tag of the file: its type (8 audio, 9 video, 18 script), its 32-bit
// timestamp and its body, pointing into the file's bytes.
struct FlvBenchTag {
    int type;
    unsigned timestamp;
    const char* body;
    size_t size;
};

// The driver's one argument, an FLV file, read whole into out: 0, else the
// exit status after saying what was wrong (2 usage, 1 not an FLV file).
inline int ReadFlvBenchArgs(int argc, char** argv, std::string& out) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s file.flv\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    out = all.str();
    if (out.size() < 13 || out.compare(0, 3, "FLV") != 0) {
        std::fprintf(stderr, "not an FLV file\n");
        return 1;
    }
    return 0;
}

// Calls fn(const FlvBenchTag&) for every whole tag after the file header.
template <class Fn> void ForEachFlvBenchTag(const std::string& d, Fn&& fn) {
    const auto byte = [&d](size_t at) -> unsigned { return static_cast<unsigned char>(d[at]); };
    size_t pos = ((byte(5) << 24) | (byte(6) << 16) | (byte(7) << 8) | byte(8)) + 4;
    while (pos + 11 <= d.size()) {
        const size_t size = (byte(pos + 1) << 16) | (byte(pos + 2) << 8) | byte(pos + 3);
        if (pos + 11 + size > d.size())
            break;
        const unsigned ts =
            ((byte(pos + 4) << 16) | (byte(pos + 5) << 8) | byte(pos + 6)) | (byte(pos + 7) << 24);
        fn(FlvBenchTag{static_cast<int>(byte(pos) & 0x1F), ts, d.data() + pos + 11, size});
        pos += 11 + size + 4;
    }
}
