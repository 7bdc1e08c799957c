// Test and benchmark support for the codec adapters: runs Debian's reference
// tools, reads files, and scans or writes the few FLV tags the fixtures need.
// Header only, so nothing of it enters the library. Test thread only.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace codectest {

// Runs a shell command line built by the test itself (no outside input); true on exit 0.
inline bool Run(const std::string& cmd) {
    // system returns -1 when no shell could start; otherwise the wait status must show a normal
    // exit with code 0.
    const int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
    return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

// Standard output of a command line built by the test.
inline std::string Capture(const std::string& cmd) {
    std::string out;
    // Stderr is discarded and the exit status is not checked; a popen failure gives an empty
    // string.
    FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    // A missing file reads as an empty vector.
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

struct FlvTag {
    uint8_t type = 0; // 8 audio, 9 video
    uint32_t timestamp = 0;
    std::vector<uint8_t> body; // the tag's data, its own header bytes included
};

inline std::vector<FlvTag> ReadFlvTags(const std::vector<uint8_t>& file) {
    std::vector<FlvTag> tags;
    // Requires the 'FLV' signature. Bytes 5..8 hold the big-endian header length, and 4 more skip
    // the first previous-tag-size field, so a 9-byte header starts tags at 13.
    if (file.size() < 13 || file[0] != 'F' || file[1] != 'L' || file[2] != 'V')
        return tags;
    size_t pos = (static_cast<size_t>(file[5]) << 24 | file[6] << 16 | file[7] << 8 | file[8]) + 4;
    // Each tag has an 11-byte header: type, 24-bit body size, 24-bit timestamp, its top 8 bits,
    // and a 3-byte stream id; a 4-byte previous-tag size follows the body.
    while (pos + 11 <= file.size()) {
        const size_t size = static_cast<size_t>(file[pos + 1]) << 16 | file[pos + 2] << 8 | file[pos + 3];
        // A truncated last tag ends the scan.
        if (pos + 11 + size > file.size())
            break;
        FlvTag t;
        // Only the low 5 bits hold the type.
        t.type = file[pos] & 0x1F;
        t.timestamp = static_cast<uint32_t>(file[pos + 7]) << 24 | file[pos + 4] << 16 | file[pos + 5] << 8 |
                      file[pos + 6];
        t.body.assign(file.begin() + static_cast<long>(pos + 11),
                      file.begin() + static_cast<long>(pos + 11 + size));
        tags.push_back(std::move(t));
        // Steps over the header, the body and the trailing previous-tag size.
        pos += 11 + size + 4;
    }
    return tags;
}

// An H.264 video tag: kind 0 = configuration record, otherwise a frame.
struct AvcPacket {
    int kind = 0;
    bool key = false;
    std::vector<uint8_t> data;
};

inline std::vector<AvcPacket> AvcPackets(const std::vector<FlvTag>& tags) {
    std::vector<AvcPacket> out;
    for (const auto& t : tags) {
        // Keeps video tags with codec id 7 in the low nibble. A high nibble of 1 marks a key
        // frame, body[1] is the packet kind, and the three bytes after it are skipped.
        if (t.type != 9 || t.body.size() < 5 || (t.body[0] & 0x0F) != 7)
            continue;
        AvcPacket p;
        p.kind = t.body[1];
        p.key = (t.body[0] >> 4) == 1;
        p.data.assign(t.body.begin() + 5, t.body.end());
        // Only kinds 0 and 1 are kept.
        if (p.kind <= 1)
            out.push_back(std::move(p));
    }
    return out;
}

class FlvWriter {
public:
    FlvWriter(bool audio, bool video) {
        // Version 1, flag 4 for audio and 1 for video, a 9-byte header length, then a zero
        // previous-tag size: the 13 bytes ReadFlvTags expects.
        m_out = {'F', 'L', 'V', 1, static_cast<uint8_t>((audio ? 4 : 0) | (video ? 1 : 0)), 0, 0, 0, 9,
                 0,   0,   0,   0};
    }
    void Tag(uint8_t type, uint32_t ts, const std::vector<uint8_t>& body) {
        const size_t size = body.size();
        // Same layout that ReadFlvTags reads, with the timestamp's top byte at offset 7 and a zero
        // stream id.
        const uint8_t head[11] = {type,
                                  static_cast<uint8_t>(size >> 16),
                                  static_cast<uint8_t>(size >> 8),
                                  static_cast<uint8_t>(size),
                                  static_cast<uint8_t>(ts >> 16),
                                  static_cast<uint8_t>(ts >> 8),
                                  static_cast<uint8_t>(ts),
                                  static_cast<uint8_t>(ts >> 24),
                                  0,
                                  0,
                                  0};
        m_out.insert(m_out.end(), head, head + 11);
        m_out.insert(m_out.end(), body.begin(), body.end());
        // The previous-tag size counts the 11-byte header plus the body.
        const uint32_t prev = static_cast<uint32_t>(size + 11);
        m_out.insert(m_out.end(), {static_cast<uint8_t>(prev >> 24), static_cast<uint8_t>(prev >> 16),
                                   static_cast<uint8_t>(prev >> 8), static_cast<uint8_t>(prev)});
    }
    void Avc(int kind, bool key, uint32_t ts, const uint8_t* data, size_t len) {
        // Frame type 1 (key) or 2 in the high nibble and codec 7 in the low, then the kind and
        // three zero bytes.
        std::vector<uint8_t> body = {static_cast<uint8_t>((key ? 0x10 : 0x20) | 7),
                                     static_cast<uint8_t>(kind), 0, 0, 0};
        body.insert(body.end(), data, data + len);
        Tag(9, ts, body);
    }
    const std::vector<uint8_t>& Bytes() const { return m_out; }

private:
    std::vector<uint8_t> m_out;
};

} // namespace codectest
