/*
 * Tests the IZKFile implementations made by the factory: the stdio-backed CZKFileSimple, the
 * buffered CZKBufferFile and the in-memory CZKFileMemory. The fixture gives each test a fresh
 * temporary directory in SetUp and removes it in TearDown, and Path builds names inside it.
 * Buffered behaviour is checked by comparing the on-disk size from stat with what ftell reports.
 * /dev/full makes writes and flushes fail on demand. A subclass overrides the clock so time-based
 * write-out can be driven without waiting.
 */
#include "core/base/file/zk_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <random>
#include <string>

#include "core/base/file/zk_buffer_file.h"
#include "core/base/file/zk_file_factory.h"
#include "core/base/file/zk_file_memory.h"
#include "core/base/file/zk_file_simple.h"
#include "core/base/result_codes.h"
#include "core/base/smart_pointer.h"
#include "core/base/util/util_test_util.h"
#include "testing/peer_process.h"

namespace {

class ZKFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test has its own directory, so short names like "a" or "big" can be reused across
        // tests; an empty result means creation failed.
        m_dir = qvtest::MakeTempDir("qv_zkfile_");
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override { qvtest::RemoveTree(m_dir); }

    std::string Path(const char* name) const { return m_dir + "/" + name; }
    // Returns -1 when stat fails, so a missing file can be told apart from an empty one, which
    // gives 0.
    static long long FileSize(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    }
    // A seeded mt19937 makes the data repeatable per seed; each byte is the low 8 bits of one
    // output, so any byte value, zero included, may appear.
    static std::string RandomBytes(size_t n, unsigned seed) {
        std::mt19937 rng(seed);
        std::string s(n, '\0');
        for (char& c : s)
            c = static_cast<char>(rng());
        return s;
    }

    std::string m_dir;
};

// A buffered file whose clock the test moves.
class CClockedBufferFile : public CZKBufferFile {
public:
    // The seconds value the buffered file sees; tests advance it by hand.
    int64_t now = 1000;

protected:
    // Replaces the buffered file's time source so time-based write-out runs the same on every test
    // run.
    int64_t NowSeconds() const override { return now; }
};

TEST_F(ZKFileTest, FactoryMakesEachKindWithNoReference) {
    // Types 0, 1 and 2 are valid; 3 and -1 test the range on both sides and must give null.
    for (int type = 0; type <= 2; ++type) {
        IZKFile* raw = CZKFileFactory::CreateZKFile(type);
        ASSERT_NE(raw, nullptr) << type;
        CSmartPointer<IZKFile> file(raw);
        EXPECT_EQ(file->AddReference(), 2u) << type; // the factory kept none
        // Undoes the AddReference above, so the count is back to what the smart pointer holds.
        file->ReleaseReference();
    }
    EXPECT_EQ(CZKFileFactory::CreateZKFile(3), nullptr);
    EXPECT_EQ(CZKFileFactory::CreateZKFile(-1), nullptr);
}

TEST_F(ZKFileTest, PlainFileOpenTwiceAndMissingFile) {
    CSmartPointer<IZKFile> file(CZKFileFactory::CreateZKFile(0));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(file->fopen(Path("missing"), "rb"), RV_ERROR_OPEN_FAILED);
    // The failure message names the class, path, mode and errno text, so a missing file must read
    // "No such file".
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("CZKFileSimple::fopen,file=" + Path("missing") + ",flag=rb,err=No such file"),
              std::string::npos)
        << log;
    // A failed open still records the name, and every other call then acts as on a closed file:
    // ftell -1, fEof TRUE, seek and flush RV_ERROR_NOT_OPEN, and a zero-length read 0.
    EXPECT_EQ(file->GetFileName(), Path("missing"));
    EXPECT_EQ(file->ftell(), -1);
    EXPECT_EQ(file->fEof(), TRUE);
    EXPECT_EQ(file->fseek(0, 0), RV_ERROR_NOT_OPEN);
    EXPECT_EQ(file->fflush(), RV_ERROR_NOT_OPEN);
    EXPECT_EQ(file->fread(nullptr, 0), 0);

    ASSERT_EQ(file->fopen(Path("a"), "wb"), RV_OK);
    // A second open on an already open plain file is refused and does not replace the stream.
    EXPECT_EQ(file->fopen(Path("a"), "wb"), RV_ERROR_ALREADY_INITIALIZED);
    EXPECT_EQ(file->fwrite(std::string("hello")), 5);
    EXPECT_EQ(file->ftell(), 5);
    EXPECT_EQ(file->fclose(), RV_OK);
    // Closing twice is not an error.
    EXPECT_EQ(file->fclose(), RV_OK);
    EXPECT_EQ(qvtest::ReadWholeFile(Path("a")), "hello");
}

// stdio's own failures reach the caller instead of a success.
TEST_F(ZKFileTest, SeekAndFlushFailuresAreReported) {
    CZKFileSimple plain;
    ASSERT_EQ(plain.fopen(Path("s"), "w+b"), RV_OK);
    // A negative absolute offset and an unknown whence (7) both make stdio's fseek fail, and the
    // wrapper returns that failure.
    EXPECT_EQ(plain.fseek(-10, SEEK_SET), RV_ERROR_FAILURE);
    EXPECT_EQ(plain.fseek(0, 7), RV_ERROR_FAILURE);
    EXPECT_EQ(plain.fseek(0, SEEK_END), RV_OK);

    CZKFileSimple full;
    ASSERT_EQ(full.fopen("/dev/full", "wb"), RV_OK);
    EXPECT_EQ(full.fwrite("x", 1), 1); // held in stdio's buffer
    // /dev/full takes the byte into stdio's buffer but fails with ENOSPC when it is flushed, so
    // only fflush reports the error.
    EXPECT_EQ(full.fflush(), RV_ERROR_FAILURE);

    CZKBufferFile buffered;
    ASSERT_EQ(buffered.fopen(Path("s"), "rb"), RV_OK);
    // The buffered file reports a failed seek as well.
    EXPECT_EQ(buffered.fseek(-10, SEEK_SET), RV_ERROR_FAILURE);
}

TEST_F(ZKFileTest, LockIsSeenByAnotherProcessAndErrorsAreReported) {
    const std::string path = Path("lock");
    ASSERT_TRUE(qvtest::WriteWholeFile(path, "data"));
    // A Python child tries a non-blocking lockf (fcntl record lock) on the file.
    const std::string probe = "/usr/bin/python3 -c 'import fcntl,sys\n"
                              "f=open(sys.argv[1],\"r+\")\n"
                              "try:\n fcntl.lockf(f,fcntl.LOCK_EX|fcntl.LOCK_NB); print(\"free\")\n"
                              "except OSError: print(\"busy\")' " +
                              qvtest::ShellQuote(path);
    // Runs for factory types 0 and 1; the probe shows whether the lock is visible to another
    // process as an fcntl record lock.
    for (int type = 0; type <= 1; ++type) {
        CSmartPointer<IZKFile> file(CZKFileFactory::CreateZKFile(type));
        // On a closed file Lock gives RV_ERROR_INVALID_ARG, not RV_ERROR_NOT_OPEN.
        EXPECT_EQ(file->Lock(TRUE, FALSE), RV_ERROR_INVALID_ARG) << "closed";
        ASSERT_EQ(file->fopen(path, "r+b"), RV_OK);
        // Checked before locking, so a later "busy" can only come from this object's lock.
        EXPECT_EQ(qvtest::RunCommand(probe).out, "free\n");
        EXPECT_EQ(file->Lock(TRUE, FALSE), RV_OK);
        EXPECT_EQ(qvtest::RunCommand(probe).out, "busy\n");
        EXPECT_EQ(file->Lock(FALSE, TRUE), RV_OK);
        EXPECT_EQ(qvtest::RunCommand(probe).out, "free\n");
    }
    // A write lock on a read-only stream fails (EBADF), with or without retry.
    CZKFileSimple readOnly;
    ASSERT_EQ(readOnly.fopen(path, "rb"), RV_OK);
    EXPECT_EQ(readOnly.Lock(TRUE, FALSE), RV_ERROR_FAILURE);
    EXPECT_EQ(readOnly.Lock(TRUE, TRUE), RV_ERROR_FAILURE);
}

TEST_F(ZKFileTest, BufferedWritesAcrossTheBufferBoundary) {
    {
        CZKBufferFile file;
        ASSERT_EQ(file.fopen(Path("small"), "wb"), RV_OK);
        EXPECT_EQ(file.fwrite(RandomBytes(100, 1)), 100);
        // The 100 bytes stay in the buffer: the file on disk is still empty while ftell already
        // counts them, and only fclose writes them out.
        EXPECT_EQ(FileSize(Path("small")), 0);
        EXPECT_EQ(file.ftell(), 100);
        EXPECT_EQ(file.fclose(), RV_OK);
        EXPECT_EQ(FileSize(Path("small")), 100);
    }
    {
        // A size just past 65536 makes a single write straddle the buffer boundary.
        const std::string bytes = RandomBytes(65546, 2);
        CZKBufferFile file;
        ASSERT_EQ(file.fopen(Path("big"), "wb"), RV_OK);
        EXPECT_EQ(file.fwrite(bytes), 65546);
        EXPECT_EQ(FileSize(Path("big")), 65536); // one full buffer out, 10 bytes held
        EXPECT_EQ(file.ftell(), 65546);
        // fflush pushes out the held bytes without closing the file.
        EXPECT_EQ(file.fflush(), RV_OK);
        EXPECT_EQ(FileSize(Path("big")), 65546);
        EXPECT_EQ(file.fclose(), RV_OK);
        EXPECT_EQ(qvtest::ReadWholeFile(Path("big")), bytes);
    }
    // Random piece sizes and buffer sizes: the file holds exactly what was written.
    const std::string bytes = RandomBytes(3 * 65536 + 1234, 3);
    // A separate seed for piece sizes keeps the whole run repeatable.
    std::mt19937 rng(4);
    CZKBufferFile file;
    ASSERT_EQ(file.fopen(Path("pieces"), "wb"), RV_OK);
    // A small buffer for the first half and the largest allowed one afterwards, so writes meet
    // many boundaries and a resize happens while bytes are held.
    file.SetBufferSize(4096);
    size_t at = 0;
    while (at < bytes.size()) {
        // Pieces of 1 to 20000 bytes, clipped to what is left; many are larger than the 4096-byte
        // buffer.
        const size_t n = std::min<size_t>(rng() % 20000 + 1, bytes.size() - at);
        ASSERT_EQ(file.fwrite(bytes.data() + at, n), static_cast<int64_t>(n));
        at += n;
        // ftell must include held bytes after every piece.
        ASSERT_EQ(file.ftell(), static_cast<int64_t>(at));
        if (at > bytes.size() / 2)
            file.SetBufferSize(65536);
    }
    EXPECT_EQ(file.fclose(), RV_OK);
    EXPECT_EQ(qvtest::ReadWholeFile(Path("pieces")), bytes);

    // Read back through the buffer in random pieces, with ftell and a relative seek.
    CZKBufferFile reader;
    ASSERT_EQ(reader.fopen(Path("pieces"), "rb"), RV_OK);
    std::string back;
    while (!reader.fEof()) {
        char buf[9000];
        // Random reads of 1 to 9000 bytes cross the read buffer's edges; ftell must always equal
        // the bytes returned so far.
        const int64_t got = reader.fread(buf, rng() % sizeof(buf) + 1);
        ASSERT_GE(got, 0);
        back.append(buf, static_cast<size_t>(got));
        ASSERT_EQ(reader.ftell(), static_cast<int64_t>(back.size()));
    }
    EXPECT_EQ(back, bytes);
    // Worked case: seek to 1000, read 3 (position 1003), step back 3, and ftell is 1000 again, so
    // the next byte read must equal bytes[1000].
    ASSERT_EQ(reader.fseek(1000, SEEK_SET), RV_OK);
    char c[3];
    ASSERT_EQ(reader.fread(c, 3), 3);
    ASSERT_EQ(reader.fseek(-3, SEEK_CUR), RV_OK); // counted from the position ftell reports
    EXPECT_EQ(reader.ftell(), 1000);
    ASSERT_EQ(reader.fread(c, 1), 1);
    EXPECT_EQ(c[0], bytes[1000]);
}

TEST_F(ZKFileTest, BufferedSizesReadModeAndRefusals) {
    CZKBufferFile file;
    // Sizes are clamped to 1024..65536: 100 becomes 1024 and 100000 becomes 65536.
    file.SetBufferSize(100);
    EXPECT_EQ(file.GetBufferSize(), 1024u);
    file.SetBufferSize(100000);
    EXPECT_EQ(file.GetBufferSize(), 65536u);
    // Before any open, every call refuses: flush and seek give RV_ERROR_NOT_OPEN, data calls and
    // ftell give -1, and fEof gives TRUE.
    EXPECT_EQ(file.fflush(), RV_ERROR_NOT_OPEN);
    EXPECT_EQ(file.fseek(0, 0), RV_ERROR_NOT_OPEN);
    EXPECT_EQ(file.fwrite("x", 1), -1);
    EXPECT_EQ(file.fread(nullptr, 1), -1);
    EXPECT_EQ(file.ftell(), -1);
    EXPECT_EQ(file.fEof(), TRUE);

    ASSERT_TRUE(qvtest::WriteWholeFile(Path("ten"), "0123456789"));
    ASSERT_EQ(file.fopen(Path("ten"), "rb"), RV_OK);
    // A second open on the buffered file gives RV_ERROR_NOT_OPEN, unlike the plain file's
    // RV_ERROR_ALREADY_INITIALIZED.
    EXPECT_EQ(file.fopen(Path("ten"), "rb"), RV_ERROR_NOT_OPEN);
    char buf[16] = {};
    EXPECT_EQ(file.fread(buf, 4), 4);
    EXPECT_EQ(file.ftell(), 4);
    EXPECT_EQ(file.fEof(), FALSE);
    // Asking for 10 bytes with 6 left returns the short count and sets end of file.
    EXPECT_EQ(file.fread(buf, 10), 6);
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_EQ(file.fEof(), TRUE);
    EXPECT_EQ(file.fclose(), RV_OK);

    // A failed open keeps the plain file until fclose.
    EXPECT_EQ(file.fopen(Path("missing"), "rb"), RV_ERROR_OPEN_FAILED);
    EXPECT_EQ(file.fopen(Path("ten"), "rb"), RV_ERROR_NOT_OPEN);
    // fclose after a failed open succeeds and clears what the open kept, so the next open works.
    EXPECT_EQ(file.fclose(), RV_OK);
    EXPECT_EQ(file.fopen(Path("ten"), "rb"), RV_OK);
}

TEST_F(ZKFileTest, BufferedBytesGoOutAfterFiveSeconds) {
    CClockedBufferFile file;
    ASSERT_EQ(file.fopen(Path("clock"), "wb"), RV_OK);
    EXPECT_EQ(file.fwrite("0123456789", 10), 10);
    // Worked case: ten bytes at t=1000; one more at t=1005 still leaves the file empty; one at
    // t=1006 sends out all 12 bytes.
    file.now += 5;
    EXPECT_EQ(file.fwrite("a", 1), 1);
    EXPECT_EQ(FileSize(Path("clock")), 0);
    file.now += 1;
    EXPECT_EQ(file.fwrite("b", 1), 1);
    EXPECT_EQ(FileSize(Path("clock")), 12);
}

TEST_F(ZKFileTest, BufferedShortWriteOutDropsTheFileAndIsReported) {
    CZKBufferFile file;
    ASSERT_EQ(file.fopen("/dev/full", "wb"), RV_OK);
    const std::string bytes = RandomBytes(65536, 5);
    // A full buffer's worth forces a write-out that /dev/full refuses; the write returns 0 and the
    // file behind the buffer is dropped, so the next write gives -1.
    EXPECT_EQ(file.fwrite(bytes), 0);
    EXPECT_EQ(file.fwrite(bytes), -1); // nothing behind it any more
    // fclose still succeeds with no file behind the buffer.
    EXPECT_EQ(file.fclose(), RV_OK);

    ASSERT_EQ(file.fopen("/dev/full", "wb"), RV_OK);
    // Three bytes fit in the buffer and succeed; the write-out failure only shows at fclose.
    EXPECT_EQ(file.fwrite("abc", 3), 3);
    EXPECT_EQ(file.fclose(), RV_ERROR_FAILURE); // the last bytes were lost
}

TEST_F(ZKFileTest, MemoryFileModes) {
    struct Case {
        const char* contents;
        const char* mode;
        int rv;
    };
    // Read modes accept any contents; "w" needs empty contents; "a" and an empty mode are refused
    // with different codes.
    const Case cases[] = {
        {"abc", "r", RV_OK},
        {"abc", "rb", RV_OK},
        {"", "w", RV_OK},
        {"abc", "w", RV_ERROR_NOT_IMPLEMENTED},
        {"", "a", RV_ERROR_NOT_IMPLEMENTED},
        {"abc", "", RV_ERROR_INVALID_ARG},
    };
    for (const Case& c : cases) {
        CZKFileMemory file;
        EXPECT_EQ(file.fopen(c.contents, c.mode), c.rv) << c.contents << "/" << c.mode;
    }

    // Factory type 2 acts as the memory file: fopen takes the contents in place of a path.
    CSmartPointer<IZKFile> reader(CZKFileFactory::CreateZKFile(2));
    ASSERT_EQ(reader->fopen("abc", "rb"), RV_OK);
    char buf[8] = {};
    EXPECT_EQ(reader->fread(buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "ab");
    EXPECT_EQ(reader->fEof(), FALSE);
    EXPECT_EQ(reader->fread(buf, 5), 1);
    EXPECT_EQ(reader->fEof(), TRUE);
    // At the end a read returns 0, not -1.
    EXPECT_EQ(reader->fread(buf, 5), 0);
    ASSERT_EQ(reader->fseek(0, SEEK_SET), RV_OK);
    EXPECT_EQ(reader->fread(nullptr, 2), -1); // no destination: an error, not a copy
    EXPECT_EQ(reader->ftell(), 0);
    EXPECT_EQ(reader->fwrite("x", 1), -1);
    // Unlike plain files, the name is empty and Lock reports success.
    EXPECT_EQ(reader->GetFileName(), "");
    EXPECT_EQ(reader->Lock(TRUE, FALSE), RV_OK);

    CZKFileMemory writer;
    ASSERT_EQ(writer.fopen("", "w"), RV_OK);
    EXPECT_EQ(writer.fwrite(std::string("hello")), 5);
    EXPECT_EQ(writer.ftell(), 5);
    // Seeking to 1 does not make the next write overwrite: the result is "hello!" with the
    // position at 6.
    ASSERT_EQ(writer.fseek(1, SEEK_SET), RV_OK);
    EXPECT_EQ(writer.fwrite("!", 1), 1); // appends wherever the position is
    EXPECT_EQ(writer.GetContents(), "hello!");
    EXPECT_EQ(writer.ftell(), 6);
}

// Positions outside 0..size are refused; whence 2 counts from the end as stdio.
TEST_F(ZKFileTest, MemoryFileSeek) {
    struct Case {
        int64_t start;
        int64_t offset;
        int whence;
        int rv;
        int64_t pos;
    };
    // Each case starts from a 10-byte file placed at start; a refused seek leaves the position
    // unchanged, and the INT64 extremes must be refused, not wrapped into range.
    const Case cases[] = {
        {0, 0, SEEK_SET, RV_OK, 0},
        {0, 10, SEEK_SET, RV_OK, 10},
        {0, 11, SEEK_SET, RV_ERROR_INVALID_ARG, 0},
        {0, -1, SEEK_SET, RV_ERROR_INVALID_ARG, 0},
        {4, 3, SEEK_CUR, RV_OK, 7},
        {4, -4, SEEK_CUR, RV_OK, 0},
        {4, -5, SEEK_CUR, RV_ERROR_INVALID_ARG, 4},
        {4, 7, SEEK_CUR, RV_ERROR_INVALID_ARG, 4},
        {4, 0, SEEK_END, RV_OK, 10},
        {4, -3, SEEK_END, RV_OK, 7},
        {4, 3, SEEK_END, RV_ERROR_INVALID_ARG, 4},
        {4, -11, SEEK_END, RV_ERROR_INVALID_ARG, 4},
        {4, INT64_MIN, SEEK_CUR, RV_ERROR_INVALID_ARG, 4},
        {4, INT64_MAX, SEEK_CUR, RV_ERROR_INVALID_ARG, 4},
        {4, 0, 3, RV_ERROR_INVALID_ARG, 4},
    };
    for (const Case& c : cases) {
        // A fresh file for each case, so positions never carry over.
        CZKFileMemory file;
        ASSERT_EQ(file.fopen("0123456789", "r"), RV_OK);
        ASSERT_EQ(file.fseek(c.start, SEEK_SET), RV_OK);
        EXPECT_EQ(file.fseek(c.offset, c.whence), c.rv) << c.start << " " << c.offset << " " << c.whence;
        EXPECT_EQ(file.ftell(), c.pos) << c.start << " " << c.offset << " " << c.whence;
    }
}

} // namespace
