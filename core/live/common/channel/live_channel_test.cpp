// The command channels' shared texts: the server messages' framing, the JSON
// reader of the join reply and the metadata, and the client commands.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/live/common/channel/live_channel_command.h"
#include "core/live/common/channel/live_channel_reply.h"

namespace live_channel_test {

// The frame needs name.size() + 4 characters: "joinresult" has 10, so 14 is the shortest frame
// that can pass.
TEST(LiveChannelReplyTest, FramingNeedsNamePlusFourAndBothBrackets) {
    // Each case pairs a message with its expected frame result and, for Ok, the extracted JSON.
    struct Case {
        std::string msg;
        LiveReplyFrame frame;
        std::string json;
    } cases[] = {
        {"joinresult()", LiveReplyFrame::TooShort, ""},      // 12 < 14
        {"joinresult({)", LiveReplyFrame::TooShort, ""},     // 13 < 14
        {"joinresult({})", LiveReplyFrame::Ok, "{}"},        // 14
        {"joinresult[{}]", LiveReplyFrame::NoBrackets, ""},  // "({" missing
        {"joinresult({} )", LiveReplyFrame::NoBrackets, ""}, // "})" missing
        {"joinresult({\"a\":1})", LiveReplyFrame::Ok, "{\"a\":1}"},
        {"joinresul({})", LiveReplyFrame::NotThisName, ""},
        {"", LiveReplyFrame::NotThisName, ""},
    };
    // Every case is checked against the name "joinresult"; the message text is streamed so a
    // failing case names itself.
    for (const Case& c : cases) {
        std::string json;
        EXPECT_EQ(LiveSplitReply(c.msg, "joinresult", json), c.frame) << c.msg;
        // json is compared only on Ok, because the other results leave it unspecified.
        if (c.frame == LiveReplyFrame::Ok) {
            EXPECT_EQ(json, c.json) << c.msg;
        }
    }
    std::string json;
    // With the 8-character name "metadata" the minimum length is 12, so 11 characters are too
    // short even though the name and "({" both match.
    EXPECT_EQ(LiveSplitReply("metadata({)", "metadata", json), LiveReplyFrame::TooShort); // 11 < 12
    EXPECT_EQ(LiveSplitReply("metadata({})", "metadata", json), LiveReplyFrame::Ok);
    EXPECT_EQ(json, "{}");
}

TEST(LiveChannelReplyTest, NumbersSaturateToSixtyFourBitsAndNaNKeepsTheDefault) {
    // NaN has no integer value, so the fallback 7 comes back unchanged.
    EXPECT_EQ(LiveJsonInteger(std::nan(""), 7), 7);
    // A value above 2^31 must stay whole in 64 bits; a session id depends on this.
    EXPECT_EQ(LiveJsonInteger(3000000000.0, 0), 3000000000LL);
    EXPECT_EQ(LiveJsonInteger(-1.0, 0), -1);
    EXPECT_EQ(LiveJsonInteger(2.9, 0), 2);
    EXPECT_EQ(LiveJsonInteger(-2.9, 0), -2);
    // 1e30 and infinity lie beyond 2^63 and saturate at the int64 limits, with no undefined cast.
    EXPECT_EQ(LiveJsonInteger(1e30, 0), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(LiveJsonInteger(-1e30, 0), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(LiveJsonInteger(std::numeric_limits<double>::infinity(), 0),
              std::numeric_limits<int64_t>::max());
}

TEST(LiveChannelReplyTest, JoinReplyKeepsALargeSessionIdWholeAndDefaultsWhatIsMissing) {
    CLiveJoinReply reply;
    // userid 4294967296.5 truncates to 4294967296 (2^32), and the DWORD cast then keeps only its
    // low 32 bits.
    ASSERT_TRUE(LiveParseJoinReply(
        R"({"result":0,"sessionid":3000000000,"userid":4294967296.5,"streamurl":"a/b/c.flv"})", reply));
    EXPECT_EQ(reply.result, 0u);
    EXPECT_EQ(reply.sessionId, 3000000000u);
    EXPECT_EQ(reply.userId, 0u); // 2^32 keeps its low 32 bits
    EXPECT_EQ(reply.streamUrl, "a/b/c.flv");

    CLiveJoinReply empty;
    // An empty object parses successfully, so every field shows its fallback or default value.
    ASSERT_TRUE(LiveParseJoinReply("{}", empty));
    EXPECT_EQ(empty.result, 0xFFFFFFFFu);
    EXPECT_EQ(empty.sessionId, 0u);
    EXPECT_TRUE(empty.streamUrl.empty());

    CLiveJoinReply wrongTypes;
    // A string "0", an array and a number all have the wrong type, so the same defaults as for
    // missing items remain.
    ASSERT_TRUE(LiveParseJoinReply(R"({"result":"0","sessionid":[1],"streamurl":5})", wrongTypes));
    EXPECT_EQ(wrongTypes.result, 0xFFFFFFFFu);
    EXPECT_EQ(wrongTypes.sessionId, 0u);
    EXPECT_TRUE(wrongTypes.streamUrl.empty());

    CLiveJoinReply bad;
    // An unterminated object, a top-level array and empty text all fail the object check.
    EXPECT_FALSE(LiveParseJoinReply("{\"result\":0", bad));
    EXPECT_FALSE(LiveParseJoinReply("[0]", bad));
    EXPECT_FALSE(LiveParseJoinReply("", bad));
}

TEST(LiveChannelReplyTest, MetadataReadsTimestampsVodAndTheDataItemsInOrder) {
    CLiveMetaData meta;
    // The three data elements test full, mistyped and missing content, and the items must keep the
    // array's order.
    ASSERT_TRUE(LiveParseMetaData(R"({"timestamp":1200,"lasttimestamp":77,"vod":"true","data":[
        {"type":"module","content":"<module name=\"a\"/>"},{"content":5},{"type":"x"}]})",
                                  meta));
    EXPECT_EQ(meta.timestamp, 1200u);
    EXPECT_TRUE(meta.hasLastTimestamp);
    EXPECT_EQ(meta.lastTimestamp, 77);
    EXPECT_TRUE(meta.hasVod);
    EXPECT_EQ(meta.vod, "true");
    ASSERT_EQ(meta.data.size(), 3u);
    EXPECT_EQ(meta.data[0].type, "module");
    EXPECT_EQ(meta.data[0].content, "<module name=\"a\"/>");
    // content 5 is a number, not a string, so the item is kept with empty content.
    EXPECT_TRUE(meta.data[1].content.empty());
    EXPECT_TRUE(meta.data[2].content.empty());

    CLiveMetaData bare;
    // data that is not an array adds no items, and the boolean vod leaves hasVod false.
    ASSERT_TRUE(LiveParseMetaData(R"({"data":"not an array","vod":true})", bare));
    EXPECT_EQ(bare.timestamp, 0xFFFFFFFFu);
    EXPECT_FALSE(bare.hasLastTimestamp);
    EXPECT_EQ(bare.lastTimestamp, -1);
    EXPECT_FALSE(bare.hasVod);
    EXPECT_TRUE(bare.data.empty());
    // Bare text that is not JSON makes the parse fail.
    EXPECT_FALSE(LiveParseMetaData("metadata", bare));
}

TEST(LiveChannelCommandTest, CommandTexts) {
    CLiveOpenCommand open;
    open.confId = "12345";
    open.serviceType = 1;
    open.topSvr = "top.example:8080";
    open.siteId = 7;
    // -1 checks the unsigned printing of ids.
    open.userId = -1; // printed unsigned
    // The name is already encoded and must pass through unchanged, while userAppData's space and
    // "&" are encoded as "+" and "%26".
    open.userNameUrl = "a+b%26";
    open.userAppData = "x y&z";
    open.failover = false;
    open.joinType = 4;
    // The ":" in the top server is percent-encoded as "%3A".
    const std::string head =
        "open/12345?servicetype=1&topsvr=top.example%3A8080&siteid=7&userid=18446744073709551615"
        "&username=a+b%26&userappdata=x+y%26z&failover=false&jointype=4";
    EXPECT_EQ(LiveOpenCommand(open), head);
    open.cdn = true;
    open.failover = true;
    open.userAppData.clear();
    // Empty app data still writes the key, and the cdn flag comes last.
    EXPECT_EQ(LiveOpenCommand(open),
              "open/12345?servicetype=1&topsvr=top.example%3A8080&siteid=7&userid=18446744073709551615"
              "&username=a+b%26&userappdata=&failover=true&jointype=4&cdn=true");
    // A conference id cannot add a path level or a parameter.
    open.confId = "1/2?x=y";
    // rfind at position 0 checks only the prefix: the encoded id must sit before the first "?".
    EXPECT_EQ(LiveOpenCommand(open).rfind("open/1%2F2%3Fx%3Dy?servicetype=1&", 0), 0u);

    // The session id is not encoded, so the caller's digits appear verbatim.
    EXPECT_EQ(LivePlayCommand("12345", "3000000000", 99), "play/12345?sessionid=3000000000&t=99&callback=?");
    EXPECT_EQ(LiveSendCommand("12345", "9", "<a b='1'>&</a>"),
              "send/12345?sessionid=9&data=%3Ca+b%3D%271%27%3E%26%3C%2Fa%3E");
    // The base is prepended as given, and a negative last timestamp prints signed.
    EXPECT_EQ(LiveKeepAliveCommand("http://h/httpstreamcmd/", "12345", "9", 5, -1),
              "http://h/httpstreamcmd/keepalive/12345?sessionid=9&t=5&lasttimestamp=-1&callback=?");

    // Long texts are not cut.
    const std::string longXml(10000, '\xE4');
    // Each of the 10000 non-ASCII bytes becomes a three-character percent escape, 30000 characters
    // in all, so nothing is cut.
    EXPECT_EQ(LiveSendCommand("1", "2", longXml).size(),
              std::string("send/1?sessionid=2&data=").size() + 30000);
}

TEST(LiveChannelCommandTest, OpenOnceUntilReset) {
    CLiveOpenOnce once;
    // The first Take after construction succeeds and later ones fail until Reset.
    EXPECT_TRUE(once.Take());
    EXPECT_FALSE(once.Take());
    EXPECT_TRUE(once.Sent());
    // Reset clears the flag so the next connection can send its open command.
    once.Reset();
    EXPECT_FALSE(once.Sent());
    EXPECT_TRUE(once.Take());
}

} // namespace live_channel_test
