/*
 * Tests QVFileUtil against a throwaway data home. SetUp makes a fresh temporary directory, sets it
 * as data home, creates the diagnosis folder, installs a clock the test controls and captures log
 * lines. The tests then check how time-stamped files are listed and purged by age, the
 * whole-second age comparison, file and directory creation and removal, annotation-picture
 * purging, device-name tables and memory limits, and 64-bit file sizes. TearDown undoes each of
 * these steps so that no clock, sink or data home carries over into the next test.
 */
#include "kit/common/qv_file_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "os/log.h"
#include "os/paths.h"
#include "testing/peer_process.h"

namespace qv_file_util_test {

using TimePoint = QVFileUtil::TimePoint;

// Builds a TimePoint from local calendar fields through mktime, in whole seconds. tm_isdst = -1
// lets mktime decide whether daylight saving applies, so the result matches a stamp written in
// local time.
TimePoint localTime(int year, int month, int day, int hour, int minute, int second) {
    struct tm t {};
    t.tm_year = year - 1900, t.tm_mon = month - 1, t.tm_mday = day;
    t.tm_hour = hour, t.tm_min = minute, t.tm_sec = second, t.tm_isdst = -1;
    return TimePoint(std::chrono::seconds(mktime(&t)));
}

// Returns the file's bytes unchanged because the stream is opened in binary mode.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Fixture shared by the file tests below; each test gets its own home, clock and captured log.
class QVFileUtilTest : public ::testing::Test {
protected:
    // The data home is set before the diagnosis path is requested. The diagnosis folder is created
    // up front because the tests write files straight into it.
    void SetUp() override {
        home = qvtest::MakeTempDir("qv-fileutil");
        os::paths::setDataHome(home);
        diag = QVFileUtil::getDiagnosisRootFilePath();
        ASSERT_TRUE(os::paths::createDirectories(diag));
        // Three days after 2024-01-01 12:00:00 local time, to the second.
        now = localTime(2024, 1, 1, 12, 0, 0) + std::chrono::seconds(3 * 86400);
        // The lambda returns the member now on each call, so a test moves the clock just by
        // assigning to now.
        QVFileUtil::setClock([this] { return now; });
        // setLogSink hands back the sink it replaced, which TearDown puts back; lines logged in
        // between are kept for checks.
        previousSink = os::setLogSink([this](const std::string& line) { logLines.push_back(line); });
    }
    // Undoes SetUp in reverse order: sink, clock (nullptr), data home, and last the temporary
    // tree.
    void TearDown() override {
        os::setLogSink(previousSink);
        QVFileUtil::setClock(nullptr);
        os::paths::setDataHome("");
        qvtest::RemoveTree(home);
    }
    // Replaces the file with content, one byte by default; the temporary stream closes at the end
    // of the statement, so the bytes are on disk before the next line runs.
    void touch(const std::string& path, const std::string& content = "x") {
        std::ofstream(path, std::ios::binary) << content;
    }

    // home is the temporary root; diag is the diagnosis folder inside the data home.
    std::string home, diag;
    // The time the installed clock reports.
    TimePoint now;
    std::vector<std::string> logLines;
    os::LogSink previousSink;
};

// Each case names one file in the diagnosis folder. The four flags give the expected result of the
// log listing, the zip listing, the zip listing's side effect and the age purge.
TEST_F(QVFileUtilTest, StampedFilesAreListedAndPurgedByTheNameRules) {
    struct Case {
        const char* name;
        bool inLogList;     // getAllHistoryLogInDir
        bool inZipList;     // getAllHistoryZipInDir lists it
        bool keptByZipList; // ... and leaves it in place
        bool keptByPurge;   // clearHistoryZipInDirOutDate
    };
    // The clock reads 2024-01-04 12:00:00. So app-20240101120000123 is exactly three days old and
    // kept, because the milliseconds are cut. app-20240101115959999 is three days and one second
    // old and purged. Two ios- zips are expected to be deleted by the zip listing even though it
    // does not list them.
    const Case cases[] = {
        {"app-20240101120000123.log", true, false, true, true},  // exactly 3 days: not old
        {"app-20240101115959999.log", true, false, true, false}, // one second more: old
        {"info-20240103090000000.json", true, false, true, true},
        {"info-notastampatall0.json", true, false, true, false}, // unparsable: counts as 1970
        {"ios-0-0-0-0-20240103000000000.zip", false, true, true, true},
        {"ios-1-2-s-4-u-20231201000000000.zip", false, false, false, false},
        {"ios-x-abcdefghijklmnopq.zip", false, false, false, false},
        {"ios-x-2024.zip", false, false, true, true},         // stamp shorter than 14: left alone
        {"20230101000000000.zip", false, false, true, false}, // no "-": skipped by the listing only
        {"nodash.zip", false, false, true, true},
        {"rec-20200101000000000.pcm", true, false, true, true}, // never purged by age
        {"notes-20200101000000000.txt", false, false, true, true},
    };
    // Also makes a directory with a stamped .log name, to check later that the purge leaves
    // directories alone.
    auto setUpFiles = [&] {
        for (const Case& c : cases) {
            touch(diag + "/" + c.name);
        }
        os::paths::createDirectories(diag + "/folder-20200101000000000.log");
    };
    // The listings promise no order, so both sides are sorted before comparing.
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    std::vector<std::string> wantLogs, wantZips;
    for (const Case& c : cases) {
        if (c.inLogList) {
            wantLogs.push_back(diag + "/" + c.name);
        }
        if (c.inZipList) {
            wantZips.push_back(diag + "/" + c.name);
        }
    }

    // First pass: listings only.
    setUpFiles();
    EXPECT_EQ(sorted(QVFileUtil::getAllHistoryLogInDir(diag)), sorted(wantLogs));
    EXPECT_EQ(sorted(QVFileUtil::getAllHistoryZipInDir(diag)), sorted(wantZips));
    for (const Case& c : cases) {
        EXPECT_EQ(QVFileUtil::isFileExisted(diag + "/" + c.name), c.keptByZipList) << c.name;
    }

    // Rebuilt from scratch because the zip listing has already deleted some of the files.
    qvtest::RemoveTree(diag);
    os::paths::createDirectories(diag);
    setUpFiles();
    // Cleared so that only the purge's own lines are counted below.
    logLines.clear();
    QVFileUtil::clearHistoryZipInDirOutDate(diag);
    size_t removed = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(QVFileUtil::isFileExisted(diag + "/" + c.name), c.keptByPurge) << c.name;
        if (!c.keptByPurge) {
            ++removed;
            std::string line = std::string("[QVFileUtil] remove log file : ") + diag + "/" + c.name;
            EXPECT_NE(std::find(logLines.begin(), logLines.end(), line), logLines.end()) << line;
        }
    }
    // Exactly one log line per removed file and nothing else.
    EXPECT_EQ(logLines.size(), removed);
    EXPECT_TRUE(QVFileUtil::isFileExisted(diag + "/folder-20200101000000000.log"));

    // A directory that does not exist lists as empty instead of failing.
    EXPECT_TRUE(QVFileUtil::getAllHistoryLogInDir(home + "/missing").empty());
    // The json sweep removes the surviving .json file but leaves the .log files.
    QVFileUtil::clearJsonFileInDir(diag);
    EXPECT_FALSE(QVFileUtil::isFileExisted(diag + "/info-20240103090000000.json"));
    EXPECT_TRUE(QVFileUtil::isFileExisted(diag + "/app-20240101120000123.log"));
}

// The age rule counts a stamp as old only when more than the given days have passed, in whole
// seconds.
TEST_F(QVFileUtilTest, AgeRuleIsStrictlyMoreThanTheDaysInWholeSeconds) {
    TimePoint stamp = localTime(2024, 1, 1, 12, 0, 0);
    // now is exactly three days after the stamp, which is not more than three days.
    EXPECT_FALSE(QVFileUtil::isBeforeDays(3, "20240101120000"));
    // The 123 ms on the TimePoint stamp are dropped, so it sits on the boundary too.
    EXPECT_FALSE(QVFileUtil::isBeforeDays(3, stamp + std::chrono::milliseconds(123)));
    // now is 999 ms past the boundary; truncated to seconds it still equals it.
    now += std::chrono::milliseconds(999); // fractions are cut off
    EXPECT_FALSE(QVFileUtil::isBeforeDays(3, "20240101120000"));
    // Now a full second past: strictly more than three days.
    now += std::chrono::milliseconds(1);
    EXPECT_TRUE(QVFileUtil::isBeforeDays(3, "20240101120000"));
    EXPECT_TRUE(QVFileUtil::isBeforeDays(3, stamp));
    // Four days have not passed.
    EXPECT_FALSE(QVFileUtil::isBeforeDays(4, stamp));
    // Empty, 13 digits, punctuation, month 13 and a trailing letter all count as old.
    for (const char* bad : {"", "2024010112000", "2024-01-01 12:", "20241301120000", "2024010112000x"}) {
        EXPECT_TRUE(QVFileUtil::isBeforeDays(3, bad)) << bad;
    }
    // Years the clock cannot hold stand at its ends instead of overflowing.
    EXPECT_FALSE(QVFileUtil::isBeforeDays(3, "40101201120000"));
    // Year 1 clamps to the clock's earliest time, so it is old.
    EXPECT_TRUE(QVFileUtil::isBeforeDays(3, "00010101000000"));
}

// Relative paths given to the create calls resolve under the documents directory.
TEST_F(QVFileUtilTest, FileOperations) {
    ASSERT_TRUE(os::paths::createDirectories(os::paths::documentsDirectory()));
    touch(os::paths::documentsDirectory() + "/kept.txt", "content");
    // An existing file is refused, and its content is left untouched.
    EXPECT_FALSE(QVFileUtil::createFileAtPath("kept.txt"));
    EXPECT_EQ(readAll(os::paths::documentsDirectory() + "/kept.txt"), "content");
    EXPECT_TRUE(QVFileUtil::createFileAtPath("new.txt"));
    EXPECT_TRUE(QVFileUtil::isFileExisted(os::paths::documentsDirectory() + "/new.txt"));
    // Intermediate folders are created; asking again for an existing one returns false.
    EXPECT_TRUE(QVFileUtil::createDirectoryAtPath("a/b/c"));
    EXPECT_FALSE(QVFileUtil::createDirectoryAtPath("a/b"));
    EXPECT_TRUE(QVFileUtil::isFileExisted(os::paths::documentsDirectory() + "/a/b/c"));

    std::string target = diag + "/data.bin";
    // The second write replaces the whole file: four new bytes, nothing left of the old three.
    EXPECT_TRUE(QVFileUtil::writeFile(target, {'o', 'l', 'd'}));
    EXPECT_TRUE(QVFileUtil::writeFile(target, {'n', 'e', 'w', '!'}));
    EXPECT_EQ(readAll(target), "new!");
    // Fails when the parent folder is missing instead of creating it.
    EXPECT_FALSE(QVFileUtil::writeFile(home + "/no/such/folder/x", {'x'}));

    logLines.clear();
    // Removing an existing tree logs nothing; removing it again logs one error line, matched by
    // prefix because the reason text varies.
    QVFileUtil::clearCachesWithFilePath(os::paths::documentsDirectory() + "/a");
    EXPECT_FALSE(QVFileUtil::isFileExisted(os::paths::documentsDirectory() + "/a"));
    EXPECT_TRUE(logLines.empty());
    QVFileUtil::clearCachesWithFilePath(os::paths::documentsDirectory() + "/a");
    ASSERT_EQ(logLines.size(), 1u);
    // rfind with start 0 only matches at position 0, so this is a starts-with test.
    EXPECT_EQ(logLines[0].rfind(
                  "error : can`t remove path " + os::paths::documentsDirectory() + "/a ,reason : ", 0),
              0u);

    // The SWF cache lives under the caches directory.
    std::string docs = QVFileUtil::getDocSwfPath();
    EXPECT_EQ(docs, os::paths::cachesDirectory() + "/QuorvaneCaches");
    touch(docs + "/page1.swf");
    os::paths::createDirectories(docs + "/inner");
    // The sweep removes files but keeps subdirectories.
    QVFileUtil::clearDocSwfFiles();
    EXPECT_FALSE(QVFileUtil::isFileExisted(docs + "/page1.swf"));
    EXPECT_TRUE(QVFileUtil::isFileExisted(docs + "/inner"));
}

// These files are judged by the filesystem's creation date, not by a name stamp.
TEST_F(QVFileUtilTest, AnnotationPicturesArePurgedByCreationDateAfterADay) {
    std::string pics = QVFileUtil::getAnnoPicPath();
    ASSERT_EQ(pics, os::paths::documentsDirectory() + "/QuorvanePicture");
    ASSERT_TRUE(os::paths::createDirectories(pics));
    touch(pics + "/1-2-3.jpg");
    // The real wall clock is used because the file's creation date comes from the real clock.
    auto created = std::chrono::system_clock::now();
    now = created;
    QVFileUtil::clearHistoryAnnoPicInDirOutDate();
    EXPECT_TRUE(QVFileUtil::isFileExisted(pics + "/1-2-3.jpg"));
    // One day plus a five-second margin, so the file is clearly past the limit.
    now = created + std::chrono::seconds(86400 + 5);
    QVFileUtil::clearHistoryAnnoPicInDirOutDate();
    EXPECT_FALSE(QVFileUtil::isFileExisted(pics + "/1-2-3.jpg"));
    // The picture purge logs the same "remove log file" line as the log purge.
    EXPECT_EQ(logLines.back(), "[QVFileUtil] remove log file : " + pics + "/1-2-3.jpg");
}

// Each machine string is checked against two name tables and the memory-limit lookup.
TEST_F(QVFileUtilTest, DeviceNamesAndMemoryClasses) {
    struct Case {
        const char* machine;
        const char* device;      // QVHardwareTypeUtil
        const char* appleDevice; // the older table
        double limitMiB;
    };
    // Identifiers missing from a table come back unchanged (iPhone99,1), and the limit falls back
    // to 100.0.
    const Case cases[] = {
        {"x86_64", "Simulator", "x86_64", 100.0},
        {"i386", "Simulator", "i386", 100.0},
        {"iPhone7,2", "iPhone 6", "iPhone6", 322.5},
        {"iPhone7,1", "iPhone 6 Plus", "iPhone6Plus", 322.5},
        {"iPhone4,1", "iPhone 4S", "iPhone 4S", 143.0},
        {"iPhone3,3", "iPhone3,3", "Verizon iPhone 4", 100.0},
        {"iPad4,9", "iPad mini 3", "iPad mini 3", 323.0},
        {"iPad2,5", "iPad mini", "iPad", 100.0},
        {"iPad5,4", "iPad Air 2", "iPad air 2", 597.5},
        {"iPod3,1", "iPod touch (3rd generation)", "iPod Touch 3G", 65.0},
        {"iPhone10,6", "iPhone X", "iPhone10,6", 100.0},
        {"iPhone99,1", "iPhone99,1", "iPhone99,1", 100.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QVHardwareTypeUtil::deviceName(c.machine), c.device) << c.machine;
        EXPECT_EQ(QVFileUtil::appleDeviceName(c.machine), c.appleDevice) << c.machine;
        EXPECT_EQ(QVFileUtil::memoryLimitForMachine(c.machine), c.limitMiB) << c.machine;
    }
    // The current device's name is deviceName applied to the current machine string.
    EXPECT_EQ(QVHardwareTypeUtil::getCurrentDevice(),
              QVHardwareTypeUtil::deviceName(QVFileUtil::getDeviceVersion()));
}

// Sizes past 4 GiB must not wrap, so a sparse 3 GiB file is used.
TEST_F(QVFileUtilTest, LogSizeTestUses64BitSizes) {
    // A missing file counts as zippable and has size 0.
    EXPECT_TRUE(QVFileUtil::checkLogFileSizeCanZip(diag + "/missing.log"));
    EXPECT_EQ(QVFileUtil::sizeWithFilePath(diag + "/missing.log"), 0.0);
    std::string big = diag + "/app-big.log";
    touch(big, "");
    // 3 << 30 bytes divided by 2^20 gives 3072, so sizes are reported in MiB.
    ASSERT_EQ(truncate(big.c_str(), 3LL << 30), 0); // sparse: no disk used
    EXPECT_EQ(QVFileUtil::sizeWithFilePath(big), 3072.0);
    EXPECT_FALSE(QVFileUtil::checkLogFileSizeCanZip(big));
    // 50 MiB passes, so the limit lies between 50 and 3072 MiB.
    ASSERT_EQ(truncate(big.c_str(), 50LL << 20), 0);
    EXPECT_TRUE(QVFileUtil::checkLogFileSizeCanZip(big));
}

} // namespace qv_file_util_test
