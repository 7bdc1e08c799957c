// The site's recorded-session login answer as the manager reads it, on
// arbitrary bytes: the result code and the item built from it, no crash, and
// a load-balancer address that always carries a scheme.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kit/vod/downloads/qv_vod_manager.h"
#include "os/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool s_quiet = [] {
        os::setLogSink([](const std::string&) {});
        return true;
    }();
    (void)s_quiet;
    const nlohmann::json answer =
        nlohmann::json::parse(std::string(reinterpret_cast<const char*>(data), size), nullptr, false);
    if (answer.is_discarded()) {
        return 0;
    }
    (void)QVVodManager::lookupCode(answer, std::nullopt);
    if (!answer.is_object()) {
        return 0;
    }
    QVConnectInfo info;
    info.setDomain("d");
    auto item = QVVodManager::itemFromAnswer(answer, info);
    if (!item || item->strAlbAddress.rfind("http", 0) != 0) {
        abort();
    }
    return 0;
}
