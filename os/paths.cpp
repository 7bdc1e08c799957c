/*
 * Path lookup checks the override set by setDataHome or setResourcesDirectory first, then an
 * environment variable, then a default under the home folder. resourcePath refuses names that
 * contain a slash or are dot entries, and returns the path only when the file exists.
 */
#include "os/paths.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os::paths {
namespace {

std::mutex g_mutex;
std::string g_dataHome;     // guarded by g_mutex
std::string g_resourcesDir; // guarded by g_mutex

std::string homeDirectory() {
    // HOME wins when set and non-empty; next comes the password entry, then /tmp.
    if (const char* home = getenv("HOME"); home && *home) {
        return home;
    }
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        return pw->pw_dir;
    }
    return "/tmp";
}

} // namespace

std::string dataHome() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The override is tested first, so it hides the environment variable.
        if (!g_dataHome.empty()) {
            return g_dataHome;
        }
    }
    if (const char* env = getenv("QV_DATA_HOME"); env && *env) {
        return env;
    }
    return homeDirectory() + "/.local/share/quorvane";
}

std::string documentsDirectory() {
    return dataHome() + "/Documents";
}

std::string cachesDirectory() {
    return dataHome() + "/Caches";
}

std::string resourcesDirectory() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_resourcesDir.empty()) {
            return g_resourcesDir;
        }
    }
    if (const char* env = getenv("QV_RESOURCE_DIR"); env && *env) {
        return env;
    }
    // Without overrides, this follows the data home, including its own override.
    return dataHome() + "/Resources";
}

std::optional<std::string> resourcePath(const std::string& name, const std::string& type) {
    // A resource name is a file name, never a path: refuse anything that could
    // leave the resources folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." ||
        type.find('/') != std::string::npos) {
        return std::nullopt;
    }
    std::string path = resourcesDirectory() + "/" + name;
    if (!type.empty()) {
        // Example: name "cert" with type "pem" gives <resources>/cert.pem.
        path += "." + type;
    }
    if (!fileExists(path)) {
        return std::nullopt;
    }
    return path;
}

void setDataHome(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_dataHome = path;
}

void setResourcesDirectory(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_resourcesDir = path;
}

bool createDirectories(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    // Starting at 1 skips the root slash. For "/a/b" this creates "/a", then "/a/b"; existing
    // folders give EEXIST and are kept.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    struct stat st {};
    // EEXIST can also come from a plain file, so the final path must be a directory.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

} // namespace os::paths
