/*
 * Reads and writes an RTP header over a byte buffer that the packet either allocates and owns or
 * wraps for the caller; Free releases only owned buffers. Fixed fields are handled big-endian
 * through ReadWord, ReadShort and WriteWord, which check offsets against the buffer size and
 * return 0 or do nothing when out of range. Adding contributing sources or either extension form
 * goes through MakeRoom, which shifts the bytes after the insertion point back and needs spare
 * buffer past the packet size. The header size is read from the current bytes on each call, while
 * the packet and payload sizes are stored counts.
 */
#include "core/live/publisher/rtp_packet.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr int kMinCopyBuffer = 1152;
constexpr int kMaxContribSources = 15;
} // namespace

// Reverses len bytes in place, so 12 34 56 78 becomes 78 56 34 12. A null pointer or fewer than
// two bytes is left as is.
void swap(void* p, int len) {
    if (!p || len < 2)
        return;
    unsigned char* b = static_cast<unsigned char*>(p);
    std::reverse(b, b + len);
}

// Both directions are the same unconditional byte swap, so each pair of functions is its own
// inverse.
unsigned int net_to_host_long(unsigned int v) {
    return __builtin_bswap32(v);
}
unsigned int host_to_net_long(unsigned int v) {
    return __builtin_bswap32(v);
}
unsigned short net_to_host_short(unsigned short v) {
    return __builtin_bswap16(v);
}
unsigned short host_to_net_short(unsigned short v) {
    return __builtin_bswap16(v);
}

CRTPPacket::CRTPPacket(int size) {
    Allocate(size);
    // 0x80 in the first byte is version 2 with no padding, no extension and no contributing
    // sources.
    if (m_nBufferSize > 0)
        m_pBuffer[0] = 0x80;
}

CRTPPacket::CRTPPacket(unsigned char* buf, int len, unsigned int flags, int capacity) {
    if (!buf || len <= 0 || !(flags & kWrapBuffer))
        return;
    m_pBuffer = buf;
    m_dwFlags = flags;
    m_nPacketSize = len;
    // Since the size checks use m_nBufferSize, later reads and header growth may reach up to
    // capacity bytes at buf, so the caller must own that many.
    m_nBufferSize = std::max(len, capacity);
    m_nPayloadSize = std::max(0, len - get_header_size());
}

// Only the packet size is set here; m_nPayloadSize stays 0.
CRTPPacket::CRTPPacket(unsigned char* src, int len, _packet_type_t type) : m_packetType(type) {
    if (type != RTP_PACKET_COPY || !src || len <= 0)
        return;
    Allocate(len);
    std::memcpy(m_pBuffer, src, static_cast<size_t>(len));
    m_nPacketSize = len;
}

CRTPPacket::CRTPPacket(unsigned char* src, int len) {
    // At least 1152 bytes leaves MakeRoom spare room. With a null src or a len of 0 or less, the
    // zeroed buffer remains and the packet size stays 0.
    Allocate(std::max(len, kMinCopyBuffer));
    from_buffer(src, len);
}

// m_dwFlags is not copied, so the copy owns a buffer sized to other's packet. An empty other gives
// a copy with no buffer.
CRTPPacket::CRTPPacket(CRTPPacket& other) : m_packetType(other.m_packetType) {
    Allocate(other.m_nPacketSize);
    from_buffer(other.m_pBuffer, other.Readable());
}

CRTPPacket& CRTPPacket::operator=(const CRTPPacket& other) {
    if (this == &other)
        return *this;
    // The whole of other's buffer is copied, not just its packet. A wrapped target that is too
    // small is left unchanged, and a larger target keeps its size.
    const int size = other.m_nBufferSize;
    if (m_nBufferSize < size) {
        if (m_dwFlags & kWrapBuffer)
            return *this; // a wrapped buffer cannot grow
        Free();
        Allocate(size);
    }
    if (size > 0 && other.m_pBuffer)
        std::memcpy(m_pBuffer, other.m_pBuffer, static_cast<size_t>(size));
    m_nPayloadSize = other.m_nPayloadSize;
    m_nPacketSize = other.m_nPacketSize;
    m_nBufferSize = std::max(m_nBufferSize, size);
    m_packetType = other.m_packetType;
    return *this;
}

CRTPPacket::~CRTPPacket() {
    Free();
}

void CRTPPacket::Allocate(int size) {
    if (size <= 0)
        return;
    // The value-initialised new[] zeroes every byte. A size of 0 or less leaves the packet without
    // a buffer.
    m_pBuffer = new unsigned char[static_cast<size_t>(size)]();
    m_nBufferSize = size;
}

// Clears the sizes but keeps m_dwFlags, so a wrapped packet stays marked as wrapped.
void CRTPPacket::Free() {
    if (!(m_dwFlags & kWrapBuffer))
        delete[] m_pBuffer;
    m_pBuffer = nullptr;
    m_nBufferSize = m_nPacketSize = m_nPayloadSize = 0;
}

// memmove lets src overlap this packet's own buffer. An owned buffer that is too small grows to
// exactly len, while a wrapped one that is too small copies nothing. The return is the header size
// read from the bytes now held, and the payload is what follows the header, clamped at 0.
int CRTPPacket::from_buffer(unsigned char* src, int len) {
    if (!src || len <= 0)
        return get_header_size();
    if (m_nBufferSize < len) {
        if (m_dwFlags & kWrapBuffer)
            return get_header_size();
        unsigned char* grown = new unsigned char[static_cast<size_t>(len)]();
        std::memmove(grown, src, static_cast<size_t>(len));
        delete[] m_pBuffer;
        m_pBuffer = grown;
        m_nBufferSize = len;
    } else {
        std::memmove(m_pBuffer, src, static_cast<size_t>(len));
    }
    m_nPacketSize = len;
    const int header = get_header_size();
    m_nPayloadSize = std::max(0, len - header);
    return header;
}

// Builds the value in network order on any host. The check is against the buffer, not the packet,
// so bytes past the packet but inside the buffer can be read.
unsigned int CRTPPacket::ReadWord(int offset) const {
    if (offset < 0 || offset + 4 > m_nBufferSize)
        return 0;
    const unsigned char* p = m_pBuffer + offset;
    return (static_cast<unsigned int>(p[0]) << 24) | (static_cast<unsigned int>(p[1]) << 16) |
           (static_cast<unsigned int>(p[2]) << 8) | p[3];
}

unsigned int CRTPPacket::ReadShort(int offset) const {
    if (offset < 0 || offset + 2 > m_nBufferSize)
        return 0;
    return (static_cast<unsigned int>(m_pBuffer[offset]) << 8) | m_pBuffer[offset + 1];
}

void CRTPPacket::WriteWord(int offset, unsigned int v) {
    if (offset < 0 || offset + 4 > m_nBufferSize)
        return;
    unsigned char* p = m_pBuffer + offset;
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Example: for a 112-byte packet in a 128-byte buffer, MakeRoom(12, 4) moves 100 bytes from 12 to
// 16, zeroes bytes 12 to 15 and grows the packet to 116. MakeRoom(12, 20) fails, since 132 exceeds
// 128.
bool CRTPPacket::MakeRoom(int offset, int step) {
    if (m_nPacketSize + step > m_nBufferSize || offset > m_nPacketSize)
        return false;
    const int tail = m_nPacketSize - offset;
    if (tail > 0)
        std::memmove(m_pBuffer + offset + step, m_pBuffer + offset, static_cast<size_t>(tail));
    std::memset(m_pBuffer + offset, 0, static_cast<size_t>(step));
    m_nPacketSize += step;
    return true;
}

unsigned int CRTPPacket::get_version() const {
    return m_nBufferSize > 0 ? m_pBuffer[0] >> 6 : 0;
}
void CRTPPacket::set_version(unsigned int v) {
    if (m_nBufferSize > 0)
        m_pBuffer[0] = static_cast<unsigned char>((m_pBuffer[0] & 0x3F) | ((v & 3) << 6));
}
bool CRTPPacket::get_pad_flag() const {
    return m_nBufferSize > 0 && (m_pBuffer[0] & 0x20);
}
bool CRTPPacket::get_extension_flag() const {
    return m_nBufferSize > 0 && (m_pBuffer[0] & 0x10);
}
void CRTPPacket::set_extension_flag(bool on) {
    if (m_nBufferSize > 0)
        m_pBuffer[0] = static_cast<unsigned char>(on ? (m_pBuffer[0] | 0x10) : (m_pBuffer[0] & ~0x10));
}
unsigned int CRTPPacket::get_contrib_src_count() const {
    return m_nBufferSize > 0 ? m_pBuffer[0] & 0x0F : 0;
}
bool CRTPPacket::get_marker_flag() const {
    return m_nBufferSize > 1 && (m_pBuffer[1] & 0x80);
}
void CRTPPacket::set_marker_flag(bool on) {
    if (m_nBufferSize > 1)
        m_pBuffer[1] = static_cast<unsigned char>(on ? (m_pBuffer[1] | 0x80) : (m_pBuffer[1] & 0x7F));
}
unsigned int CRTPPacket::get_payload_type() const {
    return m_nBufferSize > 1 ? m_pBuffer[1] & 0x7F : 0;
}
void CRTPPacket::set_payload_type(unsigned int pt) {
    if (m_nBufferSize > 1)
        m_pBuffer[1] = static_cast<unsigned char>((m_pBuffer[1] & 0x80) | pt);
}
unsigned short CRTPPacket::get_sequence_number() const {
    return static_cast<unsigned short>(ReadShort(2));
}
void CRTPPacket::set_sequence_number(unsigned short seq) {
    if (m_nBufferSize >= 4) {
        m_pBuffer[2] = static_cast<unsigned char>(seq >> 8);
        m_pBuffer[3] = static_cast<unsigned char>(seq);
    }
}
unsigned int CRTPPacket::get_timestamp() const {
    return ReadWord(4);
}
void CRTPPacket::set_timestamp(unsigned int ts) {
    WriteWord(4, ts);
}
unsigned int CRTPPacket::get_sync_source() const {
    return ReadWord(8);
}
void CRTPPacket::set_sync_source(unsigned int ssrc) {
    WriteWord(8, ssrc);
}

unsigned int CRTPPacket::get_contrib_source(int i) const {
    if (i < 0 || static_cast<unsigned int>(i) >= get_contrib_src_count())
        return 0;
    const int offset = kFixedHeader + 4 * i;
    return offset + 4 <= Readable() ? ReadWord(offset) : 0;
}

// New slots go in right after the existing list, and any between the old count and i stay zero.
// Example: with no sources and i = 1, eight bytes go in at 12, the count becomes 2 and the word
// lands at 16.
void CRTPPacket::set_contrib_source(int i, unsigned int csrc) {
    if (i < 0 || i >= kMaxContribSources || m_nBufferSize < kFixedHeader)
        return;
    const int count = static_cast<int>(get_contrib_src_count());
    if (i >= count) {
        const int end = kFixedHeader + 4 * count;
        // A packet shorter than the fixed header is first stretched to 12 bytes, so the insertion
        // never starts inside the fixed header.
        if (m_nPacketSize < end && m_nPacketSize < kFixedHeader)
            m_nPacketSize = std::min(kFixedHeader, m_nBufferSize);
        if (!MakeRoom(std::min(end, m_nPacketSize), 4 * (i + 1 - count)))
            return;
        // Only the low nibble changes; the version, padding and extension bits are kept.
        m_pBuffer[0] = static_cast<unsigned char>((m_pBuffer[0] & 0xF0) | (i + 1));
    }
    WriteWord(kFixedHeader + 4 * i, csrc);
}

// A nonzero first half-word after the sources is taken as the one-word speaker extension and adds
// 4 bytes. A zero one marks a general extension, whose second half-word counts 32-bit words.
// Example: one source with halves 0 and 2 gives 12 + 4 + 4 + 8 = 28.
int CRTPPacket::get_header_size() const {
    int size = kFixedHeader + 4 * static_cast<int>(get_contrib_src_count());
    if (get_extension_flag()) {
        if (ReadShort(size) != 0)
            size += 4;
        else
            size += 4 + 4 * static_cast<int>(ReadShort(size + 2));
    }
    return size;
}

// A first byte of 0xC0 or more has version field 3, and 20 is returned for it; any other value
// gives 12.
int CRTPPacket::get_rtp_head_length() const {
    return m_nBufferSize > 0 && m_pBuffer[0] >= 0xC0 ? 20 : 12;
}

unsigned char* CRTPPacket::get_payload_ptr() const {
    const int header = get_header_size();
    return m_pBuffer && header <= m_nBufferSize ? m_pBuffer + header : nullptr;
}

// The packet size is n plus the header as read now, so fields that change the header size must be
// set before this call.
int CRTPPacket::set_payload_size(int n) {
    m_nPayloadSize = n;
    m_nPacketSize = n + get_header_size();
    return m_nPacketSize;
}

// Inserts one word after the sources and only then sets the extension flag, so the flag never
// covers a missing word. Does nothing if an extension is already present or the packet does not
// reach the insertion point.
void CRTPPacket::set_first_audio_packet_len(unsigned int value) {
    if (get_extension_flag() || m_nBufferSize < kFixedHeader)
        return;
    const int offset = kFixedHeader + 4 * static_cast<int>(get_contrib_src_count());
    if (m_nPacketSize < offset)
        return;
    if (!MakeRoom(offset, 4))
        return;
    WriteWord(offset, value);
    set_extension_flag(true);
}

unsigned int CRTPPacket::get_first_audio_packet_len() const {
    if (!get_extension_flag())
        return 0;
    return ReadWord(kFixedHeader + 4 * static_cast<int>(get_contrib_src_count()));
}

void CRTPPacket::set_extension(unsigned short profile, const char* data, int n) {
    if (!data || n <= 0 || get_extension_flag() || m_nBufferSize < kFixedHeader)
        return;
    // Data is rounded up to whole words. n = 5 gives 2 words, so 12 bytes go in, and the last
    // three of them stay zero from MakeRoom.
    const int words = (n + 3) / 4;
    const int offset = kFixedHeader + 4 * static_cast<int>(get_contrib_src_count());
    if (words > 0xFFFF || m_nPacketSize < offset || !MakeRoom(offset, 4 + 4 * words))
        return;
    m_pBuffer[offset] = static_cast<unsigned char>(profile >> 8);
    m_pBuffer[offset + 1] = static_cast<unsigned char>(profile);
    m_pBuffer[offset + 2] = static_cast<unsigned char>(words >> 8);
    m_pBuffer[offset + 3] = static_cast<unsigned char>(words);
    std::memcpy(m_pBuffer + offset + 4, data, static_cast<size_t>(n));
    set_extension_flag(true);
}

bool CRTPPacket::get_extension(unsigned short profile, char* dst, int* len) const {
    if (!dst || !len || !get_extension_flag())
        return false;
    const int offset = kFixedHeader + 4 * static_cast<int>(get_contrib_src_count());
    if (offset + 4 > Readable() || ReadShort(offset) != profile)
        return false;
    const int present = std::max(0, Readable() - offset - 4);
    // Copies the smallest of the caller's room, the declared length and the bytes present, and
    // reports that count in *len. A matching profile with nothing to copy still returns true with
    // *len set to 0.
    const int count = std::min({*len, 4 * static_cast<int>(ReadShort(offset + 2)), present});
    if (count > 0)
        std::memcpy(dst, m_pBuffer + offset + 4, static_cast<size_t>(count));
    *len = std::max(0, count);
    return true;
}

bool CRTPPacket::validate() const {
    if (get_version() != 2)
        return false;
    if (m_packetType >= 72 && m_packetType <= 76)
        return false;
    const int fixed = kFixedHeader + 4 * static_cast<int>(get_contrib_src_count());
    if (m_nPacketSize < fixed || m_nPacketSize > m_nBufferSize)
        return false;
    if (get_pad_flag()) {
        // The last byte counts the padding. It must be nonzero and fit after the fixed part, less
        // 8 more bytes when the extension flag is set. Example: a 40-byte packet with no sources
        // or extension allows 1 to 28.
        const int pad = m_pBuffer[m_nPacketSize - 1];
        if (pad == 0 || pad > m_nPacketSize - fixed - (get_extension_flag() ? 8 : 0))
            return false;
    }
    return true;
}
