// The SWF bit reader over a pu_file: bit fields, little-endian integers,
// 16.16 fixed point, strings and nested tag headers with their end
// positions. Made per reading pass on the caller's stack; owns nothing.
//
// Page bytes come from a server, so the reader never trusts them: a read
// past the innermost open tag's end or past the data yields 0, a tag whose
// length does not fit (2^31 or more, or beyond the enclosing tag) or a
// position outside the open tag marks the stream failed, and loaders stop
// in order when is_failed() turns true.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class pu_file;

class swf_stream {
public:
    explicit swf_stream(pu_file* input);
    virtual ~swf_stream();

    unsigned read_uint(int bits);
    int read_sint(int bits);
    float read_fixed();
    void align() {
        m_unused_bits = 0;
        m_current_byte = 0;
    }

    uint8_t read_u8();
    int8_t read_s8() { return static_cast<int8_t>(read_u8()); }
    uint16_t read_u16();
    int16_t read_s16() { return static_cast<int16_t>(read_u16()); }
    uint32_t read_u32();
    int32_t read_s32() { return static_cast<int32_t>(read_u32()); }
    int read_variable_count();
    // Bytes up to a zero byte, the innermost tag's end or the data's end.
    std::string read_string();
    std::string read_string_with_length();

    int get_position();
    // False (and nothing moves) when p is negative or beyond the open tag.
    bool set_position(int p);
    int get_tag_end_position();
    // Reads a tag header and returns the tag type, or -1 (stream failed)
    // when the header is cut short or its length does not fit.
    int open_tag();
    void close_tag();
    int get_tag_depth() const { return static_cast<int>(m_tag_stack.size()); }
    pu_file* get_underlying_stream() { return m_input; }

    bool is_failed() const { return m_failed; }
    void set_failed() { m_failed = true; }

private:
    // One byte of the data, 0 beyond the open tag or the data.
    uint8_t next_byte();

    pu_file* m_input;
    uint8_t m_current_byte = 0;
    uint8_t m_unused_bits = 0;
    std::vector<int> m_tag_stack;
    bool m_failed = false;
};
