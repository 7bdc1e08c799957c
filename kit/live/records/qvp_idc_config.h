// Line-switching settings of one join (from the site's "config.json"). The
// two waiting values replace 0 or less by 60; setters log the value. Used on
// the live manager's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QVPIDCConfig {
public:
    QVPIDCConfig();

    bool enableAutoChangeIDC() const { return m_enableAutoChangeIDC; }
    void setEnableAutoChangeIDC(bool value);
    bool enableUploadLog() const { return m_enableUploadLog; }
    void setEnableUploadLog(bool value);
    // Seconds of stall without video before the next line is tried.
    int64_t waitingTimes() const { return m_waitingTimes; }
    void setWaitingTimes(int64_t value);
    // Stall seconds within the 30 s window above which the next line is tried.
    int64_t waitingNumber() const { return m_waitingNumber; }
    void setWaitingNumber(int64_t value);
    // The line keys that count as overseas; none by default.
    std::optional<std::vector<std::string>> overseasIDCList;

private:
    bool m_enableAutoChangeIDC = false;
    bool m_enableUploadLog = false;
    int64_t m_waitingTimes = 60;
    int64_t m_waitingNumber = 60;
};
