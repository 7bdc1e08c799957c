/*
 * Tests the setup-configuration code and checks its files against the crudini tool. The run-home
 * and home tests run each check in a re-executed copy of the test binary, because those homes are
 * worked out once per process. ScopedEnv sets the environment for one case. SharedDir passes its
 * directory through a variable so that parent and child agree on paths. ConfigFileTest points
 * reads and writes at a temporary directory through SetHomeEvn. It skips itself when the run home
 * already holds a configuration file, since that file would win. Its TearDown calls Save so that
 * no recorded values leak into the next test.
 */
#include "core/base/util/setup_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/util/util_api.h"
#include "core/base/util/util_test_util.h"
#include "testing/peer_process.h"

namespace {

using qvtest::RunCommand;
using qvtest::ShellQuote;

// Sets or unsets one environment variable for a scope.
class ScopedEnv {
public:
    // Saves the variable's current value before changing it, so the destructor can put it back; a
    // nullopt value unsets the variable for the scope.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name) {
        // Copied into a string at once, because a later setenv may invalidate the pointer that
        // getenv returned.
        if (const char* old = getenv(name))
            m_old = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // In a loop body both ScopedEnvs are destroyed at the end of each iteration, so every case
    // starts from the environment the test began with.
    ~ScopedEnv() {
        if (m_old)
            setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    // Empty means the variable was unset before the scope, so the destructor unsets it again.
    std::optional<std::string> m_old;
};

// A directory made by the test and found again by the re-executed copy of the
// test that runs a fresh-process check (it inherits the environment).
class SharedDir {
public:
    // The re-executed child runs the test body again up to its death-test statement. It finds the
    // parent's directory here instead of making its own, so the paths it expects match those the
    // parent put into HOME.
    SharedDir() {
        if (const char* dir = getenv("QV_TEST_SHARED_DIR")) {
            m_path = dir;
            return;
        }
        m_path = qvtest::MakeTempDir("qv_setup_");
        // Only the process that made the directory removes it; the child leaves through _exit
        // anyway.
        m_owner = true;
        setenv("QV_TEST_SHARED_DIR", m_path.c_str(), 1);
    }
    ~SharedDir() {
        if (m_owner) {
            qvtest::RemoveTree(m_path);
            unsetenv("QV_TEST_SHARED_DIR");
        }
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    bool m_owner = false;
};

// Returns a bool rather than asserting, so callers can join checks with '&'; unlike '&&', that
// evaluates and prints every mismatch, not just the first.
bool Same(const char* what, const std::string& got, const std::string& want) {
    if (got == want)
        return true;
    fprintf(stderr, "%s: got \"%s\", want \"%s\"\n", what, got.c_str(), want.c_str());
    return false;
}

bool IsDir(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so a link to a directory also counts.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Runs check in a new run of this test binary (gtest's "threadsafe" death-test
// style re-executes it), so that the homes, worked out once per process, are
// worked out afresh under the environment of the moment.
#define EXPECT_IN_FRESH_PROCESS(check)                                                                       \
    do {                                                                                                     \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                                      \
        EXPECT_EXIT(_exit((check) ? 0 : 1), ::testing::ExitedWithCode(0), "");                               \
    } while (0)

// Runs inside the child. It checks that the string form and the 512-byte buffer form give the same
// path and result.
bool CheckRunHome(const std::string& home, const std::string& file, int rv) {
    std::string path;
    const int got = CConfigReader::GetConfigFilePath(path);
    char buffer[CConfigReader::CONFIG_NAME_BUFFER];
    const int bufferRv = CConfigReader::GetConfigFileName(buffer);
    // GetConfigFilePath runs before GetConfigFileName and GetProcRunHome, but the home is worked
    // out once per process, so the order does not matter here.
    return Same("run home", CConfigReader::GetProcRunHome(), home) & Same("file", path, file) &
           Same("result", std::to_string(got), std::to_string(rv)) & Same("buffer", buffer, file) &
           Same("buffer result", std::to_string(bufferRv), std::to_string(rv));
}

TEST(SetupConfigTest, RunHomeAndConfigurationFile) {
    SharedDir shared;
    const std::string dir = shared.Path();
    const std::string other = dir + "/other/";
    const std::string withConf = dir + "/withconf";
    mkdir(withConf.c_str(), 0755);
    mkdir((withConf + "/conf").c_str(), 0755);
    qvtest::WriteWholeFile(withConf + "/conf/setup.cfg", "");
    // 5001 bytes, over MAX_PATH_LEN (4095), so it is refused as a home.
    const std::string tooLong = "/" + std::string(5000, 'h');
    struct Case {
        std::optional<std::string> home;
        std::optional<std::string> runHome;
        std::string wantHome;
        std::string wantFile;
        int wantRv;
    };
    // HOME "dir/" loses its one trailing '/'. A missing or over-long HOME falls back to "/tmp".
    // QV_RUN_HOME "dir/other/" gives "dir/other/conf/setup.cfg" with result other.size(), the
    // value's length. An empty variable counts as unset. The withconf home already holds the file,
    // so it wins with result 0 despite QV_RUN_HOME.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "/tmp", "/tmp/conf/setup.cfg", 0},
        {"/", std::nullopt, "/tmp", "/tmp/conf/setup.cfg", 0},
        {dir + "/", std::nullopt, dir, dir + "/conf/setup.cfg", 0},
        {dir + "/missing", std::nullopt, "/tmp", "/tmp/conf/setup.cfg", 0},
        {tooLong, std::nullopt, "/tmp", "/tmp/conf/setup.cfg", 0},
        {dir, other, dir, other + "conf/setup.cfg", static_cast<int>(other.size())},
        {dir, "", dir, dir + "/conf/setup.cfg", 0},
        {withConf, other, withConf, withConf + "/conf/setup.cfg", 0},
    };
    for (const Case& c : cases) {
        ScopedEnv home("HOME", c.home);
        ScopedEnv runHome("QV_RUN_HOME", c.runHome);
        EXPECT_IN_FRESH_PROCESS(CheckRunHome(c.wantHome, c.wantFile, c.wantRv));
    }
    // A path that does not fit the 512-byte buffer is refused there, whole in a string.
    const std::string deep = dir + "/" + std::string(600, 'p');
    // Over 600 bytes, "deep/conf/setup.cfg" does not fit CONFIG_NAME_BUFFER (512) but is under
    // MAX_PATH_LEN, so only the buffer form refuses it.
    ScopedEnv home("HOME", dir);
    ScopedEnv runHome("QV_RUN_HOME", deep);
    EXPECT_IN_FRESH_PROCESS(([&] {
        // Starts as "x" so that the check shows the refused call empties the buffer.
        char buffer[CConfigReader::CONFIG_NAME_BUFFER] = "x";
        std::string path;
        CConfigReader::GetConfigFilePath(path);
        return Same("rv", std::to_string(CConfigReader::GetConfigFileName(buffer)),
                    std::to_string(RV_ERROR_INVALID_ARG)) &
               Same("buffer", buffer, "") & Same("path", path, deep + "/conf/setup.cfg");
    }()));
}

bool CheckHomes(const std::string& runHome, const std::string& recordHome) {
    // Each home is worked out once per process. Asking a second time must give the very same
    // pointer, which the "same" checks compare by address.
    const char* cache = GetRPHome(TRUE);
    const char* record = GetRPHome(FALSE);
    return Same("cache", cache, runHome + "/cache/recordplay/") &
           Same("same cache", GetRPHome(TRUE) == cache ? "y" : "n", "y") &
           Same("cache dir", IsDir(runHome + "/cache/recordplay") ? "y" : "n", "y") &
           Same("record", record, recordHome) &
           Same("same record", GetRPHome(FALSE) == record ? "y" : "n", "y") &
           Same("tmp cache", CUtilAPI::GetCacheTmpPath(), runHome + "/cache");
}

// The first case shows the file's value beating QV_RECORD_HOME, with section and key matched
// without case, blanks trimmed and the quotes dropped. "/data/r" gains its '/'. An empty value or
// an over-long one falls to the variable. An over-long variable falls to "/tmp/".
TEST(SetupConfigTest, CacheAndRecordHomes) {
    SharedDir shared;
    const std::string dir = shared.Path();
    // With HOME set to dir, conf/setup.cfg under it is the run-home file that GetRPHome reads.
    mkdir((dir + "/conf").c_str(), 0755);
    const std::string cfg = dir + "/conf/setup.cfg";
    const std::string longPath = "/" + std::string(5000, 'r');
    struct Case {
        std::string file;
        std::optional<std::string> recordEnv;
        std::string want;
    };
    const Case cases[] = {
        {"[General]\n RecordPath = '/data/r/'\n", "/env", "/data/r/"},
        {"[general]\nrecordpath=/data/r\n", std::nullopt, "/data/r/"},
        {"[general]\nrecordpath=\n", "/env", "/env/"},
        {"", "/env/", "/env/"},
        {"", std::nullopt, "/tmp/"},
        {"", longPath, "/tmp/"},
        {"[general]\nrecordpath=" + longPath + "\n", "/env", "/env/"},
    };
    for (const Case& c : cases) {
        // Rewritten before each child starts, and the child reads it from scratch.
        ASSERT_TRUE(qvtest::WriteWholeFile(cfg, c.file));
        ScopedEnv home("HOME", dir);
        ScopedEnv record("QV_RECORD_HOME", c.recordEnv);
        EXPECT_IN_FRESH_PROCESS(CheckHomes(dir, c.want));
    }
}

// Reads and writes in this process go to a directory named by a variable of
// the test's own (SetHomeEvn), which applies while the run home holds no file.
class ConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string runHomeFile;
        // With the default variable name, result 0 means the run-home path was chosen.
        ASSERT_EQ(CConfigReader::GetConfigFilePath(runHomeFile), 0);
        if (CUtilAPI::IsFileExist(runHomeFile.c_str()))
            GTEST_SKIP() << "the run home has its own " << runHomeFile;
        m_dir = qvtest::MakeTempDir("qv_cfg_");
        ASSERT_FALSE(m_dir.empty());
        setenv("QV_TEST_CONFIG_HOME", m_dir.c_str(), 1);
        CConfigReader::SetHomeEvn("QV_TEST_CONFIG_HOME");
        m_file = m_dir + "/conf/setup.cfg";
        std::string path;
        // A result above 0 (the length of m_dir) shows that the variable's path was chosen, even
        // before conf exists.
        ASSERT_GT(CConfigReader::GetConfigFilePath(path), 0);
        ASSERT_EQ(path, m_file);
        ASSERT_EQ(mkdir((m_dir + "/conf").c_str(), 0755), 0);
    }
    void TearDown() override {
        if (m_dir.empty())
            return;
        // Writes any values a failed test left recorded into m_dir, which is about to be deleted,
        // and forgets them.
        CConfigReader::Save(); // forget whatever a failed test left recorded
        // Restores the default variable name, so later tests resolve the run home as usual.
        CConfigReader::SetHomeEvn("QV_RUN_HOME");
        unsetenv("QV_TEST_CONFIG_HOME");
        qvtest::RemoveTree(m_dir);
    }

    void Crudini(const std::string& args) {
        // Needs crudini on the PATH; its stderr is merged so that the assertion message shows it.
        ASSERT_EQ(RunCommand("crudini " + args + " 2>&1").status, 0) << args;
    }
    std::string CrudiniGet(const std::string& section, const std::string& key) {
        qvtest::CommandResult r = RunCommand("crudini --get " + ShellQuote(m_file) + " " +
                                             ShellQuote(section) + " " + ShellQuote(key));
        // A non-zero exit, such as for a missing key, becomes "<absent>"; a found value keeps
        // crudini's trailing newline.
        return r.status == 0 ? r.out : "<absent>";
    }

    std::string m_dir;
    std::string m_file;
};

TEST_F(ConfigFileTest, ReadsWhatCrudiniWrites) {
    const std::string f = ShellQuote(m_file);
    Crudini("--set " + f + " General RecordPath \"'/data/r/'\"");
    Crudini("--set " + f + " General Count 42");
    Crudini("--set " + f + " General Flag TRUE");
    Crudini("--set " + f + " General Big 9000000000");
    Crudini("--set " + f + " General Word 70000");
    Crudini("--set " + f + " General Minus -5");
    Crudini("--set " + f + " General Empty ''");
    Crudini("--set " + f + " Other Name " + ShellQuote("'x';"));
    Crudini("--set " + f + " Other Quoted " + ShellQuote("\"a\" ;"));
    Crudini("--set " + f + " Other Yes yes");
    Crudini("--set " + f + " Other One 1");
    Crudini("--set " + f + " Other ZeroOne 01");
    Crudini("--set " + f + " Other Text abc");
    // Two sections of one name: only the first is searched by the readers.
    ASSERT_EQ(RunCommand("printf '# comment\\n[a]\\nk1=1\\n[a]\\nk2=2\\n' >> " + f).status, 0);

    char buf[64];
    // The quotes crudini stored around RecordPath are dropped, giving 8 characters.
    EXPECT_EQ(CConfigReader::GetStringParam("general", "recordpath", buf, sizeof(buf), nullptr), 8);
    EXPECT_STREQ(buf, "/data/r/");
    EXPECT_EQ(CConfigReader::GetIntParam("GENERAL", "count", 0), 42);
    // 9000000000 does not fit an int, so the default 7 comes back.
    EXPECT_EQ(CConfigReader::GetIntParam("general", "big", 7), 7); // not an int
    EXPECT_EQ(CConfigReader::GetIntParam("other", "text", 7), 7);
    EXPECT_EQ(CConfigReader::GetIntParam("general", "missing", 7), 7);
    // 70000 is cut to a WORD: 70000 - 65536 = 4464.
    EXPECT_EQ(CConfigReader::GetWordParam("general", "word", 1), static_cast<WORD>(70000));
    // -5 read as a DWORD wraps to 0xFFFFFFFB.
    EXPECT_EQ(CConfigReader::GetDWordParam("general", "minus", 1), 0xFFFFFFFBu);
    EXPECT_EQ(CConfigReader::GetLongLongParam("general", "big", 0), 9000000000LL);
    // "abc" holds no leading number, so the result is 0. An empty value (next line) gives the
    // default.
    EXPECT_EQ(CConfigReader::GetLongLongParam("other", "text", 5), 0);
    EXPECT_EQ(CConfigReader::GetLongLongParam("general", "empty", 5), 5);
    struct Bool {
        const char* key;
        BOOL def;
        BOOL want;
    } bools[] = {{"flag", 0, 1}, {"empty", 1, 1}, {"missing", 1, 1}};
    for (const Bool& b : bools)
        EXPECT_EQ(CConfigReader::GetBOOLParam("general", b.key, b.def), b.want) << b.key;
    struct Bool2 {
        const char* key;
        BOOL want;
    } others[] = {{"yes", 0}, {"one", 1}, {"zeroone", 0}};
    for (const Bool2& b : others)
        EXPECT_EQ(CConfigReader::GetBOOLParam("other", b.key, 1), b.want) << b.key;
    EXPECT_EQ(CConfigReader::GetStringParam("other", "name", buf, sizeof(buf), nullptr), 3);
    EXPECT_STREQ(buf, "'x'");
    EXPECT_EQ(CConfigReader::GetStringParam("other", "quoted", buf, sizeof(buf), nullptr), 4);
    EXPECT_STREQ(buf, "\"a\" ");
    EXPECT_EQ(CConfigReader::GetIntParam("a", "k1", 0), 1);
    // The readers search only the first [a], so k2 from the second one is not found.
    EXPECT_EQ(CConfigReader::GetIntParam("a", "k2", 0), 0);

    // Bounded copies, defaults, untouched buffers.
    char small[4];
    // A 4-byte buffer takes 3 characters and the NUL, and the result counts 3.
    EXPECT_EQ(CConfigReader::GetStringParam("general", "recordpath", small, sizeof(small), nullptr), 3);
    EXPECT_STREQ(small, "/da");
    strcpy(buf, "kept");
    // With no default, a missing key leaves the buffer as it was and returns 0.
    EXPECT_EQ(CConfigReader::GetStringParam("general", "missing", buf, sizeof(buf), nullptr), 0);
    EXPECT_STREQ(buf, "kept");
    EXPECT_EQ(CConfigReader::ReadStringFromConfigFile("general", "missing", "dflt", buf, sizeof(buf)), 4);
    EXPECT_STREQ(buf, "dflt");
    EXPECT_EQ(CConfigReader::ReadConfigFile(nullptr, "count", buf, sizeof(buf)), FALSE);

    CConfigureMgr mgr;
    // Unlike the readers, the manager merges both [a] sections and matches names exactly.
    EXPECT_EQ(mgr.ReadConfigureFromFile(m_file.c_str()), 0);
    ASSERT_NE(mgr.Find("a", "k2"), nullptr); // the manager merges both [a]
    EXPECT_EQ(*mgr.Find("a", "k1"), "1");
    EXPECT_EQ(*mgr.Find("General", "RecordPath"), "/data/r/");
    EXPECT_EQ(mgr.Find("general", "RecordPath"), nullptr); // exact names
    EXPECT_EQ(mgr.ReadConfigureFromFile((m_dir + "/none").c_str()), 1);
}

TEST_F(ConfigFileTest, SavedFileIsReadByCrudini) {
    ASSERT_TRUE(qvtest::WriteWholeFile(m_file, "# dropped\n[b]\nold = kept\nGone = x\n[a]\nz=1\n"));
    EXPECT_TRUE(CConfigReader::WriteStringParam("b", "new", "v 1"));
    EXPECT_TRUE(CConfigReader::WriteBOOLParam("b", "flag", TRUE));
    EXPECT_TRUE(CConfigReader::WriteDWORDParam("a", "n", 4000000000u));
    EXPECT_TRUE(CConfigReader::WriteLongLongParam("a", "ll", -9000000000LL));
    EXPECT_TRUE(CConfigReader::WriteStringParam("b", "Gone", ""));
    EXPECT_TRUE(CConfigReader::WriteStringParam("general", "x", "1"));
    // Not yet in the file.
    EXPECT_EQ(CConfigReader::GetIntParam("a", "n", -1), -1);
    EXPECT_EQ(CConfigReader::Save(), RV_OK);

    // Sections and keys come out sorted, the comment is dropped and "old = kept" loses its blanks.
    // Gone is left out because its recorded value is empty, and TRUE is written as "true".
    EXPECT_EQ(qvtest::ReadWholeFile(m_file),
              "[a]\nll=-9000000000\nn=4000000000\nz=1\n[b]\nflag=true\nnew=v 1\nold=kept\n[general]\nx=1\n");
    EXPECT_EQ(CrudiniGet("b", "old"), "kept\n");
    EXPECT_EQ(CrudiniGet("b", "new"), "v 1\n");
    EXPECT_EQ(CrudiniGet("b", "flag"), "true\n");
    EXPECT_EQ(CrudiniGet("a", "n"), "4000000000\n");
    EXPECT_EQ(CrudiniGet("a", "ll"), "-9000000000\n");
    EXPECT_EQ(CrudiniGet("b", "Gone"), "<absent>");
    EXPECT_EQ(CConfigReader::GetBOOLParam("b", "flag", FALSE), TRUE);
    EXPECT_EQ(CConfigReader::GetDWordParam("a", "n", 0), 4000000000u);

    // Text that would read back as other lines is refused.
    EXPECT_FALSE(CConfigReader::WriteStringParam("b", "k", "1\n[evil]\nk=2"));
    // '=' in a key, a leading '#' or a line break would read back as other lines than the one
    // written.
    EXPECT_FALSE(CConfigReader::WriteStringParam("b", "k=v", "1"));
    EXPECT_FALSE(CConfigReader::WriteStringParam("b", "#k", "1"));
    EXPECT_FALSE(CConfigReader::WriteStringParam("b\n", "k", "1"));
    EXPECT_FALSE(CConfigReader::WriteStringParam(nullptr, "k", "1"));

    // After Clear only what is written next is saved.
    CConfigReader::Clear();
    EXPECT_FALSE(CUtilAPI::IsFileExist(m_file.c_str()));
    EXPECT_TRUE(CConfigReader::WriteStringParam("c", "only", "1"));
    EXPECT_EQ(CConfigReader::Save(), RV_OK);
    EXPECT_EQ(qvtest::ReadWholeFile(m_file), "[c]\nonly=1\n");
    // Nothing is recorded now, so Save returns RV_OK and leaves the file as it is.
    EXPECT_EQ(CConfigReader::Save(), RV_OK); // nothing recorded: nothing to do
}

// A file that cannot be written keeps the recorded values for the next Save.
TEST_F(ConfigFileTest, FailedSaveKeepsTheValues) {
    qvtest::RemoveTree(m_dir + "/conf");
    // A regular file where the conf directory should be makes the configuration file impossible to
    // create.
    ASSERT_TRUE(qvtest::WriteWholeFile(m_dir + "/conf", "not a directory"));
    EXPECT_TRUE(CConfigReader::WriteStringParam("s", "k", "v"));
    EXPECT_EQ(CConfigReader::Save(), RV_ERROR_FAILURE);
    // A second failure shows the values outlived the first failed Save.
    EXPECT_EQ(CConfigReader::Save(), RV_ERROR_FAILURE);

    ASSERT_EQ(unlink((m_dir + "/conf").c_str()), 0); // Save2File makes the missing directory
    EXPECT_EQ(CConfigReader::Save(), RV_OK);
    EXPECT_EQ(qvtest::ReadWholeFile(m_file), "[s]\nk=v\n");

    CConfigureMgr mgr;
    EXPECT_TRUE(mgr.UpdateConfigure("s", "k", "v"));
    // The path runs through a regular file, so the write fails and the table stays whole.
    EXPECT_FALSE(mgr.Save2File((m_dir + "/conf/setup.cfg/under/file").c_str()));
    ASSERT_NE(mgr.Find("s", "k"), nullptr);
    EXPECT_TRUE(mgr.RemoveConfigure("s", "k"));
    EXPECT_FALSE(mgr.RemoveConfigure("s", "k"));
    // Removing the last key of "s" removes the section too.
    EXPECT_TRUE(mgr.Sections().empty());
    EXPECT_FALSE(mgr.Save2File(nullptr));
}

TEST_F(ConfigFileTest, LogSettingAndLineHelpers) {
    ASSERT_TRUE(qvtest::WriteWholeFile(m_file, "[log]\ntwo=ab\ndir=/var/log,TRUE\nalone=true\noff=FALSE\n"));
    struct Case {
        const char* key;
        int rv;
        const char* out;
    } cases[] = {
        {"two", 1, ""}, {"dir", 1, "/var/log"}, {"alone", 1, ""}, {"off", 0, ""}, {"missing", 1, ""}};
    for (const Case& c : cases) {
        char out[64];
        // Filled with 'x' so that the expected strings show the call always stores a terminated,
        // here possibly empty, text.
        memset(out, 'x', sizeof(out));
        EXPECT_EQ(CLogWrapper::GetLogSetting(c.key, out), c.rv) << c.key;
        EXPECT_STREQ(out, c.out) << c.key;
    }

    char line[] = " \t key = v \r\n";
    // The returned pointer skips the leading " \t ", and the trailing " \r\n" is cut in place.
    EXPECT_STREQ(CConfigReader::TrimString(line), "key = v");
    char comment[] = "  # note";
    EXPECT_TRUE(CConfigReader::IsCommentLine(comment));
    char entry[] = "a=#1";
    // '#' counts only as the first character left after trimming.
    EXPECT_FALSE(CConfigReader::IsCommentLine(entry));
    EXPECT_EQ(CConfigReader::TrimString(nullptr), nullptr);
    // Depends on the test binary being named core_base_tests.
    EXPECT_STREQ(CConfigReader::GetProcessName(), "core_base_tests");
    // A null name returns null and leaves the stored name alone.
    EXPECT_EQ(CConfigReader::SetHomeEvn(nullptr), nullptr);
}

} // namespace
