/*
 * Writes whole files for the page cache and sizes cached files. Both writers create or truncate
 * the target and give Written only when every byte went out and the close succeeded.
 */
#include "core/live/common/pages/live_page_files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "core/base/data_package.h"

LiveFileWrite LiveWriteWholeFile(const std::string& path, const void* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return LiveFileWrite::OpenFailed;
    const size_t len = size == 0 ? 0 : std::fwrite(data, 1, size, file);
    // A full disk may show only when the buffered rest is flushed at close.
    const bool closed = std::fclose(file) == 0;
    return len == size && closed ? LiveFileWrite::Written : LiveFileWrite::ShortWrite;
}

LiveFileWrite LiveWriteWholeFile(const std::string& path, const CDataPackage& data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return LiveFileWrite::OpenFailed;
    // Straight from the received blocks, many at a call.
    bool whole = true;
    const CDataPackage* level = &data;
    iovec iov[64];
    while (level && whole) {
        DWORD fill = 0;
        const CDataPackage* next = nullptr;
        const DWORD count = level->FillIov(iov, 64, fill, next);
        if (count == 0)
            break;
        size_t done = 0;
        int first = 0;
        // fill is the byte count this inner loop writes out before moving on to next.
        while (done < fill) {
            const ssize_t n = ::writev(fd, iov + first, static_cast<int>(count) - first);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A zero-byte write is treated as a full disk, so the loop cannot spin.
                if (n == 0)
                    errno = ENOSPC;
                whole = false;
                break;
            }
            done += static_cast<size_t>(n);
            // Step over what went out; a partly written entry keeps its rest.
            size_t step = static_cast<size_t>(n);
            // Example: entries of 100, 50 and 30 bytes and a write of 120. The first entry is
            // passed, first becomes 1, and the second entry is advanced 20 bytes to its last 30.
            while (step > 0 && step >= iov[first].iov_len)
                step -= iov[first++].iov_len;
            if (step > 0) {
                iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + step;
                iov[first].iov_len -= step;
            }
        }
        level = next;
    }
    // errno is saved here because close may overwrite it.
    const int writeErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (!whole)
        errno = writeErrno; // the write's reason, not the close's
    return whole && closed ? LiveFileWrite::Written : LiveFileWrite::ShortWrite;
}

long long LiveCachedFileSize(const std::string& path) {
    struct stat st {};
    // Missing files, directories, devices (stat follows links) and empty files all give 0, so
    // callers test for > 0.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : 0;
}
