/*
 * Tests ZipArchive against the system's unzip and zipinfo tools and against archives made by
 * Python's zipfile. The fixture gives each test a fresh temporary folder, removed after the test,
 * and write puts files into it. The first test covers names, deflation, times, the refusal of
 * missing, FIFO and folder inputs, and the overwrite flag. The second covers the order of calls,
 * and the third checks that escaping entry names are refused while the safe entry is unpacked.
 */
#include "os/zip_archive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <utime.h>

#include "testing/peer_process.h"

namespace zip_archive_test {

// Returns the whole file as bytes, or an empty string when it cannot be read.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs a shell command and returns its standard output, or an empty string when popen fails. The
// command's exit status is ignored.
std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
            out.append(buf, n);
        }
        pclose(p);
    }
    return out;
}

// Builds a time_t from local calendar values with 1-based months and lets mktime choose daylight
// saving. This is the same local view that zipTime and extractCurrent use.
time_t localTime(int year, int month, int day, int hour, int minute, int second) {
    struct tm t {};
    t.tm_year = year - 1900, t.tm_mon = month - 1, t.tm_mday = day;
    t.tm_hour = hour, t.tm_min = minute, t.tm_sec = second, t.tm_isdst = -1;
    return mktime(&t);
}

class ZipArchiveTest : public ::testing::Test {
protected:
    // Each test gets its own temporary folder, which TearDown removes along with everything in it.
    void SetUp() override { dir = qvtest::MakeTempDir("qv-zip"); }
    void TearDown() override { qvtest::RemoveTree(dir); }
    std::string write(const std::string& name, const std::string& content) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string dir;
};

TEST_F(ZipArchiveTest, ArchiveIsReadByZipToolsWithNamesAndTimesAndUnzipsBack) {
    std::string text;
    // 20000 numbered lines make about 420 KB of repetitive text, which deflate shrinks well below
    // a quarter of its size.
    for (int i = 0; i < 20000; ++i) {
        text += "line " + std::to_string(i) + " of the log\n";
    }
    std::string log = write("app-1.log", text);
    std::string info = write("info-1.json", "{\"a\":1}");
    std::string empty = write("empty.pcm", "");
    // An even second matters because zip times have two-second resolution, so 12:00:02 survives
    // the round trip exactly.
    time_t stamp = localTime(2024, 1, 1, 12, 0, 2);
    utimbuf times{stamp, stamp};
    ASSERT_EQ(utime(log.c_str(), &times), 0);

    os::ZipArchive zip(dir + "/out.zip");
    ASSERT_TRUE(zip.open());
    EXPECT_TRUE(zip.addFile(log, "app-1.log"));
    EXPECT_TRUE(zip.addFile(info, "info-1.json"));
    EXPECT_TRUE(zip.addFile(empty, "empty.pcm"));
    // A missing path, a FIFO and a folder are each refused. The FIFO case returns at once instead
    // of blocking on open or read.
    EXPECT_FALSE(zip.addFile(dir + "/missing.log", "missing.log"));
    ASSERT_EQ(mkfifo((dir + "/pipe.log").c_str(), 0600), 0);
    EXPECT_FALSE(zip.addFile(dir + "/pipe.log", "pipe.log")); // refused, not waited on
    EXPECT_FALSE(zip.addFile(dir, "folder"));
    ASSERT_TRUE(zip.close());

    // unzip -tq checks every entry's CRC. zipinfo -T prints times as yyyymmdd.hhmmss, and defN
    // marks deflation at the normal level.
    EXPECT_EQ(std::system(("unzip -tq '" + dir + "/out.zip' >/dev/null").c_str()), 0);
    std::string listing = commandOutput("zipinfo -T '" + dir + "/out.zip'");
    EXPECT_NE(listing.find("defN 20240101.120002 app-1.log"), std::string::npos) << listing;
    EXPECT_NE(listing.find("info-1.json"), std::string::npos);
    EXPECT_EQ(listing.find("missing.log"), std::string::npos);
    EXPECT_LT(readAll(dir + "/out.zip").size(), text.size() / 4); // deflated

    // unpacked/inner does not exist yet, so unzipFile has to create the nested folders.
    std::string out = dir + "/unpacked/inner";
    ASSERT_TRUE(os::ZipArchive::unzipFile(dir + "/out.zip", out));
    EXPECT_EQ(readAll(out + "/app-1.log"), text);
    EXPECT_EQ(readAll(out + "/info-1.json"), "{\"a\":1}");
    struct stat st {};
    ASSERT_EQ(stat((out + "/app-1.log").c_str(), &st), 0);
    // Comparing mtimes checks that extractCurrent restored the entry's time through mktime and
    // utime.
    EXPECT_EQ(st.st_mtime, stamp);

    // Without overwriting, a file already there keeps its content.
    std::ofstream(out + "/info-1.json") << "kept";
    // app-1.log is changed as well, but it is only checked after the overwriting run, which must
    // restore its text.
    std::ofstream(out + "/app-1.log") << "replaced";
    ASSERT_TRUE(os::ZipArchive::unzipFile(dir + "/out.zip", out, false));
    EXPECT_EQ(readAll(out + "/info-1.json"), "kept");
    ASSERT_TRUE(os::ZipArchive::unzipFile(dir + "/out.zip", out, true));
    EXPECT_EQ(readAll(out + "/app-1.log"), text);
}

TEST_F(ZipArchiveTest, CallsWithoutAnOpenArchiveFail) {
    std::string file = write("a.log", "a");
    os::ZipArchive zip(dir + "/never.zip");
    EXPECT_FALSE(zip.addFile(file, "a.log"));
    EXPECT_FALSE(zip.close());
    ASSERT_TRUE(zip.open());
    EXPECT_FALSE(zip.open());
    ASSERT_TRUE(zip.close());
    EXPECT_FALSE(zip.close());
    EXPECT_FALSE(zip.addFile(file, "a.log"));

    // open fails because the file cannot be created in a folder that does not exist.
    os::ZipArchive nowhere(dir + "/no/such/folder/x.zip");
    EXPECT_FALSE(nowhere.open());
    EXPECT_FALSE(os::ZipArchive::unzipFile(dir + "/a.log", dir + "/out")); // not an archive
}

TEST_F(ZipArchiveTest, EntriesLeavingTheDestinationAreRefused) {
    // Python's zipfile stores the names as given, so the archive holds a parent-relative name, an
    // absolute name and a nested escaping name beside one safe entry.
    std::string script = "import zipfile\n"
                         "with zipfile.ZipFile('" +
                         dir +
                         "/evil.zip', 'w') as z:\n"
                         "    z.writestr('../escaped.txt', 'x')\n"
                         "    z.writestr('/tmp/absolute-qv-zip-test.txt', 'x')\n"
                         "    z.writestr('sub/../../escaped2.txt', 'x')\n"
                         "    z.writestr('sub/fine.txt', 'fine')\n";
    std::ofstream(dir + "/make.py") << script;
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + dir + "/make.py'").c_str()), 0);
    EXPECT_FALSE(os::ZipArchive::unzipFile(dir + "/evil.zip", dir + "/out"));
    // The safe entry is still unpacked even though the call as a whole fails.
    EXPECT_EQ(readAll(dir + "/out/sub/fine.txt"), "fine");
    struct stat st {};
    EXPECT_NE(stat((dir + "/escaped.txt").c_str(), &st), 0);
    EXPECT_NE(stat((dir + "/escaped2.txt").c_str(), &st), 0);
}

} // namespace zip_archive_test
