#include "kit/vod/records/vod_globale_config.h"

#include "os/device.h"

VodGlobaleConfig& VodGlobaleConfig::sharedInstance() {
    // The function-local static is initialised once, thread-safely under the language rules, and
    // init() runs before any caller sees it; nothing deletes the instance, so it stays valid until
    // the process exits.
    static VodGlobaleConfig* shared = [] {
        auto* config = new VodGlobaleConfig();
        config->init();
        return config;
    }();
    return *shared;
}

void VodGlobaleConfig::init() {
    hardwareAccelerate = false;
    pixelFormat = 0;
}

int qvVodDeviceType() {
    return os::Device::userInterfaceIdiom() == os::Device::UserInterfaceIdiom::Phone ? 1 : 2;
}
