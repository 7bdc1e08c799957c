// The file steps of a live player's document pages, shared by the RTMP
// player's pages (CDocPage, CLiveDocPages) and the page pipeline of the CDN,
// HLS and WebSocket players: writing a downloaded body whole, and asking
// whether a cached file is there. Any thread; touches only the file system.
#pragma once

#include <cstddef>
#include <string>

class CDataPackage;

enum class LiveFileWrite {
    Written,
    OpenFailed, // the file could not be created or truncated
    ShortWrite, // fewer bytes reached the disk than were given (close included)
};

// Writes the bytes to path (created or truncated, mode "wb").
LiveFileWrite LiveWriteWholeFile(const std::string& path, const void* data, size_t size);
inline LiveFileWrite LiveWriteWholeFile(const std::string& path, const std::string& data) {
    return LiveWriteWholeFile(path, data.data(), data.size());
}
// The unread bytes of every level of a package, written level by level
// without joining them first (the package is not changed).
LiveFileWrite LiveWriteWholeFile(const std::string& path, const CDataPackage& data);

// The size of the regular file at path; 0 when there is none (an empty
// cached file counts as absent).
long long LiveCachedFileSize(const std::string& path);
