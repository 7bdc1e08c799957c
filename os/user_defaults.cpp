#include "os/user_defaults.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include "os/log.h"
#include "os/paths.h"

namespace os {
namespace {

std::string parentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

UserDefaults& UserDefaults::standard() {
    static UserDefaults* defaults = [] {
        auto* d = new UserDefaults(paths::dataHome() + "/user_defaults.json");
        std::atexit([] { UserDefaults::standard().synchronize(); });
        return d;
    }();
    return *defaults;
}

UserDefaults::UserDefaults(std::string filePath) : m_path(std::move(filePath)) {}

void UserDefaults::loadLocked() const {
    if (m_loaded) {
        return;
    }
    m_loaded = true;
    std::ifstream in(m_path, std::ios::binary);
    if (!in) {
        return; // no file yet: empty defaults
    }
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json parsed = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) {
        m_values = std::move(parsed);
        return;
    }
    // Keep the damaged file for inspection instead of overwriting it later.
    std::string aside = m_path + ".damaged-" + std::to_string(time(nullptr));
    if (rename(m_path.c_str(), aside.c_str()) == 0) {
        os::log("[UserDefaults] %s is damaged; set aside as %s", m_path.c_str(), aside.c_str());
    } else {
        os::log("[UserDefaults] %s is damaged and could not be set aside: %s", m_path.c_str(),
                strerror(errno));
    }
}

nlohmann::json UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    loadLocked();
    auto it = m_values.find(key);
    return it == m_values.end() ? nlohmann::json() : *it;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    nlohmann::json v = objectForKey(key);
    if (v.is_string()) {
        return v.get<std::string>();
    }
    if (v.is_number_integer()) {
        return std::to_string(v.get<long long>());
    }
    if (v.is_number()) {
        return v.dump();
    }
    return std::nullopt;
}

long UserDefaults::integerForKey(const std::string& key) const {
    nlohmann::json v = objectForKey(key);
    if (v.is_number_integer() || v.is_number_unsigned()) {
        return v.get<long>();
    }
    if (v.is_number_float()) {
        return static_cast<long>(v.get<double>());
    }
    if (v.is_boolean()) {
        return v.get<bool>() ? 1 : 0;
    }
    if (v.is_string()) {
        return strtol(v.get_ref<const std::string&>().c_str(), nullptr, 10);
    }
    return 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
    nlohmann::json v = objectForKey(key);
    if (v.is_number()) {
        return v.get<double>();
    }
    if (v.is_boolean()) {
        return v.get<bool>() ? 1.0 : 0.0;
    }
    if (v.is_string()) {
        return strtod(v.get_ref<const std::string&>().c_str(), nullptr);
    }
    return 0.0;
}

bool UserDefaults::boolForKey(const std::string& key) const {
    nlohmann::json v = objectForKey(key);
    if (v.is_boolean()) {
        return v.get<bool>();
    }
    if (v.is_number()) {
        return v.get<double>() != 0.0;
    }
    if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        return strcasecmp(s.c_str(), "yes") == 0 || strcasecmp(s.c_str(), "true") == 0 || s == "1";
    }
    return false;
}

void UserDefaults::setObject(nlohmann::json value, const std::string& key) {
    if (value.is_null()) {
        removeObjectForKey(key);
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    loadLocked();
    m_values[key] = std::move(value);
    m_dirty = true;
}

void UserDefaults::removeObjectForKey(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    loadLocked();
    if (m_values.erase(key) > 0) {
        m_dirty = true;
    }
}

bool UserDefaults::synchronize() {
    std::lock_guard<std::mutex> lock(m_mutex);
    loadLocked();
    if (!m_dirty) {
        return true;
    }
    std::string dir = parentOf(m_path);
    if (!paths::createDirectories(dir)) {
        os::log("[UserDefaults] cannot create %s: %s", dir.c_str(), strerror(errno));
        return false;
    }
    // Invalid UTF-8 in a stored text must not make the write fail.
    std::string data = m_values.dump(1, '\t', false, nlohmann::json::error_handler_t::replace);
    std::string tmp = m_path + ".tmp." + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        os::log("[UserDefaults] cannot write %s: %s", tmp.c_str(), strerror(errno));
        return false;
    }
    bool ok = writeAll(fd, data) && fsync(fd) == 0;
    ok = (close(fd) == 0) && ok;
    if (!ok || rename(tmp.c_str(), m_path.c_str()) != 0) {
        os::log("[UserDefaults] cannot write %s: %s", m_path.c_str(), strerror(errno));
        unlink(tmp.c_str());
        return false;
    }
    // Make the rename itself durable.
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    m_dirty = false;
    return true;
}

} // namespace os
