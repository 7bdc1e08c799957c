/*
 * Puts m_buffer in front of a CZKFileSimple whose stdio buffering is turned off. In read mode the
 * buffer holds bytes read ahead, and m_readPos marks the next byte to hand out. In write mode it
 * holds bytes not yet written, and WriteOut sends them in one call; a short write drops the file.
 * fseek, ftell and fEof convert between the plain file's position and the caller's by the number
 * of buffered bytes.
 */
#include "core/base/file/zk_buffer_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"

CZKBufferFile::~CZKBufferFile() {
    fclose();
}

int64_t CZKBufferFile::NowSeconds() const {
    return CTimeValueWrapper::GetMonotonicTime().GetSec();
}

int CZKBufferFile::fopen(const std::string& name, const std::string& mode) {
    QV_ASSERT_RETURN(m_file.Get() == NULL, RV_ERROR_NOT_OPEN);
    m_file = new CZKFileSimple();
    int rv = m_file->fopen(name, mode);
    if (RV_FAILED(rv))
        return rv;
    // One buffer is enough: a write-out goes to the system in one call.
    m_file->SetUnbuffered();
    // Any 'r' in the mode selects read mode, so "r+" buffers reads and passes writes straight
    // through.
    m_bRead = mode.find('r') != std::string::npos ? TRUE : FALSE;
    m_name = name;
    m_readPos = 0;
    m_dataLen = 0;
    // Starts the write-out clock at the open.
    m_lastWriteOut = NowSeconds();
    return RV_OK;
}

bool CZKBufferFile::WriteOut() {
    const int64_t written = m_file->fwrite(m_buffer, m_dataLen);
    if (written < static_cast<int64_t>(m_dataLen)) {
        const int err = errno; // logging may change errno
        QV_LOG_ERROR_THIS("write-out fell short,file=" << m_name << ",asked=" << m_dataLen
                                                       << ",written=" << written << ",err=" << strerror(err));
        // With m_file cleared, later calls act as on a closed file, and the unwritten bytes are
        // discarded.
        m_file = nullptr;
        m_dataLen = 0;
        m_readPos = 0;
        return false;
    }
    m_dataLen = 0;
    m_lastWriteOut = NowSeconds();
    return true;
}

int CZKBufferFile::fclose() {
    if (!m_file.Get())
        return RV_OK;
    int rv = RV_OK;
    // WriteOut may clear m_file, hence the check below before closing.
    if (!m_bRead && m_dataLen > 0 && !WriteOut())
        rv = RV_ERROR_FAILURE;
    if (m_file.Get()) {
        if (RV_FAILED(m_file->fclose()))
            rv = RV_ERROR_FAILURE;
        m_file = nullptr;
    }
    m_readPos = 0;
    m_dataLen = 0;
    return rv;
}

int CZKBufferFile::fflush() {
    QV_ASSERT_RETURN(m_file.Get(), RV_ERROR_NOT_OPEN);
    if (!m_bRead && m_dataLen > 0 && !WriteOut())
        return RV_ERROR_FAILURE;
    return m_file->fflush();
}

int CZKBufferFile::fseek(int64_t offset, int whence) {
    QV_ASSERT_RETURN(m_file.Get(), RV_ERROR_NOT_OPEN);
    // Example: with 4096 bytes read ahead and 1000 handed out, the plain file is 3096 bytes past
    // the caller, so SEEK_CUR +10 becomes -3086.
    if (m_bRead) {
        // The plain file is ahead of the caller by the bytes read ahead.
        if (whence == SEEK_CUR)
            offset -= static_cast<int64_t>(m_dataLen - m_readPos);
    } else if (m_dataLen > 0) {
        int rv = fflush();
        if (RV_FAILED(rv))
            return rv;
    }
    if (RV_FAILED(m_file->fseek(offset, whence))) {
        const int err = errno;
        QV_LOG_INFO_THIS("offset=" << static_cast<long long>(offset) << ", errrason=" << strerror(err));
        return RV_ERROR_FAILURE; // the buffer is still valid: nothing moved
    }
    m_readPos = 0;
    m_dataLen = 0;
    return RV_OK;
}

int64_t CZKBufferFile::fwrite(const void* data, uint64_t count) {
    QV_ASSERT_RETURN(m_file.Get(), -1);
    if (m_bRead)
        return m_file->fwrite(data, count);
    const char* from = static_cast<const char*>(data);
    uint64_t left = count;
    while (left > 0) {
        // A full buffer goes out before more is copied. If WriteOut fails, the call reports 0 even
        // when part of the data was already taken.
        if (m_dataLen >= m_bufferSize && !WriteOut())
            return 0;
        const uint64_t piece = std::min<uint64_t>(m_bufferSize - m_dataLen, left);
        memcpy(m_buffer + m_dataLen, from, piece);
        m_dataLen += static_cast<DWORD>(piece);
        from += piece;
        left -= piece;
        if (m_dataLen >= m_bufferSize && !WriteOut())
            return 0;
    }
    // The timed write-out runs only when another write arrives, and only if more than 5 seconds
    // have passed since the last write-out.
    if (m_dataLen > 0 && NowSeconds() - m_lastWriteOut > WRITE_OUT_SECONDS && !WriteOut())
        return 0;
    return static_cast<int64_t>(count);
}

int64_t CZKBufferFile::fread(void* dest, uint64_t count) {
    QV_ASSERT_RETURN(m_file.Get(), -1);
    if (!m_bRead)
        return m_file->fread(dest, count);
    if (count == 0)
        return 0;
    char* to = static_cast<char*>(dest);
    uint64_t copied = 0;
    for (;;) {
        // When the buffer is empty, piece is 0 and the refill below supplies the data.
        const uint64_t piece = std::min<uint64_t>(m_dataLen - m_readPos, count - copied);
        memcpy(to + copied, m_buffer + m_readPos, piece);
        m_readPos += static_cast<DWORD>(piece);
        copied += piece;
        if (m_readPos == m_dataLen) {
            // Read ahead even when the request is complete, so fEof is exact.
            if (m_file->fEof())
                break;
            const int64_t got = m_file->fread(m_buffer, m_bufferSize);
            m_readPos = 0;
            m_dataLen = got > 0 ? static_cast<DWORD>(got) : 0;
            // Zero bytes without end of file means a read error. At end of file, the next pass
            // stops through fEof.
            if (m_dataLen == 0 && !m_file->fEof())
                break; // a read error: asking again would not help
        }
        if (copied == count)
            break;
    }
    return static_cast<int64_t>(copied);
}

int64_t CZKBufferFile::ftell() {
    QV_ASSERT_RETURN(m_file.Get(), -1);
    const int64_t pos = m_file->ftell();
    if (pos < 0)
        return pos;
    if (m_bRead)
        return pos - static_cast<int64_t>(m_dataLen - m_readPos);
    // In write mode the buffered bytes lie past the plain file's position. For example, 100 on
    // disk plus 20 buffered gives 120.
    return pos + m_dataLen;
}

BOOL CZKBufferFile::fEof() {
    QV_ASSERT_RETURN(m_file.Get(), TRUE);
    if (!m_file->fEof())
        return FALSE;
    // Read mode is at end only when the plain file has reached its end and every byte read ahead
    // has been handed out.
    if (m_bRead)
        return m_readPos >= m_dataLen ? TRUE : FALSE;
    QV_ASSERT(FALSE);
    return TRUE;
}

int CZKBufferFile::Lock(BOOL lock, BOOL retry) {
    QV_ASSERT_RETURN(m_file.Get(), RV_ERROR_INVALID_ARG);
    return m_file->Lock(lock, retry);
}

void CZKBufferFile::SetBufferSize(int size) {
    // When the buffer shrinks below what is waiting, that data is written out first, so m_dataLen
    // stays within m_bufferSize.
    const DWORD next = static_cast<DWORD>(
        std::clamp(size, static_cast<int>(MIN_BUFFER_SIZE), static_cast<int>(MAX_BUFFER_SIZE)));
    // A smaller size must still hold what is waiting to be written.
    if (!m_bRead && m_dataLen > next && m_file.Get())
        WriteOut();
    m_bufferSize = next;
}
