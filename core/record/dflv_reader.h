// The reader contract between the recorded-session player and the readers of
// a recording (local FLV files, FLV files fetched on demand, HLS segments).
// The player makes a reader through a factory, drives it through IDFlvReader
// and receives the session's parameters and batches of CFlvData items through
// IDFlvReaderSink, which it implements. Every call and every callback runs on
// the thread that created the reader (the core's main task thread); the sink
// may call back into the reader from inside a callback. Readers are destroyed
// only through DestroyDFlvReader.
//
// Item times: one meaning for every reader.
// - A media item's m_dwTimeStamp is its decode time in ms on the recording's
//   own time line: for the FLV readers the tag's time plus the index's start
//   time of its file; for the HLS reader the unit's decode time placed by its
//   segment's start in the playlist. Data items carry their timeline time.
// - Video pictures (TAG_VIDEO_KEY, TAG_VIDEO_INTER) carry their composition
//   offset in CFlvData::m_nCompositionTime (presentation time minus decode
//   time, ms; the FLV AVC composition time, or PTS minus DTS of a TS unit),
//   so a stream with B-frames is delivered in decode order with decode times
//   that never go back, and its presentation times are
//   m_dwTimeStamp + m_nCompositionTime. Every other item carries 0.
// - A seek changes no item's time. After Skip, SkipByGetGroupVideo or
//   SkipByGetGroupVideoNeedAVG, dwRealSkipTime and every item that follows
//   are on the same time line as before the seek: the same frame has the
//   same time whether it was reached by playing or by seeking. The catch-up
//   group of SkipByGetGroupVideo* (the AVC sequence header in force, then
//   the pictures from the key frame before the target on) carries each
//   frame's own decode time, which may lie before dwRealSkipTime: the player
//   decodes those frames and shows the first one whose presentation time
//   reaches the target. Only the pacing clock restarts at the new position.
#pragma once

#include <list>
#include <string>

#include "core/base/base_types.h"
#include "core/record/data_info.h"
#include "core/record/flv_data.h"

// Reader states (m_ps); a reader may add 4 for its own end state.
enum { PS_NONE = 0, PS_INIT = 1, PS_PLAY = 2, PS_PAUSE = 3 };

// FLV SoundFormat of the recording's audio (10 AAC, 11 Speex).
typedef int FlvSoundType;
// FLV CodecID of the recording's video (7 AVC).
typedef int FlvVideoCodec;

typedef std::list<CDocumentInfo*> DocumentInfoList;

class IDFlvReaderSink {
public:
    // The answer to Init. On failure: the code, four 0 counts, duration 0, no
    // list. The list and its records stay the reader's and are freed after the call.
    virtual void OnInit(int aResult, WORD aAudioCount, WORD aVideoCount, WORD aWidth, WORD aHeight,
                        DWORD aDuration, DocumentInfoList* aDocs, FlvSoundType aSound,
                        FlvVideoCodec aVideo) = 0;
    // A batch in delivery order; emptied after the call, so copy what you keep.
    virtual void OnPackage(FlvDataList& aItems) = 0;
    // Every item delivered; the position reached.
    virtual void OnStop(DWORD aPosition) = 0;
    virtual void OnNewDoc(CDocumentInfo* aDoc) {}
    virtual void OnStatus(int aStatus) {}
    // The flat page index, still owned by the reader.
    virtual void OnDocIndex(CDocumentPageInfo* aIndex, DWORD aCount) = 0;
    // The time of the last item the player has taken in, in ms.
    virtual DWORD GetCurrentPos() = 0;
    // Delivery resumed after a pause.
    virtual void OnPlay() = 0;
    // Audio items the player still holds for output.
    virtual unsigned OnGetAudioQueueLen() = 0;
};

class IDFlvReader {
public:
    virtual int Init(DWORD dwInitTime, BOOL bDocByData, BOOL bDocBySwf) = 0;
    virtual int Start(DWORD dwSecPackageWhenStart, BOOL bAddAdtsHeader, BOOL bForceGetAllDataInCall) = 0;
    virtual int Pause(BOOL bPause) = 0;
    virtual int Stop() = 0;
    virtual int Skip(DWORD dwTimeStamp, DWORD& dwRealSkipTime) = 0;
    virtual int QueryTimestamp(DWORD aTime, DWORD& aKeyBefore, DWORD& aKeyAfter) = 0;
    virtual int QueryDocumentXML(std::string& aXml, BOOL aWhole) = 0;
    // Seeks and appends the items needed to show the new position at once.
    virtual int SkipByGetGroupVideo(DWORD dwTimeStamp, DWORD& dwRealSkipTime, FlvDataList& aItems) = 0;
    virtual int SkipByGetGroupVideoNeedAVG(DWORD dwTimeStamp, DWORD& dwRealSkipTime, FlvDataList& aItems,
                                           bool aNeedAvcConfig) {
        return SkipByGetGroupVideo(dwTimeStamp, dwRealSkipTime, aItems);
    }
    // The items in force at a time (page, annotations, layout).
    virtual int GetPageAnnoByTimeStamp(DWORD aTime, FlvDataList& aItems) = 0;
    // The reader keeps ownership of the array.
    virtual int GetPageTimestampIndex(CDocumentPageInfo*& aIndex, DWORD& aCount) = 0;
    virtual int Speed(float aFactor) = 0;
    virtual int NotifyXmlOK() { return 0; }
    virtual int CloseVideo(BOOL bClose) { return 0; }
    // RV_ERROR_FAILURE when no image is known.
    virtual int GetPagePngFileName(DWORD aDocID, DWORD aPageID, std::string& aName) = 0;
    virtual ~IDFlvReader() = default;
};
