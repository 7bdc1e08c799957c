// Zip archives over minizip: write a new archive file by file (deflated at
// the default level, each entry stamped with its file's modification time),
// and unpack an archive into a folder. One object per archive being written,
// used by one thread at a time; unzipFile is stateless.
#pragma once

#include <string>

namespace os {

class ZipArchive {
public:
    explicit ZipArchive(std::string path);
    // Closes an archive still open (its result is lost: call close() to see it).
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    const std::string& path() const { return m_path; }

    // Creates the archive file, replacing one already there.
    bool open();
    // Adds the whole content of the file at `filePath` under `entryName`. The
    // entry's time is the file's modification time (now when it cannot be
    // read). False when no archive is open, the path is no regular file, or
    // it cannot be read whole.
    bool addFile(const std::string& filePath, const std::string& entryName);
    // Writes the central directory. False when no archive is open or the
    // write failed.
    bool close();

    // Unpacks every entry below `destination` (created when missing). An
    // existing file is replaced only with `overwrite`. Entries that would land
    // outside the folder (absolute names, "..") are refused: the call fails
    // after unpacking the others.
    static bool unzipFile(const std::string& archivePath, const std::string& destination,
                          bool overwrite = true);

private:
    std::string m_path;
    void* m_zip = nullptr; // zipFile handle while open
};

} // namespace os
