// Device information (UIDevice's and sysctl's role on the platform the kit was
// written for): the machine identifier and the system's release. Stateless;
// callable from any thread.
#pragma once

#include <string>

namespace os {

class Device {
public:
    // The hardware machine name, uname's `machine` ("x86_64", "aarch64").
    static std::string machine();
    // The kernel release, uname's `release`.
    static std::string systemVersion();
};

} // namespace os
