/*
 * Process-wide live settings: one instance that is never destroyed, whose HTTP API switch also
 * sets the diagnosis HTTPS flag.
 */
#include "kit/live/records/qvp_live_global_config.h"

#include "kit/common/diagnosis/qv_diagnosis_info.h"

QVPLiveGlobalConfig& QVPLiveGlobalConfig::sharedInstance() {
    static QVPLiveGlobalConfig* instance = new QVPLiveGlobalConfig();
    return *instance;
}

QVPLiveGlobalConfig::QVPLiveGlobalConfig() {
    setHttpAPIEnabled(false);
}

void QVPLiveGlobalConfig::setHttpAPIEnabled(bool value) {
    m_httpAPIEnabled = value;
    // The diagnosis HTTPS flag is the opposite of this switch, so after the constructor HTTPS
    // starts on.
    QVDiagnosisInfo::shareInstance().setUseHttps(!value);
}
