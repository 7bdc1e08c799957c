// The process-wide download slot: at most one whole-session download runs in
// the process, a CRemotePlayback whose percentage and received total a
// 5-second timer reports to an IDFlvDownloadSink. Main task thread only.
#pragma once

#include "core/base/util/export.h"

#include <cstdint>
#include <string>

#include "core/base/base_types.h"
#include "core/base/loop/deferred_delete.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/record/download/remote_playback.h"

class IDFlvDownloadSink {
public:
    // percent: CRemotePlayback::DownloadPercent; bytes: the received total.
    virtual void OnDownloadStatus(BYTE percent, int64_t bytes) = 0;

protected:
    virtual ~IDFlvDownloadSink() = default;
};

class CRecordDownload : public CTimerWrapperSink,
                        public CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper> {
public:
    CRecordDownload(const std::string& strXMLURL, const std::string& strSaveXMLFilename,
                    const std::string& strSavePath, BYTE bGetIndex, IDFlvDownloadSink* sink, int nDocMode,
                    const std::string& strChatID, BYTE bNeedDownloadPng);
    void OnTimer(CTimerWrapper* timer) override;
    virtual int GetRecordInfo(CVodRecordInfo& aInfo);
    // Creates the directories along a path (every text before a "/" after
    // the first), mode 0755, failures ignored.
    static void Checkdir(const std::string& strPath);

protected:
    ~CRecordDownload() override;

private:
    CTimerWrapper m_timer;
    CSmartPointer<CRemotePlayback> m_pPlayback;
    IDFlvDownloadSink* m_pSink = nullptr; // not owned
};

// 0; RV_ERROR_NOT_OPEN while the slot holds a download. A download whose
// index fetch cannot start reports 255 on its first tick.
extern "C" QV_EXPORT int DownloadFlv(const std::string& strXMLURL, const std::string& strSaveXMLFilename,
                                     const std::string& strSavePath, BYTE bGetIndex, IDFlvDownloadSink* sink,
                                     int nDocMode, const std::string& strChatID, BYTE bNeedDownloadPng);
// Empties the slot, which ends the download. 0.
extern "C" QV_EXPORT int DestroyDownloadFlv();
// RV_ERROR_FAILURE when the slot is empty.
extern "C" QV_EXPORT int GetRecordInfo(CVodRecordInfo& aInfo);
