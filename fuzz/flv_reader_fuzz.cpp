// The FLV reader over an in-memory file: header, extra block, tags, walking
// back. Script tags are decoded as metadata, AVC packets go through the
// FLV-to-Annex-B converter as a recorded session's player feeds them.
#include <cstdint>

#include "core/media/amf/flash_stream.h"
#include "core/media/flv/flv_reader.h"
#include "core/media/flv/flv_tag.h"
#include "core/media/framing/h264_framing.h"
#include "core/media/rtmp/rtmp_invoke.h"
#include "fuzz/fuzz_support.h"

// Runs the FLV reader over the input after its first byte, which holds flags. Each tag of up to
// 4096 is decoded by type: script tags as an RTMP notify, AVC video packets through one shared
// FLV-to-Annex-B converter. The reader must pass Init and ReadHeader before any tag is read. If
// bit 0 of the flags is set, the reader also walks back now and then between forward reads.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::QuietLog();
    qvfuzz::Input in(data, size);
    // Only bit 0 is used, and it enables the backward reads. An empty input yields 0.
    const uint8_t flags = in.Byte();
    CDataPackage pkg = qvfuzz::Wrap(in.Data(), in.Size());
    CFlvReader reader;
    if (reader.Init(pkg) != 0)
        return 0;
    CZKFlvHeader header;
    if (reader.ReadHeader(header) != 0)
        return 0;
    CFlv2TsH264 h264;
    for (int i = 0; i < 4096; ++i) {
        CZKFlvTag* tag = nullptr;
        if (reader.GetNextTag(tag) != 0 || !tag)
            break;
        CDataPackage* payload = tag->m_data;
        if (payload && tag->m_tagType == CZKFlvTag::FLV_TAG_SCRIPT) {
            CFlashStream stream(*payload, 1);
            CRtmpNotify notify;
            notify.Decode(stream);
        } else if (payload && tag->m_tagType == CZKFlvTag::FLV_TAG_VIDEO && payload->GetPackageLength() > 5) {
            // The first byte holds the codec in its low nibble and the second byte the AVC packet
            // type; the check at the loop above ensures both bytes exist. Only types 0 to 2 are
            // passed on, so the enum cast stays in range.
            std::string bytes = payload->FlattenPackage();
            if ((bytes[0] & 0x0F) == CZKFlvTag::FLV_VIDEO_CODEC_AVC && static_cast<uint8_t>(bytes[1]) <= 2) {
                BYTE* out = nullptr;
                DWORD outLen = 0;
                // The first 5 bytes are the FLV video tag header (codec byte, packet type, 3-byte
                // composition time), so only the bytes after them are converted.
                h264.TransferFlv(static_cast<AVCPackageType>(bytes[1]),
                                 reinterpret_cast<const BYTE*>(bytes.data()) + 5,
                                 static_cast<DWORD>(bytes.size() - 5), out, outLen);
            }
        }
        // Each tag from GetNextTag holds a reference that is released here, so none is kept past
        // its iteration.
        tag->ReleaseReference();
        // With bit 0 set, this runs at i = 3, 10, 17 and so on, every seventh tag.
        if ((flags & 1) && i % 7 == 3) {
            CZKFlvTag* back = nullptr;
            DWORD pos = 0;
            if (reader.GetRTag(back, pos) == 0 && back)
                back->ReleaseReference();
        }
    }
    return 0;
}
