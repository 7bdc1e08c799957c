// A reader of YUV4MPEG2 (Y4M) streams, the raw-video files ffmpeg writes with
// "-f yuv4mpegpipe": a header line ("YUV4MPEG2 W.. H.. F..:.. C..") and
// frames, each a "FRAME" line and the planes. 4:2:0 (C420, C420jpeg,
// C420paldv, C420mpeg2, or no C tag) and 4:4:4 (C444) at 8 bits are read;
// anything else is refused with a message. The file comes from outside, so
// every number is checked before it sizes anything. One thread at a time.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace os {

class Y4mReader {
public:
    enum class Chroma { C420, C444 };
    // The largest picture accepted, in pixels per side and in all.
    static constexpr int kMaxSide = 16384;
    static constexpr int64_t kMaxPixels = 64LL * 1024 * 1024;

    // Reads the header from the stream; on failure error() says why and no
    // frame is read.
    explicit Y4mReader(std::unique_ptr<std::istream> in);
    static std::unique_ptr<Y4mReader> openFile(const std::string& path);

    bool ok() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int frameRateNum() const { return m_rateNum; }
    int frameRateDen() const { return m_rateDen; }
    Chroma chroma() const { return m_chroma; }
    // Bytes of one frame's planes: Y, then U and V.
    size_t frameBytes() const;
    int chromaWidth() const { return m_chroma == Chroma::C444 ? m_width : (m_width + 1) / 2; }
    int chromaHeight() const { return m_chroma == Chroma::C444 ? m_height : (m_height + 1) / 2; }

    // The next frame's planes into `planes` (frameBytes() bytes). At the end
    // of the stream it starts again at the first frame when `loop` is set
    // and the stream held at least one frame. False at the end or on a
    // damaged frame (error() then says why).
    bool readFrame(std::vector<uint8_t>& planes, bool loop = false);

private:
    bool readLine(std::string& line, size_t limit);
    void parseHeader(const std::string& line);

    std::unique_ptr<std::istream> m_in;
    std::string m_error;
    int m_width = 0;
    int m_height = 0;
    int m_rateNum = 25;
    int m_rateDen = 1;
    Chroma m_chroma = Chroma::C420;
    std::streampos m_firstFrame{};
    uint64_t m_framesRead = 0;
};

} // namespace os
