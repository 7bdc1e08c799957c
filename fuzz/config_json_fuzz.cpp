// The site's "config.json" as the live manager reads it, on arbitrary bytes
// and join domains: no crash, and the waiting values never fall to 0 or less.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kit/live/qvp_player_manager.h"
#include "kit/live/records/qvp_idc_config.h"
#include "os/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        os::setLogSink([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The first line is the join domain, the rest the body.
    const size_t cut = text.find('\n');
    const std::string domain = cut == std::string::npos ? "example.com" : text.substr(0, cut);
    const std::string body = cut == std::string::npos ? text : text.substr(cut + 1);
    QVPIDCConfig config;
    QVPPlayerManager::readConfigJson(body, domain, config);
    if (config.waitingTimes() <= 0 || config.waitingNumber() <= 0) {
        abort();
    }
    return 0;
}
