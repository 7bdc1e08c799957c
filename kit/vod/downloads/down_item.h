// The record of one recorded session after a lookup: where its record XML
// lies, who the viewer is, which site and load balancer serve it and how far
// its download has come. Made and used on the main thread; kept in the
// record store (VodDataBase) across restarts. Fields whose absence matters
// (nil on the platform the kit was written for) are optional texts; the
// store keeps an absent text as NULL.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

using QVVodText = std::optional<std::string>;

class downItem : public std::enable_shared_from_this<downItem> {
public:
    int32_t state = 0; // 0 new, 1 downloading, 2 stopped, 3 finished, 4 failed
    int32_t nServiceType = 0;
    int32_t downFlag = 0; // 1: meant for download
    int32_t loopFlag = 0;
    std::string strDownloadID; // the recording id
    QVVodText number;
    QVVodText strURL; // the record XML's URL
    QVVodText name;
    QVVodText userData;
    QVVodText fileSize = std::string("0");
    int64_t llUserID = 0;
    std::string tid;
    int64_t llSiteID = 0;
    std::string strUserName;
    std::string strAlbAddress;
    std::string mDomain;
    QVVodText endtime = std::string();
    QVVodText starttime = std::string();
    int64_t sc = 0; // 0 webcast, 1 training
    int64_t hostID = 0;
    QVVodText cdnList;
    QVVodText albport;
    QVVodText vodDescription;
    QVVodText scheduleInfo;
    QVVodText speakerInfo;
    double requestStartTime = 0;
    double requestEndTime = 0;
    QVVodText vodUserReportUrl;

    // Progress, 0.0 to 1.0; one value with downLoadedSize (percent as text).
    float percent() const { return m_percent; }
    void setPercent(float percent);
    const std::string& downLoadedSize() const { return m_downLoadedSize; }
    void setDownLoadedSize(const std::string& size);

    std::string description() const;

    // Fetches the record XML at strURL (5 s time-out, no cache) and takes its
    // root's "storage", "starttime" and "endtime" into fileSize, starttime and
    // endtime, then saves the item. The completion runs once, on the main
    // thread: YES with the three values, or NO with empty texts when the fetch
    // failed or the body is not well-formed XML. The item stays alive until
    // then.
    using MoreInfoCompletion = std::function<void(bool ok, const QVVodText& storage,
                                                  const QVVodText& starttime, const QVVodText& endtime)>;
    void requestMoreInfo(MoreInfoCompletion completion);

private:
    float m_percent = 0;
    std::string m_downLoadedSize;
};
