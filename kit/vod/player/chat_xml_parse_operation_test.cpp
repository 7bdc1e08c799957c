/*
 * Runs the parse operation on a real operation queue against fixed XML and checks each message's
 * fields, the censorship list, censorDic and what a cancelled operation publishes. parse counts
 * the errors reported to errorHandler and can cancel the operation from inside that handler.
 */
#include "kit/vod/player/chat_xml_parse_operation.h"

#include <gtest/gtest.h>

#include "os/operation_queue.h"

namespace vod_chat_test {

struct ChatRun {
    std::shared_ptr<ChatXMLParseOperation> op;
    int errors = 0;
};

ChatRun parse(const std::string& xml, bool cancelOnError = false) {
    ChatRun run;
    run.op = std::make_shared<ChatXMLParseOperation>(xml);
    auto* op = run.op.get();
    int* errors = &run.errors;
    // Raw pointers into run; the wait below returns only after the operation has finished, so
    // every handler call has already happened by the time parse returns.
    run.op->errorHandler = [op, errors, cancelOnError](const QVPXmlParseError&) {
        ++*errors;
        if (cancelOnError) {
            op->cancel();
        }
    };
    os::OperationQueue queue("vod-chat-test");
    queue.addOperation(run.op);
    queue.waitUntilAllOperationsAreFinished();
    return run;
}

struct Message {
    float timestamp;
    std::string sender, text, richText, chatid;
    uint64_t senderID, role;
};

struct Case {
    const char* name;
    const char* xml;
    std::vector<Message> messages;
    int errors;
};

// Entities are decoded and blanks trimmed, so " &lt;b&gt;rich&lt;/b&gt; " gives "<b>rich</b>". An
// ems before any chat gets timestamp 0. "x<img/>y" loses message a but keeps b. A truncated
// document gives one error and keeps the two closed messages but not the open third. An empty
// document gives one error with empty but set results.
const Case kCases[] = {
    {"two ems, one with richtext",
     "<root><chat timestamp=\"12.5\">"
     "<ems senderId=\"42\" sender=\"Ann\" senderRole=\"3\" id=\"c1\">plain<richtext> &lt;b&gt;rich&lt;/b&gt; "
     "</richtext></ems>"
     "<ems senderId=\"43\" sender=\"Bo\" senderRole=\"1\" id=\"c2\">only plain</ems>"
     "</chat></root>",
     {{12.5f, "Ann", "plain", "<b>rich</b>", "c1", 42, 3},
      {12.5f, "Bo", "only plain", "only plain", "c2", 43, 1}},
     0},
    {"text trimmed of blanks and newlines",
     "<chat timestamp=\"1\"><ems id=\"a\">\n   hello there \t\n</ems></chat>",
     {{1.0f, "", "hello there", "hello there", "a", 0, 0}},
     0},
    {"ems before any chat has timestamp 0",
     "<root><ems id=\"a\">x</ems><chat timestamp=\"5\"><ems id=\"b\">y</ems></chat></root>",
     {{0.0f, "", "x", "x", "a", 0, 0}, {5.0f, "", "y", "y", "b", 0, 0}},
     0},
    {"another element inside ems stops the collection",
     "<root><chat timestamp=\"2\"><ems id=\"a\">x<img/>y</ems><ems id=\"b\">z</ems></chat></root>",
     {{2.0f, "", "z", "z", "b", 0, 0}},
     0},
    {"document broken after two messages keeps both",
     "<root><chat timestamp=\"3\"><ems id=\"a\">one</ems><ems id=\"b\">two</ems><ems id=\"c\">thr",
     {{3.0f, "", "one", "one", "a", 0, 0}, {3.0f, "", "two", "two", "b", 0, 0}},
     1},
    {"empty document", "", {}, 1},
};

TEST(ChatXMLParseOperationTest, MessagesFromFixtures) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ChatRun run = parse(c.xml);
        EXPECT_EQ(run.errors, c.errors);
        // Set even when a parse error occurred, as long as the run was not cancelled.
        ASSERT_TRUE(run.op->resultChatArray.has_value());
        ASSERT_TRUE(run.op->censorArray.has_value());
        const auto& got = *run.op->resultChatArray;
        ASSERT_EQ(got.size(), c.messages.size());
        for (size_t i = 0; i < got.size(); ++i) {
            const Message& m = c.messages[i];
            EXPECT_FLOAT_EQ(got[i]->timestamp, m.timestamp);
            EXPECT_EQ(got[i]->senderName, m.sender);
            EXPECT_EQ(got[i]->text, m.text);
            EXPECT_EQ(got[i]->richText, m.richText);
            EXPECT_EQ(got[i]->chatid, m.chatid);
            EXPECT_EQ(got[i]->senderID, m.senderID);
            EXPECT_EQ(got[i]->role, m.role);
            // The parser never sets utctimestamp, so it keeps its default.
            EXPECT_EQ(got[i]->utctimestamp, 0.0);
        }
    }
}

TEST(ChatXMLParseOperationTest, CensorshipEntriesKeepOrderAndTheLastIsCensorDic) {
    // Entries without an id or a type are skipped; each kept entry takes the timestamp of its
    // enclosing chat.
    ChatRun run = parse("<root><chat timestamp=\"7.5\"><chatcensor id=\"c1\" type=\"del\"/>"
                        "<chatcensor type=\"del\"/>" // no id: skipped
                        "<chatcensor id=\"c2\"/>"    // no type: skipped
                        "</chat><chat timestamp=\"9\"><chatcensor id=\"c3\" type=\"hide\"/></chat></root>");
    ASSERT_TRUE(run.op->censorArray.has_value());
    const auto& all = *run.op->censorArray;
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["id"], "c1");
    EXPECT_EQ(all[0]["type"], "del");
    EXPECT_FLOAT_EQ(all[0]["timestamp"].template get<float>(), 7.5f);
    EXPECT_EQ(all[1]["id"], "c3");
    EXPECT_EQ(run.op->censorDic, all[1]);
    // Set but empty, since there is no ems.
    EXPECT_TRUE(run.op->resultChatArray->empty());
}

TEST(ChatXMLParseOperationTest, CancelledOperationLeavesResultsUnset) {
    // Cancelled while parsing: what was read is not handed out, the last
    // censorship entry is.
    ChatRun run = parse(
        "<root><chat timestamp=\"1\"><chatcensor id=\"c\" type=\"t\"/><ems id=\"a\">x</ems><broken", true);
    // The error handler cancelled the run, so the message read before the break is not published.
    EXPECT_EQ(run.errors, 1);
    EXPECT_FALSE(run.op->resultChatArray.has_value());
    EXPECT_FALSE(run.op->censorArray.has_value());
    EXPECT_EQ(run.op->censorDic["id"], "c");

    // Cancelled before the queue ran it.
    auto op = std::make_shared<ChatXMLParseOperation>("<chat><ems>x</ems></chat>");
    // Cancelled before the queue starts it, so it never parses and neither result is set.
    op->cancel();
    os::OperationQueue queue("vod-chat-test");
    queue.addOperation(op);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(op->resultChatArray.has_value());
    EXPECT_FALSE(op->censorArray.has_value());
}

} // namespace vod_chat_test
