// User defaults (NSUserDefaults' role): typed values by key, kept in memory
// and persisted as one JSON object file, always replaced whole (a temporary
// file renamed over the old one). Sets only change memory; a writer thread of
// the instance writes the file shortly after a burst of sets, one write for
// the burst. synchronize() writes the file at once on the caller's thread, so
// that another process reading it sees the values when it returns; the flush
// to the disk (fsync of the file and its folder) follows on the writer thread,
// so no caller waits for the disk. What is still pending is written, durably,
// when the instance is destroyed or, for standard(), at exit. A damaged file
// is set aside with a log line and the defaults start empty. Thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/types.h>

namespace os {

class UserDefaults {
public:
    // <data home>/user_defaults.json, loaded on first use; never destroyed,
    // written at exit.
    static UserDefaults& standard();
    explicit UserDefaults(std::string filePath);
    // Waits for the writer thread and writes what is pending.
    ~UserDefaults();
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

    // Writes the values now when they changed since the last write; false when
    // the file could not be written (the values stay in memory and unwritten).
    bool synchronize();
    const std::string& filePath() const { return m_path; }

private:
    void loadLocked() const;
    void changedLocked();
    void startWriterLocked();
    void writerLoop();
    // Stops the writer thread and writes what is pending, waiting for the disk.
    void finish();
    // Writes `data` (the values at `generation`) to a temporary file and
    // renames it over the file unless a newer generation is there already.
    // With `durable`, the temporary file is synced before the rename and the
    // folder after it. False when the file could not be written.
    bool writeFile(const std::string& data, uint64_t generation, bool durable);
    // Syncs the file as it stands and its folder; `generation` is then durable.
    void flushToDisk(uint64_t generation);
    bool needsWriteLocked() const { return m_changed > m_written && m_changed != m_failed; }

    const std::string m_path;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;                             // writer thread waits on it
    mutable bool m_loaded = false;                              // guarded by m_mutex
    mutable nlohmann::json m_values = nlohmann::json::object(); // guarded by m_mutex
    // Generations: m_values' state, the state in the file, the state known to
    // be on the disk, and the last state whose background write failed.
    uint64_t m_changed = 0; // guarded by m_mutex
    uint64_t m_written = 0; // guarded by m_mutex (changed with m_fileMutex held too)
    uint64_t m_durable = 0; // guarded by m_mutex
    uint64_t m_failed = 0;  // guarded by m_mutex
    std::atomic<uint64_t> m_tempSerial{0};
    bool m_finished = false;   // guarded by m_mutex; no writer thread from then on
    bool m_stopWriter = false; // guarded by m_mutex
    // The writer thread, and the process it runs in: one made before a fork
    // does not exist in the child, which then makes its own.
    pthread_t m_writer{};  // guarded by m_mutex
    pid_t m_writerPid = 0; // guarded by m_mutex; 0: no writer thread
    // Held from the check "is this generation newer than the file's" to the
    // rename, so that an older write never replaces a newer one.
    std::mutex m_fileMutex;
};

} // namespace os
