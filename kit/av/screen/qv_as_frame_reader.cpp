#include "kit/av/screen/qv_as_frame_reader.h"

QVAsFrameReader::Result QVAsFrameReader::append(const uint8_t* data, size_t size,
                                                const std::function<void(const uint8_t*, size_t)>& each,
                                                uint32_t* announced) {
    if (size > 0)
        m_buffer.insert(m_buffer.end(), data, data + size);
    while (m_buffer.size() - m_start >= 4) {
        const uint8_t* p = m_buffer.data() + m_start;
        const uint32_t length = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
        if (length > m_maxPayload) {
            if (announced)
                *announced = length;
            clear();
            return Result::TooLong;
        }
        // 64-bit: 4 + L cannot wrap.
        if (static_cast<uint64_t>(m_buffer.size() - m_start) < 4 + static_cast<uint64_t>(length))
            break;
        m_start += 4 + static_cast<size_t>(length);
        each(p + 4, length);
    }
    // Moved down once the handed-on part is the larger one, so each byte is
    // moved a bounded number of times however the stream is split.
    if (m_start > 0 && m_start >= m_buffer.size() - m_start) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start));
        m_start = 0;
    }
    return Result::Ok;
}

void QVAsFrameReader::clear() {
    m_buffer.clear();
    m_start = 0;
}
