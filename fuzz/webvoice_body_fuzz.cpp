// The speaker's received audio bodies ("webvoice") and the RTP packet
// accessors over whatever bytes a peer sends, plus the Annex-B splitter of
// the publisher's pre-encoded video.
#include <cstdint>
#include <vector>

#include "core/live/publisher/rtmp_publish.h"
#include "core/live/publisher/rtp_packet.h"
#include "core/live/publisher/speaker_bodies.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::QuietLog();
    CWebvoicePacket packet;
    // Reads the last payload byte only when parsing succeeds with a nonzero length; volatile keeps
    // that read in place, so the whole claimed payload range is actually touched.
    if (ParseWebvoiceBody(data, static_cast<DWORD>(size), packet) == WEBVOICE_OK && packet.payloadLength) {
        volatile BYTE last = packet.payload[packet.payloadLength - 1];
        (void)last;
    }
    // The RTP packets get a writable copy of 1 to 4095 bytes instead of the fuzzer's read-only
    // input, since the setters below write to a packet.
    if (size > 0 && size < 4096) {
        std::vector<unsigned char> copy(data, data + size);
        CRTPPacket rtp(copy.data(), static_cast<int>(size), CRTPPacket::kWrapBuffer);
        // The contributor index comes from the low four bits of the first byte, 0 to 15; adding
        // the results into a volatile keeps each call from being dropped.
        volatile unsigned int sink = rtp.get_header_size() +
                                     rtp.get_contrib_source(static_cast<int>(data[0] & 15)) +
                                     rtp.get_first_audio_packet_len() + (rtp.validate() ? 1u : 0u);
        char ext[64];
        // len goes in as the capacity of ext, 64 bytes.
        int len = sizeof(ext);
        rtp.get_extension(0, ext, &len);
        CRTPPacket owned(copy.data(), static_cast<int>(size));
        // data[0] % 15 gives indexes 0 to 14.
        owned.set_contrib_source(data[0] % 15, 1);
        owned.set_first_audio_packet_len(1);
        sink = sink + owned.get_header_size();
        (void)sink;
    }
    DWORD pos = 0;
    // Each NAL unit found moves pos past its start offset plus its length, and the walk stops when
    // no further unit is found.
    while (pos < size) {
        DWORD begin = 0, nalLen = 0;
        if (CRtmpPublish::FindFirstNalu(data + pos, static_cast<DWORD>(size) - pos, begin, nalLen) != 0)
            break;
        pos += begin + nalLen;
    }
    return 0;
}
