/*
 * Parses a fixture index into a CXmlReader under a fixed monotonic clock, then checks what the
 * parse produced: the timeline order, the fields of each item kind, annotations joined from parts,
 * key frames and sub-records, the vote and survey switch, failing builders and out-of-range
 * numbers. Each fixture test gets a new reader from SetUp. Other tests call the builders directly
 * on fresh readers, with the log captured so that the expected assert messages stay quiet.
 */
#include "core/record/index/xml_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/record/index/xml_reader_test_util.h"

namespace xml_reader_timeline_test {

using qvrecordtest::CaptureLog;
using qvrecordtest::ReaderFromText;
using qvrecordtest::Timeline;

// The same prefix the annotation builder puts on every item.
const char kAnnoHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><module name=\"annotation\">";

// A constant clock, so the tick read in SetUp equals the one that a document without an id takes
// during parsing.
int64_t FixedMonotonicUsec() {
    return 987654321000ll;
}

class XmlReaderTimeline : public testing::Test {
protected:
    // The clock is set before both the tick read and the parse. The assert ends the test if the
    // fixture does not parse.
    void SetUp() override {
        SetMonotonicSourceForTest(&FixedMonotonicUsec);
        m_tick = get_tick_count();
        int rv = -1;
        m_reader = ReaderFromText(qvrecordtest::FixtureText("index_timeline.xml"), &rv);
        ASSERT_EQ(RV_OK, rv);
    }
    // Clears the fixed clock so that later tests don't run with it.
    void TearDown() override { SetMonotonicSourceForTest(nullptr); }

    // The only item of a type at a time.
    const CDataTimeStampPair& At(DWORD aTime, DWORD aType) {
        // Collects items of the given type among those starting at aTime; finding a second one is
        // reported as a failure.
        const CDataTimeStampPair* found = nullptr;
        auto range = m_reader->m_comm_datas.equal_range(aTime);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second.m_dataInfo->m_dwType == aType) {
                EXPECT_EQ(nullptr, found) << "two items of type " << aType << " at " << aTime;
                found = &it->second;
            }
        }
        // On a miss the test fails but goes on: it returns a shared static pair whose info is a
        // default-built CDataInfo, so the caller's reads of m_dataInfo still work.
        if (!found) {
            ADD_FAILURE() << "no item of type " << aType << " at " << aTime;
            static CDataTimeStampPair s_none;
            static CDataInfo s_noInfo;
            s_none.m_dataInfo = &s_noInfo;
            return s_none;
        }
        return *found;
    }

    DWORD m_tick = 0;
    CSmartPointer<CXmlReader> m_reader;
};

TEST_F(XmlReaderTimeline, ItemsInTimeThenCreationOrder) {
    // Map order: by start time, and at equal times by creation, so a document comes before its
    // pages and the two chats keep their file order. The stop at 19999 is one ms before a 20 s
    // screen stop.
    const std::vector<std::pair<DWORD, DWORD>> expected = {
        {0, DATA_DOCUMENT},
        {0, DATA_PAGE},
        {0, DATA_LAYOUT},
        {0, DATA_VIDEO_PARAM},
        {1000, DATA_ANNOTATION}, // "1.001" s truncates to 1000 ms on an item
        {3000, DATA_ANNOTATION}, // three parts, one item at the time of "end"
        {5000, DATA_PHOTO},
        {10000, DATA_AS_START},
        {12000, DATA_CHAT},
        {12000, DATA_CHAT},
        {15000, DATA_VIDEO_PARAM},
        {19999, DATA_AS_STOP},
        {30000, DATA_DOCUMENT},
        {30000, DATA_PAGE},
        {30000, DATA_VIDEO_PARAM},
        {31000, DATA_PAGE},
        {40000, DATA_LOTTERY},
        {41000, DATA_BROWSER_URL}, // the one with an unclosed CDATA section gives none
        {43000, DATA_VOTE},
        {44000, DATA_BROADCAST},
        {45000, DATA_ACTION},
        {60000, DATA_PAGE},
        {90000, DATA_LAYOUT},
    };
    EXPECT_EQ(expected, Timeline(*m_reader.Get()));
    // Every end is at or after its start because the builders clamp it.
    for (const auto& entry : m_reader->m_comm_datas)
        EXPECT_GE(entry.second.m_dwEndStamp, entry.second.m_dwStartStamp);
}

TEST_F(XmlReaderTimeline, RecordsOfEachKind) {
    const auto& doc = At(0, DATA_DOCUMENT);
    // At also checks that only one document starts at 0.
    EXPECT_EQ(7u, doc.m_dataInfo->m_dwValue);
    EXPECT_EQ("Deck", doc.m_dataInfo->m_strInfo);
    EXPECT_EQ(3, static_cast<const CDocDataInfo*>(doc.m_dataInfo)->m_wDocType);

    const auto& p1 = At(0, DATA_PAGE);
    const auto* page1 = static_cast<const CPageDataInfo*>(p1.m_dataInfo);
    EXPECT_EQ(1u, page1->m_dwValue);
    EXPECT_EQ("One", page1->m_strInfo);
    EXPECT_EQ("t1.png", page1->m_strThumb);
    EXPECT_EQ(600u, page1->m_dwHeight);
    EXPECT_EQ(800u, page1->m_dwWidth);
    EXPECT_TRUE(page1->m_bSpeedUp);
    EXPECT_EQ(2, page1->m_wStep);
    EXPECT_EQ("", page1->m_strAnimXml); // its "docpage" came after the document module
    EXPECT_EQ("p1.png", p1.m_strName);
    EXPECT_EQ(60000u, p1.m_dwEndStamp);
    const auto* page2 = static_cast<const CPageDataInfo*>(At(60000, DATA_PAGE).m_dataInfo);
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><slide step=\"2\"/>", page2->m_strAnimXml);
    EXPECT_FALSE(page2->m_bSpeedUp);

    // A document without an id takes the tick; a page without a height has 0.
    EXPECT_EQ(m_tick, At(30000, DATA_DOCUMENT).m_dataInfo->m_dwValue);
    EXPECT_EQ(0u, static_cast<const CPageDataInfo*>(At(30000, DATA_PAGE).m_dataInfo)->m_dwHeight);
    EXPECT_EQ(5u, static_cast<const CPageDataInfo*>(At(31000, DATA_PAGE).m_dataInfo)->m_dwHeight);
    EXPECT_EQ("x1.png", m_reader->GetPagePngFileName(m_tick, 1)); // the first of two equal ids stays
    EXPECT_EQ("p2.png", m_reader->GetPagePngFileName(7, 2));
    EXPECT_EQ("", m_reader->GetPagePngFileName(7, 9));

    ASSERT_EQ(1u, m_reader->m_listASTimes.size());
    const CXmlReader::CASTime& as = m_reader->m_listASTimes.front();
    EXPECT_EQ(10000u, as.m_dwASStart);
    // One ms before the screen's stop time.
    EXPECT_EQ(19999u, as.m_dwASStop);
    EXPECT_EQ(1024u, as.m_dwASWidth);
    EXPECT_EQ(768u, as.m_dwASHeight);
    EXPECT_EQ(10u,
              static_cast<const CVideoParamDataInfo*>(At(10000, DATA_AS_START).m_dataInfo)->m_dwFrameRate);

    std::vector<std::vector<DWORD>> params;
    // m_listVideoParams keeps creation order, so 30000 comes before 15000.
    for (const CDataTimeStampPair& p : m_reader->m_listVideoParams) {
        const auto* v = static_cast<const CVideoParamDataInfo*>(p.m_dataInfo);
        params.push_back({p.m_dwStartStamp, v->m_dwWidth, v->m_dwHeight, v->m_dwFrameRate});
    }
    EXPECT_EQ(
        (std::vector<std::vector<DWORD>>{{0, 640, 480, 15}, {30000, 4464, 480, 20}, {15000, 320, 240, 25}}),
        params);

    const auto& photo = At(5000, DATA_PHOTO);
    EXPECT_EQ(9000u, photo.m_dwEndStamp);
    EXPECT_EQ("ph1.jpg", photo.m_strName);
    EXPECT_EQ(100, static_cast<const CPhotoDataInfo*>(photo.m_dataInfo)->m_wWidth);
    ASSERT_EQ(1u, m_reader->m_listPhotos.size());
    // The side list shares the timeline item's info pointer.
    EXPECT_EQ(photo.m_dataInfo, m_reader->m_listPhotos.front().m_dataInfo);
    // The extra files, in the order they were pushed during parsing.
    EXPECT_EQ((std::list<std::string>{"live.txt", "p1.txt", "ph1.jpg"}), m_reader->m_listExtraFiles);

    EXPECT_EQ(3u, At(40000, DATA_LOTTERY).m_dataInfo->m_dwValue);
    EXPECT_EQ("win", At(40000, DATA_LOTTERY).m_dataInfo->m_strInfo);
    EXPECT_EQ(2u, At(0, DATA_LAYOUT).m_dataInfo->m_dwValue);
    EXPECT_EQ("http://example.com/x", At(41000, DATA_BROWSER_URL).m_dataInfo->m_strInfo);
    // Broadcast items are wrapped without the XML declaration; document action items get it, as
    // the next check shows.
    EXPECT_EQ("<module name=\"broadcast\"><broadcast timestamp=\"44\">hi</broadcast></module>",
              At(44000, DATA_BROADCAST).m_dataInfo->m_strInfo);
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><module name=\"document action\">"
              "<command timestamp=\"45\" act=\"next\"/></module>",
              At(45000, DATA_ACTION).m_dataInfo->m_strInfo);
}

TEST_F(XmlReaderTimeline, AnnotationsSingleAndInParts) {
    EXPECT_EQ(std::string(kAnnoHead) + "<command timestamp=\"1.001\"><p>single</p></command></module>",
              At(1000, DATA_ANNOTATION).m_dataInfo->m_strInfo);
    EXPECT_EQ(std::string(kAnnoHead) +
                  "<command timestamp=\"1\" ><p>a</p><p>b</p><p>c</p></command></module>",
              At(3000, DATA_ANNOTATION).m_dataInfo->m_strInfo);
    // The last "begin" never saw its "end": pending, not an item.
    ASSERT_NE(nullptr, m_reader->m_pPendingAnno.get());
    // Nothing was added at 4 s, the time of the open annotation.
    EXPECT_EQ(0u, m_reader->m_comm_datas.count(4000));

    // A "begin" without a body changes nothing, not even the pending one.
    const std::string pending = m_reader->m_pPendingAnno->m_strInfo;
    EXPECT_EQ(RV_OK,
              m_reader->CreateCommPdu("<command timestamp=\"5\" flag=\"begin\"></command>", "annotation"));
    EXPECT_EQ(pending, m_reader->m_pPendingAnno->m_strInfo);
    // The next "begin" with a body closes it at its own time.
    EXPECT_EQ(RV_OK, m_reader->CreateCommPdu("<command timestamp=\"6\" flag=\"begin\"><p>n</p></command>",
                                             "annotation"));
    // It lands at 6 s, the time of the closing begin, keeping its own head from 4 s with the flag
    // cut out and a space left before '>'.
    EXPECT_EQ(std::string(kAnnoHead) + "<command timestamp=\"4\" ><p>open</p></command></module>",
              At(6000, DATA_ANNOTATION).m_dataInfo->m_strInfo);
    // A middle part with nothing pending is dropped.
    CSmartPointer<CXmlReader> fresh(new CXmlReader);
    EXPECT_EQ(RV_OK,
              fresh->CreateCommPdu("<command timestamp=\"1\" flag=\"mid\"><p>x</p></command>", "annotation"));
    EXPECT_TRUE(fresh->m_comm_datas.empty());
    EXPECT_EQ(nullptr, fresh->m_pPendingAnno.get());
}

TEST_F(XmlReaderTimeline, KeyFramesAndSubRecords) {
    // The "videokey" module's keys moved into the first sub-record with a key list.
    EXPECT_TRUE(m_reader->m_listVideoKeyPos.empty());
    ASSERT_EQ(2u, m_reader->m_listSubRecords.size()); // the one of 0.005 s is skipped
    CSubRecord* first = m_reader->m_listSubRecords.front().Get();
    EXPECT_EQ(0u, first->m_dwSubStart);
    EXPECT_EQ(60000u, first->m_dwSubEnd);
    EXPECT_EQ("sub1.flv", first->m_strFlvName);
    EXPECT_EQ(1, first->m_bVideo);
    std::vector<std::vector<DWORD>> keys;
    for (const CVideoKeyTimeStampPos& k : first->m_listKeys)
        keys.push_back({k.m_dwTimeStamp, k.m_dwPos, k.m_bConfig});
    // 1.001 s is 1001 ms on a key frame (single precision).
    EXPECT_EQ((std::vector<std::vector<DWORD>>{{1001, 100, 1}, {2000, 200, 2}, {500, 13, 2}}), keys);
    CSubRecord* second = m_reader->m_listSubRecords.back().Get();
    EXPECT_EQ("sub2.flv", second->m_strFlvName);
    EXPECT_EQ(0, second->m_bVideo);
    ASSERT_EQ(1u, second->m_listKeys.size());
    // The audio sub-record's single key, from its "audioindexs" child.
    EXPECT_EQ(60000u, second->m_listKeys.front().m_dwTimeStamp);

    std::string anno = "old";
    // Without "anno" the out value is cleared, and a third sub-record is added.
    EXPECT_EQ(RV_OK,
              m_reader->CreateMultiRecordPdu(
                  "<multirecord starttimestamp=\"1\" stoptimestamp=\"2\" multimedia=\"m.flv\"/>", anno));
    EXPECT_EQ("", anno);
    // Without "stoptimestamp" nothing is added, so the count stays at three.
    EXPECT_EQ(RV_ERROR_NOT_FOUND, m_reader->CreateMultiRecordPdu(
                                      "<multirecord starttimestamp=\"1\" multimedia=\"m.flv\"/>", anno));
    EXPECT_EQ(3u, m_reader->m_listSubRecords.size());
}

TEST_F(XmlReaderTimeline, VoteAndSurveyOnlyWhenKept) {
    int rv = -1;
    // The third argument, 0, turns off keeping vote and survey.
    CSmartPointer<CXmlReader> dropped =
        ReaderFromText(qvrecordtest::FixtureText("index_timeline.xml"), &rv, 0);
    EXPECT_EQ(RV_OK, rv);
    // The fixture's vote at 43 s is gone.
    EXPECT_EQ(0u, dropped->m_comm_datas.count(43000));
    // A dropped survey still answers RV_OK.
    EXPECT_EQ(RV_OK, dropped->CreateCommPdu("<command timestamp=\"1\"/>", "survey"));
    EXPECT_EQ(RV_ERROR_NOT_OPEN, dropped->CreateCommPdu("<command timestamp=\"1\"/>", "mystery"));
    // A missing timestamp returns GetAttribute's code before the module is looked at.
    EXPECT_EQ(RV_ERROR_NOT_FOUND, dropped->CreateCommPdu("<command/>", "chat"));
}

TEST_F(XmlReaderTimeline, BuilderFailuresMakeNothing) {
    // Each case runs on its own fresh reader. It must return its code and leave the timeline,
    // screen times, pending keys and slides empty.
    struct Case {
        const char* what;
        std::function<int(CXmlReader&)> build;
        int rv;
    };
    const Case cases[] = {
        {"empty screen", [](CXmlReader& r) { return r.CreateAsPdu(""); }, RV_ERROR_INVALID_ARG},
        {"screen without stop",
         [](CXmlReader& r) {
             return r.CreateAsPdu("<screen width=\"1\" height=\"1\" fps=\"1\" timestamp=\"1\"/>");
         },
         RV_ERROR_NOT_OPEN},
        {"photo without file",
         [](CXmlReader& r) {
             return r.CreatePhotoPdu("<photo width=\"1\" height=\"1\" starttime=\"1\" stoptime=\"2\"/>");
         },
         RV_ERROR_FAILURE},
        {"videoparam without height",
         [](CXmlReader& r) { return r.CreateVideoParamPdu("<videoparam timestamp=\"1\" width=\"1\"/>"); },
         RV_ERROR_FAILURE},
        {"lottery without cmd",
         [](CXmlReader& r) { return r.CreateLotteryPdu("<lottery timestamp=\"1\"/>"); }, RV_ERROR_FAILURE},
        {"layout without timestamp", [](CXmlReader& r) { return r.CreateLayoutPdu("<layout type=\"1\"/>"); },
         RV_ERROR_FAILURE},
        {"url without timestamp", [](CXmlReader& r) { return r.CreateBrowerPdu("<url><![CDATA[x]]></url>"); },
         RV_ERROR_FAILURE},
        {"docpage without slide",
         [](CXmlReader& r) { return r.CreateDocPageInfo("<docpage docid=\"1\" pageid=\"1\">"); },
         RV_ERROR_FAILURE},
        {"empty videokey",
         [](CXmlReader& r) {
             DWORD t = 0;
             return r.CreateVideoKeyPdu("", t);
         },
         RV_ERROR_INVALID_ARG},
        {"videokey without filepos",
         [](CXmlReader& r) {
             DWORD t = 0;
             return r.CreateVideoKeyPdu("<videokey timestamp=\"1\"/>", t);
         },
         RV_ERROR_NOT_OPEN},
    };
    for (const Case& c : cases) {
        CSmartPointer<CXmlReader> reader(new CXmlReader);
        int rv = -1;
        // The log is captured so that the expected assert messages don't clutter the output.
        CaptureLog([&] { rv = c.build(*reader.Get()); });
        EXPECT_EQ(c.rv, rv) << c.what;
        EXPECT_TRUE(reader->m_comm_datas.empty()) << c.what;
        EXPECT_TRUE(reader->m_listASTimes.empty()) << c.what;
        EXPECT_TRUE(reader->m_listVideoKeyPos.empty()) << c.what;
        EXPECT_TRUE(reader->m_mapSlides.empty()) << c.what;
    }
}

// Out-of-range seconds keep the low 32 bits of a saturated value instead of
// being undefined (the sanitizer run stops on undefined conversions).
TEST_F(XmlReaderTimeline, NegativeHugeAndNanTimes) {
    CSmartPointer<CXmlReader> reader(new CXmlReader);
    CaptureLog([&] {
        reader->CreateLayoutPdu("<layout timestamp=\"-1\"/>");
        reader->CreateLayoutPdu("<layout timestamp=\"1e300\"/>");
        reader->CreateLayoutPdu("<layout timestamp=\"nan\"/>");
        reader->CreateLayoutPdu("<layout timestamp=\"-1e300\"/>");
        reader->CreateAsPdu("<screen width=\"1\" height=\"1\" fps=\"1\" timestamp=\"0\" stop=\"0\"/>");
        DWORD t = 0;
        reader->CreateVideoKeyPdu("<videokey timestamp=\"1e40\" filepos=\"-5\"/>", t);
        // A huge key time still sets the out value, since the key is built.
        EXPECT_EQ(0xFFFFFFFFu, t);
    });
    std::vector<DWORD> layouts;
    for (const auto& e : reader->m_comm_datas) {
        if (e.second.m_dataInfo->m_dwType == DATA_LAYOUT)
            layouts.push_back(e.first);
    }
    // The map sorts by key, so these come out in time order, not call order. -1 s is -1000 ms,
    // whose low 32 bits are 0xFFFFFC18.
    EXPECT_EQ((std::vector<DWORD>{0, 0, 0xFFFFFC18u, 0xFFFFFFFFu}), layouts);
    EXPECT_EQ(0xFFFFFFFFu, reader->m_listASTimes.front().m_dwASStop); // a "stop" of 0 is -1 ms
    // -5 cast to 32 bits.
    EXPECT_EQ(0xFFFFFFFBu, reader->m_listVideoKeyPos.front().m_dwPos);
}

} // namespace xml_reader_timeline_test
