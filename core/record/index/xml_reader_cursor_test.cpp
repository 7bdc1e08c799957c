#include "core/record/index/xml_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/base/result_codes.h"
#include "core/record/index/xml_reader_test_util.h"

namespace xml_reader_cursor_test {

using qvrecordtest::CaptureLog;
using qvrecordtest::ReaderFromText;

typedef std::vector<std::pair<DWORD, DWORD>> ItemList; // (start, type)

constexpr long kNoDoc = -1;     // null handed back
constexpr long kUnchanged = -2; // the caller's value stays

CSmartPointer<CXmlReader> CursorReader(const char* aModules) {
    int rv = -1;
    CSmartPointer<CXmlReader> reader =
        aModules
            ? ReaderFromText(std::string("<conf duration=\"100\" flv=\"m\">") + aModules + "</conf>", &rv)
            : ReaderFromText(qvrecordtest::FixtureText("index_cursor.xml"), &rv);
    EXPECT_EQ(RV_OK, rv);
    return reader;
}

ItemList NextItems(CXmlReader& aReader, size_t aCount) {
    ItemList out;
    CDataTimeStampPair* item = nullptr;
    while (out.size() < aCount && aReader.GetNextDataItem(item) == RV_OK)
        out.emplace_back(item->m_dwStartStamp, item->m_dataInfo->m_dwType);
    return out;
}

struct SeekCase {
    const char* name;
    const char* modules; // null: index_cursor.xml
    DWORD time;
    long docTime;  // start of the document handed back, kNoDoc or kUnchanged
    ItemList next; // the first items handed out afterwards
};

TEST(XmlReaderCursor, SeekHandsBackTheDocumentAndReplaysFromTheRightItem) {
    const SeekCase cases[] = {
        {"into a page",
         nullptr,
         10000,
         0,
         {{0, DATA_VIDEO_PARAM}, {0, DATA_PAGE}, {0, DATA_VIDEO_PARAM}, {3000, DATA_LAYOUT}}},
        {"photo shown",
         nullptr,
         7000,
         0,
         {{0, DATA_VIDEO_PARAM}, {5000, DATA_PHOTO}, {0, DATA_PAGE}, {0, DATA_VIDEO_PARAM}}},
        {"photo starts at the time", nullptr, 5000, 0, {{0, DATA_VIDEO_PARAM}, {0, DATA_PAGE}}},
        {"later video parameter", nullptr, 40000, 0, {{30000, DATA_VIDEO_PARAM}, {0, DATA_PAGE}}},
        {"page ending within 500 ms", nullptr, 59600, 0, {{30000, DATA_VIDEO_PARAM}, {60000, DATA_PAGE}}},
        {"before screen sharing",
         nullptr,
         66000,
         kNoDoc,
         {{70000, DATA_AS_START}, {30000, DATA_VIDEO_PARAM}, {72000, DATA_VIDEO_PARAM}}},
        {"inside screen sharing",
         nullptr,
         75000,
         kNoDoc,
         {{70000, DATA_AS_START}, {72000, DATA_VIDEO_PARAM}, {72000, DATA_VIDEO_PARAM}, {75000, DATA_CHAT}}},
        {"past every item", nullptr, 99600, kNoDoc, {{30000, DATA_VIDEO_PARAM}}},
        {"start", nullptr, 0, kUnchanged, {{0, DATA_DOCUMENT}, {0, DATA_PAGE}}},
        {"end", nullptr, 0xFFFFFFFF, kUnchanged, {}},
        {"short page passed over, later document taken",
         "<module name=\"document\"><document name=\"a\" id=\"1\" timestamp=\"0\"></document>"
         "<document name=\"b\" id=\"2\" timestamp=\"11\"><page id=\"1\" height=\"1\" width=\"1\" "
         "starttimestamp=\"10.1\" stoptimestamp=\"10.4\"/><page id=\"2\" height=\"1\" width=\"1\" "
         "starttimestamp=\"12\" stoptimestamp=\"20\"/></document></module>",
         10000,
         11000,
         {{12000, DATA_PAGE}}},
        {"overlapping screen sharing stays on the stop item",
         "<module name=\"as\"><screen width=\"1\" height=\"1\" fps=\"1\" timestamp=\"10\" stop=\"30\"/>"
         "<screen width=\"1\" height=\"1\" fps=\"1\" timestamp=\"20\" stop=\"25\"/></module>",
         27000,
         kNoDoc,
         {{29999, DATA_AS_STOP}}},
        {"plain items",
         "<module name=\"layout\"><layout timestamp=\"1\"/><layout timestamp=\"2\"/></module>",
         1500,
         kNoDoc,
         {{2000, DATA_LAYOUT}}},
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.name);
        CSmartPointer<CXmlReader> reader = CursorReader(c.modules);
        NextItems(*reader.Get(), 1000); // played to the end first
        CDataInfo sentinelInfo;
        CDataTimeStampPair sentinel;
        sentinel.m_dataInfo = &sentinelInfo;
        CDataTimeStampPair* doc = &sentinel;
        CaptureLog([&] { reader->SetDataItemTimeStamp(c.time, doc); });
        if (c.docTime == kNoDoc) {
            EXPECT_EQ(nullptr, doc);
        } else if (c.docTime == kUnchanged) {
            EXPECT_EQ(&sentinel, doc);
        } else {
            ASSERT_NE(nullptr, doc);
            ASSERT_NE(&sentinel, doc);
            EXPECT_EQ(DATA_DOCUMENT, doc->m_dataInfo->m_dwType);
            EXPECT_EQ(static_cast<DWORD>(c.docTime), doc->m_dwStartStamp);
        }
        EXPECT_EQ(c.next, NextItems(*reader.Get(), c.next.size()));
        if (c.time == 0xFFFFFFFF) {
            CDataTimeStampPair* untouched = nullptr;
            EXPECT_EQ(RV_ERROR_NOT_FOUND, reader->GetNextDataItem(untouched));
            EXPECT_EQ(nullptr, untouched);
        }
    }
}

TEST(XmlReaderCursor, EmptyTimelineIgnoresSeeks) {
    CSmartPointer<CXmlReader> reader(new CXmlReader);
    CDataTimeStampPair* doc = nullptr;
    CaptureLog([&] { reader->SetDataItemTimeStamp(5000, doc); });
    CDataTimeStampPair* item = nullptr;
    EXPECT_EQ(RV_ERROR_NOT_FOUND, reader->GetNextDataItem(item));
}

class XmlReaderQueries : public testing::Test {
protected:
    void SetUp() override { m_reader = CursorReader(nullptr); }
    CSmartPointer<CXmlReader> m_reader;
};

TEST_F(XmlReaderQueries, DocumentsAndPages) {
    std::list<CDocumentInfo*> docs;
    m_reader->GetDocs(docs);
    ASSERT_EQ(1u, docs.size());
    const CDocumentInfo* doc = docs.front();
    EXPECT_EQ(5u, doc->m_dwDocID);
    EXPECT_EQ("D", doc->m_strName);
    EXPECT_EQ(2, doc->m_nType);
    ASSERT_EQ(2, doc->m_wPageCount);
    EXPECT_EQ("first", doc->m_vecPages[0].m_strInfo);
    EXPECT_EQ("second", doc->m_vecPages[1].m_strInfo);
    // A list that already holds document 5 gains only pages it lacks.
    docs.front()->m_vecPages.pop_back();
    docs.front()->m_wPageCount = 1;
    m_reader->GetDocs(docs);
    ASSERT_EQ(1u, docs.size());
    EXPECT_EQ(2, docs.front()->m_wPageCount);
    for (CDocumentInfo* d : docs)
        delete d;

    std::list<CPageTimeStampPair> pages;
    m_reader->GetPageList(pages, 0);
    ASSERT_EQ(2u, pages.size());
    EXPECT_EQ(5u, pages.front().m_dwDocID);
    EXPECT_EQ("a.png", pages.front().m_strName);
    EXPECT_EQ(60000u, pages.back().m_dwStartStamp);
    pages.clear();
    m_reader->GetPageList(pages, 60000);
    ASSERT_EQ(1u, pages.size());
    EXPECT_EQ(2u, pages.front().m_dwPageID);
    pages.clear();
    m_reader->GetPageList(pages, 30000);
    ASSERT_EQ(2u, pages.size());
    EXPECT_EQ(1u, pages.front().m_dwPageID);

    std::string name = "kept";
    EXPECT_EQ(RV_OK, m_reader->GetLastPage(30000, name));
    EXPECT_EQ("a.png", name);
    EXPECT_EQ(RV_ERROR_NOT_FOUND, m_reader->GetLastPage(66000, name));
    EXPECT_EQ("a.png", name);
    EXPECT_EQ("b.png", m_reader->GetPagePngFileName(5, 2));
}

TEST_F(XmlReaderQueries, PageAnnotationsAndLayoutInForce) {
    std::list<CDataTimeStampPair*> list;
    DWORD docId = 77;
    m_reader->GetPageAnnoList(list, 0, docId);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(77u, docId);
    m_reader->GetPageAnnoList(list, 6000, docId);
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ(DATA_PAGE, list.front()->m_dataInfo->m_dwType);
    EXPECT_EQ(DATA_ANNOTATION, list.back()->m_dataInfo->m_dwType);
    EXPECT_EQ(5u, docId);
    list.clear();
    docId = 0;
    m_reader->GetPageAnnoList(list, 68000, docId);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(5u, docId);

    struct LayoutCase {
        DWORD time;
        long value; // -1: none
    };
    const LayoutCase layouts[] = {{0, -1}, {2000, -1}, {3000, 1}, {60999, 1}, {62000, 2}};
    for (const LayoutCase& c : layouts) {
        std::list<CDataTimeStampPair*> out;
        m_reader->GetCurLayoutSetList(out, c.time);
        if (c.value < 0) {
            EXPECT_TRUE(out.empty()) << c.time;
        } else {
            ASSERT_EQ(1u, out.size()) << c.time;
            EXPECT_EQ(static_cast<DWORD>(c.value), out.front()->m_dataInfo->m_dwValue) << c.time;
        }
    }
}

TEST_F(XmlReaderQueries, ScreenSharingVideoAndSubRecords) {
    DWORD value = 0;
    EXPECT_TRUE(m_reader->IsInAS(79998, 1, &value));
    EXPECT_EQ(800u, value);
    EXPECT_TRUE(m_reader->IsInAS(70000, 2, &value));
    EXPECT_EQ(600u, value);
    EXPECT_FALSE(m_reader->IsInAS(79999, 1, &value));
    EXPECT_FALSE(m_reader->IsInAS(69999, 1));

    // The header says no video; screen sharing anywhere still counts unless only the header is asked.
    EXPECT_TRUE(m_reader->HaveVideo(0, 0));
    EXPECT_FALSE(m_reader->HaveVideo(1, 75000));

    EXPECT_TRUE(m_reader->SubHaveVideo(10000));
    EXPECT_FALSE(m_reader->SubHaveVideo(50000));
    std::string log = CaptureLog([&] { EXPECT_FALSE(m_reader->SubHaveVideo(100000)); });
    EXPECT_NE(std::string::npos, log.find("Assert failed: FALSE"));

    int index = -1;
    CSubRecord* sub = m_reader->QuerySubRecordByTimeStamp(50000, &index);
    ASSERT_NE(nullptr, sub);
    EXPECT_EQ("s1.flv", sub->m_strFlvName);
    EXPECT_EQ(0, index);
    sub = m_reader->QuerySubRecordByTimeStamp(70000, &index);
    ASSERT_NE(nullptr, sub);
    EXPECT_EQ(1, index);
    EXPECT_EQ(nullptr, m_reader->QuerySubRecordByTimeStamp(100001, &index));
    EXPECT_EQ(1, index);

    std::vector<std::string> files = {"existing"};
    m_reader->GetMultiMediaFiles(files);
    EXPECT_EQ((std::vector<std::string>{"existing", "s1.flv", "s2.flv"}), files);

    CSmartPointer<CXmlReader> plain = CursorReader("<module name=\"x\"></module>");
    plain->m_bNoVideo = 0;
    EXPECT_TRUE(plain->SubHaveVideo(5));
    EXPECT_TRUE(plain->HaveVideo(1, 5));
}

} // namespace xml_reader_cursor_test
