// The exported level functions: the level table's edges, and blocks that
// sox makes, against the peak that sox's own statistics report.
#include "core/api/live_entry_points.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "testing/peer_process.h"

namespace live_level_entry_points_test {

// Each case puts one peak among small samples in a four-sample block. GetLevelBySample takes the
// length in bytes (sizeof gives 8), while GetVolumeLevel takes a count of samples and must return
// ten times the level. For example, a peak of 5999 gives level 4 and volume 40. Negative peaks
// count by magnitude, so -32768 gives 9 and -999 gives 0.
TEST(LevelEntryPoints, PeakTableEdgesAndEmptyBlocks) {
    const struct {
        int peak;
        int level;
    } cases[] = {{0, 0},     {999, 0},   {1000, 1},  {3999, 3},  {4000, 4},   {5999, 4}, {6000, 5},
                 {15000, 7}, {21999, 8}, {22000, 9}, {32767, 9}, {-32768, 9}, {-999, 0}, {-1000, 1}};
    for (const auto& c : cases) {
        short block[4] = {3, static_cast<short>(c.peak), -2, 1};
        EXPECT_EQ(c.level, GetLevelBySample(block, sizeof(block))) << c.peak;
        EXPECT_EQ(c.level * 10, GetVolumeLevel(block, 4)) << c.peak;
    }
    // Degenerate input must give 0 even with loud samples present: a null buffer, a byte length of
    // 1 (shorter than one 16-bit sample), a zero length and a negative length.
    short loud[2] = {30000, 30000};
    EXPECT_EQ(0, GetLevelBySample(nullptr, 4));
    EXPECT_EQ(0, GetLevelBySample(loud, 1));
    EXPECT_EQ(0, GetLevelBySample(loud, 0));
    EXPECT_EQ(0, GetLevelBySample(loud, -4));
    EXPECT_EQ(0, GetVolumeLevel(nullptr, 2));
    EXPECT_EQ(0, GetVolumeLevel(loud, 0));
    EXPECT_EQ(0, GetVolumeLevel(loud, -1));
}

// The level a peak has by the table, written out here as ranges.
int LevelOfPeak(long peak) {
    // Upper bounds of levels 0 to 8 in order; any peak above 21999 is level 9.
    const long upper[] = {999, 1999, 2999, 3999, 5999, 9999, 14999, 18999, 21999};
    int level = 0;
    // Counts how many bounds the peak exceeds, stopping at 9. For example, 4500 exceeds 999, 1999,
    // 2999 and 3999 but not 5999, which gives level 4.
    while (level < 9 && peak > upper[level])
        ++level;
    return level;
}

TEST(LevelEntryPoints, SoxBlocksGetTheLevelOfTheirReportedPeak) {
    // The test needs the sox program to make and measure the blocks, so it is skipped rather than
    // failed when sox is absent.
    if (qvtest::FindProgram("sox").empty())
        GTEST_SKIP() << "sox missing";
    const std::string dir = qvtest::MakeTempDir("qv-level");
    const std::string raw = dir + "/block.raw";
    // Headerless 16 kHz, 16-bit signed mono, so a 0.02 s block is 320 samples, or 640 bytes, which
    // the size check below relies on.
    const std::vector<std::string> rawFormat = {"-t", "raw", "-r", "16000", "-b",
                                                "16", "-c",  "1",  "-e",    "signed"};
    // 20 ms blocks: tones at several volumes, a square wave at full scale,
    // noise, silence.
    const std::vector<std::vector<std::string>> synths = {
        {"sine", "440", "vol", "0.02"}, {"sine", "300", "vol", "0.1"}, {"sine", "1000", "vol", "0.3"},
        {"sine", "250", "vol", "0.55"}, {"sine", "440", "vol", "0.8"}, {"square", "200", "vol", "1"},
        {"whitenoise", "vol", "0.4"},   {"sine", "440", "vol", "0"},
    };
    for (const auto& synth : synths) {
        std::vector<std::string> make = {"sox", "-n"};
        make.insert(make.end(), rawFormat.begin(), rawFormat.end());
        make.insert(make.end(), {raw, "synth", "0.02"});
        make.insert(make.end(), synth.begin(), synth.end());
        ASSERT_EQ(0, qvtest::RunProgram(make)) << synth[0];
        std::vector<std::string> stats = {"sox"};
        stats.insert(stats.end(), rawFormat.begin(), rawFormat.end());
        stats.insert(stats.end(), {raw, "-n", "stats"});
        std::string out;
        ASSERT_EQ(0, qvtest::RunProgram(stats, &out));
        std::smatch min, max;
        ASSERT_TRUE(std::regex_search(out, min, std::regex(R"(Min level\s+(-?[0-9.]+))"))) << out;
        ASSERT_TRUE(std::regex_search(out, max, std::regex(R"(Max level\s+(-?[0-9.]+))"))) << out;
        // sox reports the levels as fractions of full scale; the larger magnitude of the two is
        // the peak.
        const double fraction = std::max(std::fabs(std::stod(min[1])), std::fabs(std::stod(max[1])));
        // A fraction of 1.0 would scale to 32768, which does not fit a short, so it is clamped.
        // For example, a reported 0.3 gives 9830, which exceeds 5999 but not 9999, so the expected
        // level is 5.
        const long peak = std::min(32767L, std::lround(fraction * 32768.0));

        std::ifstream in(raw, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(640u, bytes.size());
        std::vector<short> samples(bytes.size() / 2);
        // Copies the bytes into aligned shorts for GetVolumeLevel, which takes a short pointer.
        std::memcpy(samples.data(), bytes.data(), bytes.size());
        const std::string name = synth[0] + " " + synth.back();
        // The same block goes in as 640 bytes here and as 320 samples below; the two calls must
        // agree with the table.
        EXPECT_EQ(LevelOfPeak(peak), GetLevelBySample(bytes.data(), static_cast<int>(bytes.size()))) << name;
        EXPECT_EQ(LevelOfPeak(peak) * 10, GetVolumeLevel(samples.data(), static_cast<int>(samples.size())))
            << name;
    }
    qvtest::RemoveTree(dir);
}

} // namespace live_level_entry_points_test
