/*
 * Tests CDataPackage chains and CBlobData blocks. MakeChain builds chains of DUPLICATED heap
 * levels with a known layout, and the ChainTable suite runs one chain operation per row. Each row
 * then compares the return code, the reported count, the copied bytes and the lengths and bytes of
 * the head and tail chains. The other tests cover constructors and flags, duplication, splitting,
 * freeing, rewinding, iovec filling, ring refusal, release on several threads and very long
 * chains. Assertion logs are captured from standard error and matched as text, and every heap
 * chain ends in DestroyPackage so the sanitizer sees each level and block freed.
 */
#include "core/base/data_package.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/result_codes.h"

namespace {

// One level of a test chain: bytes already read, unread bytes, free space.
struct LevelSpec {
    // Bytes written and then passed by the read pointer; they fill the level as '.' and no longer
    // count as unread.
    DWORD consumed;
    // Bytes between the read and write pointers, which is what GetTopLevelLength reports.
    DWORD unread;
    // Free bytes behind the write pointer, which GetTopLevelSpace reports.
    DWORD space;
};

// A level with n unread bytes, no read prefix and no free space, so its length is n.
LevelSpec Unread(DWORD n) {
    return {0, n, 0};
}

// A chain of DUPLICATED heap levels over blocks. The unread bytes of the whole
// chain read 'a', 'b', 'c', ... in order; read bytes are '.', free space '#'.
CDataPackage* MakeChain(const std::vector<LevelSpec>& levels) {
    CDataPackage* head = nullptr;
    CDataPackage* tail = nullptr;
    char next = 'a';
    for (const LevelSpec& level_spec : levels) {
        // The level's block is the sum of the three parts. DUPLICATED lets DestroyPackage free it
        // without an assertion log.
        auto* level = new CDataPackage(level_spec.consumed + level_spec.unread + level_spec.space, nullptr,
                                       CDataPackage::DUPLICATED);
        // The letters continue across levels: {Unread(3), Unread(4)} holds "abc" then "defg".
        std::string bytes(level_spec.consumed, '.');
        for (DWORD i = 0; i < level_spec.unread; ++i)
            bytes += next++;
        // One Write puts the '.' prefix and the letters behind the write pointer, filling the
        // level up to its free part.
        EXPECT_EQ(RV_OK, level->Write(bytes.data(), static_cast<DWORD>(bytes.size())));
        // The free space is marked '#' without moving the write pointer. A later
        // AdvancePackageWritePtr then exposes these bytes, as the AdvanceWrite rows expect.
        if (level_spec.space > 0)
            std::memset(level->GetTopLevelWritePtr(), '#', level_spec.space);
        // Moving past the prefix leaves exactly the letters unread.
        EXPECT_EQ(RV_OK, level->AdvanceTopLevelReadPtr(level_spec.consumed));
        if (tail)
            tail->Append(level);
        else
            head = level;
        tail = level;
    }
    return head;
}

// Unread length of each level from p to the end of the chain. A null chain gives an empty vector,
// which the table reads as "no tail".
std::vector<DWORD> Lengths(const CDataPackage* p) {
    std::vector<DWORD> out;
    for (; p; p = p->GetNext())
        out.push_back(p->GetTopLevelLength());
    return out;
}

// A null chain flattens to an empty string, so rows without a tail compare against "".
std::string Flat(const CDataPackage* p) {
    return p ? p->FlattenPackage() : std::string();
}

// Runs aBody with standard error captured and returns what the logger wrote.
template <class F> std::string CaptureLog(F&& aBody) {
    // Uses gtest's internal capture, so the text the logger prints for a failed assertion can be
    // matched.
    testing::internal::CaptureStderr();
    aBody();
    return testing::internal::GetCapturedStderr();
}

// ---- chain operations as one table -------------------------------------------

enum class Op { Read, ReadNoAdvance, Skip, Peek, Update, AdvanceWrite, Disjoint };

struct ChainCase {
    const char* name;
    std::vector<LevelSpec> levels;
    Op op;
    // Bytes to read, skip, peek, update or advance. For Disjoint it is the number of unread bytes
    // kept in the head.
    DWORD count;
    // Used only by Peek and Update, as the distance after the read pointer.
    DWORD offset;
    int rv;
    DWORD done;      // count reported by the operation
    std::string out; // bytes copied out (Read, Peek)
    std::vector<DWORD> headAfter;
    std::string headFlat;         // the head chain's unread bytes afterwards
    std::vector<DWORD> tailAfter; // Disjoint only; empty means no tail
    std::string tailFlat;
};

// Lets gtest print the row name in failure messages instead of the raw bytes of the struct.
void PrintTo(const ChainCase& c, std::ostream* os) {
    *os << c.name;
}

class ChainTable : public testing::TestWithParam<ChainCase> {};

TEST_P(ChainTable, OperationLeavesExpectedChain) {
    const ChainCase& c = GetParam();
    CDataPackage* head = MakeChain(c.levels);
    CDataPackage* tail = nullptr;
    // Receives the bytes of Read and Peek. Only the first `done` bytes are compared later.
    std::string out(c.count < 64 ? c.count : 64, '\0');
    // A sentinel: an operation that never sets its count fails the comparison instead of matching
    // by chance.
    DWORD done = 0xDEAD;
    int rv = RV_OK;
    switch (c.op) {
    case Op::Read:
        rv = head->Read(out.data(), c.count, &done);
        break;
    case Op::ReadNoAdvance:
        rv = head->Read(out.data(), c.count, &done, FALSE);
        break;
    case Op::Skip:
        rv = head->AdvancePackageReadPtr(c.count, &done);
        break;
    case Op::Peek:
        rv = head->Peek(out.data(), c.count, c.offset, &done);
        break;
    case Op::Update:
        // The source is always "XYZW", so count picks how many letters go in. For example, count 3
        // at offset 2 over "abcdefg" gives "abXYZfg".
        rv = head->Update("XYZW", c.count, c.offset);
        // Update reports no count, so rows expect 0.
        done = 0;
        break;
    case Op::AdvanceWrite:
        rv = head->AdvancePackageWritePtr(c.count, &done);
        break;
    case Op::Disjoint:
        // Splits the chain; head keeps the first `count` unread bytes.
        tail = head->Disjoint(c.count);
        rv = RV_OK;
        done = 0;
        break;
    }
    EXPECT_EQ(c.rv, rv);
    EXPECT_EQ(c.done, done);
    if (c.op == Op::Read || c.op == Op::ReadNoAdvance || c.op == Op::Peek) {
        // Bytes past `done` in the buffer were never written and stay out of the comparison.
        EXPECT_EQ(c.out, out.substr(0, done));
    }
    EXPECT_EQ(c.headAfter, Lengths(head));
    EXPECT_EQ(c.headFlat, Flat(head));
    EXPECT_EQ(c.tailAfter, Lengths(tail));
    EXPECT_EQ(c.tailFlat, Flat(tail));
    // Disjoint's tail must be made of heap levels only, or DestroyPackage below would log and keep
    // them.
    for (const CDataPackage* p = tail; p; p = p->GetNext())
        EXPECT_TRUE(p->GetFlag() & CDataPackage::DUPLICATED);
    // Both chains are freed, so the sanitizer catches a level that Disjoint left in both of them.
    head->DestroyPackage();
    if (tail)
        tail->DestroyPackage();
}

// Two levels reading "abc" and "defg", 7 unread bytes in all.
const std::vector<LevelSpec> k3and4 = {Unread(3), Unread(4)};
// Two empty levels with 3 and 4 free bytes, filled with '#'.
const std::vector<LevelSpec> kRoom3and4 = {{0, 0, 3}, {0, 0, 4}};
// Rows that run out report the partial count with this code. For example, Read of 8 from 7 bytes
// gives 7 and leaves both levels empty. AdvanceWrite of zero also returns it.
constexpr int kShort = RV_ERROR_PARTIAL_DATA;
constexpr int kBadArg = RV_ERROR_INVALID_ARG;

// Each row: chain, operation, count, offset -> result, count reported, bytes
// copied, head levels and bytes afterwards, tail levels and bytes (Disjoint).
// clang-format off
INSTANTIATE_TEST_SUITE_P(DataPackage, ChainTable, testing::Values(
    ChainCase{"ReadAcrossLevels",        k3and4, Op::Read, 5, 0, RV_OK, 5, "abcde", {0, 2}, "fg", {}, ""},
    ChainCase{"ReadPastEndReportsCount", k3and4, Op::Read, 8, 0, kShort, 7, "abcdefg", {0, 0}, "", {}, ""},
    ChainCase{"ReadOfZeroBytes",         k3and4, Op::Read, 0, 0, RV_OK, 0, "", {3, 4}, "abcdefg", {}, ""},
    ChainCase{"ReadWithoutAdvance",      k3and4, Op::ReadNoAdvance, 5, 0, RV_OK, 5, "abcde", {3, 4}, "abcdefg", {}, ""},
    ChainCase{"SkipAcrossLevels",        k3and4, Op::Skip, 4, 0, RV_OK, 4, "", {0, 3}, "efg", {}, ""},
    ChainCase{"SkipPastEnd",             k3and4, Op::Skip, 9, 0, kShort, 7, "", {0, 0}, "", {}, ""},
    ChainCase{"PeekInSecondLevel",       k3and4, Op::Peek, 2, 4, RV_OK, 2, "ef", {3, 4}, "abcdefg", {}, ""},
    ChainCase{"PeekAcrossLevels",        k3and4, Op::Peek, 3, 2, RV_OK, 3, "cde", {3, 4}, "abcdefg", {}, ""},
    ChainCase{"PeekShortAtEnd",          k3and4, Op::Peek, 3, 5, kShort, 2, "fg", {3, 4}, "abcdefg", {}, ""},
    ChainCase{"PeekPastEnd",             k3and4, Op::Peek, 1, 7, kShort, 0, "", {3, 4}, "abcdefg", {}, ""},
    ChainCase{"PeekOverReadOutLevel",    {{2, 0, 0}, Unread(4)}, Op::Peek, 2, 0, RV_OK, 2, "ab", {0, 4}, "abcd", {}, ""},
    ChainCase{"UpdateAcrossLevels",      k3and4, Op::Update, 3, 2, RV_OK, 0, "", {3, 4}, "abXYZfg", {}, ""},
    ChainCase{"UpdatePastEndRefused",    k3and4, Op::Update, 3, 5, kBadArg, 0, "", {3, 4}, "abcdefg", {}, ""},
    ChainCase{"UpdateHugeOffsetNoWrap",  k3and4, Op::Update, 3, 0xFFFFFFFEu, kBadArg, 0, "", {3, 4}, "abcdefg", {}, ""},
    ChainCase{"UpdateOfZeroRefused",     k3and4, Op::Update, 0, 0, kBadArg, 0, "", {3, 4}, "abcdefg", {}, ""},
    ChainCase{"AdvanceWriteAcross",      kRoom3and4, Op::AdvanceWrite, 5, 0, RV_OK, 5, "", {3, 2}, "#####", {}, ""},
    ChainCase{"AdvanceWriteOfZero",      {{0, 0, 3}}, Op::AdvanceWrite, 0, 0, kShort, 0, "", {0}, "", {}, ""},
    ChainCase{"AdvanceWritePastSpace",   kRoom3and4, Op::AdvanceWrite, 9, 0, kShort, 7, "", {3, 4}, "#######", {}, ""},
    ChainCase{"AdvanceWriteStopsAtRead", {{0, 0, 3}, {1, 0, 4}}, Op::AdvanceWrite, 5, 0, kShort, 3, "", {3, 0}, "###", {}, ""},
    ChainCase{"DisjointAtLevelEdge",     k3and4, Op::Disjoint, 3, 0, RV_OK, 0, "", {3}, "abc", {4}, "defg"},
    ChainCase{"DisjointInsideLevel",     k3and4, Op::Disjoint, 5, 0, RV_OK, 0, "", {3, 2}, "abcde", {2}, "fg"},
    ChainCase{"DisjointAtEndHasNoTail",  k3and4, Op::Disjoint, 7, 0, RV_OK, 0, "", {3, 4}, "abcdefg", {}, ""},
    ChainCase{"DisjointAtZeroMovesAll",  k3and4, Op::Disjoint, 0, 0, RV_OK, 0, "", {0}, "", {3, 4}, "abcdefg"},
    ChainCase{"DisjointPastEndNoTail",   k3and4, Op::Disjoint, 9, 0, RV_OK, 0, "", {3, 4}, "abcdefg", {}, ""}),
    [](const testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });
// clang-format on

// ---- single levels -----------------------------------------------------------

TEST(DataPackage, SizedPackageFillsAndReportsShortWrite) {
    CDataPackage pkg(10);
    EXPECT_EQ(0u, pkg.GetPackageLength());
    EXPECT_EQ(10u, pkg.GetPackageSpace());
    DWORD written = 0;
    EXPECT_EQ(RV_OK, pkg.Write("abcd", 4, &written));
    EXPECT_EQ(4u, written);
    EXPECT_EQ(4u, pkg.GetPackageLength());
    EXPECT_EQ(6u, pkg.GetPackageSpace());
    // Only 6 bytes are free, so 6 of the 12 are written, *written gets 6 and the level is full.
    EXPECT_EQ(RV_ERROR_PARTIAL_DATA, pkg.Write("0123456789AB", 12, &written));
    EXPECT_EQ(6u, written);
    EXPECT_EQ("abcd012345", pkg.FlattenPackage());
    EXPECT_EQ(0u, pkg.GetPackageSpace());
}

TEST(DataPackage, WrappedBytesDuplicateIntoOwnBlock) {
    char bytes[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    // Wraps the caller's array without a block. All 8 bytes are marked written, so there is no
    // free space.
    CDataPackage view(8, bytes, CDataPackage::DONT_DELETE, 8);
    EXPECT_EQ(8u, view.GetPackageLength());
    EXPECT_EQ(0u, view.GetPackageSpace());
    EXPECT_EQ(nullptr, view.GetDataBlock());
    EXPECT_EQ(bytes, view.GetTopLevelReadPtr());

    // Duplicating wrapped memory copies it into a fresh 8-byte block owned by the duplicate.
    CDataPackage* dup = view.DuplicatePackage();
    ASSERT_NE(nullptr, dup);
    ASSERT_NE(nullptr, dup->GetDataBlock());
    EXPECT_EQ(8u, dup->GetDataBlock()->GetSize());
    EXPECT_EQ(CDataPackage::DUPLICATED, dup->GetFlag());
    // The change shows only in the wrapping level: the duplicate kept its own copy.
    bytes[0] = 'X'; // the caller reuses its memory at once
    EXPECT_EQ("12345678", dup->FlattenPackage());
    EXPECT_EQ("X2345678", view.FlattenPackage());
    dup->DestroyPackage();
}

TEST(DataPackage, ConstructorTakesNoLockFlagsAndMarksWrapping) {
    char bytes[4] = {};
    // The constructor drops WRITE_LOCKED (kCtorClearedFlags) and keeps only DONT_DELETE.
    CDataPackage locked(4, bytes, CDataPackage::DONT_DELETE | CDataPackage::WRITE_LOCKED, 4);
    EXPECT_EQ(static_cast<DWORD>(CDataPackage::DONT_DELETE), locked.GetFlag());
    // DONT_DELETE always tells whether the level wraps, whatever was passed.
    CDataPackage wrapped(4, bytes, 0, 4);
    EXPECT_EQ(static_cast<DWORD>(CDataPackage::DONT_DELETE), wrapped.GetFlag());
    // Without a data pointer the level gets its own block, so DONT_DELETE is dropped and only
    // DUPLICATED remains.
    CDataPackage owned(4, nullptr, CDataPackage::DONT_DELETE | CDataPackage::DUPLICATED, 0);
    EXPECT_EQ(static_cast<DWORD>(CDataPackage::DUPLICATED), owned.GetFlag());
    EXPECT_NE(nullptr, owned.GetDataBlock());
}

TEST(DataPackage, AllocBlockCopiesTheWrittenBytes) {
    const char bytes[] = "hello";
    // Block of 8 bytes with the 5 written bytes copied in, leaving 3 free. ALLOC_BLOCK is not
    // stored, so the flag reads 0.
    CDataPackage pkg(8, bytes, CDataPackage::ALLOC_BLOCK, 5);
    ASSERT_NE(nullptr, pkg.GetDataBlock());
    EXPECT_NE(bytes, pkg.GetTopLevelReadPtr());
    EXPECT_EQ("hello", pkg.FlattenPackage());
    EXPECT_EQ(3u, pkg.GetTopLevelSpace());
    EXPECT_EQ(0u, pkg.GetFlag());
}

TEST(DataPackage, BlockLevelStartsEmptyOverWholeBlock) {
    CBlobData* db = nullptr;
    ASSERT_EQ(RV_OK, CBlobData::CreateBlobData(db, 16, nullptr));
    {
        CDataPackage pkg(db, CDataPackage::DUPLICATED);
        // One reference from CreateBlobData plus the one the level took.
        EXPECT_EQ(2u, db->GetReference());
        EXPECT_EQ(0u, pkg.GetTopLevelLength());
        EXPECT_EQ(16u, pkg.GetTopLevelSpace());
    }
    // The level's destructor gave back its reference. The test still holds the first one and
    // releases it next.
    EXPECT_EQ(1u, db->GetReference());
    db->ReleaseReference();
}

TEST(DataPackage, TopLevelAdvanceRefusesToPassItsBounds) {
    // Block of 4 bytes with 2 marked written: 2 unread, 2 free.
    CDataPackage pkg(4, nullptr, 0, 2);
    std::string log = CaptureLog([&] {
        // 3 passes the end (2 free), and a read of 3 passes the write pointer (2 unread). Both are
        // refused with an assertion log, and nothing moves.
        EXPECT_EQ(RV_ERROR_INVALID_STATE, pkg.AdvanceTopLevelWritePtr(3));
        EXPECT_EQ(RV_ERROR_INVALID_STATE, pkg.AdvanceTopLevelReadPtr(3));
    });
    EXPECT_NE(std::string::npos, log.find("Assert failed"));
    EXPECT_EQ(2u, pkg.GetTopLevelLength());
    EXPECT_EQ(2u, pkg.GetTopLevelSpace());
    // Steps landing exactly on the bounds succeed: the write pointer reaches the end, then the
    // read pointer moves 4 to meet it.
    EXPECT_EQ(RV_OK, pkg.AdvanceTopLevelWritePtr(2));
    EXPECT_EQ(RV_OK, pkg.AdvanceTopLevelReadPtr(4));
    EXPECT_EQ(0u, pkg.GetTopLevelLength());
}

TEST(DataPackage, ReadLockedLevelIsReportedAndStillRead) {
    CDataPackage pkg(3, "abc", CDataPackage::DONT_DELETE, 3);
    pkg.SetFlag(CDataPackage::READ_LOCKED);
    char out[3] = {};
    // Read's inline path skips READ_LOCKED levels, so the chain walk runs. It logs the failed
    // assertion and still copies the bytes.
    std::string log = CaptureLog([&] { EXPECT_EQ(RV_OK, pkg.Read(out, 3)); });
    EXPECT_NE(std::string::npos, log.find("Assert failed: OS_BIT_DISABLED(pMbMove->m_Flag, READ_LOCKED)"));
    EXPECT_EQ(0, std::memcmp(out, "abc", 3));
}

TEST(BlobData, CreateRefusesZeroSizeAndCopiesSource) {
    CBlobData* db = nullptr;
    // A zero size is refused with an assertion log, and db stays null.
    CaptureLog([&] { EXPECT_EQ(RV_ERROR_INVALID_ARG, CBlobData::CreateBlobData(db, 0, nullptr)); });
    EXPECT_EQ(nullptr, db);
    ASSERT_EQ(RV_OK, CBlobData::CreateBlobData(db, 3, "xyz"));
    EXPECT_EQ(1u, db->GetReference());
    EXPECT_EQ(3u, db->GetSize());
    EXPECT_EQ(0, std::memcmp(db->GetDataPtr(), "xyz", 3));
    EXPECT_EQ(0u, db->ReleaseReference());
}

// Blocks of the receive sizes are kept after their release and made again,
// possibly of another size of the same range: each must still span exactly
// its own size (the sanitizer catches a write past a block too small) and
// carry the bytes it was made with, also when made and released on two threads.
TEST(BlobData, ReusedBlocksSpanTheirOwnSizeOnAnyThread) {
    // Neighbouring sizes such as 12288 and 12289 differ by one byte. A kept block handed back for
    // the wrong size would fail the size check, or the sanitizer would catch the write past it.
    const DWORD sizes[] = {12288, 12289, 16384, 16385, 24577, 65536, 98305, 131072, 131073, 1 << 20};
    // Three rounds, so blocks released in one round can be handed out again in the next.
    for (int round = 0; round < 3; ++round) {
        std::vector<CBlobData*> made;
        // Blocks are made on another thread and released on this one.
        std::thread maker([&] {
            for (DWORD size : sizes) {
                std::string bytes(size, static_cast<char>('a' + round));
                CBlobData* db = nullptr;
                ASSERT_EQ(RV_OK, CBlobData::CreateBlobData(db, size, bytes.data()));
                made.push_back(db);
            }
        });
        maker.join();
        ASSERT_EQ(std::size(sizes), made.size());
        for (size_t i = 0; i < made.size(); ++i) {
            EXPECT_EQ(sizes[i], made[i]->GetSize());
            EXPECT_EQ(std::string(sizes[i], static_cast<char>('a' + round)),
                      std::string(made[i]->GetDataPtr(), sizes[i]));
            // Overwriting with 'z' before release means a reused block shows its new round's
            // letter only if CreateBlobData copied the source into it.
            std::memset(made[i]->GetDataPtr(), 'z', sizes[i]);
            EXPECT_EQ(0u, made[i]->ReleaseReference());
        }
    }
}

// ---- duplication and splitting -------------------------------------------------

TEST(DataPackage, DuplicateSharesBlocksAndLeavesSourceUnchanged) {
    CDataPackage* src = MakeChain(k3and4);
    CDataPackage* dup = src->DuplicatePackage();
    ASSERT_NE(nullptr, dup);
    EXPECT_EQ(src->GetDataBlock(), dup->GetDataBlock());
    // The duplicate shares the first block: the source's reference plus the copy's.
    EXPECT_EQ(2u, src->GetDataBlock()->GetReference());
    EXPECT_EQ(src->GetNext()->GetDataBlock(), dup->GetNext()->GetDataBlock());
    char out[5];
    // Reading from the duplicate moves only its own read pointers; the source still holds 3 and 4.
    EXPECT_EQ(RV_OK, dup->Read(out, 5));
    EXPECT_EQ((std::vector<DWORD>{3, 4}), Lengths(src));
    dup->DestroyPackage();
    // Destroying the duplicate dropped its reference on the shared block.
    EXPECT_EQ(1u, src->GetDataBlock()->GetReference());
    src->DestroyPackage();
}

TEST(DataPackage, DuplicateCannotOverwriteBytesTheSourceWrites) {
    // 8-byte block with 2 written, leaving 6 free in the source.
    CDataPackage src(8, nullptr, 0, 0);
    src.Write("ab", 2);
    CDataPackage* dup = src.DuplicatePackage();
    ASSERT_NE(nullptr, dup);
    // The shared block's bytes past "ab" belong to the source, so the duplicate has no space.
    EXPECT_EQ(0u, dup->GetTopLevelSpace());
    DWORD written = 9;
    EXPECT_EQ(RV_ERROR_PARTIAL_DATA, dup->Write("zz", 2, &written));
    EXPECT_EQ(0u, written);
    // The source can still write behind "ab", and the duplicate keeps seeing only its own two
    // bytes.
    EXPECT_EQ(RV_OK, src.Write("cd", 2));
    EXPECT_EQ("abcd", src.FlattenPackage());
    EXPECT_EQ("ab", dup->FlattenPackage());
    dup->DestroyPackage();
}

TEST(DataPackage, DisjointFrontCannotOverwriteTheTail) {
    // One level: "abcdef" unread, then 4 free bytes.
    CDataPackage* head = MakeChain({{0, 6, 4}});
    CDataPackage* tail = head->Disjoint(2);
    ASSERT_NE(nullptr, tail);
    // The head's free space goes with the split: the rest of the block is now the tail's.
    EXPECT_EQ(0u, head->GetTopLevelSpace());
    DWORD written = 9;
    EXPECT_EQ(RV_ERROR_PARTIAL_DATA, head->Write("XX", 2, &written));
    EXPECT_EQ(0u, written);
    EXPECT_EQ("ab", head->FlattenPackage());
    EXPECT_EQ("cdef", tail->FlattenPackage());
    head->DestroyPackage();
    tail->DestroyPackage();
}

TEST(DataPackage, DisjointCopiesLevelsItMayNotFreeIntoTheTail) {
    // Stack levels wrapping literals: neither may be freed or handed out as a heap level.
    CDataPackage first(3, "abc", CDataPackage::DONT_DELETE, 3);
    CDataPackage second(4, "defg", CDataPackage::DONT_DELETE, 4);
    first.Append(&second);
    CDataPackage* tail = nullptr;
    // Disjoint logs that the level behind is not DUPLICATED. It returns a heap copy of its bytes
    // instead of the stack object.
    std::string log = CaptureLog([&] { tail = first.Disjoint(3); });
    EXPECT_NE(
        std::string::npos,
        log.find("CDataPackage::Disjoint, there are not DUPLICATED blocks behind the disjointed block."));
    ASSERT_NE(nullptr, tail);
    EXPECT_NE(&second, tail);
    EXPECT_TRUE(tail->GetFlag() & CDataPackage::DUPLICATED);
    EXPECT_EQ("defg", tail->FlattenPackage());
    // Both stack levels are unlinked, so neither points at the other any more.
    EXPECT_EQ(nullptr, first.GetNext());
    EXPECT_EQ(nullptr, second.GetNext());
    tail->DestroyPackage();
}

TEST(DataPackage, DestroyPackageFreesOnlyHeapLevels) {
    CDataPackage local(3, "abc", CDataPackage::DONT_DELETE, 3);
    local.Append(MakeChain(k3and4));
    // The stack level is reported and kept, and the two heap levels behind it are freed.
    std::string log = CaptureLog([&] { local.DestroyPackage(); });
    EXPECT_NE(std::string::npos, log.find("Assert failed: OS_BIT_ENABLED(pMbMove->m_Flag, DUPLICATED)"));
    // The kept level no longer points at the freed ones.
    EXPECT_EQ(nullptr, local.GetNext());
    EXPECT_EQ("abc", local.FlattenPackage());
}

TEST(DataPackage, ReclaimGarbageFreesLeadingEmptyHeapLevels) {
    // A read-out level, an empty level with 3 free bytes, then "abc".
    CDataPackage* head = MakeChain({{2, 0, 0}, {0, 0, 3}, Unread(3)});
    CDataPackage* third = head->GetNext()->GetNext();
    // head is freed here, so from now on only `third` is used.
    EXPECT_EQ(third, head->ReclaimGarbage()); // the two empty levels are freed (ASan checks)
    third->DestroyPackage();

    // A stack level is passed over even when empty. The empty heap level behind it is freed, so
    // nothing unread remains.
    CDataPackage local(0);
    local.Append(MakeChain({{1, 0, 0}}));
    EXPECT_EQ(nullptr, local.ReclaimGarbage());
    EXPECT_EQ(nullptr, local.GetNext());
}

TEST(DataPackage, SaveReadRewindReadsTheSameBytesAgain) {
    CDataPackage* head = MakeChain(k3and4);
    // Saves the read pointer of every level before a read that spans both of them.
    head->SavePackageReadPtr();
    char first[5], again[5];
    EXPECT_EQ(RV_OK, head->Read(first, 5));
    // Both levels return to their saved read pointers, so the same 5 bytes are read again.
    head->RewindPackage(TRUE);
    EXPECT_EQ(RV_OK, head->Read(again, 5));
    EXPECT_EQ(0, std::memcmp(first, again, 5));
    EXPECT_EQ(0, std::memcmp(first, "abcde", 5));
    head->DestroyPackage();
}

TEST(DataPackage, RewindWithoutSaveKeepsTheReadPointer) {
    CDataPackage pkg(4, "abcd", CDataPackage::DONT_DELETE, 4);
    pkg.AdvanceTopLevelReadPtr(1);
    // The level was never saved, so its read pointer stays after 'a'. Any log is captured.
    CaptureLog([&] { pkg.RewindPackage(TRUE); });
    EXPECT_EQ("bcd", pkg.FlattenPackage());
}

TEST(DataPackage, RewindOfWritePointersEmptiesLevelsForReuse) {
    // Levels of 4 bytes (1 read, 2 unread, 1 free) and 2 bytes.
    CDataPackage* head = MakeChain({{1, 2, 1}, Unread(2)});
    head->RewindPackage(FALSE);
    EXPECT_EQ((std::vector<DWORD>{0, 0}), Lengths(head));
    // The first level's whole 4-byte block is free again.
    EXPECT_EQ(4u, head->GetTopLevelSpace());
    head->DestroyPackage();
}

TEST(DataPackage, FillIovStopsAtItsMaximum) {
    // Unread levels "a", "bc" and "def", with a read-out level between the first two.
    CDataPackage* head = MakeChain({Unread(1), {2, 0, 0}, Unread(2), Unread(3)});
    iovec iov[4];
    DWORD total = 0;
    const CDataPackage* next = nullptr;
    // The empty level takes no iovec, so 2 entries hold "a" and "bc" (3 bytes). next is the "def"
    // level.
    EXPECT_EQ(2u, head->FillIov(iov, 2, total, next));
    EXPECT_EQ(3u, total);
    EXPECT_EQ(head->GetNext()->GetNext()->GetNext(), next);
    EXPECT_EQ(2u, iov[1].iov_len);
    EXPECT_EQ(0, std::memcmp(iov[1].iov_base, "bc", 2));

    // Only 3 levels have bytes, so 3 of 4 entries are used for 6 bytes, and the chain is used up.
    EXPECT_EQ(3u, head->FillIov(iov, 4, total, next));
    EXPECT_EQ(6u, total);
    EXPECT_EQ(nullptr, next);
    head->DestroyPackage();
}

TEST(DataPackage, AppendRefusesToCloseARing) {
    CDataPackage* a = MakeChain({Unread(1)});
    CDataPackage* b = MakeChain({Unread(1)});
    CaptureLog([&] {
        // A level appended to itself would form a one-level ring, so it is refused.
        a->Append(a);
        EXPECT_EQ(nullptr, a->GetNext());
        a->Append(b);
        b->Append(a); // b is a's last level: linking back would loop forever
        // b is already a's last level, so this would link b to itself and is refused too.
        a->Append(b);
    });
    EXPECT_EQ(b, a->GetNext());
    EXPECT_EQ(nullptr, b->GetNext());
    EXPECT_EQ("aa", a->FlattenPackage()); // each test chain starts at 'a'
    a->DestroyPackage();
}

TEST(DataPackage, DuplicatesReleasedOnSeveralThreadsFreeTheBlockOnce) {
    CDataPackage* src = MakeChain(k3and4);
    std::vector<CDataPackage*> copies;
    for (int i = 0; i < 4; ++i)
        copies.push_back(src->DuplicatePackage());
    // Each block now holds four references, one per copy.
    src->DestroyPackage(); // the copies now hold the only references
    std::vector<std::thread> threads;
    std::vector<std::string> seen(copies.size());
    for (size_t i = 0; i < copies.size(); ++i) {
        // Each thread reads and frees its own copy. Only the last release of a block may free it,
        // and a double free would show under the sanitizer.
        threads.emplace_back([&, i] {
            seen[i] = copies[i]->FlattenPackage();
            copies[i]->DestroyPackage();
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (const std::string& s : seen)
        EXPECT_EQ("abcdefg", s);
}

// Reads and peeks that lie inside one level copy short records in steps of
// their own: exactly the asked bytes arrive, and nothing is written past them.
TEST(DataPackage, RecordsInsideOneLevelCopyExactlyTheirBytes) {
    std::string bytes(40, 0);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>('A' + i);
    // Counts 0 to 33 cover each step size of CopyBytes and the copy past 16 bytes. Offset 3 starts
    // the source off alignment.
    for (DWORD count = 0; count <= 33; ++count) {
        for (DWORD offset : {0u, 3u}) {
            CDataPackage level(40, bytes.data(), CDataPackage::DONT_DELETE, 40);
            // The '#' fill shows any byte written past `count`.
            std::string peeked(40, '#');
            std::string read(40, '#');
            EXPECT_EQ(RV_OK, level.Peek(peeked.data(), count, offset));
            level.AdvanceTopLevelReadPtr(offset);
            DWORD got = 99;
            EXPECT_EQ(RV_OK, level.Read(read.data(), count, &got));
            EXPECT_EQ(count, got);
            const std::string want = bytes.substr(offset, count) + std::string(40 - count, '#');
            EXPECT_EQ(want, peeked) << count << " at " << offset;
            EXPECT_EQ(want, read) << count << " at " << offset;
            // For example, 40 bytes less offset 3 less count 5 leaves 32 unread.
            EXPECT_EQ(40 - offset - count, level.GetTopLevelLength());
        }
    }
}

TEST(DataPackage, LongChainsAreWalkedWithoutRecursion) {
    // A chain deep enough that a walk recursing once per level could exhaust the stack.
    const DWORD kLevels = 200000;
    std::vector<char> bytes(kLevels, 'q');
    bytes.back() = 'z';
    CDataPackage* head = nullptr;
    CDataPackage* tail = nullptr;
    for (DWORD i = 0; i < kLevels; ++i) {
        CDataPackage view(1, &bytes[i], CDataPackage::DONT_DELETE, 1);
        // Each view wraps one byte of the vector and dies at the end of the loop body. The
        // duplicate keeps a copy in its own block.
        CDataPackage* dup = view.DuplicatePackage();
        if (tail)
            tail->Append(dup);
        else
            head = dup;
        tail = dup;
    }
    EXPECT_EQ(kLevels, head->GetPackageLength());
    char last = 0;
    // An offset of kLevels - 1 reaches the final 'z' only by walking every level.
    EXPECT_EQ(RV_OK, head->Peek(&last, 1, kLevels - 1));
    EXPECT_EQ('z', last);
    CDataPackage* copy = head->DuplicatePackage();
    // Splits the copy in half; the back chain holds the last 100000 bytes.
    CDataPackage* back = copy->Disjoint(kLevels / 2);
    EXPECT_EQ(kLevels / 2, back->GetPackageLength());
    // Splitting the copy leaves the original chain whole.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), head->FlattenPackage());
    back->DestroyPackage();
    copy->DestroyPackage();
    head->DestroyPackage();
}

} // namespace
