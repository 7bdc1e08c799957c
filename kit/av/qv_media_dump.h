// Diagnostic dumps of raw media in the application's caches directory: no
// header, no framing, exactly the bytes handed in. QVPCMWriter appends PCM to
// "AudioFile/<webcast id or date>.pcm"; QVFileWriter writes any stream to
// "<directory>/<yyyyMMddHHmmss>.<extension>" ("Quorvane" by default).
// QVPCMWriter may be written from several threads (its lock orders writes
// against each other and against switching files); a QVFileWriter belongs to
// one thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

class QVPCMWriter {
public:
    // Opens the dump named after the stored webcast id (or the date).
    QVPCMWriter();
    ~QVPCMWriter();
    QVPCMWriter(const QVPCMWriter&) = delete;
    QVPCMWriter& operator=(const QVPCMWriter&) = delete;

    // Opens the default dump when none is open.
    void setup();
    // Switches to a dump named after the current local date and time.
    void resetPCMHandler();
    // Switches to "<name>.pcm". Only [A-Za-z0-9._-] are kept in a name (any
    // other character becomes "_"); an empty name, "." and ".." are refused
    // and leave no dump open.
    void resetPCMHandler(const std::string& name);
    void writePCM(const uint8_t* bytes, uint32_t length);
    // Deletes the dump directory (an open dump stays open).
    void clearAllPCM();

    const std::string& filename() const { return m_filename; }
    const std::string& cachePath() const { return m_cachePath; }
    bool isOpen();

    // The name a dump gets for `name`, or nothing when it is refused.
    static std::optional<std::string> safeName(const std::string& name);

private:
    void openLocked(const std::string& name);

    std::mutex m_lock;
    FILE* m_outputSteam = nullptr; // guarded by m_lock
    std::string m_filename;        // guarded by m_lock
    std::string m_cachePath;
};

class QVFileWriter {
public:
    static QVFileWriter initWithPCMFile() { return QVFileWriter(std::nullopt, "PCM"); }
    static QVFileWriter initWithH264File() { return QVFileWriter(std::nullopt, "H264"); }
    static QVFileWriter initWithExention(const std::string& extension) {
        return QVFileWriter(std::nullopt, extension);
    }
    static QVFileWriter initWithFileDir(const std::string& directory, const std::string& extension) {
        return QVFileWriter(directory, extension);
    }
    QVFileWriter(QVFileWriter&& other) noexcept;
    QVFileWriter& operator=(QVFileWriter&&) = delete;
    QVFileWriter(const QVFileWriter&) = delete;
    ~QVFileWriter();

    // Reopens this writer on a new time-stamped file with the extension.
    void initForFilePath(const std::string& extension);
    // <directory or caches/Quorvane>/<yyyyMMddHHmmss>.<extension>, with an
    // empty file made there; empty when the path cannot be used (a directory
    // standing there is never emptied).
    static std::string GetFilePath(const std::optional<std::string>& directory, const std::string& extension);
    void write(const uint8_t* bytes, int64_t length);

    bool isOpen() const { return m_fp != nullptr; }
    const std::string& path() const { return m_path; }

private:
    QVFileWriter(const std::optional<std::string>& directory, const std::string& extension);
    void open(const std::optional<std::string>& directory, const std::string& extension);

    bool m_enabledWriteVideoFile = false;
    FILE* m_fp = nullptr;
    std::string m_path;
};
