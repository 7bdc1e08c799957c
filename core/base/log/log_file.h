// The log-file layer: buffered log files owned by one process-wide manager.
// The manager is created on first use and never destroyed (files are flushed at
// exit); every call goes through its mutex, so any thread may use the handles.
#pragma once

#include "core/base/util/export.h"

#include <cstdint>
#include <cstdio>

#include "core/base/base_types.h"
#include "core/base/mutex_wrapper.h"

// One open log file. Buffers lines and writes them at a moving offset, ending
// each flush with an end line that the next flush overwrites.
class CLogFile {
public:
    explicit CLogFile(const char* path);
    ~CLogFile(); // flushes
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    // Opens the file for writing without following a link and empties it
    // (only regular files owned by us with a single link). FALSE on failure:
    // the object then stays without a stream and every write does nothing.
    BOOL Open();
    // Appends "[stamp][t=tid][label]text\n" (text1 when which is 1, else text2).
    void Write(const char* label, const char* text1, const char* text2, BYTE which);
    void FlushBuffer();
    int RefreshSettings(uint64_t maxSize, int linesPerFlush, BOOL unused = FALSE);
    BOOL IsSameFile(const char* path) const;
    void ZipLog() {}
    void BackToFileHead() {}

    BOOL IsOpen() const { return m_stream != nullptr; }
    BOOL IsFull() const { return m_full; }
    BOOL IsSettingsApplied() const { return m_settingsApplied; }
    uint64_t GetWriteOffset() const { return m_writeOffset; }

    static const char kEndLine[]; // 70 chars + '\n'
    static const char kFileEnd[]; // 70 chars + '\n'
    enum { END_LINE_LEN = 71 };

    CLogFile* m_next = nullptr; // guarded by the manager's mutex

private:
    void SetBuffer(uint32_t capacity);
    // Appends what fits; returns the count appended.
    uint64_t Append(const char* text);

    BOOL m_full = FALSE;
    BOOL m_settingsApplied = FALSE;
    FILE* m_stream = nullptr;
    char* m_path = nullptr;
    uint64_t m_writeOffset = 0;
    uint64_t m_maxSize = 52428800;
    uint32_t m_linesPerFlush = 1;
    uint32_t m_capacity = 0;
    char* m_buffer = nullptr;
    uint64_t m_used = 0;
    uint64_t m_lines = 0;
};

// The list of open log files.
class CLogFileMgr {
public:
    static CLogFileMgr& Instance();

    // The open file with this path, else a new one at the head of the list.
    CLogFile* Open(const char* path, uint64_t maxSize);
    // Unlinks, flushes, closes and frees; an unknown handle is ignored.
    void Close(CLogFile* file);
    // Writes when the handle is one of ours; null or unknown handles are ignored.
    void Write(CLogFile* file, const char* label, const char* text1, const char* text2, BYTE which);
    // Applies settings to every file not yet set; 1 when one changed, else 0.
    int RefreshSettings(uint64_t maxSize, int linesPerFlush);
    // Flushes every file (run at process exit).
    void FlushAll();

private:
    CLogFileMgr() = default;
    ~CLogFileMgr() = delete; // lives to the end of the process
    bool Contains_l(const CLogFile* file) const;

    CLogFile* m_head = nullptr; // guarded by m_mutex
    CRecursiveMutexWrapper m_mutex;
};

// Makes sure `path` is a directory of our own that nobody else can enter:
// creates it (0700) when missing; refuses a link, another owner or open
// permissions. TRUE when the directory is fit for our files.
BOOL EnsurePrivateDirectory(const char* path);

extern "C" {
QV_EXPORT void* OpenLogDev(const char* path, uint64_t maxSize, BYTE unused);
QV_EXPORT void CloseLogDev(void* handle);
QV_EXPORT void WriteLogDev(void* handle, const char* label, const char* text1, const char* text2, BYTE which);
QV_EXPORT int RefreshLogSettings(uint64_t maxSize, int linesPerFlush);
}
