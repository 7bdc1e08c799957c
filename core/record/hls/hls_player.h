// CHlsPlayer: the reader of a recording published as HLS. Its two media
// playlists (audio+video and audio-only), the MPEG-TS segments, the page files
// and the annotation and chat files are fetched over several CDN lines (base
// URLs serving the same tree) on three download lines into a cache; segments
// are demultiplexed into timed audio, video and data items paced at the chosen
// speed for the recorded-session player, which made the reader through
// CreateHlsPlayer and drives it through IDFlvReader.
// Lives on the thread that created it (the core's main task thread): calls,
// timers and request completions all run there; nothing is locked. Sink
// callbacks are synchronous and the sink may call back in (Stop from OnStop).
#pragma once

#include <list>
#include <set>
#include <string>
#include <vector>

#include "core/base/base_types.h"
#include "core/base/data_package.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/base/thread_check.h"
#include "core/base/thread_identity.h"
#include "core/http/client/http_request.h"
#include "core/media/framing/h264_framing.h"
#include "core/media/ts/ts_reader.h"
#include "core/media/ts/ts_tag.h"
#include "core/record/dflv_reader.h"
#include "core/record/download/vod_chat.h"
#include "core/record/hls/cache_file.h"
#include "core/record/index/xml_reader.h"

// One segment of a media playlist: [start, stop) in ms from the playlist's
// start, and its name relative to the base URLs and the cache directory.
class CM3u8SubInfo {
public:
    DWORD m_dwStartTimeStamp = 0;
    DWORD m_dwStopTimeStamp = 0;
    std::string m_strFileName;
};

typedef std::list<CSmartPointer<CTsTag>> TsTagList;

namespace qv_record {

// Appends the segments of a media playlist to aList, each named aPrefix + URI
// (query cut off). aTargetMs gets the target duration in ms when the playlist
// has one. Lines end at LF, one CR before it is dropped; text after the last
// LF is not read. 0, or RV_ERROR_FAILURE for a text without LF, without a
// target duration (the segments found stay) or whose running time overflows
// (aList is then emptied). Pure; any thread.
int ParseM3u8Text(const std::string& aText, const std::string& aPrefix, std::vector<CM3u8SubInfo>& aList,
                  DWORD& aTargetMs);

// The line choice over measured rates (bits per second, kBpsUnmeasured for a
// line without a measurement): the line after aCurrent to move to, and the
// rate list text ("[NULL,80000 ]").
DWORD SelectCdnLine(const std::vector<DWORD>& aRates, DWORD aCurrent, std::string& aText);
// A line's rate with a new reading folded in: the mean, in 64 bits, below
// kBpsUnmeasured however fast the line.
DWORD FoldCdnRate(DWORD aOld, DWORD aReading);
constexpr DWORD kBpsUnmeasured = 0xFFFFFFFF;

} // namespace qv_record

class CHlsPlayer : public IDFlvReader,
                   public IVodChatGetSink,
                   public CTimerWrapperSink,
                   public IHttpRequestSink {
public:
    CHlsPlayer(IDFlvReaderSink* pSink, std::vector<std::string> strBaseURL, const std::string& strXmlFile,
               const std::string& strM3u8Path, const std::string& strM3u8AudioOnlyPath,
               const std::string& strCachePath, DWORD dwBandwidth, BOOL bAudioOnly, BOOL bMobile,
               BOOL bDocBySWF, const std::string& RecordID);
    ~CHlsPlayer() override;
    CHlsPlayer(const CHlsPlayer&) = delete;
    CHlsPlayer& operator=(const CHlsPlayer&) = delete;

    // ---- IDFlvReader ----
    int Init(DWORD dwInitTime, BOOL bDocByData, BOOL bDocBySwf) override;
    int Start(DWORD dwSecPackageWhenStart, BOOL bAddAdtsHeader, BOOL bForceGetAllDataInCall) override;
    int Pause(BOOL bPause) override;
    int Stop() override;
    int Skip(DWORD dwTimeStamp, DWORD& dwRealSkipTime) override;
    int QueryTimestamp(DWORD aTime, DWORD& aKeyBefore, DWORD& aKeyAfter) override;
    int QueryDocumentXML(std::string& aXml, BOOL aWhole) override;
    int SkipByGetGroupVideo(DWORD dwTimeStamp, DWORD& dwRealSkipTime, FlvDataList& aItems) override;
    int GetPageAnnoByTimeStamp(DWORD aTime, FlvDataList& aItems) override;
    int GetPageTimestampIndex(CDocumentPageInfo*& aIndex, DWORD& aCount) override;
    int Speed(float nSpeed) override;
    int NotifyXmlOK() override;
    int CloseVideo(BOOL bClose) override;
    int GetPagePngFileName(DWORD aDocID, DWORD aPageID, std::string& aName) override;

    void OnTimer(CTimerWrapper* aTimer) override;
    void OnChatGetEnd(const std::string& strFile) override;
    void OnRequestEnd(int result, IHttpRequest* request, CDataPackage& data) override;
    // 0, or RV_ERROR_FAILURE when the target playlist has no name.
    virtual int SwitchAudioOnly(BOOL bAudioOnly);

    // ---- playlists and cache (hls_player_playlist.cpp) ----
    int ParseM3u8(const std::string& strText, const std::string& strPrefix, std::vector<CM3u8SubInfo>& list);
    bool GetInfoByIndex(DWORD dwIndex, CM3u8SubInfo& info, BOOL bAudioOnly) const;
    bool GetInfoByTimeStamp(DWORD dwTimeStamp, CM3u8SubInfo& info, DWORD& dwIndex, BOOL bAudioOnly) const;
    DWORD GetTotalTimeByHls(BOOL bAudioOnly) const;
    int ProsseRecordXml(const std::string& strName);
    void GetPageURL(DWORD dwStart, DWORD dwStop, std::string& strText);

    // ---- playlists, downloads and lines (hls_player_download.cpp) ----
    int DownloadFirstM3u8();
    int ProsseM3u8(const std::string& strFile, BOOL bFromFile, BOOL bAudioOnly);
    DWORD SelectCdnIndex(DWORD dwCurrent, std::string& strText);
    void SetCdnBps(DWORD dwLine, DWORD dwBps);

    // ---- segments to items (hls_player_delivery.cpp) ----
    int Play();
    void HandleTsData();
    // Reads a segment into units placed on the recording's time line: its
    // earliest decode time lands on aSegStart (its start in the playlist).
    int GetAllTags(const std::string& name, BOOL bMemFile, BOOL bFinished, BOOL bNeedInit,
                   DWORD aSegStart = 0);
    // Cuts an AAC payload into single ADTS frames timed by their own durations.
    void GetAudioPackage(const std::string& strData, int64_t pts, TsTagList& out);
    int Assign(CFlvData& item, DWORD dwTimeStamp, TsTagType type, CDataPackage& data);
    int DataChange(CDataTimeStampPair* pItem, CFlvData& item);

    // ---- seeking (hls_player_seek.cpp) ----
    int Skip_i(DWORD dwTimeStamp, DWORD& dwRealSkipTime, FlvDataList* pItems);
    int SeekAV(FlvDataList* pItems);
    bool CheckSatisfied(const TsTagList& tags, DWORD dwSeekTime) const;

    // For tests and the timing driver.
    DWORD GetPlayState() const { return m_ps; }
    DWORD GetCurIndex() const { return m_dwCurIndex; }
    DWORD GetLastTagTime() const { return m_dwLastTagTime; }
    const std::vector<DWORD>& GetLineRates() const { return m_vectorBpsURL; }
    DWORD GetSegDuration() const { return m_dwSegDuration; }
    // Empties the units read so far; their number.
    size_t TakeUnits() {
        const size_t n = m_tags.size();
        m_tags.clear();
        return n;
    }
    // Empties the units held back for the next segment, cut as at the end of
    // the recording; their number.
    size_t TakeHeldUnits() {
        CutHeldAac(m_tags_remain);
        const size_t n = m_tags_remain.size();
        m_tags_remain.clear();
        return n;
    }
    const std::vector<CM3u8SubInfo>& GetList(BOOL bAudioOnly) const {
        return bAudioOnly ? m_m3u8audios : m_m3u8s;
    }

private:
    std::vector<CM3u8SubInfo>& CurList() { return m_bAudioOnly ? m_m3u8audios : m_m3u8s; }
    const std::string& CurM3u8Name() const {
        return m_bAudioOnly ? m_strM3u8AudioFileName : m_strM3u8FileName;
    }
    // The cache path of a name from a playlist or the record XML: the cache
    // prefix and the name as they stand, or false (logged) for a name that
    // would leave the cache.
    bool CacheFile(const std::string& strName, std::string& strPath) const;
    bool IsCached(const std::string& strName) const;
    std::string QueueText() const;
    void FailInit(int nResult);
    void ScheduleOnce(CTimerWrapper& timer, DWORD dwMs);
    // A unit's decode time in ms on the recording's time line (GetAllTags
    // placed it there), and a picture's presentation minus decode time.
    static DWORD ItemTime(const CTsTag& tag);
    static int32_t CompositionTime(const CTsTag& tag);
    static void PlaceOnTimeLine(TsTagList& units, DWORD dwSegStart);
    // Cuts every AAC unit of a list into single ADTS frames, at the end of
    // the recording and after a seek, where no later unit follows.
    void CutHeldAac(TsTagList& units);
    // The item of a unit: Assign at its own time, with its composition offset.
    int AssignUnit(CFlvData& item, const CTsTag& tag);
    bool IsPageQueued(const std::string& strName) const;
    void LogStatus();
    // Main line.
    void OnDownloadTimer();
    void OnTimeoutTimer();
    void OnFirstM3u8End(int result, CDataPackage& data);
    void OnSegmentEnd(int result, CDataPackage& data);
    // Data and other lines.
    void OnDataTimer();
    void OnOtherTimer();
    void OnDataEnd(int result, CDataPackage& data);
    void OnOtherEnd(int result, CDataPackage& data);
    void LoadOtherM3u8(BOOL bAudioOnly, const std::string& strText, BOOL bFromFile);
    void ApplyPendingSwitch(BOOL bAudioOnly);
    void MergeSideFile(const std::string& strPath);
    int StartRequest(CSmartPointer<IHttpRequest>& request, DWORD dwLine, const std::string& strName);
    void ReleaseMainRequest();
    // Delivery.
    void ReleaseDataItems(FlvDataList& batch, DWORD now);
    void EndOfSegment();
    // The next segment's download after the one now read, unless one runs.
    void MoveDownloadWindow();
    // Brings the held-back tail among the units left once it falls due:
    // the next segment is read now when it is cached (the tail framed against
    // its first units, as Play frames it) and becomes the current one; after
    // the last segment the tail is cut by its own frames. With the next
    // segment not fetched yet nothing changes.
    void JoinHeldTail();
    void FrameAac(TsTagList& list);
    void StartPlayInDownload();

    IDFlvReaderSink* m_pSink; // not owned; cleared first thing in the destructor
    std::string m_strCachePath;
    std::string m_strRecordID;
    BYTE m_bAudioOnly;
    BYTE m_bMobile;
    BYTE m_bDocByData = 0;
    BYTE m_bDocBySwf;
    float m_nSpeed = 1.0f;
    DWORD m_dwBandwidth;
    DWORD m_dwSegDuration = 0;
    std::vector<std::string> m_vectorBaseURL;
    std::vector<DWORD> m_vectorBpsURL;
    std::string m_strXmlFileName;
    std::string m_strM3u8FileName;
    std::string m_strM3u8AudioFileName;
    std::string m_strPlayInDownloadData;
    std::string m_strCacheM3u8;
    DWORD m_ps = PS_NONE;
    CSmartPointer<CXmlReader> m_xmlReader;
    BYTE m_bNoVideo = 0;
    BYTE m_bRecordXmlOK = 0;
    BYTE m_bM3u8OK = 0;
    BYTE m_bM3u8AudioOnlyOK = 0;
    BYTE m_bSwitchToAudioVideoPending = 0;
    BYTE m_bSwitchToAudioOnlyPending = 0;
    BYTE m_bEmptyBatchSent = 0;
    BYTE m_bIsDownLoading = 0;
    BYTE m_bPlayInDownload = 0;
    DWORD m_dwCurIndex = 0;
    DWORD m_dwCurDlIndex = 0;
    DWORD m_dwEndDlIndex = 0;
    DWORD m_dwSeekIndex = 0;
    DWORD m_dwSeekTimeStamp = 0;
    DWORD m_dwPendingSeekTime = 0xFFFFFFFF;
    DWORD m_dwDownloadStartTick = 0;
    DWORD m_dwOpenAudioTick;
    DWORD m_dwOpenVideoTick;
    BYTE m_waiting_play = 0;
    CTimerWrapper m_playerTimer;
    CTimerWrapper m_downloadTimer;
    CTimerWrapper m_dataTimer;
    CTimerWrapper m_otherTimer;
    CTimerWrapper m_timeoutTimer;
    CSmartPointer<IHttpRequest> m_pMainRequest;
    CSmartPointer<IHttpRequest> m_pDataRequest;
    CSmartPointer<IHttpRequest> m_pOtherRequest;
    std::vector<CM3u8SubInfo> m_m3u8s;
    std::vector<CM3u8SubInfo> m_m3u8audios;
    std::list<std::string> m_downloads;
    std::list<std::string> m_downloads_other;
    std::string m_strCurDownloadDataFile;
    std::string m_strCurDownloadOtherFile;
    std::string m_strCurDownloadTsFile;
    DWORD m_dwCurUrlIndex_hls = 0;
    DWORD m_dwCurUrlIndex_data = 0;
    DWORD m_dwCurUrlIndex_other = 0;
    BYTE m_bFirstVideoFrame = 0;
    BYTE m_bFirstAudioFrame = 0;
    BYTE m_bMp3Warned = 0;
    DWORD m_dwStartTime = 0xFFFFFFFF;
    DWORD m_dwStartAdjustTime = 0xFFFFFFFF;
    DWORD m_dwLastTagTime = 0;
    DWORD m_dwLastStatusTick = 0;
    CTSReader m_tsReader;
    CTs2FlvH264 m_ts2Flv;
    TsTagList m_tags;
    TsTagList m_tags_remain;
    TsTagList m_tags_seek;
    DWORD m_seek_process_index = 0;
    DWORD m_dwPageIndexCount = 0;
    std::string m_strAnnoFile;
    std::string m_strChatFile;
    BYTE m_bHasRecordID;
    CSmartPointer<CVodChat> m_pVodChat;
    CDocumentPageInfo* m_pPageIndex = nullptr;    // owned array of m_dwPageIndexCount
    CDataTimeStampPair* m_pCurDataItem = nullptr; // a view into m_xmlReader's timeline
    // Failed first-playlist attempts; bounded to three rounds over the lines.
    DWORD m_dwFirstM3u8Failures = 0;
    // Files answered 404 (or refused): a page item waiting for one is dropped.
    std::set<std::string> m_givenUp;
    // The segment whose status failures are counted, and their number.
    std::string m_strStatusFailedTs;
    DWORD m_dwTsStatusFailures = 0;
    CEnsureSingleThread m_est; // the thread that created the reader
};

// The reader for a recording published as HLS. strBaseURL: the CDN lines, the
// preferred one first. Nothing is checked here (Init checks).
extern "C" IDFlvReader* CreateHlsPlayer(IDFlvReaderSink* pSink, const std::vector<std::string>& strBaseURL,
                                        const std::string& strXmlFile, const std::string& strM3u8Path,
                                        const std::string& strM3u8AudioOnlyPath,
                                        const std::string& strCachePath, DWORD dwBandwidth, BOOL bAudioOnly,
                                        BOOL bMobile, BOOL bDocBySWF, const std::string& RecordID);
