/*
 * Forwards each call to the one stdio stream in m_fp and maps stdio's results to result codes. On
 * a closed object, calls return RV_ERROR_NOT_OPEN, 0, -1 or TRUE instead of touching a null
 * stream. fseeko and ftello carry offsets as off_t rather than long.
 */
#include "core/base/file/zk_file_simple.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"

CZKFileSimple::~CZKFileSimple() {
    fclose();
}

int CZKFileSimple::fopen(const std::string& name, const std::string& mode) {
    QV_ASSERT_RETURN(!m_fp, RV_ERROR_ALREADY_INITIALIZED);
    // The name is kept even when the open fails, so the warning and GetFileName show the attempted
    // file.
    m_name = name;
    m_fp = ::fopen(name.c_str(), mode.c_str());
    if (!m_fp) {
        const int err = errno; // logging may change errno
        QV_LOG_WARN_THIS("CZKFileSimple::fopen,file=" << name << ",flag=" << mode
                                                      << ",err=" << strerror(err));
        return RV_ERROR_OPEN_FAILED;
    }
    return RV_OK;
}

int CZKFileSimple::SetUnbuffered() {
    if (!m_fp)
        return RV_ERROR_NOT_OPEN;
    // setvbuf must come before the first read or write on the stream.
    return setvbuf(m_fp, nullptr, _IONBF, 0) == 0 ? RV_OK : RV_ERROR_FAILURE;
}

int CZKFileSimple::fclose() {
    if (!m_fp)
        return RV_OK;
    // A write error that stdio kept back shows only here; it means lost data.
    int rv = ::fclose(m_fp) == 0 ? RV_OK : RV_ERROR_FAILURE;
    // Cleared whatever fclose returned, because the stream is gone either way and must not be
    // closed twice.
    m_fp = nullptr;
    return rv;
}

int CZKFileSimple::fseek(int64_t offset, int whence) {
    if (!m_fp)
        return RV_ERROR_NOT_OPEN;
    return ::fseeko(m_fp, static_cast<off_t>(offset), whence) == 0 ? RV_OK : RV_ERROR_FAILURE;
}

int CZKFileSimple::fflush() {
    if (!m_fp)
        return RV_ERROR_NOT_OPEN;
    return ::fflush(m_fp) == 0 ? RV_OK : RV_ERROR_FAILURE;
}

int64_t CZKFileSimple::fwrite(const void* data, uint64_t count) {
    if (!m_fp)
        return 0;
    return static_cast<int64_t>(::fwrite(data, 1, count, m_fp));
}

int64_t CZKFileSimple::fread(void* dest, uint64_t count) {
    if (!m_fp)
        return 0;
    return static_cast<int64_t>(::fread(dest, 1, count, m_fp));
}

int64_t CZKFileSimple::ftell() {
    if (!m_fp)
        return -1;
    return static_cast<int64_t>(::ftello(m_fp));
}

BOOL CZKFileSimple::fEof() {
    if (!m_fp)
        return TRUE;
    return ::feof(m_fp) ? TRUE : FALSE;
}

int CZKFileSimple::Lock(BOOL lock, BOOL retry) {
    QV_ASSERT_RETURN(m_fp, RV_ERROR_INVALID_ARG);
    struct flock fl;
    memset(&fl, 0, sizeof(fl));
    // Only an exclusive write lock or an unlock is requested. F_WRLCK needs the descriptor to be
    // open for writing.
    fl.l_type = lock ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0; // the whole file, however long it grows
    const int fd = fileno(m_fp);
    for (;;) {
        // F_SETLKW blocks until the lock is granted, so the loop repeats only after a request that
        // was interrupted or refused.
        if (fcntl(fd, F_SETLKW, &fl) == 0)
            return RV_OK;
        if (!retry || (errno != EINTR && errno != EAGAIN))
            break;
    }
    const int err = errno;
    QV_LOG_WARN_THIS("Lock failed,file=" << m_name << ",lock=" << static_cast<int>(lock)
                                         << ",err=" << strerror(err));
    return RV_ERROR_FAILURE;
}
