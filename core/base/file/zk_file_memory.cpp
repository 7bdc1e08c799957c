/*
 * Serves reads, seeks and appends from one string with a single position, m_pos. Opening for read
 * copies the given contents, and opening for write starts empty. Every write appends and moves the
 * position to the end.
 */
#include "core/base/file/zk_file_memory.h"

#include <algorithm>
#include <cstring>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"

int CZKFileMemory::fopen(const std::string& contents, const std::string& flag) {
    QV_ASSERT_RETURN(!flag.empty(), RV_ERROR_INVALID_ARG);
    // Only the first mode character decides: 'a' is refused, 'w' opens for writing, and anything
    // else opens for reading.
    if (flag[0] == 'a')
        return RV_ERROR_NOT_IMPLEMENTED;
    if (flag[0] == 'w') {
        if (!contents.empty())
            return RV_ERROR_NOT_IMPLEMENTED;
        m_contents.clear();
        m_bWrite = TRUE;
    } else {
        m_contents = contents;
        m_bWrite = FALSE;
    }
    m_pos = 0;
    return RV_OK;
}

int CZKFileMemory::fseek(int64_t offset, int whence) {
    const int64_t size = static_cast<int64_t>(m_contents.size());
    int64_t base;
    switch (whence) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = m_pos;
        break;
    case SEEK_END:
        base = size;
        break;
    default:
        return RV_ERROR_INVALID_ARG;
    }
    // Both operands lie within the size or the offset range, so no overflow
    // unless the offset is absurd; test before adding.
    if ((offset < 0 && base + offset < 0) || (offset > 0 && offset > size - base))
        return RV_ERROR_INVALID_ARG;
    // Example: with size 10 and base 8, an offset of 3 is refused because 3 > 10 - 8, while an
    // offset of 2 lands exactly at the end and is allowed.
    m_pos = base + offset;
    return RV_OK;
}

int64_t CZKFileMemory::fwrite(const void* data, uint64_t count) {
    QV_ASSERT_RETURN(m_bWrite, -1);
    m_contents.append(static_cast<const char*>(data), count);
    m_pos = static_cast<int64_t>(m_contents.size());
    return static_cast<int64_t>(count);
}

int64_t CZKFileMemory::fread(void* dest, uint64_t count) {
    if (dest == nullptr && count > 0) {
        return -1; // nowhere to copy to
    }
    const int64_t size = static_cast<int64_t>(m_contents.size());
    // A position at or past the end reads 0 bytes, and fEof reports that position as the end.
    if (m_pos >= size)
        return 0;
    const uint64_t n = std::min<uint64_t>(count, static_cast<uint64_t>(size - m_pos));
    memcpy(dest, m_contents.data() + m_pos, n);
    m_pos += static_cast<int64_t>(n);
    return static_cast<int64_t>(n);
}

const std::string& CZKFileMemory::GetFileName() {
    static const std::string empty;
    return empty;
}
