/*
 * Checks the dump writers against a fresh data home for each test. The tests cover PCM dump naming
 * from the webcast id or the date, replacement of an earlier dump, mapping and refusal of unsafe
 * names, and byte counts read back by sox after writes from two threads. They also cover
 * QVFileWriter's per-second paths. Log lines are read through the fixture's LogCapture.
 */
#include "kit/av/qv_media_dump.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "kit/av/qv_av_test_util.h"
#include "kit/common/qv_param_keys.h"
#include "os/paths.h"
#include "os/user_defaults.h"
#include "testing/peer_process.h"

namespace qv_media_dump_test {

// A missing file also gives 0, so a size of 0 alone does not prove that the file exists.
size_t dumpFileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

class QVMediaDumpTest : public ::testing::Test {
protected:
    // A temporary data home keeps each test's dumps apart, and removing the webcast id makes the
    // date the default name.
    void SetUp() override {
        home = qvtest::MakeTempDir("qv-media-dump");
        os::paths::setDataHome(home);
        os::UserDefaults::standard().removeObjectForKey(QVParamWebcastID);
        audioDir = os::paths::cachesDirectory() + "/AudioFile/";
    }
    void TearDown() override {
        os::UserDefaults::standard().removeObjectForKey(QVParamWebcastID);
        os::paths::setDataHome("");
        qvtest::RemoveTree(home);
    }
    qv_av_test::LogCapture log;
    std::string home;
    std::string audioDir;
};

TEST_F(QVMediaDumpTest, PcmDumpNamesAndReplacement) {
    os::UserDefaults::standard().setString("123", QVParamWebcastID);
    {
        // The scope closes the writer before its file size is read.
        QVPCMWriter writer;
        EXPECT_EQ(writer.filename(), audioDir + "123.pcm");
        uint8_t bytes[100] = {};
        writer.writePCM(bytes, sizeof bytes);
    }
    EXPECT_EQ(dumpFileSize(audioDir + "123.pcm"), 100u);
    // Opening the same name unlinks the 100-byte file and starts a new empty one.
    QVPCMWriter again; // replaces the earlier dump of that name
    EXPECT_EQ(dumpFileSize(audioDir + "123.pcm"), 0u);
    EXPECT_TRUE(log.contains("[QVPCMWriter] remove PCM at " + audioDir + "123.pcm"));

    again.resetPCMHandler("a");
    EXPECT_EQ(again.filename(), audioDir + "a.pcm");
    EXPECT_TRUE(again.isOpen());
    EXPECT_TRUE(log.contains("[QVPCMWriter] write PCM to " + audioDir + "a.pcm"));

    os::UserDefaults::standard().removeObjectForKey(QVParamWebcastID);
    QVPCMWriter dated;
    // yyyy-MM-dd-HH-mm-ss.pcm
    std::string name = dated.filename().substr(audioDir.size());
    ASSERT_EQ(name.size(), 23u) << name;
    for (size_t i : {4u, 7u, 10u, 13u, 16u})
        EXPECT_EQ(name[i], '-') << name;
    EXPECT_EQ(name.substr(19), ".pcm");
}

TEST_F(QVMediaDumpTest, UnsafeNamesStayInTheDumpFolder) {
    const std::pair<const char*, const char*> mapped[] = {{"../../etc/x", ".._.._etc_x"},
                                                          {"a/b", "a_b"},
                                                          {"web cast#1", "web_cast_1"},
                                                          {"ok-1.2_x", "ok-1.2_x"}};
    for (auto [in, out] : mapped)
        EXPECT_EQ(QVPCMWriter::safeName(in).value_or("<refused>"), out) << in;
    for (const char* refused : {"", ".", ".."})
        EXPECT_FALSE(QVPCMWriter::safeName(refused).has_value()) << refused;

    // A stored id goes through the same mapping, so "../escape" becomes ".._escape".
    os::UserDefaults::standard().setString("../escape", QVParamWebcastID);
    QVPCMWriter writer;
    EXPECT_EQ(writer.filename(), audioDir + ".._escape.pcm");
    // The refused name closes the open dump first, so nothing is left open.
    writer.resetPCMHandler("..");
    EXPECT_FALSE(writer.isOpen());
    EXPECT_TRUE(log.contains("[QVPCMWriter] refused dump name \"..\""));
    uint8_t b = 1;
    writer.writePCM(&b, 1); // dropped, no crash
}

TEST_F(QVMediaDumpTest, PcmDumpReadBySoxHasTheLengthPushed) {
    os::UserDefaults::standard().setString("sox", QVParamWebcastID);
    std::string path;
    {
        QVPCMWriter writer;
        path = writer.filename();
        // Two threads push 50 chunks of 640 bytes each, 64000 bytes in all. Read by sox as 16-bit
        // mono, that gives 32000 samples only if no chunk is lost.
        std::vector<uint8_t> chunk(640, 3);
        std::thread other([&] {
            for (int i = 0; i < 50; ++i)
                writer.writePCM(chunk.data(), 640);
        });
        for (int i = 0; i < 50; ++i)
            writer.writePCM(chunk.data(), 640);
        other.join();
    }
    std::string stat =
        qv_av_test::runCapture("sox -t raw -r 16000 -e signed -b 16 -c 1 " + path + " -n stat 2>&1");
    EXPECT_NE(stat.find("Samples read:             32000"), std::string::npos) << stat;
}

TEST_F(QVMediaDumpTest, FileWritersShareASecondAndNeverEmptyADirectory) {
    std::string dir = home + "/dumps";
    std::string firstPath, secondPath;
    // The two names fall in the same second only sometimes, so up to three rounds are tried until
    // both writers get the same path.
    for (int attempt = 0; attempt < 3; ++attempt) {
        {
            auto first = QVFileWriter::initWithFileDir(dir, "H264");
            uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
            first.write(bytes, 10);
            firstPath = first.path();
        }
        ASSERT_EQ(dumpFileSize(firstPath), 10u);
        auto second = QVFileWriter::initWithFileDir(dir, "H264");
        secondPath = second.path();
        if (firstPath == secondPath)
            break; // made within one second
    }
    ASSERT_EQ(firstPath, secondPath);
    // The first writer's 10 bytes are gone because the second writer opened the same path with
    // "wb".
    EXPECT_EQ(dumpFileSize(firstPath), 0u) << "the later writer truncates";
    std::string name = firstPath.substr(dir.size() + 1);
    // The fourteen digits of the stamp plus ".H264" make 19 characters.
    EXPECT_EQ(name.size(), 14u + 5u) << name;
    EXPECT_EQ(name.substr(14), ".H264");

    auto h264 = QVFileWriter::initWithH264File();
    // rfind at position 0 answers 0 only when the path starts with the default folder.
    EXPECT_EQ(h264.path().rfind(os::paths::cachesDirectory() + "/Quorvane/", 0), 0u) << h264.path();

    // A directory standing at the target path keeps its entries.
    std::string blocked = home + "/blocked";
    for (int attempt = 0; attempt < 3; ++attempt) {
        // GetFilePath leaves an empty file at the target, which is swapped for a directory holding
        // keep.txt. A writer opened in the same second must then refuse that path.
        std::string target = QVFileWriter::GetFilePath(blocked, "PCM");
        ASSERT_FALSE(target.empty());
        ::unlink(target.c_str());
        ASSERT_TRUE(os::paths::createDirectories(target));
        std::ofstream(target + "/keep.txt") << "data";
        auto writer = QVFileWriter::initWithFileDir(blocked, "PCM");
        if (writer.path().empty()) {
            EXPECT_FALSE(writer.isOpen());
            EXPECT_TRUE(log.contains("[QVFileWriter] wrong path : " + target));
            EXPECT_TRUE(os::paths::fileExists(target + "/keep.txt"));
            return;
        }
        // The second changed between the two calls; try again.
    }
    FAIL() << "no two calls within one second";
}

} // namespace qv_media_dump_test
