/*
 * Writes raw diagnostic dumps under the caches directory. QVPCMWriter keeps one append stream
 * behind a mutex, named from the stored webcast id or the local time, and openLocked is its single
 * path for checking a name, removing an earlier dump of that name and opening the file.
 * QVFileWriter asks GetFilePath for a time-stamped path that is made empty on disk. It then opens
 * that path and owns the FILE until it is destroyed or reopened.
 */
#include "kit/av/qv_media_dump.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "kit/common/qv_param_keys.h"
#include "os/log.h"
#include "os/paths.h"
#include "os/user_defaults.h"

namespace {

std::string dumpLocalTime(const char* pattern) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    size_t n = std::strftime(text, sizeof text, pattern, &local);
    return std::string(text, n);
}

// Adds a slash only when needed: "caches/" and "x" give "caches/x", and an empty directory gives
// the bare name.
std::string dumpJoin(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

// A string id is used as is, and an integer id 123 becomes "123"; any other stored value gives an
// empty name, which setup replaces with the date.
std::string storedWebcastId() {
    nlohmann::json value = os::UserDefaults::standard().objectForKey(QVParamWebcastID);
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return std::to_string(value.get<long long>());
    return std::string();
}

} // namespace

// Every character outside the kept set becomes "_", so no slash survives: "../../etc/x" becomes
// ".._.._etc_x". Dots are kept, so the bare "." and ".." are refused.
std::optional<std::string> QVPCMWriter::safeName(const std::string& name) {
    std::string safe = name;
    for (char& c : safe) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
        if (!keep)
            c = '_';
    }
    if (safe.empty() || safe == "." || safe == "..")
        return std::nullopt;
    return safe;
}

QVPCMWriter::QVPCMWriter() : m_cachePath(dumpJoin(os::paths::cachesDirectory(), "AudioFile")) {
    setup();
}

QVPCMWriter::~QVPCMWriter() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_outputSteam)
        std::fclose(m_outputSteam);
}

bool QVPCMWriter::isOpen() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_outputSteam != nullptr;
}

void QVPCMWriter::setup() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_outputSteam)
        return;
    std::string name = storedWebcastId();
    if (name.empty())
        name = dumpLocalTime("%Y-%m-%d-%H-%M-%S");
    openLocked(name);
}

void QVPCMWriter::resetPCMHandler() {
    resetPCMHandler(dumpLocalTime("%Y-%m-%d-%H-%M-%S"));
}

void QVPCMWriter::resetPCMHandler(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_lock);
    // The old stream is closed before the name is checked, so a refused name leaves no dump open.
    if (m_outputSteam) {
        std::fclose(m_outputSteam);
        m_outputSteam = nullptr;
    }
    openLocked(name);
}

void QVPCMWriter::openLocked(const std::string& name) {
    // The name may come from the site (the webcast id) or the caller: it must
    // not leave the dump folder.
    std::optional<std::string> safe = safeName(name);
    if (!safe) {
        os::log("[QVPCMWriter] refused dump name \"%s\"", name.c_str());
        return;
    }
    if (!os::paths::fileExists(m_cachePath))
        os::paths::createDirectories(m_cachePath);
    m_filename = dumpJoin(m_cachePath, *safe + ".pcm");
    // lstat looks at the entry itself, so a symbolic link there is unlinked rather than followed,
    // and a directory is left alone. Removing the old file is what makes the "ab" open below start
    // from empty.
    struct stat st {};
    if (::lstat(m_filename.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(m_filename.c_str()) == 0)
        os::log("[QVPCMWriter] remove PCM at %s", m_filename.c_str());
    os::log("[QVPCMWriter] write PCM to %s", m_filename.c_str());
    // If the path is a directory or cannot be created, fopen gives null and later writes are
    // dropped.
    m_outputSteam = std::fopen(m_filename.c_str(), "ab");
}

void QVPCMWriter::writePCM(const uint8_t* bytes, uint32_t length) {
    std::lock_guard<std::mutex> lock(m_lock);
    // The lock keeps chunks from two threads from interleaving, and each chunk is flushed so the
    // file holds it at once.
    if (m_outputSteam && bytes && length) {
        std::fwrite(bytes, 1, length, m_outputSteam);
        std::fflush(m_outputSteam);
    }
}

void QVPCMWriter::clearAllPCM() {
    std::lock_guard<std::mutex> lock(m_lock);
    // The error_code form logs a failure instead of throwing; the next open recreates the folder.
    std::error_code ec;
    std::filesystem::remove_all(m_cachePath, ec);
    if (ec)
        os::log("[QVPCMWriter] %s", ec.message().c_str());
}

QVFileWriter::QVFileWriter(const std::optional<std::string>& directory, const std::string& extension) {
    open(directory, extension);
}

// Taking the FILE and nulling it in other leaves exactly one writer to close it.
QVFileWriter::QVFileWriter(QVFileWriter&& other) noexcept
    : m_enabledWriteVideoFile(other.m_enabledWriteVideoFile), m_fp(other.m_fp),
      m_path(std::move(other.m_path)) {
    other.m_fp = nullptr;
}

QVFileWriter::~QVFileWriter() {
    if (m_fp)
        std::fclose(m_fp);
}

// This always reopens in the default caches folder, whatever directory the writer was first given.
void QVFileWriter::initForFilePath(const std::string& extension) {
    if (m_fp) {
        std::fclose(m_fp);
        m_fp = nullptr;
    }
    open(std::nullopt, extension);
}

void QVFileWriter::open(const std::optional<std::string>& directory, const std::string& extension) {
    m_path = GetFilePath(directory, extension);
    os::log("[QVFileWriter] %s", m_path.c_str());
    // An empty path leaves m_fp null, so write drops everything.
    if (!m_path.empty())
        m_fp = std::fopen(m_path.c_str(), "wb");
}

std::string QVFileWriter::GetFilePath(const std::optional<std::string>& directory,
                                      const std::string& extension) {
    std::string dir = directory ? *directory : dumpJoin(os::paths::cachesDirectory(), "Quorvane");
    // The stamp has one-second resolution, so two writers made in the same second share this path,
    // and the later "wb" open truncates the earlier writer's bytes.
    std::string path = dumpJoin(dir, dumpLocalTime("%Y%m%d%H%M%S") + "." + extension);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            // A directory in the way is somebody's data: never emptied.
            os::log("[QVFileWriter] wrong path : %s", path.c_str());
            return std::string();
        }
        os::log("[QVFileWriter] write data to %s", path.c_str());
        return path;
    }
    // The folder is made only when the path does not exist yet; a later call in the same second
    // finds the empty file made here.
    if (!os::paths::createDirectories(dir)) {
        os::log("[QVFileWriter] create dir failed : %s", dir.c_str());
        return std::string();
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        os::log("[QVFileWriter] wrong path : %s", path.c_str());
        return std::string();
    }
    std::fclose(f);
    os::log("[QVFileWriter] write data to %s", path.c_str());
    return path;
}

void QVFileWriter::write(const uint8_t* bytes, int64_t length) {
    if (m_fp && bytes && length > 0)
        std::fwrite(bytes, 1, static_cast<size_t>(length), m_fp);
}
