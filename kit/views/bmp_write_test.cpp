/*
 * Checks bmp_write against the files it leaves on disk: each test gets a temporary directory named
 * by process ID and removes it afterwards, reads the output back as bytes to check sizes and
 * header fields, and pipes it through ImageMagick's convert into its text format to check every
 * pixel. The second test covers refused input and the exact path length limit.
 */
#include "kit/views/bmp_write.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bmp_write_test {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Assembles a little-endian 32-bit header field from four bytes.
uint32_t LE32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Returns the command's whole standard output, or an empty string when it cannot be started.
std::string RunCommand(const std::string& command) {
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

class BmpWrite : public ::testing::Test {
protected:
    void SetUp() override {
        // The process ID in the name keeps concurrent test runs from sharing a directory.
        dir = fs::temp_directory_path() / ("qv_bmp_" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// Rows are padded to 4 bytes; ImageMagick reads every pixel back as written
// (bytes in B, G, R order, the first row given is the bottom row).
TEST_F(BmpWrite, RowsArePaddedAndReadBackPixelForPixel) {
    // Two rows each: width 2 pads a 6-byte row to 8, giving 16 + 54 = 70; width 3 pads 9 to 12 and
    // width 4 needs none, both giving 24 + 54 = 78.
    struct Case {
        int width;
        size_t fileSize;
    } cases[] = {{2, 70}, {3, 78}, {4, 78}};
    for (const auto& c : cases) {
        std::vector<uint8_t> pixels;
        for (int i = 0; i < c.width * 2; ++i) {
            pixels.push_back(static_cast<uint8_t>(10 + i));  // blue
            pixels.push_back(static_cast<uint8_t>(100 + i)); // green
            pixels.push_back(static_cast<uint8_t>(200 + i)); // red
        }
        const std::string name = (dir / ("w" + std::to_string(c.width))).string();
        ASSERT_EQ(bmp_write(pixels.data(), c.width, 2, name.c_str()), 0);
        auto bytes = ReadFile(name + ".bmp");
        ASSERT_EQ(bytes.size(), c.fileSize) << c.width;
        EXPECT_EQ(LE32(bytes, 2), c.fileSize);
        EXPECT_EQ(bytes[0], 'B');
        EXPECT_EQ(LE32(bytes, 10), 54u);
        EXPECT_EQ(LE32(bytes, 18), static_cast<uint32_t>(c.width));

        const std::string txt = RunCommand("convert '" + name + ".bmp' txt:- 2>&1");
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < c.width; ++x) {
                // Pixel i was written at index i with row 0 at the bottom, so listed row y holds
                // indices from (1 - y) * width.
                const int i = (1 - y) * c.width + x; // txt:- lists the top row first
                char want[64];
                std::snprintf(want, sizeof want, "%d,%d: (%d,%d,%d)", x, y, 200 + i, 100 + i, 10 + i);
                EXPECT_NE(txt.find(want), std::string::npos) << want << "\n" << txt;
            }
        }
    }
}

TEST_F(BmpWrite, RefusesWhatItCannotWrite) {
    const uint8_t pixel[3] = {1, 2, 3};
    const std::string longName = (dir / std::string(130, 'n')).string();
    EXPECT_EQ(bmp_write(pixel, 1, 1, longName.c_str()), -1);
    EXPECT_FALSE(fs::exists(longName.substr(0, 123) + ".bmp"));
    EXPECT_EQ(bmp_write(pixel, 1, 1, (dir / "missing" / "x").string().c_str()), -1);
    EXPECT_EQ(bmp_write(pixel, 0, 1, (dir / "zero").string().c_str()), -1);
    EXPECT_EQ(bmp_write(nullptr, 1, 1, (dir / "null").string().c_str()), -1);
    // The longest name that fits: 127 bytes of path with ".bmp".
    const std::string prefix = dir.string() + "/";
    // 123 bytes plus ".bmp" is 127, which with the terminating zero fills the 128-byte path
    // exactly.
    const std::string fits = prefix + std::string(123 - prefix.size(), 'f');
    EXPECT_EQ(bmp_write(pixel, 1, 1, fits.c_str()), 0);
    // One byte more leaves no room for the terminator, so it is refused.
    EXPECT_EQ(bmp_write(pixel, 1, 1, (fits + "g").c_str()), -1);
}

} // namespace bmp_write_test
