// The recorded-session player's two interfaces: IOfflinePlayer, which the
// platform bridge drives (open a recording, pause, resume, stop, seek, speed,
// video off, page image), and IOfflinePlayerSink, which the player calls
// back. Players come from the core's entry points (CreateOnlinePlayer,
// CreateOfflinePlayer) and go through DestroyOfflinePlayer. Every call and
// every callback is on the core's main task thread, except OnVideoBegin and
// OnVideoEnd, which the video decode thread may make (under the player's sink
// lock). Slot orders are part of the platform contract: do not reorder.
#pragma once

#include <string>

#include "core/base/base_types.h"
#include "core/play/live_types.h" // LONGLONG
#include "core/record/data_info.h"
#include "core/record/download/download_service.h" // CRecordInfo

class IOfflinePlayerSink {
public:
    // At most once per Play. On failure: false, 0, null, 0, true.
    virtual void OnInit(int nResult, bool bHaveVideo, unsigned dwTotalLength,
                        const CDocumentPageInfo* docInfos, int ndocnum, bool bPagesAsSwf) = 0;
    virtual void OnVideoBegin() = 0;
    virtual void OnVideoEnd() = 0;
    virtual void OnFirstFrameNfy() = 0;
    virtual void OnAudio(unsigned dwTimeStamp, const unsigned char* pData, unsigned dwLen,
                         unsigned short wLevel) = 0;
    // A decoded picture, or an Annex-B access unit for VideoRawType 255.
    virtual void OnVideo(unsigned dwTimeStamp, const unsigned char* pData, unsigned dwLen) = 0;
    // Height before width.
    virtual void OnVideoParam(unsigned dwTimeStamp, unsigned dwHeight, unsigned dwWidth, bool bRealSize) = 0;
    virtual void OnPage(unsigned dwTimeStamp, const unsigned char* pPath, unsigned dwLen, unsigned dwPageW,
                        unsigned dwPageH) = 0;
    // The same with the path of the page's animation description.
    virtual void OnPage(unsigned dwTimeStamp, const unsigned char* pPath, unsigned dwLen, unsigned dwPageW,
                        unsigned dwPageH, const std::string& strAnimations) = 0;
    virtual void OnAnimation(unsigned dwStep) = 0;
    virtual void OnAnnotaion(unsigned dwTimeStamp, const char* pXml) = 0;
    virtual void OnChat(const char* pXml) = 0;
    virtual void OnBroadCast(const char* pXml) = 0;
    virtual void OnLayoutSet(unsigned dwTimeStamp, unsigned dwLayout) = 0;
    virtual void OnSeek(unsigned dwPosition) = 0;
    virtual void OnBuffer(bool bBuffering) = 0;
    virtual void OnStop() = 0;
    // The index is the reader's; valid during the call only.
    virtual void OnDocIndex(const CDocumentPageInfo* pIndex, int nDocNum) = 0;
    // Audio blocks the application still has queued; answered synchronously.
    virtual int OnGetAudioQueueLen() = 0;
    virtual void OnRecordInfo(CRecordInfo info) = 0;
    // Called with the player's sink lock held: do not call the player from it.
    virtual void OnReportDataTracking(const std::string& strUrl, const std::string& strJson) = 0;
    virtual void OnPagePngFile(const std::string& strPath) = 0;
};

class IOfflinePlayer {
public:
    // Speed index; values from 9 on are refused.
    enum SpeedValue : int {
        SPEED_1_0 = 0,
        SPEED_1_25 = 1,
        SPEED_1_5 = 2,
        SPEED_1_75 = 3,
        SPEED_2_0 = 4,
        SPEED_2_5 = 5,
        SPEED_3_0 = 6,
        SPEED_3_5 = 7,
        SPEED_4_0 = 8,
    };

    // strFileName: an http(s) URL of a record XML, or the path of a
    // downloaded one. 0 once opening has started (the outcome comes through
    // OnRecordInfo and OnInit); 10008 for an empty name or a null sink;
    // 10001 or 10017 for the failures found at once.
    virtual int Play(const std::string& strFileName, IOfflinePlayerSink* pSink, BOOL bDocByData,
                     const std::string& strRecordID, const std::string& strID, LONGLONG llHostid,
                     BOOL bAudioOnly, const std::string& strCdnList, BOOL bForceFlv, int nCacheNum) = 0;
    // 10001 without an open reader.
    virtual int Pause() = 0;
    virtual int Resume() = 0;
    // No sink call after it returns.
    virtual int Stop() = 0;
    virtual int Seek(DWORD dwTimeStamp) = 0;
    virtual int SpeedPlay(SpeedValue speed) = 0;
    virtual int CloseVideo(BYTE bClose) = 0;
    // Answered through OnPagePngFile.
    virtual int RequestPagePngFile() = 0;
    virtual ~IOfflinePlayer() = default;
};
