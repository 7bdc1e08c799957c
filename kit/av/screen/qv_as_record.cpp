/*
 * Builds and parses the relay's payloads as little-endian 32-bit fields. A status payload is type
 * 0 followed by the value. A video payload is type 1, the frame type, the width and the height,
 * followed by the bytes. handleReceiveData checks the length before reading each field and hands
 * the parsed values to a weakly held delegate. dealWithSampleBuffer renders frames through one
 * image context, made on first use and used under a mutex.
 */
#include "kit/av/screen/qv_as_record.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>

#include "os/log.h"

namespace {

// The low byte goes first, so 544 becomes 0x20 0x02 0x00 0x00.
void qvAsPutLE32(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 24));
}

// The caller must make sure four bytes can be read at p.
uint32_t qvAsGetLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

QVAsRecord::QVAsRecord() = default;

QVAsRecord::~QVAsRecord() {
    os::log("[QVAsRecord] dealloc");
}

// Each IPv4 interface address is only logged; the answer never depends on that list. If getifaddrs
// fails, only the logging is skipped.
std::string QVAsRecord::ip() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (const ifaddrs* a = list; a; a = a->ifa_next) {
            if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
                continue;
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text,
                      sizeof(text));
            os::log("[QVAsRecord] QVAsRecord ip %s:%s", a->ifa_name, text);
        }
        freeifaddrs(list);
    }
    // Loopback only: an interface address would put the user's screen on the
    // network and let any machine there feed the host.
    return "127.0.0.1";
}

std::vector<uint8_t> QVAsRecord::handleSendStatusData(int64_t status) {
    std::vector<uint8_t> out;
    out.reserve(8);
    qvAsPutLE32(out, kQVAsTypeStatus);
    // Casting through uint64_t keeps the low 32 bits, so -1 is sent as 0xFFFFFFFF and 0x100000002
    // as 2.
    qvAsPutLE32(out, static_cast<uint32_t>(static_cast<uint64_t>(status)));
    return out;
}

std::vector<uint8_t> QVAsRecord::handleSendVideoData(const std::vector<uint8_t>& data, int32_t width,
                                                     int32_t height, int64_t dataType) {
    std::vector<uint8_t> out;
    // The 16 header bytes plus the data are reserved once, so the pushes and the insert do not
    // reallocate.
    out.reserve(16 + data.size());
    qvAsPutLE32(out, kQVAsTypeVideo);
    qvAsPutLE32(out, static_cast<uint32_t>(static_cast<uint64_t>(dataType)));
    qvAsPutLE32(out, static_cast<uint32_t>(width));
    qvAsPutLE32(out, static_cast<uint32_t>(height));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

void QVAsRecord::handleReceiveData(const uint8_t* payload, size_t size) {
    if (size < 4) {
        os::log("[QVAsRecord] payload of %zu bytes has no type; dropped", size);
        return;
    }
    // A heartbeat payload handed in here reads as a type other than 0 or 1 and falls through
    // without a call or a log line.
    const uint32_t type = qvAsGetLE32(payload);
    if (type == kQVAsTypeVideo) {
        if (size < 16) {
            os::log("[QVAsRecord] video payload of %zu bytes is shorter than its 16-byte head; dropped",
                    size);
            return;
        }
        auto d = m_delegate.lock();
        if (d && d->onAsVideoData) {
            // The bytes after the 16-byte head are copied, so a payload of exactly 16 bytes gives
            // an empty vector. Width and height are read as signed values, while the frame type is
            // widened without sign.
            const std::vector<uint8_t> data(payload + 16, payload + size);
            d->onAsVideoData(data, static_cast<int32_t>(qvAsGetLE32(payload + 8)),
                             static_cast<int32_t>(qvAsGetLE32(payload + 12)), qvAsGetLE32(payload + 4));
        }
    } else if (type == kQVAsTypeStatus) {
        if (size < 8) {
            os::log("[QVAsRecord] status payload of %zu bytes is shorter than 8; dropped", size);
            return;
        }
        auto d = m_delegate.lock();
        // The value is a uint32_t widened to int64_t, so 0xFFFFFFFF arrives as 4294967295, not as
        // -1.
        if (d && d->onAsStatus)
            d->onAsStatus(qvAsGetLE32(payload + 4));
    }
}

std::shared_ptr<os::PixelBuffer> QVAsRecord::dealWithSampleBuffer(const os::PixelBuffer& sampleBuffer,
                                                                  uint32_t oritention) {
    // The mutex covers both the creation of the context on first use and the scaler inside it,
    // which keeps state from one call to the next.
    std::lock_guard<std::mutex> lock(m_ciMutex);
    if (!m_ciContext)
        m_ciContext = std::make_unique<QVAsImageContext>();
    return m_ciContext->render(sampleBuffer, oritention);
}
