/*
 * Tests the pu_file memory and stdio back ends and the inflating reader of pu_zlib.h. The zlib
 * tests share one fixture: varied data is compressed by python3's zlib through temporary files,
 * and a marker is appended so a test can see where the source stands once inflating stops. A
 * source built from the function-table constructor counts the compressed bytes the inflater pulls.
 * This shows whether a backward seek is served from data already inflated or by inflating again.
 */
#include "kit/slides/util/pu_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kit/slides/swf/swf_fixtures_test_util.h"
#include "kit/slides/util/pu_zlib.h"

namespace pu_file_test {

using slidestest::ReadFile;
using slidestest::Shell;
using slidestest::WriteFile;

TEST(PuFile, MemoryBufferSeeksReadsAndWritesWithinItsBytes) {
    unsigned char bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    pu_file file(pu_file::memory_buffer, 10, bytes);
    // A refused seek past the end still moves to the end, as the next two checks show: position 10
    // and end of file.
    EXPECT_EQ(pu_file::ERROR_SEEK, file.set_position(12));
    EXPECT_EQ(10, file.get_position());
    EXPECT_TRUE(file.get_eof());
    EXPECT_EQ(pu_file::ERROR_SEEK, file.set_position(-1));
    EXPECT_EQ(0, file.set_position(8));
    unsigned char out[5] = {};
    // From position 8 only bytes 8 and 9 remain, so a 5-byte read returns 2.
    EXPECT_EQ(2, file.read_bytes(out, 5));
    EXPECT_EQ(8, out[0]);
    EXPECT_EQ(9, out[1]);
    // A view of caller bytes never grows: a write past its end writes nothing.
    EXPECT_EQ(0, file.set_position(9));
    EXPECT_EQ(0, file.write_bytes("ab", 2));
    EXPECT_EQ(9, bytes[9]);
    // The write lands in bytes[1], the caller's own array.
    EXPECT_EQ(0, file.set_position(1));
    EXPECT_EQ(1, file.write_bytes("z", 1));
    EXPECT_EQ('z', bytes[1]);
}

TEST(PuFile, GrowableBufferCopiesStringsAndReadsThemBack) {
    pu_file out(pu_file::memory_buffer);
    out.write_string("hello");
    out.write_bytes("\0", 1);
    out.printf("%d-%s", 42, "x");
    // "hello" gives 5 bytes, the explicit zero gives 1 and "42-x" gives 4, so 5 + 1 + 4 = 10.
    // Neither write_string nor printf wrote a terminator.
    EXPECT_EQ(10, out.get_position());
    out.set_position(0);
    char buf[16];
    // The zero byte is at index 5 and is consumed, so the next read starts at "42-x".
    EXPECT_EQ(5, out.read_string(buf, sizeof(buf)));
    EXPECT_STREQ("hello", buf);
    // No zero byte before the data ends: -1, and the buffer stays terminated.
    EXPECT_EQ(-1, out.read_string(buf, sizeof(buf)));
    out.set_position(0);
    char small[3];
    // With max 3, "he" and the terminator fill the buffer before any zero byte arrives.
    EXPECT_EQ(-1, out.read_string(small, 3));
    EXPECT_EQ(0, small[2]);

    pu_file copy(pu_file::memory_buffer);
    out.set_position(0);
    EXPECT_EQ(10, copy.copy_bytes(&out, 10));
    // A zero count copies nothing. The source is also already at its end here.
    EXPECT_EQ(0, copy.copy_bytes(&out, 0));
    // The copy's position is 10 after the writes, so it is rewound before reading back.
    copy.set_position(0);
    EXPECT_EQ('h', copy.read_byte());
}

// A path that cannot be opened gives ERROR_OPEN, and the file then behaves as empty.
TEST(PuFile, StdioFileAndMissingPath) {
    pu_file missing("/nonexistent/dir/file.swf", "rb");
    EXPECT_EQ(pu_file::ERROR_OPEN, missing.get_error());
    EXPECT_EQ(0, missing.read_byte()); // every operation of a failed file is a no-op
    EXPECT_TRUE(missing.get_eof());

    // Named by process, as are the files below: another build may run these side by side.
    std::string path = testing::TempDir() + "pu_file_stdio_" + std::to_string(::getpid()) + ".bin";
    WriteFile(path, {1, 2, 3, 4, 5});
    pu_file file(path.c_str(), "rb");
    ASSERT_EQ(pu_file::ERROR_NONE, file.get_error());
    // The bytes 1 then 2 read little-endian give 0x0201.
    EXPECT_EQ(0x0201, file.read_le16());
    // go_to_end reports success as 0.
    EXPECT_EQ(0u, file.go_to_end());
    EXPECT_EQ(5, file.get_position());
    EXPECT_EQ(0u, file.read_le32()); // bytes that do not arrive read as 0
    EXPECT_TRUE(file.get_eof());
    EXPECT_EQ(0, file.set_position(4));
    EXPECT_FALSE(file.get_eof()); // seeking clears the end-of-file state
    // Position 4 holds the fifth byte, whose value is 5.
    EXPECT_EQ(5, file.read_byte());
    std::remove(path.c_str());
}

// Random data compressed by python3's zlib, followed by a marker.
struct InflateFixture {
    // The bytes before compression, used as the expected output.
    std::vector<unsigned char> plain;
    // The zlib stream with kMarker appended right after it.
    std::vector<unsigned char> compressed_with_marker;
    // The length of the zlib stream alone, taken before the marker is appended.
    size_t compressed_size = 0;
};

const std::string kMarker = "MARKER!";

// The same seed always gives the same data. The temporary file names carry the process id and the
// seed, so calls with different seeds never share a file.
InflateFixture MakeInflateFixture(size_t size, unsigned seed) {
    InflateFixture f;
    std::mt19937 rng(seed);
    f.plain.resize(size);
    // Runs of repeated bytes among random ones, so both zlib paths are used.
    for (size_t i = 0; i < size;) {
        // Each run is 1 to 64 bytes long. About half the runs repeat one value and the rest are
        // random bytes.
        size_t run = 1 + rng() % 64;
        unsigned char value = static_cast<unsigned char>(rng());
        bool repeat = rng() % 2;
        for (size_t k = 0; k < run && i < size; k++, i++) {
            f.plain[i] = repeat ? value : static_cast<unsigned char>(rng());
        }
    }
    std::string dir = testing::TempDir();
    const std::string tag = std::to_string(::getpid()) + "_" + std::to_string(seed);
    std::string in = dir + "pu_zlib_plain_" + tag;
    std::string out = dir + "pu_zlib_deflated_" + tag;
    WriteFile(in, f.plain);
    // python3 compresses argv[1] at level 6 and writes the result to argv[2].
    EXPECT_TRUE(Shell("/usr/bin/python3 -c \"import zlib,sys; open(sys.argv[2],'wb').write("
                      "zlib.compress(open(sys.argv[1],'rb').read(), 6))\" " +
                      in + " " + out));
    f.compressed_with_marker = ReadFile(out);
    std::remove(in.c_str());
    std::remove(out.c_str());
    f.compressed_size = f.compressed_with_marker.size();
    f.compressed_with_marker.insert(f.compressed_with_marker.end(), kMarker.begin(), kMarker.end());
    return f;
}

// Four bytes are placed before the stream, and the source is moved to 4 before the inflater is
// made, so inflating starts at the source's current position. Each of the 400 steps does one of
// three things. Two in ten seek to a random place, one in ten steps back up to 4999 bytes, and the
// rest read on. Each step then reads 1 to 9000 bytes and compares them with the plain data.
TEST(PuZlib, InflatingFileMatchesZlibUnderRandomReadsAndSeeks) {
    InflateFixture f = MakeInflateFixture(300000, 7);
    ASSERT_GT(f.compressed_size, 0u);
    std::vector<unsigned char> source = f.compressed_with_marker;
    source.insert(source.begin(), {'h', 'e', 'a', 'd'});
    pu_file src(pu_file::memory_buffer, static_cast<int>(source.size()), source.data());
    src.set_position(4);
    pu_file* z = zlib_make_inflater(&src);
    std::mt19937 rng(99);
    int size = static_cast<int>(f.plain.size());
    for (int step = 0; step < 400; step++) {
        int choice = static_cast<int>(rng() % 10);
        if (choice < 2) {
            int target = static_cast<int>(rng() % static_cast<unsigned>(size));
            ASSERT_EQ(0, z->set_position(target));
            ASSERT_EQ(target, z->get_position());
        } else if (choice == 2) {
            // Short backward step, as a reader giving back read-ahead does.
            int target = z->get_position() - static_cast<int>(rng() % 5000);
            target = target < 0 ? 0 : target;
            ASSERT_EQ(0, z->set_position(target));
        }
        int pos = z->get_position();
        int want = static_cast<int>(rng() % 9000) + 1;
        std::vector<unsigned char> buf(static_cast<size_t>(want));
        int got = z->read_bytes(buf.data(), want);
        // Reads are clipped at the end. For example, pos 299000 and want 5000 expect 1000 bytes
        // from the 300000-byte data.
        int expected = want < size - pos ? want : size - pos;
        ASSERT_EQ(expected, got) << "at " << pos;
        ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + got, f.plain.begin() + pos)) << "at " << pos;
    }
    // A seek beyond the data stops at its end.
    EXPECT_EQ(pu_file::ERROR_SEEK, z->set_position(size + 1000));
    // The refused seek leaves the position at the end of the data, 300000.
    EXPECT_EQ(size, z->get_position());
    EXPECT_TRUE(z->get_eof());
    delete z;
    // The source stands exactly after the compressed bytes.
    char marker[8] = {};
    // marker has 8 zeroed bytes, so the 7 bytes read form a terminated string.
    EXPECT_EQ(7, src.read_bytes(marker, 7));
    EXPECT_EQ(kMarker, std::string(marker));
}

// After 5000 bytes are read, the inflater seeks back to 1000 and is then deleted with part of the
// stream still unread.
TEST(PuZlib, ClosingAfterAPartialReadLeavesTheSourceAfterWhatZlibConsumed) {
    InflateFixture f = MakeInflateFixture(50000, 11);
    pu_file src(pu_file::memory_buffer, static_cast<int>(f.compressed_with_marker.size()),
                f.compressed_with_marker.data());
    pu_file* z = zlib_make_inflater(&src);
    std::vector<unsigned char> buf(5000);
    EXPECT_EQ(5000, z->read_bytes(buf.data(), 5000));
    EXPECT_EQ(0, z->set_position(1000)); // backward: from the window or re-inflated
    EXPECT_EQ(1000, z->get_position());
    EXPECT_EQ(10, z->read_bytes(buf.data(), 10));
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 10, f.plain.begin() + 1000));
    delete z;
    // Not after the last 4096-byte piece read, but where zlib stopped.
    EXPECT_LT(src.get_position(), static_cast<int>(f.compressed_size));
    // Some compressed bytes were consumed, but fewer than the whole stream.
    EXPECT_GT(src.get_position(), 0);
}

// A source that counts the compressed bytes the inflating file pulls.
struct PuZlibCountingSource {
    // The wrapped file that every callback forwards to.
    pu_file* inner;
    // The sum of the counts Read returned.
    long bytes_read = 0;
    static int Read(void* dst, int count, void* data) {
        auto* self = static_cast<PuZlibCountingSource*>(data);
        const int n = self->inner->read_bytes(dst, count);
        self->bytes_read += n;
        return n;
    }
    static int Seek(int position, void* data) {
        return static_cast<PuZlibCountingSource*>(data)->inner->set_position(position);
    }
    static int SeekToEnd(void* data) { return static_cast<PuZlibCountingSource*>(data)->inner->go_to_end(); }
    static int Tell(const void* data) {
        return static_cast<const PuZlibCountingSource*>(data)->inner->get_position();
    }
    static bool Eof(void* data) { return static_cast<PuZlibCountingSource*>(data)->inner->get_eof(); }
    // Closing does nothing, so inner stays open and readable after the inflater is deleted.
    static int Close(void*) { return 0; }
};

// Picture tags in a compressed page: the JPEG reader reads 4096-byte pieces
// past its tag's end and the tag's end is then sought back to. Those steps
// back come from the inflated window: the compressed body is pulled once.
TEST(PuZlib, ReadAheadGivenBackIsServedWithoutInflatingAgain) {
    // Tag ends fall every 9000 bytes. For the first tag, the 4096-byte pieces reach 4096, 8192 and
    // 12288, then the inflater seeks back 3288 bytes to 9000. The next tag reads on from 9002 to
    // 21290, then returns to 18000.
    InflateFixture f = MakeInflateFixture(300000, 13);
    pu_file inner(pu_file::memory_buffer, static_cast<int>(f.compressed_with_marker.size()),
                  f.compressed_with_marker.data());
    PuZlibCountingSource counting{&inner};
    // The source has no write function, so it is read-only.
    pu_file src(&counting, PuZlibCountingSource::Read, nullptr, PuZlibCountingSource::Seek,
                PuZlibCountingSource::SeekToEnd, PuZlibCountingSource::Tell, PuZlibCountingSource::Eof,
                PuZlibCountingSource::Close);
    std::unique_ptr<pu_file> z(zlib_make_inflater(&src));
    std::vector<unsigned char> piece(4096);
    int tag_end = 0;
    while (tag_end + 9000 < static_cast<int>(f.plain.size())) {
        tag_end += 9000;
        while (z->get_position() < tag_end) {
            ASSERT_GT(z->read_bytes(piece.data(), 4096), 0); // short at the end of the data
        }
        ASSERT_EQ(0, z->set_position(tag_end));
        ASSERT_EQ(2, z->read_bytes(piece.data(), 2));
        ASSERT_TRUE(std::equal(piece.begin(), piece.begin() + 2, f.plain.begin() + tag_end));
    }
    // If each seek back inflated again from the start, the count would grow far beyond the
    // source's size.
    EXPECT_LE(counting.bytes_read, static_cast<long>(f.compressed_with_marker.size()));
}

TEST(PuZlib, InflateWrapperLeavesFieldsAfterTheBlockReadable) {
    InflateFixture f = MakeInflateFixture(20000, 3);
    pu_file src(pu_file::memory_buffer, static_cast<int>(f.compressed_with_marker.size()),
                f.compressed_with_marker.data());
    std::vector<unsigned char> out(f.plain.size());
    // The whole block is inflated into a buffer of exactly the plain size. Afterwards the source
    // stands where the marker begins.
    ASSERT_TRUE(inflate_wrapper(&src, out.data(), static_cast<int>(out.size())));
    EXPECT_EQ(f.plain, out);
    EXPECT_EQ(static_cast<int>(f.compressed_size), src.get_position());

    // A buffer smaller than the stream fills and still succeeds.
    src.set_position(0);
    std::vector<unsigned char> small(1000);
    // Only the first 1000 plain bytes are produced.
    EXPECT_TRUE(inflate_wrapper(&src, small.data(), static_cast<int>(small.size())));
    EXPECT_TRUE(std::equal(small.begin(), small.end(), f.plain.begin()));
}

TEST(PuZlib, TruncatedStreamsEndWithAFailureNotALoop) {
    InflateFixture f = MakeInflateFixture(20000, 5);
    // The stream is cut to 0, 1 and 2 bytes and to a quarter and a half of its length. Both
    // inflate_wrapper and the inflating file must stop with less than the full data.
    for (size_t cut : {size_t(0), size_t(1), size_t(2), f.compressed_size / 4, f.compressed_size / 2}) {
        std::vector<unsigned char> bytes(f.compressed_with_marker.begin(),
                                         f.compressed_with_marker.begin() + cut);
        pu_file src(pu_file::memory_buffer, static_cast<int>(bytes.size()), bytes.data());
        std::vector<unsigned char> out(f.plain.size());
        EXPECT_FALSE(inflate_wrapper(&src, out.data(), static_cast<int>(out.size()))) << cut;

        pu_file src2(pu_file::memory_buffer, static_cast<int>(bytes.size()), bytes.data());
        pu_file* z = zlib_make_inflater(&src2);
        int total = 0;
        int got;
        // The loop ends once a read returns 0 or less. A reader that kept returning data would
        // fail the total check below.
        while ((got = z->read_bytes(out.data(), 4096)) > 0) {
            total += got;
        }
        EXPECT_LT(total, static_cast<int>(f.plain.size())) << cut;
        // The full size cannot be reached, so a seek there reports an error.
        EXPECT_NE(0, z->set_position(static_cast<int>(f.plain.size())));
        delete z;
    }
}

TEST(PuZlib, CorruptStreamMakesTheInflatingFileEmpty) {
    InflateFixture f = MakeInflateFixture(20000, 9);
    std::vector<unsigned char> bytes = f.compressed_with_marker;
    // Bytes 10 to 39 of the stream are flipped with 0x5A.
    for (size_t i = 10; i < 40; i++) {
        bytes[i] ^= 0x5A;
    }
    pu_file src(pu_file::memory_buffer, static_cast<int>(bytes.size()), bytes.data());
    pu_file* z = zlib_make_inflater(&src);
    std::vector<unsigned char> out(f.plain.size());
    int total = 0;
    int got;
    // At most 100 reads are made, so a decoder that never reports the damage cannot keep the test
    // running.
    for (int i = 0; i < 100 && (got = z->read_bytes(out.data(), 4096)) > 0; i++) {
        total += got;
    }
    EXPECT_LT(total, static_cast<int>(f.plain.size()));
    // Once the damage is met, further reads give nothing.
    EXPECT_EQ(0, z->read_bytes(out.data(), 10));
    delete z;
}

} // namespace pu_file_test
