// Splits the relay's TCP byte stream into payloads: every frame is a 4-byte
// little-endian length L and L payload bytes. Bytes are kept until a frame
// is whole. A frame that announces more than the cap (4 MiB unless set) is
// refused at once, before anything waits for its bytes: the peer's length
// must neither grow the buffer without bound nor overflow the sum 4 + L.
// One thread at a time (the relay's main queue, or the host's reader).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class QVAsFrameReader {
public:
    static constexpr uint32_t kDefaultMaxPayload = 4u << 20;

    enum class Result {
        Ok,      // every whole frame was handed on; the rest waits
        TooLong, // a frame announced more than the cap: drop the connection
    };

    explicit QVAsFrameReader(uint32_t maxPayload = kDefaultMaxPayload) : m_maxPayload(maxPayload) {}

    // Appends the bytes and hands each whole payload to `each`, in order
    // (`each` must not call back into this reader). On
    // TooLong the buffer is emptied and `announced` (when given) says what
    // the frame asked for.
    Result append(const uint8_t* data, size_t size, const std::function<void(const uint8_t*, size_t)>& each,
                  uint32_t* announced = nullptr);
    void clear();
    size_t buffered() const { return m_buffer.size() - m_start; }
    uint32_t maxPayload() const { return m_maxPayload; }

private:
    uint32_t m_maxPayload;
    std::vector<uint8_t> m_buffer;
    size_t m_start = 0; // first byte not yet handed on
};
