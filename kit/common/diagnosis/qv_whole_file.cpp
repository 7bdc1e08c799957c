/*
 * Reads a whole regular file into a byte vector, or gives nothing when the path cannot be opened,
 * is not a regular file, or a read fails. The open is non-blocking, so a FIFO is refused by fstat
 * instead of waiting for a writer. Storage is reserved to the size fstat reports, and large
 * storage is hinted for huge pages before 64 KiB reads fill it.
 */
#include "kit/common/diagnosis/qv_whole_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

// Asks for huge pages over the whole 2 MiB pages inside the reserved but
// untouched storage. Only a hint: without transparent huge pages it changes
// nothing.
void hintHugePages(uint8_t* storage, size_t capacity) {
    // Rounds the start up and the end down to 2 MiB boundaries so only whole pages are hinted;
    // e.g. storage at 0x1001000 with capacity 5 MiB gives begin 0x1200000 and end 0x1400000, one
    // page.
    const auto begin = (reinterpret_cast<uintptr_t>(storage) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<uintptr_t>(storage) + capacity) & ~(kHugePage - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

} // namespace

std::optional<std::vector<uint8_t>> qvReadRegularFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat st {};
    std::optional<std::vector<uint8_t>> data;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        data.emplace();
        data->reserve(static_cast<size_t>(st.st_size));
        // At 4 MiB or more, at least one whole aligned 2 MiB page lies inside the storage wherever
        // it starts.
        if (data->capacity() >= 2 * kHugePage) {
            hintHugePages(data->data(), data->capacity());
        }
        uint8_t buffer[1 << 16];
        for (;;) {
            // Reading continues until read returns 0, so bytes added after fstat still land;
            // insert then grows the vector past the reservation.
            ssize_t n = read(fd, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                data.reset();
                break;
            }
            if (n == 0) {
                break;
            }
            data->insert(data->end(), buffer, buffer + n);
        }
    }
    close(fd);
    return data;
}
