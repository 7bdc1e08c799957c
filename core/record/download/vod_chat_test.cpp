// The chat-history fetch against testing/chat_history_peer.py on 127.0.0.1:
// paging, grouping, the start time, failures, the request body and the chat
// file as xmllint, Python's XML reader and the index reader see them, under
// two fixed time zones.
#include "core/record/download/vod_chat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/base/result_codes.h"
#include "core/base/util/util_test_util.h"
#include "core/record/index/xml_reader.h"
#include "core/record/index/xml_reader_test_util.h"
#include "testing/peer_process.h"
#include "testing/thread_test_util.h"

namespace vod_chat_test {

// Records each reported path, so a test can check that the fetch ended exactly once.
class ChatEndSink : public IVodChatGetSink {
public:
    void OnChatGetEnd(const std::string& strFile) override { files.push_back(strFile); }
    std::vector<std::string> files;
};

// A POSIX TZ value paired with its standard offset. ServiceTime adds that offset, and the code
// under test must take it off again.
struct ZoneCase {
    const char* tz;
    long eastSeconds; // standard offset east of UTC
};

class VodChatTest : public ThreadManagerFixture, public testing::WithParamInterface<ZoneCase> {
protected:
    // TZ is saved before it is replaced, and tzset makes the mktime calls in the fetch use this
    // case's zone. TearDown restores or removes TZ the same way.
    void SetUp() override {
        const char* old = std::getenv("TZ");
        m_oldTz = old ? old : "";
        m_hadTz = old != nullptr;
        setenv("TZ", GetParam().tz, 1);
        tzset();
        ThreadManagerFixture::SetUp();
        m_dir = qvtest::MakeTempDir("qv-vodchat");
    }
    // The peer stops first, and the loop is pumped for 50 ms, before the temporary directory is
    // removed and the thread fixture is torn down.
    void TearDown() override {
        m_peer.Stop();
        Pump([] { return false; }, 50);
        qvtest::RemoveTree(m_dir);
        ThreadManagerFixture::TearDown();
        if (m_hadTz)
            setenv("TZ", m_oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    // The service time of a chat that lies `aSeconds` after the recording's start.
    long long ServiceTime(long aSeconds) const { return m_start + aSeconds + GetParam().eastSeconds; }

    // Builds one JSON chat object for the peer script. aExtra is spliced in before the text, and
    // aText must already be a JSON literal with its own quotes.
    std::string Chat(long aSeconds, const std::string& aText, const char* aExtra = "") const {
        return std::string("{\"time\": ") + std::to_string(ServiceTime(aSeconds)) +
               ", \"sender\": \"s\", \"senderId\": \"7\"" + aExtra + ", \"text\": " + aText + "}";
    }

    // The peer reads its pages from script.json and logs one request body per line to
    // requests.log. The port is awaited before any fetch starts.
    void StartPeer(const std::string& aScript) {
        ASSERT_TRUE(qvtest::WriteWholeFile(m_dir + "/script.json", aScript));
        m_port = qvtest::FreeLoopbackPort();
        const std::string src = qvrecordtest::TestDataPath("../../../../testing/chat_history_peer.py");
        ASSERT_TRUE(m_peer.Start({"/usr/bin/python3", src, "--port", std::to_string(m_port), "--script",
                                  m_dir + "/script.json", "--log", m_dir + "/requests.log"},
                                 m_dir + "/peer.out"));
        ASSERT_TRUE(qvtest::WaitForPort(m_port));
    }

    // Runs one fetch to its end.
    std::vector<std::string> Fetch(const std::string& aConfId, int64_t aUserId) {
        ChatEndSink sink;
        CSmartPointer<CVodChat> chat(new CVodChat());
        EXPECT_EQ(RV_OK, chat->Init("http://127.0.0.1:" + std::to_string(m_port) + "/chat", aConfId, aUserId,
                                    42, m_dir + "/chat.xml", m_start, m_start + 3600, &sink));
        // Waits until the sink hears of the end. The extra 100 ms pump lets a second report, if
        // one came, appear in the returned list.
        EXPECT_TRUE(Pump([&] { return !sink.files.empty(); }));
        Pump([] { return false; }, 100); // nothing after the end
        return sink.files;
    }

    // A trailing newline sets at to log.size(), which ends the loop without adding an empty entry.
    std::vector<std::string> Requests() const {
        std::vector<std::string> out;
        std::string log = qvtest::ReadWholeFile(m_dir + "/requests.log");
        for (size_t at = 0; at < log.size();) {
            const size_t nl = log.find('\n', at);
            out.push_back(log.substr(at, nl - at));
            at = nl == std::string::npos ? log.size() : nl + 1;
        }
        return out;
    }

    // "timestamp:count" of every group, through Python's XML reader.
    std::string PythonGroups() const {
        // Prints one "timestamp:count" pair for each child of the root element, that is, for each
        // group, separated by spaces.
        return qvtest::RunCommand("/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as E; "
                                  "r = E.parse(sys.argv[1]).getroot(); "
                                  "print(' '.join(g.get('timestamp') + ':' + str(len(g)) for g in r))\" " +
                                  m_dir + "/chat.xml")
            .out;
    }

    qvtest::PeerProcess m_peer;
    int m_port = 0;
    std::string m_dir;
    // A fixed start keeps the service times in the script the same on every run.
    time_t m_start = 1456822800; // any recording start
    std::string m_oldTz;
    bool m_hadTz = false;
};

TEST_P(VodChatTest, PagesGroupsAndTheStartTime) {
    // Page 1 has no "more", so another page follows, and its entry without senderId is skipped.
    // Page 2's "TRUE" still continues. Page 3 keeps the empty text and drops the chat one second
    // before the start. Page 4's "no" ends the fetch, so page 5 is never requested.
    const std::string script =
        "[{\"chats\": [" + Chat(10, "\"a\"") + "," + Chat(10, "\"b\"") + "," + Chat(11, "\"c\"") + "," +
        Chat(12, "\"d ]]> e </chat> f\"") + "," + Chat(20, "\"g\"") + "," +
        "{\"time\": 1, \"sender\": \"no id\"}]}," + "{\"more\": \"TRUE\", \"chats\": [" + Chat(5, "\"h\"") +
        "]}," + "{\"more\": \"true\", \"chats\": [" + Chat(5, "\"\"") + "," + Chat(-1, "\"early\"") + "]}," +
        "{\"more\": \"no\", \"chats\": [" + Chat(0, "\"at start\"") + "]}," + "{\"chats\": [" +
        Chat(30, "\"never asked\"") + "]}]";
    StartPeer(script);
    // The quote, angle brackets, ampersand and apostrophe check that the request body escapes the
    // id.
    const std::string confId = "c\"<&'>1";
    EXPECT_EQ(std::vector<std::string>{m_dir + "/chat.xml"}, Fetch(confId, -1));

    const std::vector<std::string> requests = Requests();
    ASSERT_EQ(4u, requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
        const std::string body = m_dir + "/body" + std::to_string(i) + ".xml";
        qvtest::WriteWholeFile(body, requests[i]);
        EXPECT_EQ(0, qvtest::RunCommand("xmllint --noout " + body + " 2>&1").status) << requests[i];
        EXPECT_NE(std::string::npos, requests[i].find("page=\"" + std::to_string(i + 1) + "\""));
        // A user id of -1 goes out as its unsigned 64-bit value.
        EXPECT_NE(std::string::npos, requests[i].find("userid=\"18446744073709551615\""));
        EXPECT_NE(std::string::npos, requests[i].find("siteid=\"42\""));
    }
    const std::string readBack = qvtest::RunCommand("/usr/bin/python3 -c \"import sys, xml.etree.ElementTree "
                                                    "as E; print(E.parse(sys.argv[1]).getroot()"
                                                    ".get('confid'), end='')\" " +
                                                    m_dir + "/body0.xml")
                                     .out;
    EXPECT_EQ(confId, readBack);

    EXPECT_EQ(0, qvtest::RunCommand("xmllint --noout " + m_dir + "/chat.xml 2>&1").status);
    // Chats at 10, 10, 11 and 12 s form one group that the 12 closes, and 20 stands alone. Each
    // later page then adds one group of one, in fetch order.
    EXPECT_EQ("10:4 20:1 5:1 5:1 0:1\n", PythonGroups());
    const std::string texts =
        qvtest::RunCommand(
            "/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as E; "
            "print('|'.join((e.text or '').strip() for e in E.parse(sys.argv[1]).iter('ems')), end='')\" " +
            m_dir + "/chat.xml")
            .out;
    // TinyXML puts each CDATA section on a line of its own: only that layout is stripped.
    EXPECT_EQ("a|b|c|d ]]> e </chat> f|g|h||at start", texts);

    // The index reader sees one item per group.
    CSmartPointer<CXmlReader> reader =
        qvrecordtest::ReaderFromText("<conf duration=\"1\" flv=\"m\"><module name=\"x\"></module>");
    qvrecordtest::CaptureLog([&] { reader->NotifyFileDownload(m_dir + "/chat.xml"); });
    std::vector<DWORD> times;
    for (const auto& e : reader->m_comm_datas)
        times.push_back(e.first);
    // These are the group times in milliseconds, in ascending order, although the file holds them
    // as 10, 20, 5, 5, 0.
    EXPECT_EQ((std::vector<DWORD>{0, 5000, 5000, 10000, 20000}), times);
    // Page 5 was never fetched, so its text appears in no item.
    for (const auto& e : reader->m_comm_datas)
        EXPECT_EQ(std::string::npos, e.second.m_dataInfo->m_strInfo.find("never asked"));
}

TEST_P(VodChatTest, FailingPagesEndTheFetchOnce) {
    // Page 1 says more and keeps one chat at 3 s. Page 2 answers 500, which ends the fetch with
    // the kept chat saved.
    StartPeer("[{\"more\": \"true\", \"chats\": [" + Chat(3, "\"kept\"") + "]}, {\"status\": 500}]");
    EXPECT_EQ(std::vector<std::string>{m_dir + "/chat.xml"}, Fetch("conf", 5));
    EXPECT_EQ("3:1\n", PythonGroups());

    ::unlink((m_dir + "/chat.xml").c_str());
    // The old file is already removed, so the next check shows whether a fetch with no kept chat
    // writes anything.
    m_peer.Stop();
    StartPeer("[{\"status\": 500}]");
    EXPECT_EQ(std::vector<std::string>{m_dir + "/chat.xml"}, Fetch("conf", 5));
    // No chat was kept, so End saved nothing; the path is reported all the same.
    EXPECT_EQ("", qvtest::ReadWholeFile(m_dir + "/chat.xml"));

    // A request that cannot even start still ends the fetch.
    ChatEndSink sink;
    CSmartPointer<CVodChat> chat(new CVodChat());
    // The post fails at once, so End runs inside Init and the sink has its single report before
    // any pumping.
    EXPECT_EQ(RV_OK, chat->Init("not a url", "c", 1, 1, m_dir + "/chat.xml", m_start, m_start, &sink));
    EXPECT_EQ(1u, sink.files.size());
}

// "IST-5:30" is POSIX notation for five and a half hours east of UTC, which is 19800 s. The name
// lambda gives the two cases readable suffixes.
INSTANTIATE_TEST_SUITE_P(Zones, VodChatTest,
                         testing::Values(ZoneCase{"UTC0", 0}, ZoneCase{"IST-5:30", 19800}),
                         [](const testing::TestParamInfo<ZoneCase>& info) {
                             return info.param.eastSeconds == 0 ? std::string("Utc") : std::string("Ist");
                         });

// The settings live in one singleton, so each read sees the last SetChatDownloadInfo. The
// SafeCData check needs no peer.
TEST(VodChatSettings, StoredOncePerCore) {
    SetChatDownloadInfo("http://chat/x", 3, -4);
    EXPECT_EQ("http://chat/x", GetChatDownloadInfo()->m_strURL);
    EXPECT_EQ(3, GetChatDownloadInfo()->m_llSiteID);
    EXPECT_EQ(-4, GetChatDownloadInfo()->m_llUserID);
    EXPECT_EQ("a]]]]><![CDATA[>b<]]><![CDATA[/c", CVodChat::SafeCData("a]]>b</c"));
}

// A page nested too deep for TinyXML's recursive parser is refused before
// TinyXML reads it.
TEST(VodChatAnswer, DeepPageIsRefused) {
    // The parse guard leaves the document empty, so chatHistoryResponse is not found and
    // HandleAnswer returns false without adding anything to the file.
    CSmartPointer<CVodChat> chat(new CVodChat());
    std::string deep = "<chatHistoryResponse><chatlist>";
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    EXPECT_FALSE(chat->HandleAnswer(deep));
}

} // namespace vod_chat_test
