/*
 * Writes log lines to files through a buffer and keeps every open log file in one process-wide
 * list. A CLogFile formats each line into its buffer; once the configured number of lines is
 * reached it writes the buffer at m_writeOffset with an end marker and moves the offset only past
 * the log text, so the next flush lands on the marker. When the offset reaches the maximum size
 * the file gets a final marker and takes no more lines. CLogFileMgr runs open, close, write,
 * settings and flush under its recursive mutex and checks that a handle is still listed before
 * using it.
 */
#include "core/base/log/log_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/time_value.h"

const char CLogFile::kEndLine[] = "**************  This is the end of current log message  **************\n";
const char CLogFile::kFileEnd[] = "-----------------------------  FILE END  -----------------------------\n";

// The fit check and the FILE END write both use END_LINE_LEN as the marker length, so each string
// must be exactly that long without its terminator.
static_assert(sizeof(CLogFile::kEndLine) - 1 == CLogFile::END_LINE_LEN, "end line is 71 characters");
static_assert(sizeof(CLogFile::kFileEnd) - 1 == CLogFile::END_LINE_LEN, "file-end line is 71 characters");

BOOL EnsurePrivateDirectory(const char* path) {
    if (!path || !*path)
        return FALSE;
    // EEXIST is accepted, so an existing directory goes on to be checked instead of failing.
    if (mkdir(path, 0700) != 0 && errno != EEXIST)
        return FALSE;
    struct stat st;
    // lstat, not stat: a symlink to a directory is seen as a link and refused by S_ISDIR.
    if (lstat(path, &st) != 0)
        return FALSE;
    // Mask 077 covers group and other, so any permission for them makes the directory unfit.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        return FALSE;
    return TRUE;
}

// ---- CLogFile ---------------------------------------------------------------

CLogFile::CLogFile(const char* path) : m_path(strdup(path ? path : "")) {
    // The same sizing rule RefreshSettings uses with one line per flush: 4096 + 70 = 4166 bytes,
    // plus the terminator byte SetBuffer adds.
    SetBuffer(1 * 4096 + 70);
}

CLogFile::~CLogFile() {
    // Flushed first, while the stream is still open, so buffered lines reach the file.
    FlushBuffer();
    free(m_buffer);
    if (m_stream)
        fclose(m_stream);
    free(m_path);
}

BOOL CLogFile::Open() {
    // Already open, or no path: only reports whether a stream exists, so a second call never
    // reopens.
    if (m_stream || !m_path || !*m_path)
        return m_stream != nullptr;
    // O_NOFOLLOW and no O_TRUNC: a link or someone else's file is never emptied.
    int fd = open(m_path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return FALSE;
    struct stat st;
    // fstat checks the descriptor that was opened, so the checks and the ftruncate apply to the
    // same file; a file with other hard links (nlink not 1) is refused.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1 ||
        ftruncate(fd, 0) != 0) {
        close(fd);
        return FALSE;
    }
    // fdopen takes over fd and does not truncate again; fclose later closes the descriptor.
    m_stream = fdopen(fd, "w+");
    if (!m_stream) {
        close(fd);
        return FALSE;
    }
    return TRUE;
}

void CLogFile::SetBuffer(uint32_t capacity) {
    free(m_buffer);
    m_capacity = capacity;
    // One byte past capacity holds the terminating zero that Append and snprintf write after a
    // full buffer.
    m_buffer = static_cast<char*>(calloc(capacity + 1, 1));
    if (!m_buffer)
        m_capacity = 0;
    m_used = 0;
    m_lines = 0;
}

uint64_t CLogFile::Append(const char* text) {
    if (!m_buffer || m_used >= m_capacity)
        return 0;
    uint64_t room = m_capacity - m_used;
    // strnlen bounds the copy by the room left, so a long text is cut; with room 10, a
    // 30-character text copies 10.
    uint64_t n = strnlen(text, room);
    memcpy(m_buffer + m_used, text, n);
    m_used += n;
    m_buffer[m_used] = 0;
    return n;
}

int CLogFile::RefreshSettings(uint64_t maxSize, int linesPerFlush, BOOL /*unused*/) {
    // Marked applied so the manager's RefreshSettings skips this file from now on.
    m_settingsApplied = TRUE;
    m_maxSize = maxSize;
    // Zero or negative becomes 1 line per flush.
    m_linesPerFlush = linesPerFlush > 0 ? static_cast<uint32_t>(linesPerFlush) : 1;
    SetBuffer(m_linesPerFlush * 4096 + 70);
    char pidLine[64];
    snprintf(pidLine, sizeof(pidLine), "Current Program PID = %d\n", static_cast<int>(getpid()));
    // The PID line counts toward the lines per flush, so with 1 line per flush the first Write
    // flushes both.
    if (Append(pidLine) > 0)
        ++m_lines;
    return 1;
}

BOOL CLogFile::IsSameFile(const char* path) const {
    return m_path && path && strcmp(m_path, path) == 0 ? TRUE : FALSE;
}

void CLogFile::Write(const char* label, const char* text1, const char* text2, BYTE which) {
    // Once the maximum size is reached the file stays as it is, "FILE END" last.
    if (!m_stream || !m_buffer || m_full || m_used >= m_capacity)
        return;
    CTimeValueWrapper now = CTimeValueWrapper::GetTimeOfDay();
    time_t secs = static_cast<time_t>(now.GetSec());
    struct tm local;
    localtime_r(&secs, &local);
    const char* text = which == 1 ? text1 : text2;
    // The size given includes the terminator byte past capacity.
    int n = snprintf(m_buffer + m_used, m_capacity + 1 - m_used,
                     "[%04d-%02d-%02d %02d:%02d:%02d.%03d][t=%lu][%s]%s\n", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                     static_cast<int>(now.GetUsec() / 1000), static_cast<unsigned long>(pthread_self()),
                     label ? label : "", text ? text : "");
    if (n > 0) {
        // snprintf reports the untruncated length; count only what is in the buffer.
        m_used += std::min<uint64_t>(static_cast<uint64_t>(n), m_capacity - m_used);
        ++m_lines;
    }
    if (m_lines >= m_linesPerFlush) {
        // The end marker is added only if all 71 bytes fit; otherwise the empty string adds 0
        // bytes.
        uint64_t endLen = Append(m_used + END_LINE_LEN <= m_capacity ? kEndLine : "");
        // Seek each time, since the previous flush left the stream past its end marker.
        fseeko(m_stream, static_cast<off_t>(m_writeOffset), SEEK_SET);
        // Worked case: 100 bytes of text plus the 71-byte marker write 171 bytes, and the offset
        // moves by 100.
        size_t written = fwrite(m_buffer, 1, m_used, m_stream);
        // The next flush overwrites the end line, and only the end line: when
        // it did not fit, every written byte is log text and stays.
        m_writeOffset += written >= endLen ? written - endLen : 0;
        fflush(m_stream);
        m_used = 0;
        m_lines = 0;
        m_buffer[0] = 0;
    }
    // Checked after every Write against the offset alone; text still in the buffer does not count.
    if (m_writeOffset >= m_maxSize) {
        m_full = TRUE;
        // FILE END goes at the offset, over the last end marker.
        fseeko(m_stream, static_cast<off_t>(m_writeOffset), SEEK_SET);
        fwrite(kFileEnd, 1, END_LINE_LEN, m_stream);
        fflush(m_stream);
    }
}

void CLogFile::FlushBuffer() {
    // The same write-out as in Write, without the line count or the maximum-size check; the
    // destructor and FlushAll call it.
    if (!m_stream || !m_buffer || m_used == 0)
        return;
    uint64_t endLen = Append(m_used + END_LINE_LEN <= m_capacity ? kEndLine : "");
    fseeko(m_stream, static_cast<off_t>(m_writeOffset), SEEK_SET);
    size_t written = fwrite(m_buffer, 1, m_used, m_stream);
    m_writeOffset += written >= endLen ? written - endLen : 0;
    fflush(m_stream);
    m_used = 0;
    m_lines = 0;
    m_buffer[0] = 0;
}

// ---- CLogFileMgr --------------------------------------------------------------

CLogFileMgr& CLogFileMgr::Instance() {
    // Never destroyed: log calls during exit find a live manager. Files are
    // flushed by an exit handler instead.
    static CLogFileMgr* s_mgr = [] {
        CLogFileMgr* mgr = new CLogFileMgr();
        // The handler reaches the manager through Instance, which returns the pointer already
        // stored.
        atexit([] { CLogFileMgr::Instance().FlushAll(); });
        return mgr;
    }();
    return *s_mgr;
}

// Caller holds m_mutex; compares pointers only, so an unknown handle is never dereferenced.
bool CLogFileMgr::Contains_l(const CLogFile* file) const {
    for (CLogFile* f = m_head; f; f = f->m_next) {
        if (f == file)
            return true;
    }
    return false;
}

CLogFile* CLogFileMgr::Open(const char* path, uint64_t maxSize) {
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    for (CLogFile* f = m_head; f; f = f->m_next) {
        // A path already open returns the same object, so both callers share one file and one
        // buffer.
        if (f->IsSameFile(path))
            return f;
    }
    CLogFile* file = new CLogFile(path);
    // The result is ignored: a file that fails to open is still listed, and its writes do nothing.
    file->Open();
    file->m_next = m_head;
    m_head = file;
    (void)maxSize; // applied by RefreshSettings, as for every new file
    return file;
}

void CLogFileMgr::Close(CLogFile* file) {
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    // Walking pointers to the links lets the head be removed with no special case.
    for (CLogFile** link = &m_head; *link; link = &(*link)->m_next) {
        if (*link == file) {
            *link = file->m_next;
            // The destructor flushes, closes the stream and frees the path.
            delete file;
            return;
        }
    }
}

void CLogFileMgr::Write(CLogFile* file, const char* label, const char* text1, const char* text2, BYTE which) {
    if (!file)
        return;
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    // Closed or foreign pointers fail this check and are ignored.
    if (Contains_l(file))
        file->Write(label, text1, text2, which);
}

int CLogFileMgr::RefreshSettings(uint64_t maxSize, int linesPerFlush) {
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    int rv = 0;
    for (CLogFile* f = m_head; f; f = f->m_next) {
        // Only files not yet set are changed, so buffers of files already in use are not reset; rv
        // is 1 if any file was set.
        if (!f->IsSettingsApplied())
            rv = f->RefreshSettings(maxSize, linesPerFlush);
    }
    return rv;
}

void CLogFileMgr::FlushAll() {
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    for (CLogFile* f = m_head; f; f = f->m_next)
        f->FlushBuffer();
}

extern "C" {

void* OpenLogDev(const char* path, uint64_t maxSize, BYTE /*unused*/) {
    return CLogFileMgr::Instance().Open(path, maxSize);
}

// The handle is matched against the list before use, so any pointer value may be passed.
void CloseLogDev(void* handle) {
    CLogFileMgr::Instance().Close(static_cast<CLogFile*>(handle));
}

void WriteLogDev(void* handle, const char* label, const char* text1, const char* text2, BYTE which) {
    CLogFileMgr::Instance().Write(static_cast<CLogFile*>(handle), label, text1, text2, which);
}

int RefreshLogSettings(uint64_t maxSize, int linesPerFlush) {
    return CLogFileMgr::Instance().RefreshSettings(maxSize, linesPerFlush);
}
}
