// Test support of the FLV readers: the shared recording fixtures of
// testing/recording_fixtures.h under their old names, and a sink that
// records what a reader delivers. Test code only; the test's own thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/media/media_test_util.h"
#include "core/record/dflv_reader.h"
#include "testing/recording_fixtures.h"

namespace qvrecordmedia {

using qvmediatest::Capture;
using qvmediatest::ReadFile;
using qvmediatest::Shell;
using qvmediatest::WriteFile;

using qvtest::recording::FlvTagAt;
using qvtest::recording::MakeAudioFlv;
using qvtest::recording::MakeAvFlv;
using qvtest::recording::ScanFlv;
using qvtest::recording::VideoKeyElements;

// One delivered item as the tests compare them.
struct Item {
    DWORD time = 0;
    int kind = 0;
    int source = 0;
    DWORD dataType = 0xFFFFFFFF; // the record's type code for kind 18
    std::string payload;
    std::string info;
};

inline Item ItemOf(const CFlvData& aData) {
    Item item;
    item.time = aData.m_dwTimeStamp;
    item.kind = static_cast<int>(aData.m_tagType);
    item.source = aData.m_wSource;
    if (aData.m_pData)
        item.payload = aData.m_pData->FlattenPackage();
    if (aData.m_pInfo) {
        item.dataType = aData.m_pInfo->m_dwType;
        item.info = aData.m_pInfo->m_strInfo;
    }
    return item;
}

// A sink that copies what it is given; like the player it stops the reader
// from inside OnStop.
class RecordingSink : public IDFlvReaderSink {
public:
    void OnInit(int aResult, WORD aAudioCount, WORD aVideoCount, WORD aWidth, WORD aHeight, DWORD aDuration,
                DocumentInfoList* aDocs, FlvSoundType aSound, FlvVideoCodec aVideo) override {
        inits.push_back(aResult);
        audioCount = aAudioCount;
        videoCount = aVideoCount;
        duration = aDuration;
        sound = aSound;
        docCount = aDocs ? aDocs->size() : 0;
    }
    void OnPackage(FlvDataList& aItems) override {
        batches.push_back(aItems.size());
        for (const CFlvData& d : aItems) {
            items.push_back(ItemOf(d));
            if (d.m_tagType != TAG_SCRIPT_DATA && d.m_tagType != TAG_AVC_CONFIG)
                position = d.m_dwTimeStamp;
        }
    }
    void OnStop(DWORD aPosition) override {
        stops.push_back(aPosition);
        if (reader && stopInside)
            reader->Stop();
    }
    void OnDocIndex(CDocumentPageInfo*, DWORD) override {}
    DWORD GetCurrentPos() override { return position; }
    void OnPlay() override {}
    unsigned OnGetAudioQueueLen() override { return 0; }

    size_t MediaCount() const {
        size_t n = 0;
        for (const Item& i : items)
            n += i.kind != TAG_SCRIPT_DATA ? 1 : 0;
        return n;
    }

    IDFlvReader* reader = nullptr;
    bool stopInside = true;
    std::vector<int> inits;
    WORD audioCount = 0, videoCount = 0;
    DWORD duration = 0;
    FlvSoundType sound = 0;
    size_t docCount = 0;
    std::vector<size_t> batches;
    std::vector<Item> items;
    std::vector<DWORD> stops;
    DWORD position = 0;
};

} // namespace qvrecordmedia
