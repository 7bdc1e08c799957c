#include "os/device.h"

#include <sys/utsname.h>

#include <mutex>

namespace os {

std::string Device::machine() {
    utsname name{};
    return uname(&name) == 0 ? std::string(name.machine) : std::string();
}

namespace {
std::mutex g_deviceMutex;
std::string g_deviceSystemVersion; // guarded by g_deviceMutex
} // namespace

void Device::setSystemVersion(const std::string& version) {
    std::lock_guard<std::mutex> lock(g_deviceMutex);
    g_deviceSystemVersion = version;
}

std::string Device::systemVersion() {
    {
        std::lock_guard<std::mutex> lock(g_deviceMutex);
        if (!g_deviceSystemVersion.empty())
            return g_deviceSystemVersion;
    }
    utsname name{};
    return uname(&name) == 0 ? std::string(name.release) : std::string();
}

} // namespace os
