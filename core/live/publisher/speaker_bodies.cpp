/*
 * Builds the bodies the publisher sends: a tag byte, then an RTP header written in place through a
 * CRTPPacket wrapping a local array, then the media. It also parses incoming audio bodies of the
 * same shape. Fields written by PutLe16 and PutLe32 are little-endian, while the RTP header fields
 * are big-endian.
 */
#include "core/live/publisher/speaker_bodies.h"

#include "core/live/publisher/rtp_packet.h"

namespace {

void PutLe16(std::string& out, DWORD v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void PutLe32(std::string& out, DWORD v) {
    PutLe16(out, v & 0xFFFF);
    PutLe16(out, v >> 16);
}

} // namespace

std::string BuildSpeexAudioBody(WORD seq, DWORD rtpTimestamp, DWORD ssrc, WORD level, DWORD msgTimestamp,
                                const BYTE* payload, DWORD length) {
    // The header is built in place in a buffer with room for the extension
    // word, as the packet never grows a wrapped buffer.
    unsigned char header[128] = {};
    CRTPPacket packet(header, CRTPPacket::kFixedHeader, CRTPPacket::kWrapBuffer, sizeof(header));
    packet.set_version(3);
    packet.set_payload_type(kRtpSpeex);
    packet.set_timestamp(rtpTimestamp);
    packet.set_sync_source(ssrc);
    packet.set_sequence_number(seq);
    // The word holds the payload length in its high half and the level in its low half, with a
    // level of 0 written as 1: length 40 and level 0 give 0x00280001. It grows the packet from 12
    // to 16 bytes, which fits in the 128-byte array.
    packet.set_first_audio_packet_len(((length & 0xFFFF) << 16) | (level == 0 ? 1 : level));
    std::string body;
    body.reserve(1 + 16 + 4 + length);
    // Its high nibble is the sound format that ParseWebvoiceBody checks.
    body.push_back(static_cast<char>(0xB6));
    body.append(reinterpret_cast<const char*>(header), static_cast<size_t>(packet.get_packet_size()));
    PutLe32(body, msgTimestamp);
    if (payload && length)
        body.append(reinterpret_cast<const char*>(payload), length);
    return body;
}

std::string BuildVideoNalBody(bool key, WORD seq, DWORD rtpTimestamp, DWORD ssrc, const std::string& nals) {
    unsigned char header[CRTPPacket::kFixedHeader] = {};
    CRTPPacket packet(header, sizeof(header), CRTPPacket::kWrapBuffer);
    packet.set_version(2);
    packet.set_payload_type(kRtpH264);
    packet.set_sequence_number(seq);
    packet.set_timestamp(rtpTimestamp);
    packet.set_sync_source(ssrc);
    std::string body;
    body.reserve(5 + sizeof(header) + nals.size());
    // In FLV video tags a high nibble of 1 marks a key frame and 2 an inter frame, and a low
    // nibble of 7 marks AVC.
    body.push_back(static_cast<char>(key ? 0x17 : 0x27));
    body.append("\x01\x00\x00\x00", 4);
    body.append(reinterpret_cast<const char*>(header), sizeof(header));
    body.append(nals);
    return body;
}

std::string BuildVideoSequenceHeaderBody(DWORD width, DWORD height, DWORD frameRate,
                                         const std::string& record) {
    std::string body("\x17\x00\x00\x00\x00", 5);
    PutLe16(body, width & 0xFFFF);
    PutLe16(body, height & 0xFFFF);
    // The rate is ORed with itself shifted left by 12 and cut to 16 bits, so 15 gives 0xF00F.
    // Width, height and the record length are also cut to 16 bits.
    PutLe16(body, ((frameRate & 0xFFFF) | (frameRate << 12)) & 0xFFFF);
    PutLe16(body, static_cast<DWORD>(record.size()) & 0xFFFF);
    body.append(record);
    return body;
}

// out.payload points into data and is valid only as long as data is. Checks run in order, so a
// short extension reports WEBVOICE_TRUNCATED before a bad version is noticed.
WebvoiceParse ParseWebvoiceBody(const BYTE* data, DWORD length, CWebvoicePacket& out) {
    out = CWebvoicePacket();
    if (!data || length == 0)
        return WEBVOICE_EMPTY;
    out.tagByte = data[0];
    out.soundFormat = static_cast<BYTE>(data[0] >> 4);
    DWORD pos = 1;
    if (out.soundFormat == kFlvSoundAac)
        pos = 2; // one byte after the tag byte is skipped
    else if (out.soundFormat != kFlvSoundSpeex)
        return WEBVOICE_UNKNOWN_TAG;
    if (length < pos + CRTPPacket::kFixedHeader)
        return WEBVOICE_TRUNCATED;
    // The fixed header is read through a packet over a copy of its 12 bytes,
    // so that nothing behind them can be taken for header fields.
    unsigned char fixed[CRTPPacket::kFixedHeader];
    for (int i = 0; i < CRTPPacket::kFixedHeader; ++i)
        fixed[i] = data[pos + static_cast<DWORD>(i)];
    CRTPPacket packet(fixed, sizeof(fixed), CRTPPacket::kWrapBuffer);
    pos += CRTPPacket::kFixedHeader;
    out.version = static_cast<BYTE>(packet.get_version());
    out.payloadType = static_cast<BYTE>(packet.get_payload_type());
    out.seq = packet.get_sequence_number();
    out.ssrc = packet.get_sync_source();
    if (packet.get_extension_flag()) {
        if (length - pos < 4)
            return WEBVOICE_TRUNCATED;
        const DWORD word = (static_cast<DWORD>(data[pos]) << 24) | (static_cast<DWORD>(data[pos + 1]) << 16) |
                           (static_cast<DWORD>(data[pos + 2]) << 8) | data[pos + 3];
        out.channel = word >> 28;
        out.level = static_cast<WORD>(word & 0xFFFF);
        pos += 4;
    }
    // Version 3 bodies carry four more bytes after the header, as BuildSpeexAudioBody writes its
    // little-endian message timestamp there; they are skipped.
    if (out.version == 3) {
        if (length - pos < 4)
            return WEBVOICE_TRUNCATED;
        pos += 4;
    } else if (out.version != 2) {
        return WEBVOICE_BAD_VERSION;
    }
    out.payload = data + pos;
    out.payloadLength = length - pos;
    return WEBVOICE_OK;
}
