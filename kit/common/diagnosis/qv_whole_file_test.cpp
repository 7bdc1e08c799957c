#include "kit/common/diagnosis/qv_whole_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>

#include "testing/peer_process.h"

namespace qv_whole_file_test {

class QVWholeFileTest : public ::testing::Test {
protected:
    void SetUp() override { dir = qvtest::MakeTempDir("qv-wholefile"); }
    void TearDown() override { qvtest::RemoveTree(dir); }

    std::vector<uint8_t> write(const std::string& name, size_t size) {
        std::vector<uint8_t> bytes(size);
        std::mt19937 random(static_cast<unsigned>(size));
        for (auto& b : bytes) {
            b = static_cast<uint8_t>(random());
        }
        std::ofstream(dir + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return bytes;
    }

    std::string dir;
};

// Sizes around the read buffer and the huge-page hint: the hinted storage
// starts and ends inside 2 MiB pages, and every byte must still land.
TEST_F(QVWholeFileTest, RegularFilesAreReadByteExact) {
    const size_t sizes[] = {0, 1, 65535, 65537, (size_t{4} << 20) + 12345, size_t{9} << 20};
    for (size_t size : sizes) {
        const std::string name = "f" + std::to_string(size);
        const std::vector<uint8_t> expected = write(name, size);
        const auto got = qvReadRegularFile(dir + "/" + name);
        ASSERT_TRUE(got.has_value()) << size;
        EXPECT_TRUE(*got == expected) << size;
    }
}

// Nothing that is not a regular file is read: a FIFO would block the
// caller's queue until a writer came.
TEST_F(QVWholeFileTest, AnythingButARegularFileGivesNothing) {
    ASSERT_EQ(mkfifo((dir + "/pipe.zip").c_str(), 0600), 0);
    EXPECT_FALSE(qvReadRegularFile(dir + "/pipe.zip").has_value());
    EXPECT_FALSE(qvReadRegularFile(dir).has_value());
    EXPECT_FALSE(qvReadRegularFile(dir + "/missing.zip").has_value());
}

} // namespace qv_whole_file_test
