// The recorded broadcast XML reader on arbitrary bytes: no crash, no hang, and
// every message it keeps exists.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kit/vod/bridge/vod_broadcast_message.h"
#include "os/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool s_quiet = [] {
        os::setLogSink([](const std::string&) {});
        return true;
    }();
    (void)s_quiet;
    const auto messages = qvVodBroadcastMessages(std::string(reinterpret_cast<const char*>(data), size));
    if (messages) {
        for (const auto& message : *messages) {
            if (!message) {
                abort();
            }
        }
    }
    return 0;
}
