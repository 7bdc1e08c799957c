/*
 * Checks the items and records of a recording against their stored form. One table compares each
 * GetLength with the bytes Encode actually writes. Round trips show what survives: an audio
 * payload survives whole, a data item keeps only the base fields, and a page loses its url and
 * extra texts. Other tests cover copies keeping the record's own kind, a document decode cut short
 * inside its second page, refused encodes, and the 1023-byte cut of page index names.
 */
#include "core/record/flv_data.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/base/result_codes.h"
#include "core/record/data_info.h"

namespace flv_data_test {

// Encodes through a package sized from the record's own length.
template <class Record> std::string EncodeWhole(const Record& aRecord, int* aResult = nullptr) {
    // The package is sized to exactly the reported length, so a length that undercounts makes
    // Encode fail.
    CDataPackage pkg(static_cast<DWORD>(aRecord.GetLength()));
    const int rv = aRecord.Encode(pkg);
    if (aResult)
        *aResult = rv;
    return pkg.FlattenPackage();
}

// Each field gets a distinct value derived from aId, so the copy and decode tests can tell which
// fields survive.
CPageDataInfo MakePage(DWORD aId, const std::string& aTitle) {
    CPageDataInfo page;
    page.m_dwValue = aId;
    page.m_strInfo = aTitle;
    page.m_strThumb = "thumb" + std::to_string(aId);
    page.m_dwHeight = 600;
    page.m_dwWidth = 800;
    page.m_strUrl = "http://u/" + std::to_string(aId);
    page.m_strExtra = "extra";
    page.m_strAnimXml = "<slide/>";
    page.m_bSpeedUp = true;
    page.m_wStep = 3;
    return page;
}

struct LengthCase {
    const char* name;
    std::function<int()> length;
    std::function<std::string()> encode; // the bytes Encode writes into the storage
    int expected;
};

TEST(FlvDataRecords, LengthMatchesEncodedBytes) {
    CFlvData audio;
    audio.m_tagType = TAG_AUDIO;
    CFlvData data(CDataInfo(DATA_CHAT, 9, "hello"), 100);
    CPageDataInfo emptyPage;
    CDocumentInfo doc(7, "slides.pdf", 3);
    CDocumentInfo docWithPages(8, "a", 1);
    docWithPages.AddPage(MakePage(1, "one"));
    // An empty page is 23 bytes. A filled page adds its title, thumb and slide texts ("one",
    // "thumb1", "<slide/>": 3 + 6 + 8), while its url and extra add nothing. A document is 12
    // bytes plus its name ("slides.pdf": 10).
    const LengthCase cases[] = {
        {"audio item", [&] { return audio.GetLength(); }, [&] { return EncodeWhole(audio); }, 8},
        {"data item, 5-byte text", [&] { return data.GetLength(); }, [&] { return EncodeWhole(data); }, 21},
        {"empty page", [&] { return emptyPage.GetLength(); }, [&] { return EncodeWhole(emptyPage); }, 23},
        {"document, no pages", [&] { return doc.GetLength(); }, [&] { return EncodeWhole(doc); }, 12 + 10},
        {"document, one page", [&] { return docWithPages.GetLength(); },
         [&] { return EncodeWhole(docWithPages); }, 12 + 1 + 23 + 3 + 6 + 8},
    };
    for (const LengthCase& c : cases) {
        EXPECT_EQ(c.expected, c.length()) << c.name;
        // Both the reported length and the actual bytes must match, so GetLength and Encode cannot
        // drift apart.
        EXPECT_EQ(static_cast<size_t>(c.expected), c.encode().size()) << c.name;
    }
}

TEST(FlvDataRecords, AudioItemRoundTripsWithItsPayload) {
    const std::string payload = "\xAF\x01payload-bytes";
    CDataPackage body(static_cast<DWORD>(payload.size()), payload.data(), CDataPackage::DONT_DELETE,
                      static_cast<DWORD>(payload.size()));
    // TRUE makes the item hold a duplicate, so body stays owned by the test.
    CFlvData audio(0x01020304, TAG_AUDIO, 2, body, TRUE);

    CDataPackage pkg(static_cast<DWORD>(audio.GetLength()));
    ASSERT_EQ(RV_OK, audio.Encode(pkg));
    // The head reads as time 04 03 02 01, kind 8 as 08 00 and source 2 as 02 00; the payload
    // follows through the chained duplicate.
    EXPECT_EQ(std::string("\x04\x03\x02\x01\x08\x00\x02\x00", 8) + payload, pkg.FlattenPackage());
    // The item keeps its own payload.
    ASSERT_NE(nullptr, audio.m_pData);
    EXPECT_EQ(payload, audio.m_pData->FlattenPackage());

    CFlvData back;
    ASSERT_EQ(RV_OK, back.Decode(pkg));
    EXPECT_EQ(0x01020304u, back.m_dwTimeStamp);
    EXPECT_EQ(TAG_AUDIO, back.m_tagType);
    EXPECT_EQ(2, back.m_wSource);
    ASSERT_NE(nullptr, back.m_pData);
    EXPECT_EQ(payload, back.m_pData->FlattenPackage());
    EXPECT_EQ(nullptr, back.m_pInfo);
    // Decode took the rest of the input as the payload and marked it read.
    EXPECT_EQ(0u, pkg.GetPackageLength());
    // The duplicate that Encode chained onto pkg is destroyed here.
    pkg.GetNext()->DestroyPackage();
}

TEST(FlvDataRecords, DataItemCarriesOnlyTheBaseFields) {
    CFlvData page(MakePage(4, "Intro"), 5000);
    EXPECT_EQ(TAG_SCRIPT_DATA, page.m_tagType);
    EXPECT_EQ(1, page.m_wSource);
    CDataPackage pkg(static_cast<DWORD>(page.GetLength()));
    ASSERT_EQ(RV_OK, page.Encode(pkg));

    CFlvData back;
    ASSERT_EQ(RV_OK, back.Decode(pkg));
    ASSERT_NE(nullptr, back.m_pInfo);
    // The decoded record is a plain CDataInfo, not a page, even though its type still says
    // DATA_PAGE.
    EXPECT_EQ(nullptr, dynamic_cast<CPageDataInfo*>(back.m_pInfo));
    EXPECT_EQ(DATA_PAGE, back.m_pInfo->m_dwType);
    EXPECT_EQ(4u, back.m_pInfo->m_dwValue);
    EXPECT_EQ("Intro", back.m_pInfo->m_strInfo);
    EXPECT_EQ(5000u, back.m_dwTimeStamp);
}

TEST(FlvDataRecords, CopiesKeepExtensionRecordsWhole) {
    CVideoParamDataInfo video;
    video.m_dwType = DATA_VIDEO_PARAM;
    video.m_dwWidth = 1280;
    video.m_dwHeight = 720;
    video.m_dwFrameRate = 25;
    CDataInfo plainAnno(DATA_ANNOTATION, 0, "<command/>");

    CFlvData pageItem(MakePage(2, "Two"), 10);
    CFlvData copy(pageItem);
    // The copy holds its own record, at a different address from the original's.
    ASSERT_NE(pageItem.m_pInfo, copy.m_pInfo);
    const auto* page = dynamic_cast<const CPageDataInfo*>(copy.m_pInfo);
    ASSERT_NE(nullptr, page);
    EXPECT_EQ("Two", page->m_strInfo);
    EXPECT_EQ("thumb2", page->m_strThumb);
    EXPECT_EQ(600u, page->m_dwHeight);
    EXPECT_EQ(800u, page->m_dwWidth);
    EXPECT_EQ("http://u/2", page->m_strUrl);
    EXPECT_EQ("<slide/>", page->m_strAnimXml);
    EXPECT_TRUE(page->m_bSpeedUp);
    EXPECT_EQ(3, page->m_wStep);

    CFlvData assigned(video, 20);
    // Assignment replaces the item's video-parameter record with a page record.
    assigned = pageItem;
    EXPECT_NE(nullptr, dynamic_cast<const CPageDataInfo*>(assigned.m_pInfo));

    CFlvData videoItem(video, 30);
    CFlvData videoCopy = videoItem;
    const auto* vc = dynamic_cast<const CVideoParamDataInfo*>(videoCopy.m_pInfo);
    ASSERT_NE(nullptr, vc);
    EXPECT_EQ(1280u, vc->m_dwWidth);
    EXPECT_EQ(25u, vc->m_dwFrameRate);

    CFlvData annoItem(plainAnno, 40);
    EXPECT_EQ(typeid(CDataInfo), typeid(*annoItem.m_pInfo));

    // Self-assignment changes nothing; an empty item copies as empty.
    CFlvData& self = pageItem;
    // This goes through the self-assignment guard; without it the page record would be freed
    // before being cloned.
    pageItem = self;
    EXPECT_EQ("thumb2", static_cast<const CPageDataInfo*>(pageItem.m_pInfo)->m_strThumb);
    CFlvData empty;
    CFlvData emptyCopy(empty);
    EXPECT_EQ(nullptr, emptyCopy.m_pData);
    EXPECT_EQ(nullptr, emptyCopy.m_pInfo);
}

TEST(FlvDataRecords, PageSpeedUpSurvivesAndUrlIsNotCarried) {
    for (bool speedUp : {false, true}) {
        CPageDataInfo page = MakePage(5, "T");
        page.m_bSpeedUp = speedUp;
        CDataPackage pkg(static_cast<DWORD>(page.GetLength()));
        ASSERT_EQ(RV_OK, page.Encode(pkg));
        CPageDataInfo back;
        ASSERT_EQ(RV_OK, back.Decode(pkg));
        EXPECT_EQ(speedUp, back.m_bSpeedUp);
        EXPECT_EQ("thumb5", back.m_strThumb);
        EXPECT_EQ("<slide/>", back.m_strAnimXml);
        EXPECT_EQ(3, back.m_wStep);
        // The url and extra texts are not carried by a page's Encode, so they decode as empty.
        EXPECT_EQ("", back.m_strUrl);
        EXPECT_EQ("", back.m_strExtra);
    }
}

TEST(FlvDataRecords, DocumentDecodeEndingInsideSecondPageKeepsOnePage) {
    CDocumentInfo doc(42, "deck", 2);
    doc.AddPage(MakePage(1, "p1"));
    doc.AddPage(MakePage(2, "p2"));
    doc.AddPage(MakePage(3, "p3"));
    int rv = -1;
    const std::string bytes = EncodeWhole(doc, &rv);
    ASSERT_EQ(RV_OK, rv);
    // The cut covers the 12-byte document head plus the 4-byte name "deck", the whole first page,
    // and 10 bytes of the second page.
    const DWORD cut = static_cast<DWORD>(12 + 4 + doc.m_vecPages[0].GetLength() + 10);
    CDataPackage pkg(cut, bytes.data(), CDataPackage::DONT_DELETE, cut);

    CDocumentInfo back;
    // This keeps the decoder's failure log out of the test output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(RV_ERROR_INVALID_STATE, back.Decode(pkg));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(42u, back.m_dwDocID);
    EXPECT_EQ(2, back.m_nType);
    EXPECT_EQ("deck", back.m_strName);
    // The page count comes from the head as encoded (3), not from the pages actually decoded (1).
    EXPECT_EQ(3, back.m_wPageCount);
    ASSERT_EQ(1u, back.m_vecPages.size());
    EXPECT_EQ("p1", back.m_vecPages[0].m_strInfo);

    CDataPackage whole(static_cast<DWORD>(bytes.size()), bytes.data(), CDataPackage::DONT_DELETE,
                       static_cast<DWORD>(bytes.size()));
    CDocumentInfo full;
    ASSERT_EQ(RV_OK, full.Decode(whole));
    ASSERT_EQ(3u, full.m_vecPages.size());
    EXPECT_EQ("p3", full.m_vecPages[2].m_strInfo);
}

TEST(FlvDataRecords, EncodeIntoShortStorageOrOverlongTextFails) {
    CFlvData data(CDataInfo(DATA_CHAT, 1, "12345"), 1);
    // Ten bytes hold the 8-byte head and the 2-byte type, but not the 4-byte value.
    CDataPackage small(10);
    testing::internal::CaptureStderr();
    EXPECT_EQ(RV_ERROR_INVALID_STATE, data.Encode(small));
    // A 40000-byte text is refused even though 50000 bytes of storage would hold it.
    CFlvData huge(CDataInfo(DATA_CHAT, 1, std::string(40000, 'x')), 1);
    CDataPackage roomy(50000);
    EXPECT_EQ(RV_ERROR_INVALID_STATE, huge.Encode(roomy));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(10u, small.GetPackageLength());
    // Everything before the refused text stays: the item head, type and value.
    EXPECT_EQ(14u, roomy.GetPackageLength());
}

TEST(FlvDataRecords, PageIndexCutsLongNamesTo1023Bytes) {
    CDocumentInfo doc(3, std::string(2000, 'n'), 5);
    CDocumentPageInfo entry;
    // A single title produces one page entry, and both the document name and the title are cut to
    // 1023 bytes.
    entry.Fill(doc, 1234, std::string(1500, 't'));
    EXPECT_EQ(std::string(1023, 'n'), std::string(entry.m_szDocName));
    EXPECT_EQ(5u, entry.m_dwDocType);
    EXPECT_EQ(3u, entry.m_dwDocID);
    ASSERT_EQ(1u, entry.m_dwPageCount);
    EXPECT_EQ(1234u, entry.m_pPages[0].m_dwTimeStamp);
    EXPECT_EQ(std::string(1023, 't'), std::string(entry.m_pPages[0].m_szTitle));
}

} // namespace flv_data_test
