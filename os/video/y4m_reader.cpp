/*
 * Reads a YUV4MPEG2 stream. The constructor reads and checks the single header line, then records
 * the position just past it so that looping can seek back to the first frame. readFrame reads a
 * FRAME line and then exactly frameBytes() bytes, a size parseHeader fixes from the checked width,
 * height and chroma layout. The first failure writes m_error, which makes ok() false, and every
 * later readFrame then returns false at once.
 */
#include "os/video/y4m_reader.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace os {

namespace {

// These caps bound each line, so a stream with no newline cannot grow a line without limit.
constexpr size_t kY4mHeaderLimit = 4096;
constexpr size_t kY4mFrameLineLimit = 4096;

bool y4mParseInt(const std::string& text, int& out) {
    int value = 0;
    const char* end = text.data() + text.size();
    // from_chars accepts no leading whitespace or plus sign, and ptr must reach the end, so an
    // empty value or "640x" fails. A minus sign passes here, and the size check rejects it.
    auto result = std::from_chars(text.data(), end, value);
    if (result.ec != std::errc() || result.ptr != end)
        return false;
    out = value;
    return true;
}

} // namespace

Y4mReader::Y4mReader(std::unique_ptr<std::istream> in) : m_in(std::move(in)) {
    if (!m_in || !*m_in) {
        m_error = "cannot read the stream";
        return;
    }
    std::string line;
    if (!readLine(line, kY4mHeaderLimit)) {
        m_error = "no header line";
        return;
    }
    parseHeader(line);
    if (ok())
        m_firstFrame = m_in->tellg();
}

std::unique_ptr<Y4mReader> Y4mReader::openFile(const std::string& path) {
    auto file = std::make_unique<std::ifstream>(path, std::ios::binary);
    return std::make_unique<Y4mReader>(std::move(file));
}

bool Y4mReader::readLine(std::string& line, size_t limit) {
    line.clear();
    std::streambuf* buf = m_in->rdbuf();
    // Up to limit + 1 bytes are kept before it gives up. False with a non-empty line therefore
    // means a cut-off or overlong line, and false with an empty line means a clean end.
    while (line.size() <= limit) {
        const int c = buf->sbumpc();
        if (c == std::char_traits<char>::eof())
            return false;
        if (c == '\n')
            return true;
        line.push_back(static_cast<char>(c));
    }
    return false;
}

void Y4mReader::parseHeader(const std::string& line) {
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word != "YUV4MPEG2") {
        m_error = "not a YUV4MPEG2 stream";
        return;
    }
    bool haveW = false, haveH = false;
    while (words >> word) {
        const char tag = word[0];
        const std::string value = word.substr(1);
        if (tag == 'W') {
            haveW = y4mParseInt(value, m_width);
        } else if (tag == 'H') {
            haveH = y4mParseInt(value, m_height);
        } else if (tag == 'F') {
            const size_t colon = value.find(':');
            int num = 0, den = 0;
            if (colon == std::string::npos || !y4mParseInt(value.substr(0, colon), num) ||
                !y4mParseInt(value.substr(colon + 1), den) || num <= 0 || den <= 0) {
                m_error = "bad frame rate " + value;
                return;
            }
            m_rateNum = num;
            m_rateDen = den;
        } else if (tag == 'C') {
            if (value == "420" || value == "420jpeg" || value == "420paldv" || value == "420mpeg2") {
                m_chroma = Chroma::C420;
            } else if (value == "444") {
                m_chroma = Chroma::C444;
            } else {
                m_error = "unsupported colour space " + value;
                return;
            }
        }
        // I (interlacing), A (aspect) and X (extensions) change nothing here.
    }
    // For example, 8192 x 8192 is exactly kMaxPixels (67,108,864) and passes, while 16384 x 8192
    // fails. The 64-bit product keeps 16384 x 16384 from overflowing int.
    if (!haveW || !haveH || m_width <= 0 || m_height <= 0 || m_width > kMaxSide || m_height > kMaxSide ||
        static_cast<int64_t>(m_width) * m_height > kMaxPixels) {
        m_error = "bad picture size";
        m_width = m_height = 0;
    }
}

size_t Y4mReader::frameBytes() const {
    if (!ok())
        return 0;
    // Worked example: 5 x 3 in 4:2:0 has chroma planes of 3 x 2, giving 15 + 2 x 6 = 27 bytes. 640
    // x 480 in 4:4:4 gives 3 x 307,200 = 921,600 bytes.
    return static_cast<size_t>(m_width) * static_cast<size_t>(m_height) +
           2 * static_cast<size_t>(chromaWidth()) * static_cast<size_t>(chromaHeight());
}

bool Y4mReader::readFrame(std::vector<uint8_t>& planes, bool loop) {
    if (!ok())
        return false;
    // Two passes allow one rewind followed by a read. If the stream is at its end again right
    // after a rewind, the call returns false instead of looping. The m_framesRead check below
    // stops an empty stream from rewinding at all.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string line;
        if (!readLine(line, kY4mFrameLineLimit)) {
            if (!line.empty()) {
                m_error = "damaged frame header";
                return false;
            }
            // The end: start again when asked and something was there.
            if (!loop || m_framesRead == 0)
                return false;
            // clear() drops any fail or end flags, since seekg fails on a stream whose failbit is
            // set.
            m_in->clear();
            m_in->seekg(m_firstFrame);
            if (!*m_in) {
                m_error = "cannot rewind the stream";
                return false;
            }
            continue;
        }
        // Accepts "FRAME" alone or "FRAME" followed by a space and parameters. "FRAMES" and
        // shorter lines are refused.
        if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' ')) {
            m_error = "damaged frame header";
            return false;
        }
        planes.resize(frameBytes());
        m_in->read(reinterpret_cast<char*>(planes.data()), static_cast<std::streamsize>(planes.size()));
        if (static_cast<size_t>(m_in->gcount()) != planes.size()) {
            m_error = "truncated frame";
            return false;
        }
        ++m_framesRead;
        return true;
    }
    return false;
}

} // namespace os
