// Device information (UIDevice's and sysctl's role on the platform the kit was
// written for): the machine identifier and the system's release. Callable from any thread.
#pragma once

#include <string>

namespace os {

class Device {
public:
    // The hardware machine name, uname's `machine` ("x86_64", "aarch64").
    static std::string machine();
    // The kernel release, uname's `release`, unless the application or a test
    // set one.
    static std::string systemVersion();
    // Overrides systemVersion(); an empty text restores uname's release.
    static void setSystemVersion(const std::string& version);
};

} // namespace os
