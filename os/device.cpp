/*
 * Reports device facts from uname, an overridable system version, a vendor identifier kept in the
 * standard user defaults, and a process-wide interface idiom. A file-local mutex guards the
 * version override and serializes identifier creation.
 */
#include "os/device.h"

#include <sys/utsname.h>
#include <uuid/uuid.h>

#include <atomic>
#include <mutex>

#include "os/user_defaults.h"

namespace os {

namespace {

std::mutex s_deviceMutex;
std::string s_systemVersion; // guarded by s_deviceMutex; empty: uname's release

constexpr const char* kVendorIdentifierKey = "os.device.identifierForVendor";

} // namespace

std::string Device::machine() {
    utsname name{};
    return uname(&name) == 0 ? std::string(name.machine) : std::string();
}

std::string Device::systemName() {
    utsname name{};
    return uname(&name) == 0 ? std::string(name.sysname) : std::string();
}

std::string Device::systemVersion() {
    {
        std::lock_guard<std::mutex> lock(s_deviceMutex);
        // An empty override means none is set, so uname's release is reported; if uname fails, an
        // empty string is returned.
        if (!s_systemVersion.empty()) {
            return s_systemVersion;
        }
    }
    utsname name{};
    return uname(&name) == 0 ? std::string(name.release) : std::string();
}

void Device::setSystemVersion(const std::string& version) {
    std::lock_guard<std::mutex> lock(s_deviceMutex);
    s_systemVersion = version;
}

std::string Device::identifierForVendor() {
    // The lock covers the read, the generation and the store, so two first calls cannot make and
    // save different identifiers.
    std::lock_guard<std::mutex> lock(s_deviceMutex);
    UserDefaults& defaults = UserDefaults::standard();
    // Stored text that is not exactly 36 characters long is treated as damaged and replaced.
    if (auto stored = defaults.stringForKey(kVendorIdentifierKey); stored && stored->size() == 36) {
        return *stored;
    }
    uuid_t uuid;
    uuid_generate_random(uuid);
    // 36 characters plus the terminating NUL.
    char text[37] = {};
    uuid_unparse_upper(uuid, text);
    defaults.setString(text, kVendorIdentifierKey);
    defaults.synchronize();
    return text;
}

namespace {
std::atomic<Device::UserInterfaceIdiom> g_idiom{Device::UserInterfaceIdiom::Phone};
} // namespace

Device::UserInterfaceIdiom Device::userInterfaceIdiom() {
    return g_idiom.load();
}

void Device::setUserInterfaceIdiom(UserInterfaceIdiom idiom) {
    g_idiom.store(idiom);
}

} // namespace os
