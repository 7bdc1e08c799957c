#include "kit/slides/swf/swf_stream.h"

#include <climits>

#include "kit/slides/util/log_msg.h"
#include "kit/slides/util/pu_file.h"

swf_stream::swf_stream(pu_file* input) : m_input(input) {}

swf_stream::~swf_stream() = default;

uint8_t swf_stream::next_byte() {
    if (!m_tag_stack.empty() && m_input->get_position() >= m_tag_stack.back()) {
        return 0;
    }
    uint8_t byte = 0;
    m_input->read_bytes(&byte, 1);
    return byte;
}

unsigned swf_stream::read_uint(int bits) {
    if (bits <= 0) {
        return 0;
    }
    if (bits > 32) {
        bits = 32;
    }
    unsigned value = 0;
    int wanted = bits;
    while (wanted > 0) {
        if (m_unused_bits == 0) {
            m_current_byte = next_byte();
            m_unused_bits = 8;
        }
        if (wanted < m_unused_bits) {
            int rest = m_unused_bits - wanted;
            value |= static_cast<unsigned>(m_current_byte >> rest);
            m_current_byte &= static_cast<uint8_t>((1u << rest) - 1);
            m_unused_bits = static_cast<uint8_t>(rest);
            wanted = 0;
        } else {
            int shift = wanted - m_unused_bits;
            value |= static_cast<unsigned>(m_current_byte) << shift;
            wanted -= m_unused_bits;
            m_current_byte = 0;
            m_unused_bits = 0;
        }
    }
    return value;
}

int swf_stream::read_sint(int bits) {
    if (bits <= 0) {
        return 0;
    }
    if (bits > 32) {
        bits = 32;
    }
    unsigned value = read_uint(bits);
    if (bits < 32 && (value & (1u << (bits - 1)))) {
        value |= ~0u << bits;
    }
    return static_cast<int>(value);
}

float swf_stream::read_fixed() {
    align();
    return static_cast<float>(static_cast<int32_t>(read_u32()) / 65536.0);
}

uint8_t swf_stream::read_u8() {
    align();
    return next_byte();
}

uint16_t swf_stream::read_u16() {
    align();
    uint8_t lo = next_byte();
    uint8_t hi = next_byte();
    return static_cast<uint16_t>(lo | (hi << 8));
}

uint32_t swf_stream::read_u32() {
    align();
    uint32_t value = 0;
    for (int i = 0; i < 4; i++) {
        value |= static_cast<uint32_t>(next_byte()) << (8 * i);
    }
    return value;
}

int swf_stream::read_variable_count() {
    int count = read_u8();
    if (count == 0xFF) {
        count = read_u16();
    }
    return count;
}

std::string swf_stream::read_string() {
    align();
    std::string result;
    for (;;) {
        if (!m_tag_stack.empty() && m_input->get_position() >= m_tag_stack.back()) {
            break;
        }
        char c = 0;
        if (m_input->read_bytes(&c, 1) != 1 || c == 0) {
            break;
        }
        result += c;
    }
    return result;
}

std::string swf_stream::read_string_with_length() {
    int length = read_u8();
    if (length <= 0) {
        return std::string();
    }
    std::string result(static_cast<size_t>(length) + 1, '\0');
    for (int i = 0; i < length; i++) {
        result[static_cast<size_t>(i)] = static_cast<char>(next_byte());
    }
    return result;
}

int swf_stream::get_position() {
    return m_input->get_position();
}

bool swf_stream::set_position(int p) {
    align();
    if (p < 0 || (!m_tag_stack.empty() && p > m_tag_stack.back())) {
        m_failed = true;
        return false;
    }
    return m_input->set_position(p) == 0;
}

int swf_stream::get_tag_end_position() {
    return m_tag_stack.empty() ? get_position() : m_tag_stack.back();
}

int swf_stream::open_tag() {
    align();
    int start = get_position();
    uint8_t header[2] = {0, 0};
    bool complete = true;
    for (uint8_t& byte : header) {
        if (!m_tag_stack.empty() && m_input->get_position() >= m_tag_stack.back()) {
            complete = false;
        } else if (m_input->read_bytes(&byte, 1) != 1) {
            complete = false;
        }
    }
    int h = header[0] | (header[1] << 8);
    int type = h >> 6;
    long long length = h & 0x3F;
    if (complete && length == 0x3F) {
        uint8_t bytes[4] = {0, 0, 0, 0};
        for (uint8_t& byte : bytes) {
            if (!m_tag_stack.empty() && m_input->get_position() >= m_tag_stack.back()) {
                complete = false;
            } else if (m_input->read_bytes(&byte, 1) != 1) {
                complete = false;
            }
        }
        length = static_cast<long long>(bytes[0]) | (static_cast<long long>(bytes[1]) << 8) |
                 (static_cast<long long>(bytes[2]) << 16) | (static_cast<long long>(bytes[3]) << 24);
    }
    long long end = static_cast<long long>(get_position()) + length;
    int enclosing_end = m_tag_stack.empty() ? INT_MAX : m_tag_stack.back();
    log_msg("tag type = %d, tag length = %lld\n", type, length);
    if (!complete || end > enclosing_end || end > INT_MAX) {
        log_msg("error: tag at %d does not fit its data\n", start);
        m_failed = true;
        // Keep open and close paired: the failed tag ends where its data ends.
        m_tag_stack.push_back(complete ? enclosing_end : get_position());
        return -1;
    }
    m_tag_stack.push_back(static_cast<int>(end));
    return type;
}

void swf_stream::close_tag() {
    if (m_tag_stack.empty()) {
        return;
    }
    int end = m_tag_stack.back();
    m_tag_stack.pop_back();
    if (end != INT_MAX) {
        m_input->set_position(end);
    }
    align();
}
