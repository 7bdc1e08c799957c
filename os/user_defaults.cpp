/*
 * Keeps a key-to-JSON-value store in a file, loaded lazily under m_mutex on first access and
 * written back by a background writer thread. Each set or remove raises the change generation
 * m_changed. The writer waits kCoalesce after a change, dumps the object, and writes it to a temp
 * file that is renamed over the target, recording m_written; fsync passes raise m_durable.
 * synchronize() writes at once from the caller's thread, without fsync while a writer can still
 * finish the job. finish(), run at exit for the standard instance and from the destructor, stops
 * and joins the writer and then writes or flushes whatever is left.
 */
#include "os/user_defaults.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <sstream>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include "os/log.h"
#include "os/paths.h"

namespace os {
namespace {

// "a/b.json" gives "a", "/b.json" gives "/", and "b.json" gives ".".
std::string parentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Keeps writing after short writes and retries on EINTR; an error or a zero-byte write returns
// false.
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

// How long the writer thread lets a burst of sets go on before it writes
// them all at once.
constexpr std::chrono::milliseconds kCoalesce{100};

// Opens only in order to fsync; if the open fails, or the fsync fails, nothing is reported.
void syncPath(const std::string& path, int flags) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

} // namespace

// Allocated once and never deleted; the atexit handler runs finish() so changes not yet written
// still reach the file on a normal exit.
UserDefaults& UserDefaults::standard() {
    static UserDefaults* defaults = [] {
        auto* d = new UserDefaults(paths::dataHome() + "/user_defaults.json");
        std::atexit([] { UserDefaults::standard().finish(); });
        return d;
    }();
    return *defaults;
}

UserDefaults::UserDefaults(std::string filePath) : m_path(std::move(filePath)) {}

UserDefaults::~UserDefaults() {
    finish();
}

// Caller holds m_mutex. m_loaded is set first, so a missing or damaged file is read only once and
// the store then starts empty.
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
    // Parses without exceptions; a parse failure or a top-level non-object takes the damaged-file
    // path below.
    nlohmann::json parsed = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) {
        m_values = std::move(parsed);
        return;
    }
    // Keep the damaged file for inspection instead of overwriting it later.
    std::string aside = m_path + ".damaged-" + std::to_string(time(nullptr));
    // The name gets the current time in seconds, so a later damaged file does not reuse the same
    // name; the next write then creates a fresh file.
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
    // Returns a copy; a missing key gives a null value.
    return it == m_values.end() ? nlohmann::json() : *it;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    nlohmann::json v = objectForKey(key);
    if (v.is_string()) {
        return v.get<std::string>();
    }
    // Integers are formatted as decimal text and other numbers via dump(), so 1.5 gives "1.5";
    // booleans, null, arrays and objects give nullopt.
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
        // Fractions are truncated toward zero, so 2.9 gives 2.
        return static_cast<long>(v.get<double>());
    }
    if (v.is_boolean()) {
        return v.get<bool>() ? 1 : 0;
    }
    if (v.is_string()) {
        // Parsed as base 10 with strtol, so "12abc" gives 12 and non-numeric text gives 0.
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
        // Only "yes" or "true" in any letter case, or exactly "1", count as true; "no", "0" and
        // any other text are false.
        return strcasecmp(s.c_str(), "yes") == 0 || strcasecmp(s.c_str(), "true") == 0 || s == "1";
    }
    return false;
}

void UserDefaults::setObject(nlohmann::json value, const std::string& key) {
    // Storing null means removal; removeObjectForKey is called before the lock is taken because it
    // takes m_mutex itself.
    if (value.is_null()) {
        removeObjectForKey(key);
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    loadLocked();
    m_values[key] = std::move(value);
    changedLocked();
}

void UserDefaults::removeObjectForKey(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    loadLocked();
    // Only erasing a key that existed counts as a change, so removing an absent key causes no
    // write.
    if (m_values.erase(key) > 0) {
        changedLocked();
    }
}

// After finish() the generation still rises but no writer is started; such changes reach the file
// only through synchronize(), which then writes with fsync.
void UserDefaults::changedLocked() {
    ++m_changed;
    if (!m_finished) {
        startWriterLocked();
        m_wake.notify_one();
    }
}

void UserDefaults::startWriterLocked() {
    const pid_t self = getpid();
    // Compared by pid rather than by a flag, so after a fork the child, whose pid differs, starts
    // its own writer on its next change.
    if (m_writerPid == self) {
        return;
    }
    m_stopWriter = false;
    auto body = [](void* defaults) -> void* {
        static_cast<UserDefaults*>(defaults)->writerLoop();
        return nullptr;
    };
    if (int rc = pthread_create(&m_writer, nullptr, body, this); rc != 0) {
        m_writerPid = 0; // no thread: synchronize() and the exit write still write
        os::log("[UserDefaults] cannot start the writer thread: %s", strerror(rc));
        return;
    }
    m_writerPid = self;
}

// Holds m_mutex except around file I/O. It wakes for a stop, for an unwritten change, or for a
// generation that is written but not yet synced, as synchronize() leaves it.
void UserDefaults::writerLoop() {
    pthread_setname_np(pthread_self(), "qv.defaults");
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stopWriter || needsWriteLocked() || m_written > m_durable; });
        if (m_stopWriter) {
            return; // finish() writes what is left
        }
        if (needsWriteLocked()) {
            // Waiting kCoalesce (100 ms) lets a burst of sets end in a single write of the latest
            // state.
            m_wake.wait_for(lock, kCoalesce, [&] { return m_stopWriter; });
            if (m_stopWriter) {
                return;
            }
            if (!needsWriteLocked()) {
                continue; // synchronize() wrote it meanwhile
            }
            // The generation is read together with the dump under the lock, so the recorded
            // generation matches the written contents.
            const uint64_t generation = m_changed;
            std::string data = m_values.dump(1, '\t', false, nlohmann::json::error_handler_t::replace);
            lock.unlock();
            const bool ok = writeFile(data, generation, /*durable=*/true);
            lock.lock();
            if (!ok) {
                m_failed = generation; // tried again after the next change, by synchronize() or at exit
            }
            continue;
        }
        // Here the wake came only from m_written > m_durable: the file is already in place and
        // only needs fsync.
        const uint64_t generation = m_written;
        lock.unlock();
        flushToDisk(generation);
        lock.lock();
    }
}

bool UserDefaults::synchronize() {
    std::unique_lock<std::mutex> lock(m_mutex);
    loadLocked();
    // Nothing has changed since the last rename, so there is nothing to write.
    if (m_changed == m_written) {
        return true;
    }
    const uint64_t generation = m_changed;
    // Invalid UTF-8 in a stored text must not make the write fail.
    std::string data = m_values.dump(1, '\t', false, nlohmann::json::error_handler_t::replace);
    // Once finished there is no writer thread to leave the disk flush to.
    const bool durable = m_finished;
    lock.unlock();
    if (!writeFile(data, generation, durable)) {
        return false;
    }
    if (!durable) {
        lock.lock();
        if (!m_finished) {
            startWriterLocked();
            m_wake.notify_one();
        }
        // No writer thread in this process, for example when pthread_create failed, so the flush
        // is done here.
        if (m_writerPid != getpid()) {
            lock.unlock();
            flushToDisk(generation); // nobody else will
        }
    }
    return true;
}

// Runs only once, guarded by m_finished. The writer is joined outside the lock because it needs
// m_mutex to see m_stopWriter; only a writer started by this pid is joined.
void UserDefaults::finish() {
    bool ownWriter = false;
    pthread_t writer{};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_finished) {
            return;
        }
        m_finished = true;
        m_stopWriter = true;
        ownWriter = m_writerPid == getpid();
        writer = m_writer;
        m_writerPid = 0;
    }
    m_wake.notify_all();
    if (ownWriter) {
        pthread_join(writer, nullptr);
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // Unwritten changes get a durable write; otherwise a written but unsynced file is only
    // flushed.
    if (m_changed > m_written) {
        const uint64_t generation = m_changed;
        std::string data = m_values.dump(1, '\t', false, nlohmann::json::error_handler_t::replace);
        lock.unlock();
        writeFile(data, generation, /*durable=*/true);
    } else if (m_written > m_durable) {
        const uint64_t generation = m_written;
        lock.unlock();
        flushToDisk(generation);
    }
}

// Called without m_mutex. Succeeds without renaming when a newer generation is already in the
// file.
bool UserDefaults::writeFile(const std::string& data, uint64_t generation, bool durable) {
    std::string dir = parentOf(m_path);
    if (!paths::createDirectories(dir)) {
        os::log("[UserDefaults] cannot create %s: %s", dir.c_str(), strerror(errno));
        return false;
    }
    // Each write has its own temporary file: the writer thread and a caller
    // of synchronize() may write at the same time.
    std::string tmp = m_path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(++m_tempSerial);
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        os::log("[UserDefaults] cannot write %s: %s", tmp.c_str(), strerror(errno));
        return false;
    }
    // Synced before the rename, a crash leaves either the old file or the
    // new one, never a part of it.
    bool ok = writeAll(fd, data) && (!durable || fsync(fd) == 0);
    // close() is checked even after a failed write, and ok keeps both results.
    ok = (close(fd) == 0) && ok;
    if (!ok) {
        os::log("[UserDefaults] cannot write %s: %s", m_path.c_str(), strerror(errno));
        unlink(tmp.c_str());
        return false;
    }
    {
        // m_fileMutex makes the generation check and the rename one step, so an older state never
        // replaces a newer one: if synchronize() has renamed generation 6, the writer's temp file
        // for generation 5 is deleted instead.
        std::lock_guard<std::mutex> file(m_fileMutex);
        bool newer = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            newer = generation > m_written;
        }
        if (!newer) {
            unlink(tmp.c_str()); // a newer state is in the file already
            return true;
        }
        if (rename(tmp.c_str(), m_path.c_str()) != 0) {
            os::log("[UserDefaults] cannot write %s: %s", m_path.c_str(), strerror(errno));
            unlink(tmp.c_str());
            return false;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_written = generation;
    }
    if (durable) {
        // Make the rename itself durable.
        syncPath(dir, O_DIRECTORY);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_durable = std::max(m_durable, generation);
    }
    return true;
}

// The file and its directory are fsynced before m_durable is raised; std::max keeps m_durable from
// going down when flushes finish out of order.
void UserDefaults::flushToDisk(uint64_t generation) {
    syncPath(m_path, 0);
    syncPath(parentOf(m_path), O_DIRECTORY);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_durable = std::max(m_durable, generation);
}

} // namespace os
