/*
 * Hands the core's offline-play set-up to the shared recorded-session bridge. It passes the item's
 * service type, the hardware-decoding and pixel-format switches from VodGlobaleConfig, and the
 * device type, and forwards clearEnv unchanged.
 */
#include "kit/vod/bridge/vod_evn_manage.h"

#include "kit/vod/bridge/qv_plimsa_impl.h"
#include "kit/vod/downloads/down_item.h"
#include "kit/vod/records/vod_globale_config.h"

VodEvnManage& VodEvnManage::shareManage() {
    static VodEvnManage shared;
    return shared;
}

void VodEvnManage::setVodEvn(const downItem& item, bool isVod) {
    const VodGlobaleConfig& config = VodGlobaleConfig::sharedInstance();
    // The item's 64-bit sc is narrowed to int32_t for the bridge.
    QVPlimsaImpl::shareManage()->initOfflinePlayEnv(config.hardwareAccelerate, static_cast<int32_t>(item.sc),
                                                    qvVodDeviceType(), isVod, config.pixelFormat);
}

void VodEvnManage::clearEnv(bool isVod) {
    QVPlimsaImpl::shareManage()->clearEnv(isVod);
}
