// The download service interface that the recorded-session manager drives:
// one download at a time per service object, reported to an IDownloadSink
// with the download id given to Downlod.
#pragma once

#include <string>

#include "core/base/base_types.h"

// The index header's texts of the downloaded recording.
class CRecordInfo {
public:
    std::string m_strStartTime;
    std::string m_strDuration;
    std::string m_strStorage;
};

class IDownloadSink {
public:
    enum DownloadStatus {
        DS_REFUSED = 0,
        DS_STARTED = 1,
        DS_FINISHED = 2,
        DS_FAILED = 3,
        DS_WRITE_FAILED = 32,
    };
    virtual void OnStatus(const char* strID, DownloadStatus status) = 0;
    virtual void OnProcess(const char* strID, BYTE percent) = 0;
    virtual void OnRecordInfo(const char* strID, CRecordInfo info) = 0;

protected:
    virtual ~IDownloadSink() = default;
};

class IDownloadService {
public:
    // 0 or a failure code; RV_ERROR_NOT_OPEN while a download is under way.
    virtual int Downlod(const char* strURL, const char* strSaveFile, const char* strDownloadID,
                        IDownloadSink* sink) = 0;
    // Ends the download; no sink call happens after it returns. 0.
    virtual int Stop() = 0;
    virtual ~IDownloadService() = default;
};
