/*
 * Flips the atomic stop mark; each start expects it set, each stop logs.
 */
#include "core/base/stop_flag.h"

#include "core/base/log/log_wrapper.h"

void CStopFlag::SetStartFlag() {
    QV_ASSERT(m_stoppedFlag);
    m_stoppedFlag = FALSE;
}

void CStopFlag::SetStopFlag() {
    m_stoppedFlag = TRUE;
    QV_LOG_INFO_THIS("");
}
