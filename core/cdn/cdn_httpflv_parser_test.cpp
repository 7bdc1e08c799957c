// The HTTP-FLV tag cutter against ffmpeg-made FLV: whole and split at every
// byte, header lengths, trailers, caps, script tags, extended time stamps;
// the request report rule and the HTTP-FLV address.
#include "core/cdn/cdn_httpflv_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/data_package.h"
#include "core/base/result_codes.h"
#include "testing/peer_process.h"
#include "testing/recording_fixtures.h"

namespace {

// Checks the HTTP-FLV parser against a generated audio/video FLV file, plus hand-built streams for
// edge cases, and tables for the report rule and the address builder. The suite makes the file
// once in a temporary directory, and each test skips when it could not be made. Expected walks the
// file independently and derives each kind's deltas by the same rule the parser keeps. The tests
// compare that list with what the parser hands out. FlvTagCollector copies each body during the
// call and can reset the parser after a chosen tag. FlvTagKeeper keeps shared duplicates and reads
// them only after all feeding.
struct FlvTagSeen {
    bool audio;
    DWORD delta;
    std::string body;
    // All three fields are compared, so EXPECT_EQ on whole vectors catches a wrong kind, delta or
    // body.
    bool operator==(const FlvTagSeen& o) const {
        return audio == o.audio && delta == o.delta && body == o.body;
    }
};

class FlvTagCollector : public ICdnHttpFlvTagSink {
public:
    // The body is flattened now because it is lent only for the call. A resetAfter of 0 never
    // resets.
    void OnFlvTag(CDataPackage& body, bool audio, DWORD delta) override {
        tags.push_back({audio, delta, body.FlattenPackage()});
        if (resetAfter && tags.size() == resetAfter)
            parser->Reset();
    }
    std::vector<FlvTagSeen> tags;
    CCdnHttpFlvParser* parser = nullptr;
    size_t resetAfter = 0;
};

// The string is passed as lent bytes, so the parser copies them and the string may go away after
// the call.
int FeedFlvBytes(CCdnHttpFlvParser& parser, const std::string& bytes) {
    CDataPackage pkg(static_cast<DWORD>(bytes.size()), bytes.data(), CDataPackage::DONT_DELETE,
                     static_cast<DWORD>(bytes.size()));
    return parser.Feed(pkg);
}

// Big-endian, like the parser's reads: 13 gives 00 00 00 0D.
std::string FlvTestBe32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// Layout: type, 24-bit size, stamp low 24 bits, stamp high byte, three zero bytes, body, trailer.
// For body "ab" the trailer is 13; trailerFix 1 makes it 14, which the parser rejects.
std::string MakeFlvTag(int type, uint32_t stamp, const std::string& body, int trailerFix = 0) {
    const uint32_t n = static_cast<uint32_t>(body.size());
    std::string t{char(type),
                  char(n >> 16),
                  char(n >> 8),
                  char(n),
                  char(stamp >> 16),
                  char(stamp >> 8),
                  char(stamp),
                  char(stamp >> 24),
                  0,
                  0,
                  0};
    return t + body + FlvTestBe32(n + 11 + trailerFix);
}

// Padding is added only for lengths between 10 and 4095, so an absurd length such as 0xFFFFFFFF
// yields just 9 bytes plus the zero PreviousTagSize0.
std::string MakeFlvFileHeader(uint32_t headerLen) {
    std::string h = std::string("FLV\x01\x05", 5) + FlvTestBe32(headerLen);
    if (headerLen > 9 && headerLen < 4096)
        h += std::string(headerLen - 9, 'x');
    return h + FlvTestBe32(0);
}

class CdnHttpFlvParserTest : public ::testing::Test {
protected:
    // When the tool is missing, s_file stays null and SetUp skips every test.
    static void SetUpTestSuite() {
        if (!qvmediatest::HaveFfmpeg())
            return;
        s_dir = new std::string(qvtest::MakeTempDir("cdn-httpflv"));
        const std::string path = *s_dir + "/av.flv";
        if (qvtest::recording::MakeAvFlv(path, 0.5))
            s_file = new std::string(qvmediatest::ReadFile(path));
    }
    static void TearDownTestSuite() {
        if (s_dir)
            qvtest::RemoveTree(*s_dir);
        delete s_dir;
        delete s_file;
        s_dir = s_file = nullptr;
    }
    void SetUp() override {
        if (!s_file || s_file->empty())
            GTEST_SKIP() << "ffmpeg not available";
    }
    // The tags ffmpeg wrote, read by a plain walk, with each kind's deltas.
    static std::vector<FlvTagSeen> Expected(const std::string& file) {
        // Index 0 holds the audio base and 1 the video base. Both start at all ones, as in the
        // parser, so the first tag of each kind reports its full stamp.
        std::vector<FlvTagSeen> out;
        DWORD bases[2] = {0xFFFFFFFF, 0xFFFFFFFF};
        for (const auto& t : qvmediatest::WalkFlv(file)) {
            if (t.type != 8 && t.type != 9)
                continue;
            DWORD& base = bases[t.type == 8 ? 0 : 1];
            out.push_back({t.type == 8, base == 0xFFFFFFFF ? t.timestamp : t.timestamp - base, t.payload});
            base = t.timestamp;
        }
        return out;
    }
    static std::string* s_dir;
    static std::string* s_file;
};
std::string* CdnHttpFlvParserTest::s_dir = nullptr;
std::string* CdnHttpFlvParserTest::s_file = nullptr;

// The same tags and deltas must come out whether the file arrives whole, in two pieces cut at
// every position, or one byte at a time. The byte-at-a-time run exercises Gather extending its
// last level and splits inside every header and trailer.
TEST_F(CdnHttpFlvParserTest, SplitAtEveryByteGivesSameTagsAndDeltas) {
    const std::string& file = *s_file;
    const std::vector<FlvTagSeen> expected = Expected(file);
    ASSERT_GT(expected.size(), 10u);
    {
        FlvTagCollector whole;
        CCdnHttpFlvParser parser(&whole);
        ASSERT_EQ(FeedFlvBytes(parser, file), 0);
        EXPECT_EQ(whole.tags, expected);
        EXPECT_EQ(parser.UnparsedBytes(), 0u);
    }
    // Cuts run from 1 to size - 1, so both pieces are non-empty.
    for (size_t cut = 1; cut < file.size(); ++cut) {
        FlvTagCollector split;
        CCdnHttpFlvParser parser(&split);
        ASSERT_EQ(FeedFlvBytes(parser, file.substr(0, cut)), 0) << cut;
        ASSERT_EQ(FeedFlvBytes(parser, file.substr(cut)), 0) << cut;
        ASSERT_EQ(split.tags, expected) << "cut at " << cut;
    }
    // One byte at a time too, and pieces that end inside a trailer.
    FlvTagCollector bytes;
    CCdnHttpFlvParser parser(&bytes);
    for (char c : file)
        ASSERT_EQ(FeedFlvBytes(parser, std::string(1, c)), 0);
    EXPECT_EQ(bytes.tags, expected);
}

// Keeps every body as the player's buffer does (a duplicate sharing the
// blocks) and reads it only at the end.
class FlvTagKeeper : public ICdnHttpFlvTagSink {
public:
    // The kept duplicates are owned by the keeper and freed here.
    ~FlvTagKeeper() {
        for (auto& kept : bodies)
            kept.second->DestroyPackage();
    }
    void OnFlvTag(CDataPackage& body, bool audio, DWORD) override {
        // The duplicate shares the blocks. If the parser later wrote over bytes of a handed-out
        // body in its gathering block, this body would read wrong at the end.
        bodies.emplace_back(audio, body.DuplicatePackage());
    }
    std::vector<std::pair<bool, CDataPackage*>> bodies;
};

// Small lent pieces are copied into blocks the parser goes on filling after
// it has cut tags out of them; reads are lent from one buffer that is reused
// (and scribbled over) for the next, and some pieces come in blocks of their
// own, shared as they are. Every kept body must still read as ffmpeg wrote it.
TEST_F(CdnHttpFlvParserTest, KeptBodiesSurviveLaterPiecesInAnyMixOfLentAndBlockPieces) {
    const std::string& file = *s_file;
    const std::vector<FlvTagSeen> expected = Expected(file);
    // 70000 exceeds the 64 KiB gathering block, so lent pieces of that size span two blocks. Sizes
    // 1 and 7 make many tags share one block.
    for (const size_t piece : {size_t{1}, size_t{7}, size_t{1000}, size_t{70000}}) {
        FlvTagKeeper keeper;
        CCdnHttpFlvParser parser(&keeper);
        std::string reused;
        size_t index = 0;
        for (size_t at = 0; at < file.size(); at += piece, ++index) {
            const std::string bytes = file.substr(at, piece);
            // Every fifth piece (index 4, 9, ...) comes in a block of its own, so Take shares it
            // instead of copying. Gathered and shared levels then alternate in one chain.
            if (index % 5 == 4) {
                CDataPackage own(static_cast<DWORD>(bytes.size()), bytes.data(), CDataPackage::ALLOC_BLOCK,
                                 static_cast<DWORD>(bytes.size()));
                ASSERT_EQ(parser.Feed(own), 0) << piece << " at " << at;
                continue;
            }
            reused.assign(bytes);
            CDataPackage lent(static_cast<DWORD>(reused.size()), reused.data(), CDataPackage::DONT_DELETE,
                              static_cast<DWORD>(reused.size()));
            ASSERT_EQ(parser.Feed(lent), 0) << piece << " at " << at;
            // Scribbled after Feed returns, so a body still reading the lent memory would show
            // '#'.
            std::fill(reused.begin(), reused.end(), '#');
        }
        ASSERT_EQ(keeper.bodies.size(), expected.size()) << piece;
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(keeper.bodies[i].first, expected[i].audio) << piece << " tag " << i;
            ASSERT_EQ(keeper.bodies[i].second->FlattenPackage(), expected[i].body) << piece << " tag " << i;
        }
        EXPECT_EQ(parser.UnparsedBytes(), 0u);
    }
}

// Each case puts a hand-made header in front of the file's own tags, with the file's 13-byte
// header cut off. "largest body announced" gives a video tag header with size FF FF FF: 11 +
// 16777215 + 4 = 16777230 bytes exceeds the default cap of 16777227, so it fails without waiting
// for the body.
TEST_F(CdnHttpFlvParserTest, HeaderLengthAndSizeTable) {
    const std::string tags = s_file->substr(13);
    const size_t expectedCount = Expected(*s_file).size();
    struct Case {
        const char* name;
        std::string stream;
        bool ok;
        size_t tagCount;
    } cases[] = {
        {"length 8", MakeFlvFileHeader(8) + tags, false, 0},
        {"length 9", MakeFlvFileHeader(9) + tags, true, expectedCount},
        {"length 13 skips 4", MakeFlvFileHeader(13) + tags, true, expectedCount},
        {"length 1024", MakeFlvFileHeader(1024) + tags, true, expectedCount},
        {"length 1025", MakeFlvFileHeader(1025) + tags, false, 0},
        {"length 0xFFFFFFFF", MakeFlvFileHeader(0xFFFFFFFF), false, 0},
        {"not FLV", "XLV" + MakeFlvFileHeader(9).substr(3) + tags, false, 0},
        {"trailer off by one", MakeFlvFileHeader(9) + MakeFlvTag(8, 0, "ab", 1), false, 0},
        {"largest body announced",
         MakeFlvFileHeader(9) + MakeFlvTag(9, 0, "").substr(0, 1) + "\xFF\xFF\xFF" + std::string(7, '\0'),
         false, 0},
    };
    for (const auto& c : cases) {
        FlvTagCollector sink;
        CCdnHttpFlvParser parser(&sink);
        const int rv = FeedFlvBytes(parser, c.stream);
        EXPECT_EQ(rv == 0, c.ok) << c.name;
        EXPECT_EQ(parser.Failed(), !c.ok) << c.name;
        EXPECT_EQ(sink.tags.size(), c.tagCount) << c.name;
        // Once failed, even a valid file is refused and no bytes are kept; only after Reset does
        // the same file parse.
        if (!c.ok) {
            // Refused until a new stream starts, and nothing is kept meanwhile.
            EXPECT_EQ(FeedFlvBytes(parser, *s_file), RV_ERROR_FAILURE) << c.name;
            EXPECT_EQ(parser.UnparsedBytes(), 0u) << c.name;
            parser.Reset();
            EXPECT_EQ(FeedFlvBytes(parser, *s_file), 0) << c.name;
        }
    }
}

// With a cap of 1000, the first tag needs exactly 11 + 985 + 4 = 1000 bytes and is handed out. The
// second needs 1001 and fails on its 11 header bytes alone.
TEST_F(CdnHttpFlvParserTest, UnparsedBytesAreCapped) {
    // A tag that needs more than the cap fails as soon as its header is seen
    // instead of waiting for the announced bytes.
    FlvTagCollector sink;
    CCdnHttpFlvParser parser(&sink, 1000);
    EXPECT_EQ(FeedFlvBytes(parser, MakeFlvFileHeader(9) + MakeFlvTag(8, 0, std::string(985, 'a'))), 0);
    EXPECT_EQ(sink.tags.size(), 1u);
    const std::string big = MakeFlvTag(8, 10, std::string(986, 'a'));
    EXPECT_EQ(FeedFlvBytes(parser, big.substr(0, 11)), RV_ERROR_FAILURE);
    EXPECT_EQ(parser.UnparsedBytes(), 0u);
}

// Script tags (type 18) are dropped and do not disturb the bases. The extended stamp byte carries
// 0x01, so v2 gives 0x01000018 - 0x00FFFFF0 = 0x28 and a2 gives 0x01000010 - 0x00FFFFF8 = 0x18.
TEST_F(CdnHttpFlvParserTest, ScriptTagsAndExtendedStampsKeepDeltas) {
    const std::string stream = MakeFlvFileHeader(9) + MakeFlvTag(18, 0, "meta") +
                               MakeFlvTag(9, 0x00FFFFF0, "v1") + MakeFlvTag(8, 0x00FFFFF8, "a1") +
                               MakeFlvTag(18, 5, "more meta") + MakeFlvTag(9, 0x01000018, "v2") +
                               MakeFlvTag(8, 0x01000010, "a2");
    FlvTagCollector sink;
    CCdnHttpFlvParser parser(&sink);
    ASSERT_EQ(FeedFlvBytes(parser, stream), 0);
    const std::vector<FlvTagSeen> expected = {
        {false, 0x00FFFFF0, "v1"}, {true, 0x00FFFFF8, "a1"}, {false, 0x28, "v2"}, {true, 0x18, "a2"}};
    EXPECT_EQ(sink.tags, expected);
}

// The sink resets after the second tag. Feed still returns 0, hands out nothing more, and leaves
// the parser waiting for a file header with no bytes kept.
TEST_F(CdnHttpFlvParserTest, ResetInsideCallbackStopsParsing) {
    FlvTagCollector sink;
    CCdnHttpFlvParser parser(&sink);
    sink.parser = &parser;
    sink.resetAfter = 2;
    ASSERT_EQ(FeedFlvBytes(parser, *s_file), 0);
    EXPECT_EQ(sink.tags.size(), 2u);
    EXPECT_TRUE(parser.HeaderPending());
    EXPECT_EQ(parser.UnparsedBytes(), 0u);
}

// Only results 0 and 1 are data. Any other code fails whatever the lengths, and an unknown or zero
// length never ends the stream.
TEST(CdnHttpFlvRules, RequestReportTable) {
    constexpr DWORD kUnknown = 0xFFFFFFFF;
    struct Case {
        int result;
        DWORD length;
        DWORD received;
        CdnHttpFlvPiece piece;
    } cases[] = {
        {1, 1000, 400, CdnHttpFlvPiece::kData},         // a piece of a sized body
        {0, 1000, 1000, CdnHttpFlvPiece::kDataThenEnd}, // its last piece
        {1, 1000, 1000, CdnHttpFlvPiece::kDataThenEnd}, // all there whatever the code
        {0, 0, 5000, CdnHttpFlvPiece::kData},           // a live body without a length
        {0, kUnknown, 10, CdnHttpFlvPiece::kData},      // no response header seen
        {RV_ERROR_FAILURE, 1000, 10, CdnHttpFlvPiece::kFailure},
        {RV_ERROR_TIMEOUT, 0, 0, CdnHttpFlvPiece::kFailure},
        {RV_NET_ERROR_HTTP_STATUS, 0, 0, CdnHttpFlvPiece::kFailure},
        {2, 0, 0, CdnHttpFlvPiece::kFailure},
        {-1, 0, 0, CdnHttpFlvPiece::kFailure},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CdnClassifyHttpFlvPiece(c.result, c.length, c.received), c.piece)
            << c.result << " " << c.length << " " << c.received;
}

TEST(CdnHttpFlvRules, AddressTable) {
    struct Case {
        const char* addr;
        const char* media;
        WORD port;
        const char* url;
    } cases[] = {
        {"rtmp://H:1935/live", "abc", 0, "http://H/live/abc.flv"},
        {"rtmp://H/a/b", "s", 0, "http://H/a/b/s.flv"},
        {"rtmp://H", "abc", 0, "http://H//abc.flv"},
        {"rtmp://127.0.0.5:1935/live", "abc", 8080, "http://127.0.0.5:8080/live/abc.flv"},
        {"http://H/live", "abc", 0, ""},
        {"rtmpx://H/live", "abc", 0, ""},
        {"", "abc", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CdnHttpFlvUrl(c.addr, c.media, c.port), c.url) << c.addr;
}

} // namespace
