/*
 * Setters for the line-switching settings, each storing its value and logging it. The constructor
 * goes through the setters, so the defaults are logged too.
 */
#include "kit/live/records/qvp_idc_config.h"

#include "os/log.h"

namespace {

// Values of 0 or less fall back to 60: -5 becomes 60 and 30 stays 30.
int64_t idcWaitingValue(int64_t value) {
    return value <= 0 ? 60 : value;
}

} // namespace

QVPIDCConfig::QVPIDCConfig() {
    setEnableAutoChangeIDC(false);
    setEnableUploadLog(false);
    setWaitingTimes(60);
    setWaitingNumber(60);
}

void QVPIDCConfig::setEnableAutoChangeIDC(bool value) {
    m_enableAutoChangeIDC = value;
    os::log("[QVPIDCConfig] enableAutoChangeIDC %s", value ? "YES" : "NO");
}

void QVPIDCConfig::setEnableUploadLog(bool value) {
    m_enableUploadLog = value;
    os::log("[QVPIDCConfig] enableUploadLog %s", value ? "YES" : "NO");
}

void QVPIDCConfig::setWaitingTimes(int64_t value) {
    m_waitingTimes = idcWaitingValue(value);
    // After idcWaitingValue the value is positive, so the unsigned cast keeps it unchanged.
    os::log("[QVPIDCConfig] waitingTimes %lu", static_cast<unsigned long>(m_waitingTimes));
}

void QVPIDCConfig::setWaitingNumber(int64_t value) {
    m_waitingNumber = idcWaitingValue(value);
    os::log("[QVPIDCConfig] waitingNumber %lu", static_cast<unsigned long>(m_waitingNumber));
}
