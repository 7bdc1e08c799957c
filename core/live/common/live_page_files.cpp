#include "core/live/common/live_page_files.h"

#include <cstdio>
#include <sys/stat.h>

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
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return LiveFileWrite::OpenFailed;
    bool whole = true;
    for (const CDataPackage* level = &data; level && whole; level = level->GetNext()) {
        const size_t size = level->GetTopLevelLength();
        whole = size == 0 || std::fwrite(level->GetTopLevelReadPtr(), 1, size, file) == size;
    }
    const bool closed = std::fclose(file) == 0;
    return whole && closed ? LiveFileWrite::Written : LiveFileWrite::ShortWrite;
}

long long LiveCachedFileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : 0;
}
