// The recorded-session player over scripted readers: opening a recording
// from the cache, argument and same-file rules, lifetime and data tracking,
// the page image, and the data items.
#include <gtest/gtest.h>

#include <fstream>

#include "core/play/live_types.h"
#include "core/vod/cache_mgr.h"
#include "core/vod/vod_test_util.h"

namespace {

using namespace vodtest;

// All helpers come from PlayerFixture; this fixture only names the test group.
class OfflinePlayOpenTest : public PlayerFixture {};

// Each case lists the record attributes, the audio-only and force-FLV flags, and the reader kind,
// playlist and bandwidth that should follow from them.
TEST_F(OfflinePlayOpenTest, CachedRecordXmlPicksTheReader) {
    const struct {
        std::string attrs;
        bool audioOnly;
        bool forceFlv;
        std::string kind;
        std::string playlist;
        DWORD bandwidth;
    } cases[] = {
        {"starttime=\"2014-12-31 10:00:00\" hls=\"h.m3u8\"", false, false, "vod", "", 0},
        {"starttime=\"\" hls=\"h.m3u8\"", false, false, "vod", "", 0},
        {"starttime=\"2015-01-01\" hls=\"h.m3u8\"", false, false, "vod", "", 0},
        {"starttime=\"2015-01-02\" hls=\"h.m3u8\"", false, false, "hls", "h.m3u8", 200000},
        {"starttime=\"2015-01-02\" hls=\"h.m3u8\" continue=\"false\"", false, false, "vod", "", 0},
        {"starttime=\"2015-01-02\" hls=\"h.m3u8\" continue=\"False\" kbps=\"512\"", false, false, "hls",
         "h.m3u8", 512000},
        {"starttime=\"2015-01-02\" hls=\"h.m3u8\" hlsaudioonly=\"\"", true, false, "vod", "", 0},
        {"starttime=\"2015-01-02\" hls=\"h.m3u8\" hlsv2=\"v2.m3u8\" kbps=\"0.0009\"", false, false, "hls",
         "v2.m3u8", 200000},
        {"starttime=\"2015-01-02\" hls=\"h.m3u8\"", false, true, "vod", "", 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attrs);
        Make();
        m_sink.Clear();
        // Each case uses its own cache folder (r0, r1, ...), so one case's saved XML cannot answer
        // another.
        const std::string folder = "r" + std::to_string(n++);
        ASSERT_EQ(
            PlayCached(c.attrs + " duration=\"12.3456\" storage=\"st\"", folder, c.audioOnly, c.forceFlv),
            RV_OK);
        ScriptedReader* r = m_log.Last();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->made.kind, c.kind);
        EXPECT_EQ(r->made.cachePath, m_root + folder + "/");
        // The duration "12.3456" seconds is held as 12346 milliseconds, rounded to the nearest
        // millisecond.
        EXPECT_EQ(m_player->TotalTimeForTest(), 12346u);
        EXPECT_EQ(r->made.chatId, "r1");
        if (c.kind == "hls") {
            EXPECT_EQ(r->made.playlist, c.playlist);
            EXPECT_EQ(r->made.bandwidth, c.bandwidth);
            // The HLS base URL is the folder that holds record.xml, with a trailing slash.
            EXPECT_EQ(r->made.baseUrls, std::vector<std::string>{"http://127.0.0.1:9/vod/" + folder + "/"});
            EXPECT_EQ(r->calls, (std::vector<std::string>{"Init", "NotifyXmlOK"}));
        } else {
            EXPECT_TRUE(r->made.complete);
            EXPECT_EQ(r->made.file, Url(folder));
            EXPECT_EQ(r->calls, std::vector<std::string>{"Init"});
        }
        // Exactly one event is sent on open: the record info, with the duration and storage passed
        // through as written.
        ASSERT_EQ(m_sink.Events().size(), 1u);
        EXPECT_EQ(m_sink.Events()[0].rfind("OnRecordInfo ", 0), 0u);
        EXPECT_NE(m_sink.Events()[0].find("|12.3456|st"), std::string::npos);
    }
}

TEST_F(OfflinePlayOpenTest, ArgumentsAndSameFileRules) {
    Make();
    RecordingSink other;
    // An empty URL or a null sink is refused before anything happens: no event is sent and no
    // reader is made.
    EXPECT_EQ(m_player->Play("", &m_sink, FALSE, "", "", 0, FALSE, "", FALSE, 1), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(m_player->Play(Url("a"), nullptr, FALSE, "", "", 0, FALSE, "", FALSE, 1), RV_ERROR_INVALID_ARG);
    EXPECT_TRUE(m_sink.Events().empty());
    EXPECT_TRUE(m_log.readers.empty());
    // A URL that ends in '/' names no file and gives a plain failure. A missing local path gives
    // the open-failed code instead.
    EXPECT_EQ(m_player->Play("http://127.0.0.1:9/", &m_sink, FALSE, "", "", 0, FALSE, "", FALSE, 1),
              RV_ERROR_FAILURE);
    EXPECT_EQ(m_player->Play("/no/such/record.xml", &m_sink, FALSE, "", "", 0, FALSE, "", FALSE, 1),
              RV_ERROR_OPEN_FAILED);

    // The same recording again with another sink: only the sink changes.
    ASSERT_EQ(PlayCached("starttime=\"2014-01-01\""), RV_OK);
    ScriptedReader* r = m_log.Last();
    ASSERT_EQ(m_log.readers.size(), 1u);
    // Playing the same URL again only swaps the sink. No reader is made or destroyed, and the
    // reader's next OnInit reaches only the new sink.
    EXPECT_EQ(m_player->Play(Url("rec1"), &other, FALSE, "r1", "", 0, FALSE, "", FALSE, 1), RV_OK);
    EXPECT_EQ(m_log.readers.size(), 1u);
    EXPECT_TRUE(m_log.destroyed.empty());
    r->sink->OnInit(0, 1, 1, 96, 64, 6000, nullptr, 10, 7);
    EXPECT_EQ(m_sink.Count("OnInit"), 0u);
    EXPECT_EQ(other.Count("OnInit 0"), 1u);

    // A reader that refuses: the cached record's parse fails with 13.
    Make();
    m_sink.Clear();
    m_log.refuse = true;
    EXPECT_EQ(PlayCached("starttime=\"2014-01-01\"", "bad"), RV_ERROR_FAILURE);
    EXPECT_EQ(m_sink.Count("OnInit 13 0 0 0 1"), 1u);
    m_log.refuse = false;

    // Without a cache root a URL cannot be played.
    Make(VIDEO_RAW_RGB24, AUDIO_16K_MONO, false, "");
    EXPECT_EQ(m_player->Play(Url("x"), &m_sink, FALSE, "", "", 0, FALSE, "", FALSE, 1), RV_ERROR_FAILURE);
}

TEST_F(OfflinePlayOpenTest, UnsafeFolderNamesAreNeverUsed) {
    Make();
    const std::string url = "http://127.0.0.1:9/vod/../record.xml";
    // The folder name is derived from the base URL with its ".." still in it. Writing record.xml
    // there lets Play succeed from the cache.
    const std::string folder = CacheFolderNameForBaseUrl("http://127.0.0.1:9/vod/../");
    qvmediatest::Shell("mkdir -p '" + m_root + folder + "'");
    qvmediatest::WriteFile(m_root + folder + "/record.xml", "<record starttime=\"2014-01-01\"/>");
    ASSERT_EQ(m_player->Play(url, &m_sink, FALSE, "r", "", 0, FALSE, "", FALSE, 5), RV_OK);
    EXPECT_EQ(m_log.readers.size(), 1u); // from the cache, no request
    const std::string path = m_player->CachePathForTest();
    // However the URL is spelled, the cache path stays directly under m_root and contains no "..".
    EXPECT_EQ(path.rfind(m_root, 0), 0u);
    EXPECT_EQ(path.size(), m_root.size() + 33) << path; // root + md5 + "/"
    EXPECT_EQ(path.find(".."), std::string::npos);
}

// The JSON of every tracking event is valid (jq reads it back) and carries
// the nick name unchanged, whatever it holds.
TEST_F(OfflinePlayOpenTest, TrackingEventsAreValidJson) {
    if (!qvmediatest::Shell("jq --version"))
        GTEST_SKIP() << "jq needed";
    // The nick holds a quote, a backslash, non-ASCII bytes and a newline, each of which must be
    // escaped in JSON.
    const std::string nick = "a\"b\\c \xE5\x90\x8D\xE5\xAD\x97 \n";
    Make(VIDEO_RAW_RGB24, AUDIO_16K_MONO, false, "<default>", "http://report/x", nick);
    // A fixed wall clock makes the timestamp exact. It is reset to nullptr right after the three
    // calls that report.
    COfflinePlay::SetWallClockForTest([]() -> uint64_t { return 1700000000123ULL; });
    ScriptedReader* r = OpenFlv();
    ASSERT_TRUE(r);
    FlvDataList batch;
    // A chat item at 1500 ms moves the current time to 1.5 s, which every event then carries as
    // currentTime.
    batch.push_back(DataItem(1500, CDataInfo(DATA_CHAT, 0, "<c/>")));
    r->sink->OnPackage(batch);
    EXPECT_EQ(m_player->Pause(), RV_OK);
    EXPECT_EQ(m_player->Resume(), RV_OK);
    EXPECT_EQ(m_player->SpeedPlay(IOfflinePlayer::SPEED_1_5), RV_OK);
    COfflinePlay::SetWallClockForTest(nullptr);
    // Pause, Resume and SpeedPlay each send one event, in that order, as onStop, onPlay and
    // submitPlaybackRate.
    ASSERT_EQ(m_sink.reports.size(), 3u);
    const std::string nickFile = m_dir + "/nick";
    qvmediatest::WriteFile(nickFile, nick);
    const char* types[] = {"onStop", "onPlay", "submitPlaybackRate"};
    for (size_t i = 0; i < 3; ++i) {
        const std::string file = m_dir + "/event";
        qvmediatest::WriteFile(file, m_sink.reports[i]);
        EXPECT_EQ(m_sink.reportUrls[i], "http://report/x");
        // Only the rate event has a data field, holding the new rate. The other two must not have
        // one at all.
        std::string check = std::string(".type == \"") + types[i] +
                            "\" and .vodId == \"r1\" and .userId == 42 and .timestamp == 1700000000123 and "
                            "(.id | type) == \"string\" and .nickName == $nick and .userData == \"ud\" and "
                            ".currentTime == 1.5";
        if (i == 2)
            check += " and .data == 1.5";
        else
            check += " and (has(\"data\") | not)";
        // jq reads the nick file raw, so .nickName must equal the original bytes after JSON
        // unescaping.
        EXPECT_TRUE(qvmediatest::Shell("jq -e --rawfile nick '" + nickFile + "' '" + check + "' '" + file +
                                       "' >/dev/null"))
            << m_sink.reports[i];
    }
    // These check the exact text: the time has three decimals, and the rate has two decimals after
    // a separator with a space.
    EXPECT_NE(m_sink.reports[0].find("\"currentTime\":1.500}"), std::string::npos) << m_sink.reports[0];
    EXPECT_NE(m_sink.reports[2].find("\"currentTime\":1.500, \"data\": 1.50}"), std::string::npos);
    // Stop's own event still reaches the sink; a second Stop's does not.
    EXPECT_EQ(m_player->Stop(), RV_OK);
    // The first Stop still sends its event. After it the player is closed, so the second Stop adds
    // nothing, Pause fails, and the reader has been destroyed once.
    EXPECT_EQ(m_sink.reports.size(), 4u);
    EXPECT_EQ(m_player->Stop(), RV_OK);
    EXPECT_EQ(m_sink.reports.size(), 4u);
    EXPECT_EQ(m_player->Pause(), RV_ERROR_FAILURE);
    EXPECT_EQ(m_log.destroyed.size(), 1u);
}

TEST_F(OfflinePlayOpenTest, NoReportUrlNoEvents) {
    // An empty report URL turns tracking off, even for calls that would otherwise report.
    Make(VIDEO_RAW_RGB24, AUDIO_16K_MONO, false, "<default>", "");
    ASSERT_TRUE(OpenFlv());
    EXPECT_EQ(m_player->Pause(), RV_OK);
    EXPECT_EQ(m_player->SpeedPlay(IOfflinePlayer::SPEED_2_0), RV_OK);
    EXPECT_TRUE(m_sink.reports.empty());
}

TEST_F(OfflinePlayOpenTest, PageImageFromTheCacheAtOnceAndUnsafeNamesRefused) {
    Make();
    ScriptedReader* r = OpenFlv();
    ASSERT_TRUE(r);
    // With no document item seen yet, there is no page to look up.
    EXPECT_EQ(m_player->RequestPagePngFile(), RV_ERROR_FAILURE); // no document yet
    FlvDataList batch;
    batch.push_back(DocItem(10, 3));
    r->sink->OnPackage(batch);
    r->pngName = "doc/p1.swf";
    // The image named "doc/p1.swf" is looked for as p1.png in the recording's cache folder. It is
    // already there, so the answer comes during the call.
    qvmediatest::WriteFile(m_root + "rec1/p1.png", "png");
    m_sink.Clear();
    EXPECT_EQ(m_player->RequestPagePngFile(), RV_OK);
    EXPECT_EQ(m_sink.Events(), std::vector<std::string>{"OnPagePngFile " + m_root + "rec1/p1.png"});
    // A name that climbs out of the folder is refused. An empty name gives 10001, a code different
    // from the refusal.
    r->pngName = "doc/../x.png";
    EXPECT_EQ(m_player->RequestPagePngFile(), RV_ERROR_FAILURE);
    r->pngName = "";
    EXPECT_EQ(m_player->RequestPagePngFile(), 10001);
}

TEST_F(OfflinePlayOpenTest, DataItemsBecomeCallbacks) {
    Make();
    ScriptedReader* r = OpenFlv();
    ASSERT_TRUE(r);
    m_sink.Clear();
    CPageDataInfo page;
    page.m_dwValue = 5;
    page.m_dwWidth = 800;
    page.m_dwHeight = 600;
    page.m_strAnimXml = "<anim/>";
    page.m_strInfo = "page-info";
    page.m_wStep = 2;
    CFileDataInfo block;
    block.m_dwType = DATA_FILE;
    block.m_dwValue = 5;
    block.m_dwDocID = 3;
    block.m_strInfo = "pages/five.png";
    CVideoParamDataInfo as;
    as.m_dwType = DATA_AS_START;
    as.m_dwWidth = 1280;
    as.m_dwHeight = 720;
    FlvDataList batch;
    // A page item before any document is dropped. A page item is only shown after its block has
    // been announced and the matching document has been seen.
    batch.push_back(DataItem(100, page)); // no document yet: nothing
    batch.push_back(DataItem(110, block));
    batch.push_back(DocItem(120, 3));
    // This page takes the announced block's file name and its own 800x600. Its anim XML goes to a
    // file, and its step is then sent as OnAnimation 2.
    batch.push_back(DataItem(130, page)); // the announced block's data
    batch.push_back(DataItem(140, CDataInfo(DATA_ANNOTATION, 0, "<a/>")));
    batch.push_back(
        DataItem(150, CDataInfo(DATA_ACTION, 0, "<module name=\"document action\"><command/></module>")));
    batch.push_back(
        DataItem(160, CDataInfo(DATA_ACTION, 0,
                                "<module name=\"document action\"><command frameIdx=\"4\"/></module>")));
    // Broken UTF-8 is repaired before the depth is measured: kept.
    batch.push_back(DataItem(
        165, CDataInfo(DATA_ACTION, 0,
                       "<module name=\"document action\" note=\"\xC3\"><command frameIdx=\"6\"/></module>")));
    // An action that is not a module, and the 200000-deep nesting below, give no callback.
    batch.push_back(DataItem(170, CDataInfo(DATA_ACTION, 0, "<notmodule/>")));
    // Nesting that would run TinyXML off the stack is dropped unread.
    std::string deep = "<module name=\"document action\">";
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    batch.push_back(DataItem(175, CDataInfo(DATA_ACTION, 0, deep + "<command frameIdx=\"9\"/>")));
    batch.push_back(DataItem(180, as));
    // Stopping the shared view sends a video size of 64 by 96, which is not set anywhere in this
    // batch. Type 99 is ignored.
    batch.push_back(DataItem(190, CDataInfo(DATA_AS_STOP, 0, "")));
    batch.push_back(DataItem(200, CDataInfo(DATA_BROADCAST, 0, "<b/>")));
    batch.push_back(DataItem(210, CDataInfo(99, 0, "ignored")));
    r->sink->OnPackage(batch);
    const std::vector<std::string> expected = {
        "OnPage 130 pages/five.png 800 600 anim",
        "OnAnimation 2",
        "OnAnnotaion 140 <a/>",
        "OnAnimation 0",
        "OnAnimation 4",
        "OnAnimation 6",
        "OnVideoParam 180 720 1280 0",
        "OnVideoParam 190 64 96 0",
        "OnBroadCast <b/>",
    };
    EXPECT_EQ(m_sink.Events(), expected) << m_sink.Joined();
    // Only the one page that was shown wrote an anim file, and it is under the recording's cache
    // folder.
    ASSERT_EQ(m_sink.animFiles.size(), 1u);
    const std::string anim = m_sink.animFiles[0];
    EXPECT_EQ(anim.rfind(m_root + "rec1/", 0), 0u) << anim;
    EXPECT_EQ(qvmediatest::ReadFile(anim), "<anim/>");
    // A file of the same number left from an earlier run is replaced.
    qvmediatest::WriteFile(anim, "old content that is longer than the new one");
    page.m_strAnimXml = "<b/>";
    batch.clear();
    batch.push_back(DataItem(300, page));
    std::string next = anim.substr(0, anim.rfind('/') + 1);
    // The anim file name is a number followed by ".xml". For example, ".../rec1/7.xml" gives "7",
    // and the next page is expected to write ".../rec1/8.xml".
    const std::string num = anim.substr(next.size(), anim.size() - next.size() - 4);
    next += std::to_string(std::stoul(num) + 1) + ".xml";
    qvmediatest::WriteFile(next, "old content that is longer than the new one");
    r->sink->OnPackage(batch);
    // The old longer content is fully replaced, not partly overwritten.
    EXPECT_EQ(qvmediatest::ReadFile(next), "<b/>");
}

TEST_F(OfflinePlayOpenTest, LocalRecordingWritesIntoItsOwnFolder) {
    // An empty cache root still allows a local path.
    Make(VIDEO_RAW_RGB24, AUDIO_16K_MONO, false, "");
    const std::string rec = m_dir + "/download/";
    qvmediatest::Shell("mkdir -p '" + rec + "'");
    qvmediatest::WriteFile(rec + "record.xml", "<record starttime=\"2020-01-01\" duration=\"3\"/>");
    ASSERT_EQ(m_player->Play(rec + "record.xml", &m_sink, FALSE, "r", "", 0, FALSE, "", FALSE, 1), RV_OK);
    ScriptedReader* r = m_log.Last();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->made.kind, "local");
    // A local recording uses its own folder as its cache path, not a folder under a cache root.
    EXPECT_EQ(r->made.cachePath, rec);
    r->sink->OnInit(0, 0, 0, 0, 0, 3000, nullptr, 10, 0);
    CPageDataInfo page;
    page.m_dwValue = 1;
    page.m_strAnimXml = "<x/>";
    CFileDataInfo block;
    block.m_dwType = DATA_FILE;
    block.m_dwValue = 1;
    block.m_dwDocID = 9;
    block.m_strInfo = "p.png";
    FlvDataList batch;
    batch.push_back(DocItem(10, 9));
    batch.push_back(DataItem(11, page)); // local: no announced data, nothing
    batch.push_back(DataItem(12, block));
    batch.push_back(DataItem(13, page));
    r->sink->OnPackage(batch);
    // The page that comes after the block is shown once, and playing local files never reports
    // buffering.
    EXPECT_EQ(m_sink.Count("OnPage"), 1u) << m_sink.Joined();
    EXPECT_EQ(m_sink.Count("OnBuffer"), 0u);
    ASSERT_EQ(m_sink.animFiles.size(), 1u);
    EXPECT_EQ(m_sink.animFiles[0].rfind(rec, 0), 0u);
}

TEST_F(OfflinePlayOpenTest, ChatBroadcastAndLayoutAroundASeek) {
    Make();
    ScriptedReader* r = OpenFlv();
    ASSERT_TRUE(r);
    // The scripted reader reports reaching 5000, the target of the seek.
    r->seekReached = 5000;
    ASSERT_EQ(m_player->Seek(5000), RV_OK);
    m_sink.Clear();
    FlvDataList batch;
    batch.push_back(DataItem(4000, CDataInfo(DATA_CHAT, 0, "old")));
    batch.push_back(DataItem(4100, CDataInfo(DATA_BROADCAST, 0, "old")));
    batch.push_back(DataItem(4200, CDataInfo(DATA_LAYOUT, 1, "")));
    batch.push_back(DataItem(4300, CDataInfo(DATA_LAYOUT, 2, "")));
    batch.push_back(DataItem(5000, CDataInfo(DATA_CHAT, 0, "new")));
    r->sink->OnPackage(batch);
    // (The empty catch-up group of the seek counted as a dry batch.)
    EXPECT_EQ(m_sink.Events(), (std::vector<std::string>{"OnBuffer 0", "OnLayoutSet 4300 2", "OnChat new"}))
        << m_sink.Joined();
    m_sink.Clear();
    batch.clear();
    batch.push_back(DataItem(6000, CDataInfo(DATA_LAYOUT, 3, "")));
    batch.push_back(DataItem(6100, CDataInfo(DATA_LAYOUT, 4, "")));
    r->sink->OnPackage(batch);
    // After the catch-up, each layout is delivered again.
    EXPECT_EQ(m_sink.Count("OnLayoutSet"), 2u);
}

TEST_F(OfflinePlayOpenTest, ReaderFailureIsReportedOnceAndSpeedAndCloseVideoRules) {
    Make();
    ASSERT_EQ(PlayCached("starttime=\"2015-06-01\" hls=\"h.m3u8\""), RV_OK);
    ScriptedReader* r = m_log.Last();
    ASSERT_TRUE(r);
    // CloseVideo is passed to the HLS reader, and its return value comes back as it is.
    EXPECT_EQ(m_player->CloseVideo(1), 77); // the HLS reader's own answer
    EXPECT_EQ(r->calls.back(), "CloseVideo 1");
    r->sink->OnInit(20014, 0, 0, 0, 0, 0, nullptr, 0, 0);
    // Only the first reader failure reaches the sink; the second is swallowed.
    r->sink->OnInit(20015, 0, 0, 0, 0, 0, nullptr, 0, 0);
    EXPECT_EQ(m_sink.Count("OnInit"), 1u);
    EXPECT_EQ(m_sink.Count("OnInit 20014"), 1u);

    Make();
    r = OpenFlv();
    ASSERT_TRUE(r);
    // A speed value outside the enum fails.
    EXPECT_EQ(m_player->SpeedPlay(static_cast<IOfflinePlayer::SpeedValue>(9)), RV_ERROR_FAILURE);
    EXPECT_EQ(m_player->SpeedPlay(IOfflinePlayer::SPEED_2_0), RV_OK);
    EXPECT_EQ(m_player->SpeedPlay(IOfflinePlayer::SPEED_2_0), RV_OK);
    EXPECT_EQ(m_player->TempoSetUpsForTest(), 1);
    EXPECT_EQ(m_player->SpeedPlay(IOfflinePlayer::SPEED_4_0), RV_OK);
    EXPECT_EQ(m_player->SpeedPlay(IOfflinePlayer::SPEED_1_0), RV_OK);
    EXPECT_EQ(m_player->SpeedPlay(IOfflinePlayer::SPEED_1_0), RV_OK);
    // Two tempo setups are recorded for the five valid calls.
    EXPECT_EQ(m_player->TempoSetUpsForTest(), 2);
    std::vector<std::string> speeds;
    for (const std::string& c : r->calls)
        if (c.rfind("Speed", 0) == 0)
            speeds.push_back(c);
    // Only real changes reach the reader: 2.0, 4.0 and 1.0, each once.
    EXPECT_EQ(speeds, (std::vector<std::string>{"Speed 2.00", "Speed 4.00", "Speed 1.00"}));
    // Each of the five valid SpeedPlay calls sends a rate event, including the repeats. The
    // refused value 9 sends none.
    EXPECT_EQ(m_sink.reports.size(), 5u);
    EXPECT_NE(m_sink.reports.back().find("\"data\": 1.00}"), std::string::npos);
    // The reader's second call is its Start, made for adts audio.
    EXPECT_EQ(r->calls[1], "Start adts");
}

TEST_F(OfflinePlayOpenTest, BufferingNoticesOncePerEmptyRun) {
    Make();
    ScriptedReader* r = OpenFlv();
    ASSERT_TRUE(r);
    m_sink.Clear();
    FlvDataList empty;
    FlvDataList one;
    one.push_back(DataItem(1, CDataInfo(DATA_LAYOUT, 1, "")));
    r->sink->OnPackage(empty);
    r->sink->OnPackage(empty);
    r->sink->OnPackage(one);
    r->sink->OnPackage(one);
    r->sink->OnPackage(empty);
    // Only changes are reported. The first empty batch gives OnBuffer 1, the first batch with data
    // gives OnBuffer 0 before its items, and an empty batch after data gives OnBuffer 1 again.
    EXPECT_EQ(m_sink.Events(), (std::vector<std::string>{"OnBuffer 1", "OnBuffer 0", "OnLayoutSet 1 1",
                                                         "OnLayoutSet 1 1", "OnBuffer 1"}));
}

TEST_F(OfflinePlayOpenTest, EndOfStreamAllowsTheSameFileAgain) {
    Make();
    ScriptedReader* r = OpenFlv();
    ASSERT_TRUE(r);
    r->sink->OnStop(6000);
    EXPECT_EQ(m_sink.Count("OnStop"), 1u);
    // The end of the stream is passed to the sink, and the player stops the reader itself.
    EXPECT_EQ(r->calls.back(), "Stop");
    // Unlike the same-file rule above, a recording that has ended is opened again with a new
    // reader.
    ASSERT_EQ(m_player->Play(Url("rec1"), &m_sink, FALSE, "r1", "", 0, FALSE, "", FALSE, 5), RV_OK);
    EXPECT_EQ(m_log.readers.size(), 2u);
}

} // namespace
