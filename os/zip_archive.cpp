/*
 * Writes zip archives through minizip one entry at a time and unpacks archives into a folder. open
 * creates the archive and keeps its handle in m_zip, addFile streams a regular file into a
 * deflated entry stamped with the file's modification time, and close writes the central directory
 * and clears the handle. Calls must follow that order, and addFile and close fail when no archive
 * is open. unzipFile walks every entry, refuses names that would leave the destination, and
 * creates folders as it goes. It hands file entries to extractCurrent, which writes through a
 * .partial file that is renamed into place.
 */
#include "os/zip_archive.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "os/paths.h"

namespace os {

namespace {

// Buffer size for both reading and writing: 1 << 20 = 1048576 bytes, allocated per call in a
// vector.
constexpr size_t kZipChunk = 1 << 20;

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Converts a time_t into minizip's broken-down local time. tm_zip holds the full year, so a
// tm_year of 124 becomes 2024, while the month keeps struct tm's 0-based count.
tm_zip zipTime(time_t when) {
    struct tm local {};
    localtime_r(&when, &local);
    tm_zip t{};
    t.tm_sec = static_cast<uInt>(local.tm_sec);
    t.tm_min = static_cast<uInt>(local.tm_min);
    t.tm_hour = static_cast<uInt>(local.tm_hour);
    t.tm_mday = static_cast<uInt>(local.tm_mday);
    t.tm_mon = static_cast<uInt>(local.tm_mon);
    t.tm_year = static_cast<uInt>(local.tm_year + 1900);
    return t;
}

// An entry name that stays inside the destination: relative, no "." or ".."
// component, no empty name.
bool safeEntryName(const std::string& name) {
    // Absolute names and any backslash are refused outright, so only '/' has to be split below.
    if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos) {
        return false;
    }
    size_t start = 0;
    // The <= makes the component after the last slash get checked too: for "a/..", start reaches
    // 2, end becomes 4, part is ".." and the name fails. For "sub/", the last part is empty and
    // passes, so directory entries stay allowed.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        std::string part = name.substr(start, end - start);
        if (part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// Extracts the entry under the unzip cursor into target. On any failure the partial file is
// removed and false is returned, so target is either untouched or replaced whole.
bool extractCurrent(unzFile uz, const std::string& target, const unz_file_info64& info) {
    if (unzOpenCurrentFile(uz) != UNZ_OK) {
        return false;
    }
    // Writing to a sibling .partial file and renaming it keeps a failed extraction from leaving a
    // truncated file under the target name.
    std::string partial = target + ".partial";
    FilePtr out(fopen(partial.c_str(), "wb"));
    bool ok = out != nullptr;
    std::vector<char> buffer(kZipChunk);
    while (ok) {
        // unzReadCurrentFile returns a negative error code, 0 at the end of the entry, or the
        // count of inflated bytes.
        int n = unzReadCurrentFile(uz, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (n < 0) {
            ok = false;
        } else if (n == 0) {
            break;
        } else if (fwrite(buffer.data(), 1, static_cast<size_t>(n), out.get()) != static_cast<size_t>(n)) {
            ok = false;
        }
    }
    // A CRC mismatch shows up when the entry is closed.
    ok = unzCloseCurrentFile(uz) == UNZ_OK && ok;
    // release takes the FILE out of the unique_ptr so that fclose's result can be checked, because
    // flushing buffered data can still fail there.
    if (out && fclose(out.release()) != 0) {
        ok = false;
    }
    if (ok && rename(partial.c_str(), target.c_str()) != 0) {
        ok = false;
    }
    if (!ok) {
        remove(partial.c_str());
        return false;
    }
    // Rebuilds the entry's stored local time. tm_isdst -1 lets mktime decide daylight saving. If
    // mktime fails, the file keeps the time it got on extraction, and a failing utime is ignored
    // because the content is already in place.
    struct tm local {};
    local.tm_sec = static_cast<int>(info.tmu_date.tm_sec);
    local.tm_min = static_cast<int>(info.tmu_date.tm_min);
    local.tm_hour = static_cast<int>(info.tmu_date.tm_hour);
    local.tm_mday = static_cast<int>(info.tmu_date.tm_mday);
    local.tm_mon = static_cast<int>(info.tmu_date.tm_mon);
    local.tm_year = static_cast<int>(info.tmu_date.tm_year) - 1900;
    local.tm_isdst = -1;
    time_t when = mktime(&local);
    if (when != static_cast<time_t>(-1)) {
        utimbuf times{when, when};
        utime(target.c_str(), &times);
    }
    return true;
}

} // namespace

ZipArchive::ZipArchive(std::string path) : m_path(std::move(path)) {}

ZipArchive::~ZipArchive() {
    if (m_zip) {
        zipClose(static_cast<zipFile>(m_zip), nullptr);
    }
}

bool ZipArchive::open() {
    if (m_zip) {
        return false;
    }
    // APPEND_STATUS_CREATE makes the file anew. The check above refuses a second open, so a live
    // handle is never overwritten.
    m_zip = zipOpen64(m_path.c_str(), APPEND_STATUS_CREATE);
    return m_zip != nullptr;
}

bool ZipArchive::addFile(const std::string& filePath, const std::string& entryName) {
    if (!m_zip || entryName.empty()) {
        return false;
    }
    // Regular files only: a FIFO or a device named like a log would block
    // the read or never end.
    int fd = ::open(filePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    // fstat on the open descriptor checks the very file that was opened rather than the path
    // again. O_NONBLOCK let the open of a FIFO return without waiting for a writer.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // Once fdopen succeeds the FILE owns fd, so only the failure path closes it by hand.
    FilePtr in(fdopen(fd, "rb"));
    if (!in) {
        ::close(fd);
        return false;
    }
    time_t when = st.st_mtime;
    zip_fileinfo info{};
    info.tmz_date = zipTime(when);
    // Zip64 headers only where a 32-bit size cannot hold the entry, so that
    // ordinary archives stay readable by every tool.
    int zip64 = st.st_size >= 0xffffffffLL ? 1 : 0;
    auto zf = static_cast<zipFile>(m_zip);
    if (zipOpenNewFileInZip64(zf, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, zip64) != ZIP_OK) {
        return false;
    }
    bool ok = true;
    std::vector<char> buffer(kZipChunk);
    while (ok) {
        size_t n = fread(buffer.data(), 1, buffer.size(), in.get());
        if (n > 0 && zipWriteInFileInZip(zf, buffer.data(), static_cast<unsigned>(n)) != ZIP_OK) {
            ok = false;
        }
        // A short read means end of file or an error, and ferror tells the two apart. An empty
        // file writes nothing and still succeeds.
        if (n < buffer.size()) {
            ok = ok && !ferror(in.get());
            break;
        }
    }
    // zipCloseFileInZip is called first, so the entry is closed even after a failed read or write.
    return zipCloseFileInZip(zf) == ZIP_OK && ok;
}

bool ZipArchive::close() {
    if (!m_zip) {
        return false;
    }
    int rc = zipClose(static_cast<zipFile>(m_zip), nullptr);
    // The handle is cleared whatever zipClose returns, so a second close fails and the destructor
    // does not close again.
    m_zip = nullptr;
    return rc == ZIP_OK;
}

bool ZipArchive::unzipFile(const std::string& archivePath, const std::string& destination, bool overwrite) {
    unzFile uz = unzOpen64(archivePath.c_str());
    if (!uz) {
        return false;
    }
    if (!paths::createDirectories(destination)) {
        unzClose(uz);
        return false;
    }
    bool ok = true;
    int rc = unzGoToFirstFile(uz);
    while (rc == UNZ_OK) {
        unz_file_info64 info{};
        char name[4096];
        if (unzGetCurrentFileInfo64(uz, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK) {
            ok = false;
            break;
        }
        std::string entry(name);
        // A refused name marks the whole call as failed, but the loop goes on, so the remaining
        // entries are still unpacked.
        if (!safeEntryName(entry)) {
            ok = false;
        } else if (entry.back() == '/') {
            ok = paths::createDirectories(destination + "/" + entry) && ok;
        } else {
            std::string target = destination + "/" + entry;
            // rfind always finds at least the slash added after destination, so the parent folder
            // is a prefix of target. For "sub/fine.txt" the parent is destination + "/sub".
            size_t slash = target.rfind('/');
            if (!paths::createDirectories(target.substr(0, slash))) {
                ok = false;
            } else if (overwrite || !paths::fileExists(target)) {
                ok = extractCurrent(uz, target, info) && ok;
            }
        }
        rc = unzGoToNextFile(uz);
    }
    // UNZ_END_OF_LIST_OF_FILE is the normal end of the walk. Any other code means the entries
    // could not be read through to the end.
    if (rc != UNZ_END_OF_LIST_OF_FILE && rc != UNZ_OK) {
        ok = false;
    }
    unzClose(uz);
    return ok;
}

} // namespace os
