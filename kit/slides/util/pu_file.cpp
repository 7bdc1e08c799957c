/*
 * Implements pu_file as a table of back-end functions chosen at construction and called with one
 * data pointer: a stdio back end whose data is the FILE*, or a memory back end whose data is a
 * pu_membuf the file allocates and deletes on close. The public read, write, seek and string
 * helpers all go through read_bytes, write_bytes and the stored pointers. close runs the close
 * function, then clears every pointer, so later calls fall back to 0, ERROR_SEEK or end of file. A
 * pu_membuf wrapping caller memory is read-only: it never frees that memory and refuses to grow.
 */
#include "kit/slides/util/pu_file.h"

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// stdio back end. The stream pointer is the data; autoclose selects the close
// function at construction.
int std_read_func(void* dst, int count, void* data) {
    // A non-positive count returns here, before the size_t cast would turn a negative count into a
    // huge one.
    if (count <= 0) {
        return 0;
    }
    return static_cast<int>(fread(dst, 1, static_cast<size_t>(count), static_cast<FILE*>(data)));
}

int std_write_func(const void* src, int count, void* data) {
    if (count <= 0) {
        return 0;
    }
    return static_cast<int>(fwrite(src, 1, static_cast<size_t>(count), static_cast<FILE*>(data)));
}

int std_seek_func(int position, void* data) {
    FILE* stream = static_cast<FILE*>(data);
    // Clears the end and error flags first, so they are reset even when the seek then fails.
    clearerr(stream);
    if (position < 0 || fseek(stream, position, SEEK_SET) != 0) {
        return pu_file::ERROR_SEEK;
    }
    return 0;
}

int std_seek_to_end_func(void* data) {
    return fseek(static_cast<FILE*>(data), 0, SEEK_END) == 0 ? 0 : pu_file::ERROR_SEEK;
}

int std_tell_func(const void* data) {
    long position = ftell(static_cast<FILE*>(const_cast<void*>(data)));
    // A file beyond what an int addresses reads as ending at INT_MAX.
    return position > INT_MAX ? INT_MAX : static_cast<int>(position);
}

bool std_get_eof_func(void* data) {
    return feof(static_cast<FILE*>(data)) != 0;
}

int std_close_func(void* data) {
    return fclose(static_cast<FILE*>(data)) == 0 ? 0 : pu_file::ERROR_CLOSE;
}

// Memory back end.
int mem_read_func(void* dst, int count, void* data) {
    pu_membuf* buf = static_cast<pu_membuf*>(data);
    if (count <= 0 || !buf->is_valid()) {
        return 0;
    }
    // The read is clipped to what is left: with size 10, position 7 and count 5, n is 3 and the
    // position ends at 10.
    int available = buf->m_size - buf->m_position;
    int n = count < available ? count : available;
    if (n > 0) {
        memcpy(dst, buf->get_cursor(), static_cast<size_t>(n));
        buf->m_position += n;
    }
    return n;
}

int mem_write_func(const void* src, int count, void* data) {
    pu_membuf* buf = static_cast<pu_membuf*>(data);
    if (count <= 0 || !buf->is_valid()) {
        return 0;
    }
    // Rejects a count whose end position would overflow int, before the sum below is formed.
    if (count > INT_MAX - buf->m_position) {
        return 0;
    }
    int end = buf->m_position + count;
    // Only growth needs resize; a read-only buffer refuses it, so the write returns 0 and the
    // position stays put.
    if (end > buf->m_size && !buf->resize(end)) {
        return 0;
    }
    memcpy(buf->get_cursor(), src, static_cast<size_t>(count));
    buf->m_position = end;
    return count;
}

int mem_seek_func(int position, void* data) {
    pu_membuf* buf = static_cast<pu_membuf*>(data);
    if (position < 0) {
        return pu_file::ERROR_SEEK;
    }
    // A seek past the end leaves the position at the end yet reports failure: size 10, seek 12
    // gives position 10 and ERROR_SEEK.
    if (position > buf->m_size) {
        buf->m_position = buf->m_size;
        return pu_file::ERROR_SEEK;
    }
    buf->m_position = position;
    return 0;
}

int mem_seek_to_end_func(void* data) {
    pu_membuf* buf = static_cast<pu_membuf*>(data);
    buf->m_position = buf->m_size;
    return 0;
}

int mem_tell_func(const void* data) {
    return static_cast<const pu_membuf*>(data)->m_position;
}

bool mem_get_eof_func(void* data) {
    pu_membuf* buf = static_cast<pu_membuf*>(data);
    // End of file holds as soon as the last byte is consumed, not only after a read has come up
    // short.
    return buf->m_position >= buf->m_size;
}

int mem_close_func(void* data) {
    // The destructor frees the bytes only for buffers that are not read-only.
    delete static_cast<pu_membuf*>(data);
    return 0;
}

} // namespace

pu_membuf::pu_membuf() = default;

// A negative size is treated as empty; read-only keeps the destructor and resize away from caller
// memory.
pu_membuf::pu_membuf(void* data, int size)
    : m_size(size < 0 ? 0 : size), m_data(static_cast<unsigned char*>(data)), m_read_only(true) {}

pu_membuf::~pu_membuf() {
    if (!m_read_only) {
        free(m_data);
    }
}

bool pu_membuf::resize(int size) {
    if (m_read_only || size < 0) {
        return false;
    }
    // A size of zero frees the bytes rather than calling realloc with zero.
    if (size == 0) {
        free(m_data);
        m_data = nullptr;
    } else {
        void* grown = realloc(m_data, static_cast<size_t>(size));
        // On failure the old bytes and size stay as they were.
        if (!grown) {
            return false;
        }
        m_data = static_cast<unsigned char*>(grown);
    }
    m_size = size;
    // Shrinking below the cursor pulls it back to the new end.
    if (m_position > m_size) {
        m_position = m_size;
    }
    return true;
}

pu_file::pu_file(void* data, read_func read, write_func write, seek_func seek, seek_to_end_func seek_to_end,
                 tell_func tell, get_eof_func get_eof, close_func close)
    : m_data(data), m_read(read), m_write(write), m_seek(seek), m_seek_to_end(seek_to_end), m_tell(tell),
      m_get_eof(get_eof), m_close(close) {}

pu_file::pu_file(FILE* stream, bool autoclose) {
    setup_stdio(stream, autoclose);
}

pu_file::pu_file(const char* path, const char* mode) {
    // A null path or mode, or a failed fopen, leaves ERROR_OPEN set and returns before the stdio
    // functions are installed.
    FILE* stream = (path && mode) ? fopen(path, mode) : nullptr;
    if (!stream) {
        m_error = ERROR_OPEN;
        return;
    }
    setup_stdio(stream, true);
}

pu_file::pu_file(memory_buffer_enum)
    : m_data(new pu_membuf()), m_read(mem_read_func), m_write(mem_write_func), m_seek(mem_seek_func),
      m_seek_to_end(mem_seek_to_end_func), m_tell(mem_tell_func), m_get_eof(mem_get_eof_func),
      m_close(mem_close_func) {}

pu_file::pu_file(memory_buffer_enum, int size, void* data)
    : m_data(new pu_membuf(data, size)), m_read(mem_read_func), m_write(mem_write_func),
      m_seek(mem_seek_func), m_seek_to_end(mem_seek_to_end_func), m_tell(mem_tell_func),
      m_get_eof(mem_get_eof_func), m_close(mem_close_func) {}

pu_file::~pu_file() {
    close();
}

void pu_file::setup_stdio(FILE* stream, bool autoclose) {
    if (!stream) {
        m_error = ERROR_OPEN;
        return;
    }
    m_data = stream;
    m_read = std_read_func;
    m_write = std_write_func;
    m_seek = std_seek_func;
    m_seek_to_end = std_seek_to_end_func;
    m_tell = std_tell_func;
    m_get_eof = std_get_eof_func;
    // Without autoclose the FILE stays open after close, for its caller to close.
    m_close = autoclose ? std_close_func : nullptr;
}

void pu_file::clear() {
    m_data = nullptr;
    m_read = nullptr;
    m_write = nullptr;
    m_seek = nullptr;
    m_seek_to_end = nullptr;
    m_tell = nullptr;
    m_get_eof = nullptr;
    m_close = nullptr;
}

int pu_file::close() {
    int result = 0;
    // Because clear follows, a second close, including the one in the destructor, does nothing and
    // returns 0.
    if (m_close && m_data) {
        result = m_close(m_data);
    }
    clear();
    return result;
}

int pu_file::read_bytes(void* dst, int count) {
    if (!m_read || !dst || count <= 0) {
        return 0;
    }
    return m_read(dst, count, m_data);
}

int pu_file::write_bytes(const void* src, int count) {
    if (!m_write || !src || count <= 0) {
        return 0;
    }
    return m_write(src, count, m_data);
}

int pu_file::set_position(int position) {
    return m_seek ? m_seek(position, m_data) : ERROR_SEEK;
}

int pu_file::go_to_end() {
    return m_seek_to_end ? m_seek_to_end(m_data) : ERROR_SEEK;
}

int pu_file::get_position() const {
    return m_tell ? m_tell(m_data) : 0;
}

bool pu_file::get_eof() {
    // With no back end the file reads as ended, so loops such as copy_from stop at once.
    return m_get_eof ? m_get_eof(m_data) : true;
}

uint8_t pu_file::read_byte() {
    uint8_t value = 0;
    read_bytes(&value, 1);
    return value;
}

uint16_t pu_file::read_le16() {
    uint8_t bytes[2] = {0, 0};
    read_bytes(bytes, 2);
    // Bytes are little-endian: 0x34 then 0x12 give 0x1234; a short read leaves the missing bytes
    // as zero.
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

uint32_t pu_file::read_le32() {
    uint8_t bytes[4] = {0, 0, 0, 0};
    read_bytes(bytes, 4);
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void pu_file::copy_from(pu_file* src) {
    while (src && !src->get_eof()) {
        uint8_t byte = 0;
        // Copies one byte at a time and stops on a short read or an error on the source.
        if (src->read_bytes(&byte, 1) != 1 || src->get_error() != ERROR_NONE) {
            break;
        }
        write_bytes(&byte, 1);
    }
}

int pu_file::copy_bytes(pu_file* src, int count) {
    unsigned char chunk[4096];
    int remaining = count;
    while (src && remaining > 0) {
        // Moves at most 4096 bytes per pass: a count of 5000 runs 4096, then 904.
        int want = remaining < static_cast<int>(sizeof(chunk)) ? remaining : static_cast<int>(sizeof(chunk));
        int got = src->read_bytes(chunk, want);
        int written = write_bytes(chunk, got);
        remaining -= written;
        // A short read or write ends the copy; the return is the number of bytes written so far.
        if (written < want) {
            return count - remaining;
        }
    }
    return count - remaining;
}

void pu_file::write_string(const char* s) {
    if (s) {
        write_bytes(s, static_cast<int>(strlen(s)));
    }
}

// Returns the string length when a terminator arrives within max bytes, otherwise -1; the buffer
// always ends terminated.
int pu_file::read_string(char* buf, int max) {
    if (!buf || max <= 0) {
        return -1;
    }
    for (int i = 0; i < max; i++) {
        if (read_bytes(&buf[i], 1) != 1) {
            buf[i] = 0;
            return -1;
        }
        if (buf[i] == 0) {
            return i;
        }
    }
    // With no terminator in max bytes, the last character read is overwritten by the terminator.
    buf[max - 1] = 0;
    return -1;
}

void pu_file::printf(const char* format, ...) {
    char text[1000];
    va_list args;
    va_start(args, format);
    // Output beyond 999 characters is cut off before writing.
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    write_bytes(text, static_cast<int>(strlen(text)));
}
