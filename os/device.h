// Device information (UIDevice's and sysctl's role on the platform the kit was
// written for): the machine identifier, the system's name and release and the
// per-vendor identifier. Callable from any thread.
#pragma once

#include <string>

namespace os {

class Device {
public:
    // The hardware machine name, uname's `machine` ("x86_64", "aarch64").
    static std::string machine();
    // uname's `sysname` ("Linux").
    static std::string systemName();
    // The kernel release, uname's `release`, unless the application or a test
    // set one with setSystemVersion.
    static std::string systemVersion();
    // Replaces the reported release; an empty text restores uname's.
    static void setSystemVersion(const std::string& version);
    // A random UUID text (upper-case) made once and kept in the standard user
    // defaults under "os.device.identifierForVendor".
    static std::string identifierForVendor();

    // The interface idiom (UIDevice's userInterfaceIdiom): a phone unless the
    // application or a test says otherwise.
    enum class UserInterfaceIdiom { Phone, Pad };
    static UserInterfaceIdiom userInterfaceIdiom();
    static void setUserInterfaceIdiom(UserInterfaceIdiom idiom);
};

} // namespace os
