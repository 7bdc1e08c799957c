/*
 * Checks the header's reader choice, bandwidth and duration; the CDN expansion; and the
 * padding-signature parser and matcher, each against a table of inputs and expected results.
 * Header rows are wrapped into a record element, while the other rows are passed straight in. Each
 * row's own text is streamed into the failure message, so a failure names its case.
 */
#include "core/vod/record_xml_header.h"

#include <gtest/gtest.h>

#include "core/vod/padding_filter.h"

namespace {

TEST(RecordXmlHeader, ReaderChoiceAndNumbers) {
    const struct {
        const char* attrs;
        bool audioOnly;
        bool flv;
        DWORD bandwidth;
        DWORD duration;
    } cases[] = {
        {"starttime=\"2014-12-31 10:00:00\" hls=\"a.m3u8\"", false, true, 200000, 0},
        {"starttime=\"\" hls=\"a.m3u8\"", false, true, 200000, 0},
        {"hls=\"a.m3u8\"", false, true, 200000, 0},
        {"starttime=\"2015-01-01\" hls=\"a.m3u8\"", false, true, 200000, 0},
        {"starttime=\"2015-01-02\" hls=\"a.m3u8\"", false, false, 200000, 0},
        {"starttime=\"2015-01-02\" hls=\"a.m3u8\" continue=\"false\"", false, true, 200000, 0},
        {"starttime=\"2015-01-02\" hls=\"a.m3u8\" continue=\"False\"", false, false, 200000, 0},
        {"starttime=\"2015-01-02\" hls=\"a.m3u8\" hlsaudioonly=\"\"", true, true, 200000, 0},
        {"starttime=\"2015-01-02\" hls=\"\" hlsv2=\"b.m3u8\"", false, false, 200000, 0},
        {"starttime=\"2015-01-02\" hls=\"a\" kbps=\"0\"", false, false, 200000, 0},
        {"starttime=\"2015-01-02\" hls=\"a\" kbps=\"0.0009\"", false, false, 200000, 0},
        {"starttime=\"2015-01-02\" hls=\"a\" kbps=\"512\"", false, false, 512000, 0},
        {"starttime=\"2015-01-02\" hls=\"a\" duration=\"12.3456\"", false, false, 200000, 12346},
    };
    for (const auto& c : cases) {
        CRecordXmlHeader h;
        ParseRecordXmlHeader(
            std::string("<?xml version=\"1.0\"?><record ") + c.attrs + "><page hls=\"p\"/></record>", h);
        EXPECT_EQ(h.UseFlv(c.audioOnly), c.flv) << c.attrs;
        EXPECT_EQ(h.BandwidthBps(), c.bandwidth) << c.attrs;
        EXPECT_EQ(h.DurationMs(), c.duration) << c.attrs;
    }
    CRecordXmlHeader h;
    // This header mixes double and single quotes. The v2 playlists win over the plain ones, the
    // trailing "x" of "360x" is ignored, and the absent onlyaudiomd5 leaves its flag false.
    ParseRecordXmlHeader(
        "<record hls=\"a\" hlsv2=\"b\" hlsaudioonly=\"c\" hlsaudioonlyv2='d' videowidth=\"640\" "
        "videoheight=\"360x\" loadvideomd5=\"12,ab\" storage=\"s\"/>",
        h);
    EXPECT_EQ(h.Playlist(), "b");
    EXPECT_EQ(h.AudioOnlyPlaylist(), "d");
    EXPECT_EQ(h.WidthValue(), 640u);
    EXPECT_EQ(h.HeightValue(), 360u);
    EXPECT_TRUE(h.hasLoadVideoMd5);
    EXPECT_FALSE(h.hasOnlyAudioMd5);
    EXPECT_EQ(h.storage, "s");
}

TEST(RecordXmlHeader, CdnListGivesOneBaseUrlPerCdnTheMatchingOneFirst) {
    const std::string base = "http://b.example/rec/x/";
    const struct {
        const char* list;
        const char* baseUrl;
        bool match;
        std::vector<std::string> urls;
    } cases[] = {
        {R"([{"cdn":"http://a.example/v"},{"cdn":"http://b.example"}])",
         "http://b.example/rec/x/",
         true,
         {"http://b.example/rec/x/", "http://a.example/v/rec/x/"}},
        {R"([{"cdn":"http://c.example/"}])", "http://b.example/rec/x/", false, {}},
        {R"([{"cdn":"https://a.example:443/"},{"cdn":"https://b.example:443/"}])",
         "https://b.example/rec/x/",
         true,
         {"https://b.example/rec/x/", "https://a.example/rec/x/"}},
        {R"([{"x":1},"s",{"cdn":""},{"cdn":5},{"cdn":"http://b.example/"}])",
         "http://b.example/rec/x/",
         true,
         {"http://b.example/rec/x/"}},
        {R"({"cdn":"http://b.example/"})", "http://b.example/rec/x/", false, {}},
        {"not json", "http://b.example/rec/x/", false, {}},
        {"", "http://b.example/rec/x/", false, {}},
        {R"([{"cdn":"http://b.example/rec/x/"}])", "http://b.example/rec/x/", false, {}},
    };
    for (const auto& c : cases) {
        // The vector is pre-filled so each refused case can check that the output was not touched.
        std::vector<std::string> out = {"untouched"};
        EXPECT_EQ(BaseUrlsFromCdnList(c.list, c.baseUrl, out), c.match) << c.list;
        if (c.match)
            EXPECT_EQ(out, c.urls) << c.list;
        else
            EXPECT_EQ(out, std::vector<std::string>{"untouched"}) << c.list;
    }
    // Only https URLs lose the port, and only in the exact ":443/" form, so ":4430" stays.
    EXPECT_EQ(DropDefaultHttpsPort("https://h:443/a/b.xml"), "https://h/a/b.xml");
    EXPECT_EQ(DropDefaultHttpsPort("http://h:443/a"), "http://h:443/a");
    EXPECT_EQ(DropDefaultHttpsPort("https://h:4430/a"), "https://h:4430/a");
}

TEST(PaddingFilter, ValuesAndSignatures) {
    const struct {
        const char* text;
        bool ok;
        DWORD length;
        const char* md5;
    } cases[] = {
        {"", false, 0, ""},           {"12", false, 0, ""},
        {"12,", false, 0, ""},        {"0,abc", false, 0, ""},
        {"x,abc", false, 0, ""},      {"12,abc", true, 12, "abc"},
        {"12x,ABC", true, 12, "ABC"}, {"99999999999,a", false, 0, ""},
    };
    for (const auto& c : cases) {
        DWORD length = 0;
        std::string md5;
        EXPECT_EQ(ParsePaddingVideoInfo(c.text, length, md5) == 0, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(length, c.length);
            EXPECT_EQ(md5, c.md5);
        }
    }
    // md5("abc") = 900150983cd24fb0d6963f7d28e17f72
    const std::string frame = std::string("\0\0\0\3abc", 7);
    const BYTE* f = reinterpret_cast<const BYTE*>(frame.data());
    EXPECT_TRUE(MatchMd5(f, 7, 3, "900150983cd24fb0d6963f7d28e17f72"));
    // Matching ignores case and reads only the first 32 characters, so trailing text passes, while
    // a 31-character digest fails.
    EXPECT_TRUE(MatchMd5(f, 7, 3, "900150983CD24FB0D6963F7D28E17F72trailing"));
    EXPECT_FALSE(MatchMd5(f, 7, 3, "900150983cd24fb0d6963f7d28e17f7"));
    // A signature length or frame size that does not satisfy frameLen == length + 4 fails before
    // any hashing.
    EXPECT_FALSE(MatchMd5(f, 7, 2, "900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_FALSE(MatchMd5(f, 6, 3, "900150983cd24fb0d6963f7d28e17f72"));
}

} // namespace
