#include "os/device.h"

#include <sys/utsname.h>

namespace os {

std::string Device::machine() {
    utsname name{};
    return uname(&name) == 0 ? std::string(name.machine) : std::string();
}

std::string Device::systemVersion() {
    utsname name{};
    return uname(&name) == 0 ? std::string(name.release) : std::string();
}

} // namespace os
