// User defaults (NSUserDefaults' role): typed values by key, kept in memory
// and persisted as one JSON object file by synchronize(), which writes a
// temporary file, syncs it and renames it over the old one. A damaged file is
// set aside with a log line and the defaults start empty. standard() lives
// under the data home and is synchronized again at exit. Thread-safe.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace os {

class UserDefaults {
public:
    // <data home>/user_defaults.json, loaded on first use; never destroyed.
    static UserDefaults& standard();
    explicit UserDefaults(std::string filePath);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // Null when absent.
    nlohmann::json objectForKey(const std::string& key) const;
    // Text, or a number's decimal text; absent otherwise.
    std::optional<std::string> stringForKey(const std::string& key) const;
    // A number, a flag or a number written as text; 0 otherwise.
    long integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    // True for true, a non-zero number, or the texts "YES", "true" and "1" in any case.
    bool boolForKey(const std::string& key) const;

    // A null value removes the key, as setting nil does.
    void setObject(nlohmann::json value, const std::string& key);
    void setString(const std::string& value, const std::string& key) { setObject(value, key); }
    void setInteger(long value, const std::string& key) { setObject(value, key); }
    void setDouble(double value, const std::string& key) { setObject(value, key); }
    void setBool(bool value, const std::string& key) { setObject(value, key); }
    void removeObjectForKey(const std::string& key);

    // Writes the values when they changed since the last write; false when the
    // file could not be written (the values stay in memory and dirty).
    bool synchronize();
    const std::string& filePath() const { return m_path; }

private:
    void loadLocked() const;

    const std::string m_path;
    mutable std::mutex m_mutex;
    mutable bool m_loaded = false;                              // guarded by m_mutex
    mutable nlohmann::json m_values = nlohmann::json::object(); // guarded by m_mutex
    bool m_dirty = false;                                       // guarded by m_mutex
};

} // namespace os
