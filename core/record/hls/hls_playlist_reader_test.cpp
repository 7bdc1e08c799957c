// The playlist line reader under its two URI rules: which line is the URI,
// CRLF, the text after the last LF, target duration and media sequence.
#include "core/record/hls/hls_playlist_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hls_playlist_reader_test {

using qv_record::M3u8UriRule;

// Collects the entry URIs in order so a whole case compares with one EXPECT_EQ.
std::vector<std::string> Uris(const qv_record::CM3u8Playlist& p) {
    std::vector<std::string> out;
    for (const qv_record::CM3u8Entry& e : p.entries)
        out.push_back(e.uri);
    return out;
}

TEST(HlsPlaylistReaderTest, UriRulesLineEndsAndTags) {
    // One row holds the input, the rule, the expected URIs, and the expected target and sequence
    // fields.
    struct Case {
        const char* name;
        std::string text;
        M3u8UriRule rule;
        std::vector<std::string> uris;
        bool hasTarget;
        double target;
        bool hasSequence;
        uint64_t sequence;
    };
    // The second "#EXTINF" is followed by a blank line, a comment and a42.ts, then stray.ts with
    // no "#EXTINF" before it, which neither rule takes.
    const std::string live = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:41\n"
                             "#EXTINF:2.0,\na41.ts?k=v\n#EXTINF:2.0,\n\n# note\na42.ts\nstray.ts\n";
    // This is the same text with a CR before each LF, for the CRLF row.
    std::string crlf;
    for (char c : live) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    // Under kNextLine the blank line after the second "#EXTINF" becomes the URI "", and a42.ts is
    // then ignored. Under kFirstUriLine the blank line and "# note" are skipped. The twenty nines
    // exceed UINT64_MAX, which has only twenty digits and starts with 1844, so hasSequence is
    // false.
    const Case cases[] = {
        {"live rule skips blank and comment lines",
         live,
         M3u8UriRule::kFirstUriLine,
         {"a41.ts?k=v", "a42.ts"},
         true,
         2,
         true,
         41},
        {"recorded rule takes the very next line",
         live,
         M3u8UriRule::kNextLine,
         {"a41.ts?k=v", ""},
         true,
         2,
         true,
         41},
        {"CRLF gives clean names",
         crlf,
         M3u8UriRule::kFirstUriLine,
         {"a41.ts?k=v", "a42.ts"},
         true,
         2,
         true,
         41},
        {"text after the last LF is a live line",
         "#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts",
         M3u8UriRule::kFirstUriLine,
         {"a.ts", "b.ts"},
         false,
         0,
         false,
         0},
        {"but not a recorded one",
         "#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts",
         M3u8UriRule::kNextLine,
         {"a.ts"},
         false,
         0,
         false,
         0},
        {"no target duration, no sequence",
         "#EXTM3U\n#EXTINF:1,\na.ts\n",
         M3u8UriRule::kFirstUriLine,
         {"a.ts"},
         false,
         0,
         false,
         0},
        {"sequence without digits is absent",
         "#EXT-X-MEDIA-SEQUENCE:x\n#EXT-X-TARGETDURATION:10\n",
         M3u8UriRule::kFirstUriLine,
         {},
         true,
         10,
         false,
         0},
        {"sequence past 64 bits is absent",
         "#EXT-X-MEDIA-SEQUENCE:99999999999999999999\n",
         M3u8UriRule::kFirstUriLine,
         {},
         false,
         0,
         false,
         0},
    };
    // Each row checks URIs, target and sequence, and names the row on failure.
    for (const Case& c : cases) {
        const qv_record::CM3u8Playlist p = qv_record::ReadM3u8Playlist(c.text, c.rule);
        EXPECT_EQ(c.uris, Uris(p)) << c.name;
        EXPECT_EQ(c.hasTarget, p.hasTarget) << c.name;
        // EXPECT_DOUBLE_EQ is used since targetSeconds is a double parsed from text.
        EXPECT_DOUBLE_EQ(c.target, p.targetSeconds) << c.name;
        EXPECT_EQ(c.hasSequence, p.hasSequence) << c.name;
        EXPECT_EQ(c.sequence, p.mediaSequence) << c.name;
    }
    // Durations are not in the table: 4.5 seconds times 1000 must give 4500 ms.
    const qv_record::CM3u8Playlist p =
        qv_record::ReadM3u8Playlist("#EXTINF:4.5,\na.ts\n", M3u8UriRule::kNextLine);
    ASSERT_EQ(1u, p.entries.size());
    EXPECT_EQ(4500u, p.entries[0].durationMs);
}

} // namespace hls_playlist_reader_test
