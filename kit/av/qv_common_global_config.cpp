/*
 * Builds the single shared config on first call; it is never freed.
 */
#include "kit/av/qv_common_global_config.h"

QVCommonGlobalConfig& QVCommonGlobalConfig::sharedInstance() {
    static QVCommonGlobalConfig* config = new QVCommonGlobalConfig();
    return *config;
}
