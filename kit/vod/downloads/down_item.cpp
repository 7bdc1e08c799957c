/*
 * Keeps the progress fraction and its percent text in step, and formats the whole item for logs.
 */
#include "kit/vod/downloads/down_item.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

void downItem::setPercent(float percent) {
    m_percent = percent;
    // Truncated toward zero, as the stored text always was.
    m_downLoadedSize = std::to_string(static_cast<int>(percent * 100));
}

void downItem::setDownLoadedSize(const std::string& size) {
    m_downLoadedSize = size;
    // The reverse path: "45" gives 0.45, and text strtof cannot read gives 0.
    m_percent = std::strtof(size.c_str(), nullptr) / 100;
}

namespace {
const char* text(const QVVodText& value) {
    // An absent optional text prints as "(null)".
    return value ? value->c_str() : "(null)";
}
} // namespace

std::string downItem::description() const {
    char buffer[4096];
    // snprintf cuts anything longer than 4095 characters, so very long URLs or CDN lists are
    // shortened in the log.
    std::snprintf(buffer, sizeof buffer,
                  "<downItem: %p> strDownloadID:%s strURL:%s state:%d name:%s tid:%s fileSize:%s "
                  "downLoadedSize:%s llSiteID:%" PRId64 " llUserID:%" PRId64
                  " strUserName:%s strAlbAddress:%s nServiceType:%d downFlag:%d mDomain:%s endtime:%s "
                  "starttime:%s sc:%d hostID:%" PRId64 " cdnList:%s loopFlag:%d percent:%f",
                  static_cast<const void*>(this), strDownloadID.c_str(), text(strURL), state, text(name),
                  tid.c_str(), text(fileSize), m_downLoadedSize.c_str(), llSiteID, llUserID,
                  strUserName.c_str(), strAlbAddress.c_str(), nServiceType, downFlag, mDomain.c_str(),
                  text(endtime), text(starttime), static_cast<int>(sc), hostID, text(cdnList), loopFlag,
                  static_cast<double>(m_percent));
    return buffer;
}
