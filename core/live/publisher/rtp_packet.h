// CRTPPacket: an RTP header (RFC 3550) read and written in place over a byte
// buffer, as the speaker's media bodies carry it. A packet either owns its
// buffer or wraps the caller's (flag bit 0), which it then never frees.
// Every read and write stays inside the buffer: a field that does not fit
// reads as 0 and is not written. Plain value object, any one thread.
#pragma once

#include <cstdint>

enum _packet_type_t : int {
    RTP_PACKET_DEFAULT = 1,
    RTP_PACKET_COPY = 2, // the copying constructor copies the caller's bytes
};

class CRTPPacket {
public:
    static constexpr unsigned int kWrapBuffer = 1; // flag: the buffer is the caller's
    static constexpr int kFixedHeader = 12;

    // size zeroed bytes, version 2; packet and payload size 0.
    explicit CRTPPacket(int size);
    // Wraps a packet of len bytes at buf without copying; needs buf, len > 0
    // and kWrapBuffer in flags (otherwise the packet holds no buffer). The
    // header may grow into capacity bytes (at least len) of the caller's
    // buffer, never further.
    CRTPPacket(unsigned char* buf, int len, unsigned int flags, int capacity = 0);
    // RTP_PACKET_COPY: a copy of src; other types hold no buffer.
    CRTPPacket(unsigned char* src, int len, _packet_type_t type);
    // A copy of src in a buffer of at least 1152 bytes.
    CRTPPacket(unsigned char* src, int len);
    CRTPPacket(CRTPPacket& other);
    CRTPPacket& operator=(const CRTPPacket& other);
    virtual ~CRTPPacket();

    // Copies len bytes in (growing an owned buffer); returns the header size.
    int from_buffer(unsigned char* src, int len);

    unsigned int get_version() const;
    void set_version(unsigned int v);
    bool get_pad_flag() const;
    bool get_extension_flag() const;
    void set_extension_flag(bool on);
    unsigned int get_contrib_src_count() const;
    bool get_marker_flag() const;
    void set_marker_flag(bool on);
    unsigned int get_payload_type() const;
    void set_payload_type(unsigned int pt);
    unsigned short get_sequence_number() const;
    void set_sequence_number(unsigned short seq);
    unsigned int get_timestamp() const;
    void set_timestamp(unsigned int ts);
    unsigned int get_sync_source() const;
    void set_sync_source(unsigned int ssrc);
    // 0 when i is not below the count or the word lies past the packet.
    unsigned int get_contrib_source(int i) const;
    // i from 0 to 14; grows the count (moving the payload back) when needed.
    // Nothing happens when the longer packet does not fit the buffer.
    void set_contrib_source(int i, unsigned int csrc);
    int get_header_size() const;
    int get_rtp_head_length() const;
    unsigned char* get_payload_ptr() const;
    int get_payload_size() const { return m_nPayloadSize; }
    int set_payload_size(int n);
    int get_packet_size() const { return m_nPacketSize; }
    unsigned char* get_buffer() const { return m_pBuffer; }
    int get_buffer_size() const { return m_nBufferSize; }
    operator unsigned char*() { return m_pBuffer; }
    operator const unsigned char*() const { return m_pBuffer; }
    _packet_type_t get_packet_type() const { return m_packetType; }
    void set_packet_type(_packet_type_t type) { m_packetType = type; }

    // The one-word extension of the speaker's audio body.
    void set_first_audio_packet_len(unsigned int value);
    unsigned int get_first_audio_packet_len() const;
    // The general RFC 3550 extension.
    void set_extension(unsigned short profile, const char* data, int n);
    bool get_extension(unsigned short profile, char* dst, int* len) const;

    bool validate() const;

private:
    // Bytes of the buffer that may be read (the packet, never past the buffer).
    int Readable() const { return m_nPacketSize < m_nBufferSize ? m_nPacketSize : m_nBufferSize; }
    unsigned int ReadWord(int offset) const;
    unsigned int ReadShort(int offset) const;
    void WriteWord(int offset, unsigned int v);
    // Moves the payload (everything from offset to the packet's end) back by
    // step bytes; false, nothing moved, when it would not fit.
    bool MakeRoom(int offset, int step);
    void Allocate(int size);
    void Free();

    unsigned char* m_pBuffer = nullptr;
    int m_nPayloadSize = 0;
    int m_nPacketSize = 0;
    int m_nBufferSize = 0;
    _packet_type_t m_packetType = RTP_PACKET_DEFAULT;
    unsigned int m_dwFlags = 0;
};

// Byte order (the hosts are little-endian).
void swap(void* p, int len);
unsigned int net_to_host_long(unsigned int v);
unsigned int host_to_net_long(unsigned int v);
unsigned short net_to_host_short(unsigned short v);
unsigned short host_to_net_short(unsigned short v);
