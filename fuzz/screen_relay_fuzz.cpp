// The screen-share relay's receiving side on peer bytes: the length framing
// with its cap, fed in chunks whose size the first input byte chooses, and
// every payload through the heartbeat check and the payload codec.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/av/screen/qv_as_frame_reader.h"
#include "kit/av/screen/qv_as_record.h"
#include "os/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        os::setLogSink([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    if (size < 2)
        return 0;
    const size_t chunk = 1 + data[0];
    // A small cap as often as the default one, so both paths are reached.
    QVAsFrameReader reader(data[1] & 1 ? 4096 : QVAsFrameReader::kDefaultMaxPayload);
    data += 2;
    size -= 2;

    QVAsRecord record;
    size_t seen = 0;
    auto delegate = std::make_shared<QVTCPSockeHandleReceiveDataDelegate>();
    delegate->onAsStatus = [&](int64_t status) { seen += static_cast<size_t>(status & 1); };
    delegate->onAsVideoData = [&](const std::vector<uint8_t>& bytes, int32_t w, int32_t h, int64_t type) {
        for (uint8_t b : bytes)
            seen += b;
        seen += static_cast<size_t>(w) + static_cast<size_t>(h) + static_cast<size_t>(type);
    };
    record.setDelegate(delegate);
    auto each = [&](const uint8_t* payload, size_t n) {
        if (n == sizeof(kQVAsHeartbeat) && std::equal(payload, payload + n, kQVAsHeartbeat))
            return;
        record.handleReceiveData(payload, n);
    };
    for (size_t at = 0; at < size; at += chunk) {
        const size_t n = std::min(chunk, size - at);
        if (reader.append(data + at, n, each) == QVAsFrameReader::Result::TooLong)
            break; // the connection would be dropped here
    }
    return seen == 0x7FFFFFFF ? 1 : 0;
}
