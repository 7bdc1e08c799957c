// The HLS reader's playlist parser, segment lookups, cache file helpers, line
// choice and the record-index side, without network.
#include "core/record/hls/hls_player.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/result_codes.h"
#include "core/base/util/util_test_util.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace hls_player_playlist_test {

struct Segment {
    DWORD start;
    DWORD stop;
    std::string name;
    bool operator==(const Segment& o) const { return start == o.start && stop == o.stop && name == o.name; }
};

std::vector<Segment> Segments(const std::vector<CM3u8SubInfo>& list) {
    std::vector<Segment> out;
    for (const CM3u8SubInfo& info : list)
        out.push_back({info.m_dwStartTimeStamp, info.m_dwStopTimeStamp, info.m_strFileName});
    return out;
}

const char* const kPlaylistText = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:9.5,\na.ts\n#EXTINF:4.004,\n"
                                  "b.ts?x=1\n#EXT-X-ENDLIST\n";

TEST(HlsPlaylistParse, SegmentsTargetAndFailures) {
    struct Case {
        const char* name;
        std::string text;
        int rv;
        DWORD target;
        std::vector<Segment> segments;
    };
    const std::vector<Segment> both = {{0, 9500, "hls/a.ts"}, {9500, 13503, "hls/b.ts"}};
    std::string crlf;
    for (const char* p = kPlaylistText; *p; ++p) {
        if (*p == '\n')
            crlf += '\r';
        crlf += *p;
    }
    const Case cases[] = {
        {"two segments", kPlaylistText, RV_OK, 10000, both},
        {"CRLF line ends give clean names", crlf, RV_OK, 10000, both},
        {"no final line feed",
         "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:9.5,\na.ts\n#EXTINF:4.004,\nb.ts?x=1",
         RV_OK,
         10000,
         {{0, 9500, "hls/a.ts"}}},
        {"no target duration keeps the segments", "#EXTM3U\n#EXTINF:9.5,\na.ts\n#EXTINF:4.004,\nb.ts\n",
         RV_ERROR_FAILURE, 0, both},
        {"comment line taken as URI",
         "#EXT-X-TARGETDURATION:5\n#EXTINF:5,\n# note\n",
         RV_OK,
         5000,
         {{0, 5000, "hls/# note"}}},
        {"no line feed at all", "#EXT-X-TARGETDURATION:5", RV_ERROR_FAILURE, 0, {}},
        {"tag cut short",
         "#EXT-X-TARGETDURATION\n#EXTINF\nx.ts\n",
         RV_ERROR_FAILURE,
         0,
         {{0, 0, "hls/x.ts"}}},
        {"running time overflow empties the list",
         "#EXT-X-TARGETDURATION:5\n#EXTINF:4294967,\na.ts\n#EXTINF:4294967,\nb.ts\n",
         RV_ERROR_FAILURE,
         0,
         {}},
    };
    for (const Case& c : cases) {
        std::vector<CM3u8SubInfo> list;
        DWORD target = 0;
        EXPECT_EQ(c.rv, qv_record::ParseM3u8Text(c.text, "hls/", list, target)) << c.name;
        EXPECT_EQ(c.target, target) << c.name;
        EXPECT_EQ(c.segments, Segments(list)) << c.name;
    }
}

TEST(HlsPlaylistParse, TruncatedAndRandomTextsNeverFail) {
    const std::string text = kPlaylistText;
    for (size_t n = 0; n <= text.size(); ++n) {
        std::vector<CM3u8SubInfo> list;
        DWORD target = 0;
        qv_record::ParseM3u8Text(text.substr(0, n), "", list, target);
        EXPECT_LE(list.size(), 2u);
    }
    unsigned seed = 7;
    for (int i = 0; i < 200; ++i) {
        std::string random;
        for (int k = 0; k < 64; ++k) {
            seed = seed * 1103515245 + 12345;
            random += "#EXTINF:\n,.9?\r"[(seed >> 16) % 15];
        }
        std::vector<CM3u8SubInfo> list;
        DWORD target = 0;
        qv_record::ParseM3u8Text(random, "p/", list, target);
    }
}

TEST(HlsCdnLines, ChoiceFoldAndRateText) {
    const DWORD none = qv_record::kBpsUnmeasured;
    struct Case {
        std::vector<DWORD> rates;
        DWORD current;
        DWORD next;
        std::string text;
    };
    const Case cases[] = {
        {{5000, 9000, 7000}, 1, 2, "[5000 9000 7000 ]"},
        {{5000, 9000, 7000}, 0, 1, "[5000 9000 7000 ]"},
        {{9000, 5000}, 0, 0, "[9000 5000 ]"},
        {{9000, 5000}, 1, 0, "[9000 5000 ]"},
        {{none, 80000}, 1, 0, "[NULL,80000 ]"},
        {{none, none, none}, 2, 0, "[NULL,NULL,NULL,]"},
        {{7000}, 0, 0, "[7000 ]"},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(c.next, qv_record::SelectCdnLine(c.rates, c.current, text)) << c.text;
        EXPECT_EQ(c.text, text);
    }
    const DWORD three = 3000000000u;
    EXPECT_EQ(three, qv_record::FoldCdnRate(qv_record::FoldCdnRate(none, three), three));
    EXPECT_EQ(0xFFFFFFFEu, qv_record::FoldCdnRate(0xFFFFFFFEu, 0xFFFFFFFEu));
    EXPECT_EQ(5000u, qv_record::FoldCdnRate(5000, none));
    EXPECT_EQ(6000u, qv_record::FoldCdnRate(5000, 7000));
}

class HlsCacheFiles : public ::testing::Test {
protected:
    void SetUp() override { m_dir = qvtest::MakeTempDir("qv-hlscache") + "/"; }
    void TearDown() override { qvtest::RemoveTree(m_dir); }
    std::string m_dir;
};

TEST_F(HlsCacheFiles, SaveCreatesAtMostTwoLevelsAndReadsBack) {
    ASSERT_EQ(0, ::mkdir((m_dir + "a").c_str(), 0755));
    EXPECT_EQ(RV_OK, qv_record::SaveFileData(m_dir + "a/b/c/x.ts", "segment"));
    std::string back;
    EXPECT_EQ(RV_OK, qv_record::GetFileData(m_dir + "a/b/c/x.ts", back));
    EXPECT_EQ("segment", back);
    EXPECT_TRUE(qv_record::IsDownloaded(m_dir + "a/b/c/x.ts"));
    EXPECT_FALSE(qv_record::IsDownloaded(m_dir + "a/b/c/x.ts.tmp"));

    EXPECT_EQ(RV_ERROR_FAILURE, qv_record::SaveFileData(m_dir + "p/q/r/x.ts", "segment"));
    EXPECT_FALSE(qv_record::IsDownloaded(m_dir + "p/q/r/x.ts"));

    EXPECT_EQ(RV_OK, qv_record::SaveFileData(m_dir + "empty.ts", ""));
    EXPECT_FALSE(qv_record::IsDownloaded(m_dir + "empty.ts"));
    EXPECT_FALSE(qv_record::IsDownloaded(""));

    std::string untouched = "keep";
    EXPECT_EQ(RV_OK, qv_record::GetFileData("", untouched));
    EXPECT_EQ("keep", untouched);
    EXPECT_EQ(RV_ERROR_FAILURE, qv_record::GetFileData(m_dir + "missing", untouched));
    EXPECT_EQ("keep", untouched);
}

TEST_F(HlsCacheFiles, FailedRenameIsAFailure) {
    // A directory in the final name's place: the rename cannot succeed.
    ASSERT_EQ(0, ::mkdir((m_dir + "busy.ts").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((m_dir + "busy.ts/inner").c_str(), 0755));
    EXPECT_EQ(RV_ERROR_FAILURE, qv_record::SaveFileData(m_dir + "busy.ts", "data"));
}

class HlsPlaylistReader : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        m_dir = qvtest::MakeTempDir("qv-hlsidx") + "/";
    }
    void TearDown() override {
        delete m_player;
        qvtest::RemoveTree(m_dir);
        ThreadManagerFixture::TearDown();
    }
    CHlsPlayer* Make(const std::string& audioOnly = "") {
        m_player = new CHlsPlayer(nullptr, {"http://127.0.0.1:1/"}, "index.xml", "hls/index.m3u8", audioOnly,
                                  m_dir, 200000, FALSE, FALSE, FALSE, "");
        return m_player;
    }
    std::string m_dir;
    CHlsPlayer* m_player = nullptr;
};

TEST_F(HlsPlaylistReader, LookupsOverTheParsedList) {
    CHlsPlayer* p = Make();
    ASSERT_EQ(RV_OK, p->ProsseM3u8(kPlaylistText, FALSE, FALSE));
    EXPECT_EQ(10000u, p->GetSegDuration());
    CM3u8SubInfo info;
    DWORD index = 99;
    EXPECT_TRUE(p->GetInfoByTimeStamp(9500, info, index, FALSE));
    EXPECT_EQ(1u, index);
    EXPECT_EQ("hls/b.ts", info.m_strFileName);
    EXPECT_FALSE(p->GetInfoByTimeStamp(13503, info, index, FALSE));
    EXPECT_EQ(2u, index);
    EXPECT_EQ(13503u, p->GetTotalTimeByHls(FALSE));
    EXPECT_EQ(0u, p->GetTotalTimeByHls(TRUE));
    EXPECT_TRUE(p->GetInfoByIndex(0, info, FALSE));
    EXPECT_EQ("hls/a.ts", info.m_strFileName);
    CM3u8SubInfo untouched;
    untouched.m_strFileName = "keep";
    EXPECT_FALSE(p->GetInfoByIndex(2, untouched, FALSE));
    EXPECT_EQ("keep", untouched.m_strFileName);
    EXPECT_EQ(RV_ERROR_FAILURE, p->ProsseM3u8("", FALSE, FALSE));
}

TEST_F(HlsPlaylistReader, PageAndSideFilesAreQueuedOnce) {
    qvtest::WriteWholeFile(
        m_dir + "index.xml",
        "<?xml version=\"1.0\"?>\n<conf duration=\"100\" flv=\"m.flv\" annofile=\"anno.xml\">\n"
        "<module name=\"document\"><document name=\"D\" id=\"5\" type=\"2\" timestamp=\"0\">"
        "<page id=\"1\" title=\"first\" hls=\"pages/a.png\" height=\"1\" width=\"1\" "
        "starttimestamp=\"0\" stoptimestamp=\"6\"/><page id=\"2\" title=\"second\" "
        "hls=\"pages/b.png\" height=\"1\" width=\"1\" starttimestamp=\"6\" "
        "stoptimestamp=\"20\"/></document></module>\n</conf>\n");
    CHlsPlayer* p = Make();
    ASSERT_EQ(RV_OK, p->NotifyXmlOK());
    std::string text;
    p->GetPageURL(0, 10000, text);
    EXPECT_EQ("[data:pages/a.png,pages/b.png,] [other:anno.xml,]", text);
    CDocumentPageInfo* index = nullptr;
    DWORD count = 0;
    ASSERT_EQ(RV_OK, p->GetPageTimestampIndex(index, count));
    ASSERT_EQ(2u, count);
    EXPECT_STREQ("D", index[0].m_szDocName);
    EXPECT_STREQ("second", index[1].m_pPages[0].m_szTitle);
    EXPECT_EQ(6000u, index[1].m_pPages[0].m_dwTimeStamp);
    CDocumentPageInfo* again = nullptr;
    p->GetPageTimestampIndex(again, count);
    EXPECT_EQ(index, again);
}

TEST_F(HlsPlaylistReader, SwitchWaitingForItsPlaylistQueuesItOnce) {
    CHlsPlayer* p = Make("hls/audio.m3u8");
    ASSERT_EQ(RV_OK, p->ProsseM3u8(kPlaylistText, FALSE, FALSE));
    EXPECT_EQ(RV_OK, p->SwitchAudioOnly(TRUE));
    EXPECT_EQ(RV_OK, p->SwitchAudioOnly(TRUE));
    EXPECT_EQ(RV_OK, p->SwitchAudioOnly(FALSE)); // already the current list
    std::string text;
    p->GetPageURL(0, 0, text);
    EXPECT_EQ("[data:] [other:hls/audio.m3u8,]", text);

    delete m_player;
    p = Make();
    EXPECT_EQ(RV_ERROR_FAILURE, p->SwitchAudioOnly(TRUE));
    // The flag is kept even when the switch fails; a second call only takes the position.
    EXPECT_EQ(RV_ERROR_FAILURE, p->CloseVideo(TRUE));
    EXPECT_EQ(RV_OK, p->CloseVideo(TRUE));
}

} // namespace hls_player_playlist_test
