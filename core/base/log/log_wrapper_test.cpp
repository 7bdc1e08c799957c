/*
 * Tests the process-wide logger by capturing standard error. It covers level filtering and the
 * module bound, the layout of a written line, and assertion macros that log and then go on or
 * return. It also covers CRecorder formatting and truncation, how methodName cuts signatures,
 * CFuncExeTick timing under a fake monotonic clock, and process exit while threads are still
 * logging. Every test shares the single instance, so the fixture's TearDown puts the level back to
 * MAX_LEVEL after each one.
 */
#include "core/base/log/log_wrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/regex_test_util.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"

namespace {

// Restores the default level after each test; the logger is process-wide.
class LogWrapperTest : public ::testing::Test {
protected:
    void TearDown() override { CLogWrapper::Instance()->SetLogLevel(CLogWrapper::MAX_LEVEL); }

    // Runs the callback with stderr redirected by gtest and returns everything written, which
    // holds whole lines because WriteLog writes to standard error.
    static std::string Capture(const std::function<void()>& write) {
        ::testing::internal::CaptureStderr();
        write();
        return ::testing::internal::GetCapturedStderr();
    }
};

// For false, QV_ASSERT_RETURN logs at level 0 and returns RV_ERROR_INVALID_ARG before RV_OK is
// reached; the logged method part names this function.
int AssertReturnHelper(bool ok) {
    QV_ASSERT_RETURN(ok, RV_ERROR_INVALID_ARG);
    return RV_OK;
}

TEST_F(LogWrapperTest, LevelFilterAndModuleBound) {
    struct Case {
        int base;  // level stored first
        int apply; // then passed to set_log_level (-1: none)
        uint32_t level;
        uint32_t module;
        bool written;
    };
    // Worked cases: {8, 0, 1, 0, false}: set_log_level(0) lowers the level to 0, so level 1 is
    // dropped. {0, 7, 1, 0, false}: 7 is outside 0..3 and ignored, so the level stays 0. {8, -1,
    // 2, 17, false}: module 17 is above MAX_MODULE (16), while module 16 is written.
    const Case cases[] = {
        {8, -1, 0, 0, true},  {8, -1, 1, 0, true},   {8, -1, 2, 0, true},  {8, -1, 4, 0, true},
        {8, -1, 2, 16, true}, {8, -1, 2, 17, false}, {8, -1, 9, 0, false}, {8, 0, 0, 0, true},
        {8, 0, 1, 0, false},  {8, 0, 2, 0, false},   {8, 2, 2, 0, true},   {8, 2, 3, 0, false},
        {0, 7, 1, 0, false},  {0, -5, 1, 0, false},  {0, 3, 3, 0, true},
    };
    CLogWrapper* log = CLogWrapper::Instance();
    for (const Case& c : cases) {
        log->SetLogLevel(c.base);
        if (c.apply != -1)
            set_log_level(c.apply);
        // WriteLog is called directly, skipping the macros' IsLevelEnabled pre-check, so the
        // filter inside WriteLog itself is tested.
        std::string out = Capture([&] { log->WriteLog(c.level, c.module, "probe"); });
        EXPECT_EQ(out.find("probe") != std::string::npos, c.written)
            << "base=" << c.base << " apply=" << c.apply << " level=" << c.level << " module=" << c.module;
    }

    // Only modules 1 to 16 are accepted; 0 and 17 are refused.
    EXPECT_EQ(log->RegisterModule(0, "zero"), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(log->RegisterModule(17, "over"), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(log->RegisterModule(16, "last"), RV_OK);
}

TEST_F(LogWrapperTest, LineCarriesStampThreadLevelObjectAndMethod) {
    // The _THIS variant puts "[this=0x...]" before the method part, and inside a TEST_F the method
    // is the generated class's TestBody.
    std::string out = Capture([&] { QV_LOG_INFO_THIS("flag=" << 5 << ",name=" << std::string("x")); });
    EXPECT_TRUE(RegexSearch(out, "^\\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\]"
                                 "\\[t=-?[0-9]+\\]\\[INFO\\]\\[this=0x[0-9a-f]+\\]"
                                 "\\[[{}A-Za-z0-9_:]+::TestBody:[0-9]+\\]\\[flag=5,name=x\\]\n$"))
        << out;

    // Without the _THIS prefix, no object part appears; the stamp is matched as any 23 characters,
    // the length of "YYYY-MM-DD HH:MM:SS.mmm".
    out = Capture([] { QV_LOG_WARN("plain"); });
    EXPECT_TRUE(RegexSearch(out, "^\\[[-0-9 :.]{23}\\]\\[t=-?[0-9]+\\]\\[WARN\\]"
                                 "\\[[{}A-Za-z0-9_:]+::TestBody:[0-9]+\\]\\[plain\\]\n$"))
        << out;
}

TEST_F(LogWrapperTest, FailedAssertionLogsAtErrorAndGoesOn) {
    // Level 0 still lets error-level lines through, and assertion lines are logged at level 0.
    set_log_level(0);
    bool reachedEnd = false;
    std::string out = Capture([&] {
        // The failing check logs and execution goes on, while the passing check logs nothing; the
        // ^...$ pattern demands exactly that one line.
        QV_ASSERT(1 == 2);
        QV_ASSERT(2 == 2);
        reachedEnd = true;
    });
    EXPECT_TRUE(reachedEnd);
    EXPECT_TRUE(RegexSearch(
        out, "^\\[[-0-9 :.]{23}\\]\\[t=-?[0-9]+\\]\\[ERROR\\]\\[[{}A-Za-z0-9_:]+::TestBody:[0-9]+\\]"
             "\\[[^ ]*log_wrapper_test\\.cpp:[0-9]+ Assert failed: 1 == 2\\]\n$"))
        << out;

    out = Capture([] {
        // Besides the early return value, the captured text must name AssertReturnHelper rather
        // than TestBody as the method.
        EXPECT_EQ(AssertReturnHelper(false), RV_ERROR_INVALID_ARG);
        EXPECT_EQ(AssertReturnHelper(true), RV_OK);
    });
    EXPECT_NE(out.find("AssertReturnHelper:"), std::string::npos);
    EXPECT_NE(out.find("Assert failed: ok]"), std::string::npos);
}

TEST_F(LogWrapperTest, RecorderFormatsAndTruncates) {
    struct Case {
        const char* name;
        std::function<void(CLogWrapper::CRecorder&)> feed;
        std::string expected;
    };
    const std::string longText(5000, 'a');
    // A 5000-character text in a 4096-byte buffer keeps 4096 - 64 = 4032 characters. HEX applies
    // to the next integer only, and a BYTE prints as the number 200, not as a character.
    const Case cases[] = {
        {"truncated to 4032", [&](auto& r) { r << longText; }, std::string(4032, 'a')},
        {"hex lasts one integer", [](auto& r) { r << CLogWrapper::HEX << 255 << "," << 255; }, "ff,255"},
        {"dec clears hex", [](auto& r) { r << CLogWrapper::HEX << CLogWrapper::DEC << 255; }, "255"},
        {"pointer", [](auto& r) { r << reinterpret_cast<const void*>(26); }, "0x1a"},
        {"wide integers",
         [](auto& r) {
             r << -5L << " " << 7ULL << " " << CLogWrapper::HEX << 0xabcdefLL << " " << 3000000000u;
         },
         "-5 7 abcdef 3000000000"},
        {"byte as number", [](auto& r) { r << static_cast<BYTE>(200) << 'c'; }, "200c"},
        {"double", [](auto& r) { r << 1.5; }, "1.500000"},
        {"null text ignored", [](auto& r) { r << static_cast<const char*>(nullptr) << "x"; }, "x"},
    };
    for (const Case& c : cases) {
        char buf[4096];
        // Filling with 'z' shows that the recorder terminates the text itself, so std::string(buf)
        // stops at the end of what was written.
        memset(buf, 'z', sizeof(buf));
        CLogWrapper::CRecorder rec(buf, sizeof(buf));
        c.feed(rec);
        EXPECT_EQ(std::string(buf), c.expected) << c.name;
        EXPECT_EQ(rec.GetLength(), c.expected.size()) << c.name;
    }
}

TEST_F(LogWrapperTest, MethodNameCutsClassAndMethod) {
    // A signature without "(" comes back unchanged; otherwise the return type, the parameter list
    // and a trailing "[with ...]" are cut off.
    const std::pair<const char*, const char*> cases[] = {
        {"no parenthesis here", "no parenthesis here"},
        {"FreeFunction(int)", "FreeFunction"},
        {"int CDnsManager::AsyncResolve(CDnsRecord *&, const std::string &, IObserver *, BOOL, "
         "CThreadWrapper *)",
         "CDnsManager::AsyncResolve"},
        {"void CLogFile::Write(const char*, const char*, const char*, BYTE)", "CLogFile::Write"},
        {"DWORD CReferenceControlT<LockType>::ReleaseReference() [with LockType = CMutexWrapper]",
         "CReferenceControlT<LockType>::ReleaseReference"},
    };
    for (const auto& [signature, expected] : cases)
        EXPECT_EQ(methodName(signature), expected) << signature;
}

// Fake monotonic time in microseconds, handed to CFuncExeTick through SetMonotonicSourceForTest.
int64_t g_fakeUsec = 0;
int64_t FakeMonotonic() {
    return g_fakeUsec;
}

TEST_F(LogWrapperTest, FuncExeTickLogsElapsedMilliseconds) {
    SetMonotonicSourceForTest(&FakeMonotonic);
    // Starting at 1,000,000 us and advancing 12,000 us inside the scope gives 12000 / 1000 = 12 ms
    // in the destructor's line, which carries no method part.
    g_fakeUsec = 1000000;
    std::string out = Capture([] {
        CFuncExeTick tick("Parse");
        g_fakeUsec += 12000;
    });
    SetMonotonicSourceForTest(nullptr);
    EXPECT_TRUE(RegexSearch(out, "^\\[[-0-9 :.]{23}\\]\\[t=-?[0-9]+\\]\\[INFO\\]Parse cost 12ms\\.\n$"))
        << out;
}

// The logger is never torn down, so threads that log while the process runs
// its exit handlers do not crash it.
TEST(LogWrapperDeathTest, ExitWhileThreadsLogIsClean) {
    // The threadsafe style makes the child re-run the test binary rather than continue a plain
    // fork, which suits a test that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            set_log_level(0);
            std::atomic<int> started{0};
            for (int i = 0; i < 4; ++i) {
                // The detached threads log at error level forever, so exit(0) runs its handlers
                // while they are writing; the test passes only if the child exits with code 0.
                std::thread([&started] {
                    // The main thread exits only after all four threads have reached the logging
                    // loop.
                    started++;
                    for (;;)
                        QV_LOG_ERROR("still logging");
                }).detach();
            }
            while (started.load() < 4)
                std::this_thread::yield();
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
