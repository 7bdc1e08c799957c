// The engine's byte stream: a table of plain functions over an opaque back
// end (a C stream, a memory buffer, or the inflating reader of pu_zlib.h).
// A pu_file owns its back end object as its constructor says; it is used on
// the main thread only. Counts and positions are ints: back ends refuse what
// does not fit instead of wrapping.
#pragma once

#include <cstdint>
#include <cstdio>

class pu_file {
public:
    typedef int (*read_func)(void* dst, int count, void* data);
    typedef int (*write_func)(const void* src, int count, void* data);
    typedef int (*seek_func)(int position, void* data);
    typedef int (*seek_to_end_func)(void* data);
    typedef int (*tell_func)(const void* data);
    typedef bool (*get_eof_func)(void* data);
    typedef int (*close_func)(void* data);

    enum memory_buffer_enum { memory_buffer };
    enum { ERROR_NONE = 0, ERROR_OPEN = 1, ERROR_SEEK = 4, ERROR_CLOSE = 5 };

    pu_file(void* data, read_func read, write_func write, seek_func seek, seek_to_end_func seek_to_end,
            tell_func tell, get_eof_func get_eof, close_func close);
    pu_file(FILE* stream, bool autoclose);
    pu_file(const char* path, const char* mode);
    explicit pu_file(memory_buffer_enum);
    // Read-only view of caller bytes (not copied, not freed).
    pu_file(memory_buffer_enum, int size, void* data);
    virtual ~pu_file();

    pu_file(const pu_file&) = delete;
    pu_file& operator=(const pu_file&) = delete;

    int get_error() const { return m_error; }

    // Every operation of a closed or failed file is a no-op giving 0 (or
    // end of data), so a caller that forgot to test the error cannot crash.
    int read_bytes(void* dst, int count);
    int write_bytes(const void* src, int count);
    int set_position(int position);
    int go_to_end();
    int get_position() const;
    bool get_eof();
    int close();

    // Little-endian convenience readers; bytes that do not arrive read as 0.
    uint8_t read_byte();
    uint16_t read_le16();
    uint32_t read_le32();

    void copy_from(pu_file* src);
    int copy_bytes(pu_file* src, int count);
    void write_string(const char* s);
    // Reads up to a zero byte into buf (max bytes); returns its index, or -1
    // when max bytes arrived without one (buf[max - 1] is then 0) or the data
    // ended first.
    int read_string(char* buf, int max);
    void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    void* m_data = nullptr;
    read_func m_read = nullptr;
    write_func m_write = nullptr;
    seek_func m_seek = nullptr;
    seek_to_end_func m_seek_to_end = nullptr;
    tell_func m_tell = nullptr;
    get_eof_func m_get_eof = nullptr;
    close_func m_close = nullptr;
    int m_error = ERROR_NONE;

private:
    void setup_stdio(FILE* stream, bool autoclose);
    void clear();
};

// Memory back end: a growable owned buffer or a read-only view.
class pu_membuf {
public:
    pu_membuf();
    pu_membuf(void* data, int size);
    virtual ~pu_membuf();

    pu_membuf(const pu_membuf&) = delete;
    pu_membuf& operator=(const pu_membuf&) = delete;

    bool resize(int size);
    bool is_valid() const { return m_position >= 0 && m_position <= m_size; }
    unsigned char* get_cursor() { return m_data + m_position; }

    int m_size = 0;
    unsigned char* m_data = nullptr;
    int m_position = 0;
    bool m_read_only = false;
};
