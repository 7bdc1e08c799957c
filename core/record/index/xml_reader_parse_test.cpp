#include "core/record/index/xml_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "core/base/result_codes.h"
#include "core/record/index/xml_reader_test_util.h"
#include "core/record/index/xml_text.h"
#include "testing/peer_process.h"

namespace xml_reader_parse_test {

using qvrecordtest::CaptureLog;
using qvrecordtest::ReaderFromText;

// ---- text search ----------------------------------------------------------------

TEST(XmlTextSearch, AttributeLookupByWholeName) {
    struct Case {
        const char* text;
        const char* name;
        int rv;
        const char* value;
    };
    const Case cases[] = {
        {"<m filename=\"f\" name=\"n\"", "name", RV_OK, "n"},
        {"<c subflv=\"s\" flv=\"f\"", "flv", RV_OK, "f"},
        {"<c flv=\"f\"", "flv", RV_OK, "f"},
        {"<c\tflv  =  \"f\"", "flv", RV_OK, "f"},
        {"<c flv=bare other=\"next\"", "flv", RV_OK, "next"},
        {"<c flv='single'", "flv", RV_OK, "single"},
        {"<c flv='single' x=\"d\"", "flv", RV_OK, "d"},
        {"<c flv \"x\" flv=\"y\"", "flv", RV_OK, "y"},
        {"<c flv=\"unclosed", "flv", RV_ERROR_NOT_FOUND, "kept"},
        {"<c flv=", "flv", RV_ERROR_NOT_FOUND, "kept"},
        {"flv=\"at start\"", "flv", RV_ERROR_NOT_FOUND, "kept"},
        {"<c flvx=\"a\"", "flv", RV_ERROR_NOT_FOUND, "kept"},
        {"<c a=\"&amp; \"", "a", RV_OK, "&amp; "},
    };
    for (const Case& c : cases) {
        std::string value = "kept";
        EXPECT_EQ(c.rv, qv_record::GetAttribute(c.text, c.name, value)) << c.text;
        EXPECT_EQ(c.value, value) << c.text;
    }
}

TEST(XmlTextSearch, ElementLookupModes) {
    struct Case {
        const char* text;
        size_t from;
        const char* name;
        BYTE mode;
        int rv;
        const char* element;
    };
    const Case cases[] = {
        {"x<page a=\"1\"/><page b=\"2\"/>", 0, "page", 0, RV_OK, "<page a=\"1\"/>"},
        {"x<page a=\"1\"/><page b=\"2\"/>", 2, "page", 0, RV_OK, "<page b=\"2\"/>"},
        {"<documents><document>d</document>", 0, "document", 1, RV_OK, "<documents><document>d</document>"},
        {"<chat t=\"1\">open", 0, "chat", 1, RV_ERROR_NOT_FOUND, ""},
        {"<m a=\"1\"/><m b=\"2\">x</m>", 0, "m", 2, RV_OK, "<m a=\"1\"/>"},
        {"<m b=\"2\">x</m>", 0, "m", 2, RV_OK, "<m b=\"2\">x</m>"},
        {"<m b=\"2\"><k/>", 0, "m", 2, RV_OK, "<m b=\"2\"><k/>"},
        {"<m b=\"2\">", 0, "m", 2, RV_ERROR_NOT_FOUND, ""},
        {"<p/>", 5, "p", 0, RV_ERROR_NOT_FOUND, ""},
    };
    for (const Case& c : cases) {
        std::string element;
        size_t next = 0;
        EXPECT_EQ(c.rv, qv_record::GetElement(c.text, c.from, c.name, c.mode, element, next)) << c.text;
        EXPECT_EQ(c.element, element) << c.text;
    }
}

// Local time without daylight saving, as `date` computes it under a fixed
// POSIX zone (no time-zone database needed).
TEST(XmlTextSearch, GetTimeMatchesDateUnderFixedZones) {
    const char* oldTz = std::getenv("TZ");
    const std::string saved = oldTz ? oldTz : "";
    const char* zones[] = {"UTC0", "IST-5:30"};
    const char* texts[] = {"2016-03-01 09:00:00", "2016-03-01", "1999-12-31 23:59:59"};
    for (const char* zone : zones) {
        setenv("TZ", zone, 1);
        tzset();
        for (const char* text : texts) {
            const auto ref = qvtest::RunCommand(std::string("TZ=") + zone + " date -d " +
                                                qvtest::ShellQuote(text) + " +%s");
            ASSERT_EQ(0, ref.status) << text;
            time_t got = 0;
            CaptureLog([&] { got = qv_record::GetTime(text); });
            EXPECT_EQ(std::atoll(ref.out.c_str()), static_cast<long long>(got)) << zone << " " << text;
        }
    }
    EXPECT_EQ(0, qv_record::GetTime(""));
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// ---- header -----------------------------------------------------------------------

struct HeaderCase {
    const char* name;
    const char* tag;
    int rv;
    std::function<void(const CXmlReader&)> check;
};

TEST(XmlReaderHeader, FieldsAndTheirRules) {
    setenv("TZ", "UTC0", 1);
    tzset();
    const HeaderCase cases[] = {
        {"duration rounds", "<conf duration=\"12.3456\" flv=\"a.flv\">", RV_OK,
         [](const CXmlReader& r) {
             EXPECT_EQ(12346u, r.m_dwDuration);
             EXPECT_EQ("12.3456", r.m_strDuration);
             EXPECT_EQ("a.flv", r.m_flvfilename);
         }},
        {"no duration", "<conf flv=\"a.flv\">", RV_ERROR_NOT_FOUND, nullptr},
        {"no header", "<config-less>", RV_ERROR_NOT_FOUND, nullptr},
        {"redirect flvshortindex", "<conf flvshortindex=\"short.xml\">", RV_OK,
         [](const CXmlReader& r) { EXPECT_EQ("short.xml", r.m_strShortIndex); }},
        {"redirect normal", "<conf normal=\"n.xml\" duration=\"1\" flv=\"a\">", RV_OK,
         [](const CXmlReader& r) {
             EXPECT_EQ("n.xml", r.m_strShortIndex);
             EXPECT_EQ(0u, r.m_dwDuration);
         }},
        {"mobilenormal is no redirect", "<conf mobilenormal=\"m.xml\" duration=\"1\" flv=\"a\">", RV_OK,
         [](const CXmlReader& r) {
             EXPECT_EQ("", r.m_strShortIndex);
             EXPECT_EQ(1000u, r.m_dwDuration);
         }},
        {"start, no end", "<conf duration=\"3600\" flv=\"a\" starttime=\"2016-03-01 09:00:00\">", RV_OK,
         [](const CXmlReader& r) {
             EXPECT_EQ(1456822800, r.m_tStartTime);
             EXPECT_EQ(1456822800 + 3600, r.m_tEndTime);
             EXPECT_EQ("2016-03-01 09:00:00", r.m_strStartTime);
         }},
        {"start and end",
         "<conf duration=\"1\" flv=\"a\" starttime=\"2016-03-01\" endtime=\"2016-03-02 00:00:10\">", RV_OK,
         [](const CXmlReader& r) {
             EXPECT_EQ(1456790400, r.m_tStartTime);
             EXPECT_EQ(1456790400 + 86410, r.m_tEndTime);
         }},
        {"end without start", "<conf duration=\"1\" flv=\"a\" endtime=\"2016-03-02 00:00:10\">", RV_OK,
         [](const CXmlReader& r) {
             EXPECT_EQ(0, r.m_tStartTime);
             EXPECT_EQ(0, r.m_tEndTime);
         }},
        {"novideo TRUE, continue False",
         "<conf duration=\"1\" flv=\"a\" novideo=\"TRUE\" continue=\"False\">", RV_OK,
         [](const CXmlReader& r) {
             EXPECT_EQ(0, r.m_bNoVideo);
             EXPECT_EQ(1, r.m_bContinue);
         }},
        {"novideo true, continue false",
         "<conf duration=\"1\" flv=\"a\" novideo=\"true\" continue=\"false\">", RV_OK,
         [](const CXmlReader& r) {
             EXPECT_EQ(1, r.m_bNoVideo);
             EXPECT_EQ(0, r.m_bContinue);
         }},
        {"ver 5 drops flv", "<conf duration=\"1\" flv=\"a.flv\" ver=\"5\" flvstarttimestamp=\"3\">", RV_OK,
         [](const CXmlReader& r) {
             EXPECT_EQ("", r.m_flvfilename);
             EXPECT_EQ(5, r.m_byVer);
             EXPECT_EQ(0u, r.m_dwFlvStartStamp);
             EXPECT_TRUE(r.IsNewVersion());
         }},
        {"ver 258 kept as 2", "<conf duration=\"1\" ver=\"258\">", RV_OK,
         [](const CXmlReader& r) { EXPECT_EQ(2, r.m_byVer); }},
        {"ver 3 keeps flv", "<conf duration=\"1\" flv=\"a.flv\" ver=\"3\">", RV_OK,
         [](const CXmlReader& r) { EXPECT_EQ("a.flv", r.m_flvfilename); }},
        {"no ver, no flv", "<conf duration=\"1\">", RV_ERROR_FAILURE, nullptr},
        {"subflv before flv",
         "<conf duration=\"1\" subflv=\"sub.flv\" flv=\"main.flv\" flvstarttimestamp=\"1.001\">", RV_OK,
         [](const CXmlReader& r) {
             EXPECT_EQ("main.flv", r.m_flvfilename);
             EXPECT_EQ("sub.flv", r.m_strSubFlv);
             EXPECT_EQ(-1, r.m_nSubFlvStartStamp);
             EXPECT_EQ(1001u, r.m_dwFlvStartStamp);
         }},
        {"subflv start", "<conf duration=\"1\" flv=\"m\" subflv=\"s\" subflvstarttimestamp=\"2.5\">", RV_OK,
         [](const CXmlReader& r) { EXPECT_EQ(2500, r.m_nSubFlvStartStamp); }},
        {"spaces, unquoted, defaults",
         "<conf duration = \"2\" flv=\"m\" videowidth=640 videoheight=\"480\" audiocodec=\"11\">", RV_OK,
         [](const CXmlReader& r) {
             EXPECT_EQ(2000u, r.m_dwDuration);
             EXPECT_EQ(480u, r.m_dwVideoWidth); // the next quoted value
             EXPECT_EQ(480u, r.m_dwVideoHeight);
             EXPECT_EQ(11u, r.GetAudioType());
             EXPECT_EQ(-1, r.m_nSubFlvStartStamp);
         }},
        {"defaults", "<conf duration=\"1\" flv=\"m\" hls=\"a.m3u8\" annofile=\"\">", RV_OK,
         [](const CXmlReader& r) {
             EXPECT_EQ(10u, r.GetAudioType());
             EXPECT_EQ("a.m3u8", r.m_strHls);
             EXPECT_EQ("", r.m_strAnnoFile);
             EXPECT_EQ(0, r.m_bHasChatFile);
             EXPECT_EQ(0, r.m_bNoVideo);
         }},
        {"huge and negative numbers",
         "<conf duration=\"-5\" flv=\"m\" videowidth=\"99999999999999999999\" flvstarttimestamp=\"1e300\">",
         RV_OK,
         [](const CXmlReader& r) {
             EXPECT_EQ(0xFFFFEC79u, r.m_dwDuration); // -4999.5 truncated, low bits
             EXPECT_EQ(0xFFFFFFFFu, r.m_dwVideoWidth);
             EXPECT_EQ(0xFFFFFFFFu, r.m_dwFlvStartStamp);
         }},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        int rv = -1;
        CSmartPointer<CXmlReader> reader = ReaderFromText(std::string("<?xml?>") + c.tag, &rv);
        EXPECT_EQ(c.rv, rv);
        if (c.check)
            c.check(*reader.Get());
    }
}

TEST(XmlReaderHeader, ChatFileFlag) {
    const std::string header = "<conf duration=\"1\" flv=\"m\" chatfile=\"c.xml\">";
    CSmartPointer<CXmlReader> fromHeader = ReaderFromText(header, nullptr, 1, 1);
    EXPECT_EQ("c.xml", fromHeader->m_strChatFile);
    EXPECT_EQ(1, fromHeader->m_bHasChatFile);
    CSmartPointer<CXmlReader> fixed = ReaderFromText(header, nullptr, 1, 0);
    EXPECT_EQ("chat.xml", fixed->m_strChatFile);
    EXPECT_EQ(0, fixed->m_bHasChatFile);
}

// ---- modules ----------------------------------------------------------------------

struct ModuleCase {
    const char* name;
    const char* modules;
    int rv;
    size_t items;
};

TEST(XmlReaderModules, DispatchAndTolerance) {
    const ModuleCase cases[] = {
        {"recordpause skipped", "<module name=\"recordpause\"><command timestamp=\"1\"/></module>", RV_OK, 0},
        {"unknown module with a command",
         "<module name=\"layout\"><layout timestamp=\"1\"/></module>"
         "<module name=\"mystery\"><command timestamp=\"1\">x</command></module>"
         "<module name=\"layout\"><layout timestamp=\"2\"/></module>",
         RV_ERROR_FAILURE, 1},
        {"unknown module without a command", "<module name=\"mystery\"><other/></module>", RV_OK, 0},
        {"chat without timestamp", "<module name=\"chat\"><chat>x</chat></module>", RV_ERROR_FAILURE, 0},
        {"name after filename",
         "<module filename=\"layout\" name=\"lottery\"><lottery timestamp=\"1\" cmd=\"2\"/></module>", RV_OK,
         1},
        {"module without name", "<module id=\"3\"></module>", RV_ERROR_NOT_FOUND, 0},
        {"module without end", "<module name=\"layout\"><layout timestamp=\"1\">", RV_ERROR_NOT_OPEN, 0},
        {"tag never closes", "<module name=\"layout\"", RV_ERROR_NOT_OPEN, 0},
        {"self-closing module swallows the next",
         "<module name=\"layout\"/><module name=\"lottery\"><lottery timestamp=\"1\" cmd=\"2\"/>"
         "<layout timestamp=\"3\"/></module><module name=\"layout\"><layout timestamp=\"4\"/></module>",
         RV_OK, 2},
        {"self-closing module at the end",
         "<module name=\"layout\"><layout timestamp=\"4\"/></module><module name=\"layout\"/>"
         "<layout timestamp=\"9\"/>",
         RV_OK, 1},
        {"element past the module end", "<module name=\"layout\"></module><layout timestamp=\"4\"/>", RV_OK,
         0},
    };
    for (const ModuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        int rv = -1;
        CSmartPointer<CXmlReader> reader =
            ReaderFromText(std::string("<conf duration=\"1\" flv=\"m\">") + c.modules + "</conf>", &rv);
        EXPECT_EQ(c.rv, rv);
        EXPECT_EQ(c.items, reader->m_comm_datas.size());
        if (rv == RV_OK && !reader->m_comm_datas.empty()) {
            EXPECT_EQ(reader->m_comm_datas.begin(), reader->m_itCurrent);
        }
    }
}

// ---- files and side files ---------------------------------------------------------

class XmlReaderFiles : public testing::Test {
protected:
    void SetUp() override { m_dir = qvtest::MakeTempDir("qv_record_"); }
    void TearDown() override { qvtest::RemoveTree(m_dir); }

    std::string Put(const std::string& aName, const std::string& aText) {
        const std::string path = m_dir + "/" + aName;
        EXPECT_TRUE(qvtest::WriteWholeFile(path, aText));
        return path;
    }
    std::string PutFixture(const std::string& aName) { return Put(aName, qvrecordtest::FixtureText(aName)); }

    int Parse(CXmlReader& aReader, const std::string& aPath, BYTE aChatFromHeader = 1) {
        int rv = -1;
        m_log = CaptureLog([&] { rv = aReader.Parse(aPath, 1, 0, aChatFromHeader); });
        return rv;
    }
    static size_t CountType(const CXmlReader& aReader, DWORD aType) {
        size_t n = 0;
        for (const auto& e : aReader.m_comm_datas)
            n += e.second.m_dataInfo->m_dwType == aType;
        return n;
    }

    std::string m_dir;
    std::string m_log;
};

TEST_F(XmlReaderFiles, ReadFailures) {
    CSmartPointer<CXmlReader> reader(new CXmlReader);
    EXPECT_EQ(RV_ERROR_NOT_OPEN, Parse(*reader.Get(), ""));
    EXPECT_NE(std::string::npos, m_log.find("filename.length() > 0"));
    EXPECT_EQ(RV_ERROR_INVALID_ARG, Parse(*reader.Get(), m_dir + "/missing.xml"));
    EXPECT_NE(std::string::npos, m_log.find("can't open the file, filename="));
    EXPECT_EQ(RV_ERROR_INVALID_ARG, Parse(*reader.Get(), Put("empty.xml", "")));
    EXPECT_NE(std::string::npos, m_log.find("file length is 0"));
    // A directory opens as a file with an absurd length: refused, not allocated.
    EXPECT_EQ(RV_ERROR_NOT_OPEN, Parse(*reader.Get(), m_dir));
}

TEST_F(XmlReaderFiles, RedirectReadsNothingElse) {
    PutFixture("anno_side.xml");
    CSmartPointer<CXmlReader> reader(new CXmlReader);
    EXPECT_EQ(RV_OK, Parse(*reader.Get(),
                           Put("i.xml", "<conf flvshortindex=\"s.xml\" annofile=\"anno_side.xml\">"
                                        "<module name=\"layout\"><layout timestamp=\"1\"/></module>")));
    EXPECT_EQ("s.xml", reader->m_strShortIndex);
    EXPECT_TRUE(reader->m_comm_datas.empty());
}

TEST_F(XmlReaderFiles, SideFilesPresentAtParseAreMerged) {
    const std::string index = PutFixture("index_timeline.xml");
    PutFixture("anno_side.xml");
    PutFixture("chat_side.xml");
    CSmartPointer<CXmlReader> reader(new CXmlReader);
    ASSERT_EQ(RV_OK, Parse(*reader.Get(), index));
    EXPECT_EQ("", reader->m_strAnnoFile);
    EXPECT_EQ("", reader->m_strChatFile);
    // Two from the index, one from the side file, and the index's open
    // multi-part one, closed by the side file's "begin" part.
    EXPECT_EQ(4u, CountType(*reader.Get(), DATA_ANNOTATION));
    EXPECT_EQ(1u, reader->m_comm_datas.count(70000));
    EXPECT_EQ(4u, CountType(*reader.Get(), DATA_CHAT));
    EXPECT_EQ(nullptr, reader->m_pPendingAnno.get()); // the open one at the file's end is dropped
    EXPECT_EQ(reader->m_comm_datas.begin(), reader->m_itCurrent);
    // Side-file items come after the index items of their time.
    auto range = reader->m_comm_datas.equal_range(12000);
    std::vector<std::string> at12;
    for (auto it = range.first; it != range.second; ++it)
        at12.push_back(it->second.m_dataInfo->m_strInfo);
    ASSERT_EQ(4u, at12.size());
    EXPECT_NE(std::string::npos, at12[0].find("<ems/>"));
    EXPECT_NE(std::string::npos, at12[1].find("second"));
    EXPECT_NE(std::string::npos, at12[2].find("side-anno"));
    EXPECT_NE(std::string::npos, at12[3].find("side-chat"));

    std::list<std::string> files;
    reader->GetPageURL(files, 0, 1000);
    EXPECT_EQ((std::list<std::string>{"p1.png"}), files);
}

TEST_F(XmlReaderFiles, AbsentChatFileIsForgottenUnlessNamedByTheHeader) {
    const std::string index = Put("i.xml", "<conf duration=\"1\" flv=\"m\"><module name=\"x\"></module>");
    CSmartPointer<CXmlReader> fixedName(new CXmlReader);
    ASSERT_EQ(RV_OK, Parse(*fixedName.Get(), index, 0));
    EXPECT_EQ("", fixedName->m_strChatFile);

    const std::string named =
        Put("j.xml", "<conf duration=\"1\" flv=\"m\" chatfile=\"c.xml\"><module name=\"x\"></module>");
    CSmartPointer<CXmlReader> fromHeader(new CXmlReader);
    ASSERT_EQ(RV_OK, Parse(*fromHeader.Get(), named, 1));
    EXPECT_EQ("c.xml", fromHeader->m_strChatFile);
    EXPECT_TRUE(fromHeader->IsNotifyFile(m_dir + "/c.xml"));
    EXPECT_TRUE(fromHeader->IsNotifyFile("/elsewhere/chat.xml"));
    EXPECT_FALSE(fromHeader->IsNotifyFile("/elsewhere/p1.png"));
}

TEST_F(XmlReaderFiles, LateSideFilesMergeOnceAndKeepTheCursorPlace) {
    const std::string index = PutFixture("index_timeline.xml");
    CSmartPointer<CXmlReader> reader(new CXmlReader);
    ASSERT_EQ(RV_OK, Parse(*reader.Get(), index));
    ASSERT_EQ("anno_side.xml", reader->m_strAnnoFile);
    ASSERT_EQ("chat_side.xml", reader->m_strChatFile);

    // Cursor inside the timeline, on the second item of 12000; the first is handed out.
    CDataTimeStampPair* item = nullptr;
    while (reader->m_itCurrent->first < 12000)
        reader->GetNextDataItem(item);
    ASSERT_EQ(RV_OK, reader->GetNextDataItem(item));
    ASSERT_EQ(12000u, item->m_dwStartStamp);
    const std::string annoPath = PutFixture("anno_side.xml");
    EXPECT_TRUE(reader->IsNotifyFile(annoPath));
    const size_t before = reader->m_comm_datas.size();
    m_log = CaptureLog([&] { reader->NotifyFileDownload(annoPath); });
    EXPECT_EQ(before + 2, reader->m_comm_datas.size()); // its item and the index's open one
    EXPECT_EQ("", reader->m_strAnnoFile);
    EXPECT_EQ(reader->m_comm_datas.lower_bound(12000), reader->m_itCurrent);
    const char* next[] = {"<ems/>", "second", "side-anno"};
    for (const char* text : next) {
        ASSERT_EQ(RV_OK, reader->GetNextDataItem(item));
        EXPECT_EQ(12000u, item->m_dwStartStamp);
        EXPECT_NE(std::string::npos, item->m_dataInfo->m_strInfo.find(text)) << text;
    }
    // A second notice of the same file does nothing.
    CaptureLog([&] { reader->NotifyFileDownload(annoPath); });
    EXPECT_EQ(before + 2, reader->m_comm_datas.size());

    // Cursor past the end: only the last time's items and the merged ones after it come again.
    while (reader->GetNextDataItem(item) == RV_OK) {
    }
    const DWORD lastTime = std::prev(reader->m_comm_datas.end())->first;
    // A path ending in "chat.xml" is the chat file whatever the header named.
    const std::string chatPath = Put("chat.xml", "<chat timestamp=\"500\"><ems>after end</ems></chat>");
    CaptureLog([&] { reader->NotifyFileDownload(chatPath); });
    EXPECT_EQ("", reader->m_strChatFile);
    std::vector<DWORD> again;
    while (reader->GetNextDataItem(item) == RV_OK)
        again.push_back(item->m_dwStartStamp);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(lastTime, again.front());
    EXPECT_EQ(500000u, again.back());
    EXPECT_LE(again.size(), reader->m_comm_datas.count(lastTime) + 1);
}

TEST_F(XmlReaderFiles, BigAnnotationFileIsLoggedAndMerged) {
    const std::string index =
        Put("i.xml", "<conf duration=\"1\" flv=\"m\" annofile=\"big_anno.xml\"><module name=\"x\"></module>");
    CSmartPointer<CXmlReader> reader(new CXmlReader);
    ASSERT_EQ(RV_OK, Parse(*reader.Get(), index));
    std::string big;
    const std::string one =
        "<command timestamp=\"7\"><p>0123456789012345678901234567890123456789</p></command>\n";
    while (big.size() + one.size() <= 6000000)
        big += one;
    big.append(6000000 - big.size(), ' ');
    const std::string path = Put("big_anno.xml", big);
    m_log = CaptureLog([&] { reader->NotifyFileDownload(path); });
    EXPECT_NE(std::string::npos, m_log.find("anno.xml too big, len=6MB"));
    EXPECT_EQ(big.size() / one.size(), reader->m_comm_datas.size());
}

TEST_F(XmlReaderFiles, FileListsForARangeAndForADownload) {
    const std::string index = PutFixture("index_timeline.xml");
    CSmartPointer<CXmlReader> reader(new CXmlReader);
    ASSERT_EQ(RV_OK, Parse(*reader.Get(), index));

    std::list<std::string> range;
    reader->GetPageURL(range, 0, 31000);
    EXPECT_EQ((std::list<std::string>{"anno_side.xml", "chat_side.xml", "p1.png"}), range);
    range.clear();
    reader->GetPageURL(range, 30000, 120000);
    EXPECT_EQ((std::list<std::string>{"x1.png", "x1b.png", "p2.png"}), range);

    std::list<std::string> all;
    reader->GetPageURL(all, 1);
    EXPECT_EQ((std::list<std::string>{"anno_side.xml", "chat_side.xml", "p1.png", "t1.png", "ph1.jpg",
                                      "x1.png", "x1b.png", "p2.png", "live.txt", "p1.txt"}),
              all);
}

TEST_F(XmlReaderFiles, DocumentXmlAsAMinimalIndex) {
    const std::string index = PutFixture("index_timeline.xml");
    CSmartPointer<CXmlReader> reader(new CXmlReader);
    ASSERT_EQ(RV_OK, Parse(*reader.Get(), index));
    std::string part, whole;
    reader->GetDocXML(part, 0);
    EXPECT_EQ(0u, part.find("<module name=\"document\">"));
    reader->GetDocXML(whole, 1);
    EXPECT_EQ(0u, whole.find("<?xml"));
    const std::string out = Put("whole.xml", whole);
    EXPECT_EQ(0, qvtest::RunCommand("xmllint --noout " + qvtest::ShellQuote(out) + " 2>&1").status);

    CSmartPointer<CXmlReader> noDocs = ReaderFromText("<conf duration=\"1\" flv=\"m\">");
    noDocs->GetDocXML(whole, 1);
    EXPECT_EQ("<conf duration=\"1\" flv=\"m\"></conf>", whole);
}

// ---- robustness -------------------------------------------------------------------

TEST(XmlReaderRobustness, PrefixesRandomBytesAndUnterminatedTags) {
    const std::string fixture = qvrecordtest::FixtureText("index_timeline.xml");
    ASSERT_FALSE(fixture.empty());
    CaptureLog([&] {
        for (size_t n = 1; n <= fixture.size(); n += 7) {
            // A copy of exactly n bytes, so AddressSanitizer sees a read past it.
            CSmartPointer<CXmlReader> reader(new CXmlReader);
            reader->ParseXMLFile(fixture.substr(0, n), 1);
            reader->ParseCommModule(fixture.substr(0, n), 0, n, "annotation");
        }
        uint32_t seed = 12345;
        for (int round = 0; round < 200; ++round) {
            std::string noise(static_cast<size_t>(round * 13 % 700), '\0');
            for (char& c : noise) {
                seed = seed * 1103515245u + 12345u;
                const char alphabet[] = "<>/=\"' module name conf duration flv command timestamp";
                c = alphabet[(seed >> 16) % (sizeof(alphabet) - 1)];
            }
            CSmartPointer<CXmlReader> reader(new CXmlReader);
            reader->ParseXMLFile(noise, round % 2);
        }
        const char* unterminated[] = {"<conf",
                                      "<conf duration=\"1",
                                      "<conf duration=\"1\" flv=\"m\"><module",
                                      "<conf duration=\"1\" flv=\"m\"><module name=\"",
                                      "<conf duration=\"1\" flv=\"m\"><module name=\"as\"><screen width=\"",
                                      "<conf duration=\"1\" flv=\"m\"><module name=\"annotation\"><command "
                                      "timestamp=\"1\" flag=\"begin\"><p>"};
        for (const char* text : unterminated) {
            CSmartPointer<CXmlReader> reader(new CXmlReader);
            EXPECT_NE(RV_OK, reader->ParseXMLFile(text, 1)) << text;
        }
    });
}

} // namespace xml_reader_parse_test
