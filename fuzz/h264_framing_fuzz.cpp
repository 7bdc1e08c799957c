// The H.264 and AAC framing helpers on stream bytes: the SPS parser, the
// AVC configuration record, AVCC-to-Annex-B conversion both ways, and the
// ADTS header and AudioSpecificConfig conversions. The first byte picks one.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/media/codec/video/annexb.h"
#include "core/media/codec/video/sps_parser.h"
#include "core/media/framing/aac_config.h"
#include "core/media/framing/avcc.h"
#include "core/media/framing/h264_framing.h"
#include "fuzz/fuzz_support.h"

// Feeds one framing helper with the input after a selector byte, so each run exercises one parser.
// The converters in cases 3 to 5 are kept for a whole run, so the state left by one packet shapes
// how the next is read. Outputs are discarded; the checks are that nothing crashes or reads out of
// bounds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::QuietLog();
    qvfuzz::Input in(data, size);
    // Selector modulo 7 picks the case, so 5 gives case 5 and 6 or 13 falls to the default AAC
    // case.
    const uint8_t selector = in.Byte();
    const BYTE* p = in.Data();
    const size_t n = in.Size();
    switch (selector % 7) {
    case 0: {
        int w = 0, h = 0;
        SPSParser::_parse_sps(p, p + n, &w, &h);
        break;
    }
    case 1: {
        AvcParameterSets sets;
        if (ReadAvcConfigRecord(p, n, sets) == AVC_RECORD_OK) {
            BuildParameterSetBlock(sets);
            int w = 0, h = 0;
            // The SPS from a record that parsed is sent back through the SPS parser, which reaches
            // it by a different route than case 0.
            if (!sets.sps.empty())
                SPSParser::_parse_sps(sets.sps.data(), sets.sps.data() + sets.sps.size(), &w, &h);
        }
        AvcParameterSets other;
        ParseAvcConfigRecord(p, n, other);
        break;
    }
    case 2: {
        // The output has 64 bytes of slack over the input, for start codes that are longer than
        // the length fields they replace.
        std::vector<char> out(n + 64);
        H264ConvMp4ToAnnexBByFrame(reinterpret_cast<const char*>(p), static_cast<int>(n), out.data(),
                                   static_cast<int>(out.size()));
        const BYTE* nal = nullptr;
        size_t nalLen = 0;
        // Each unit takes its 4-byte length field plus its payload, so a 10-byte unit moves at
        // from 0 to 14. The loop ends once ReadAvccUnit fails or the input runs out.
        for (size_t at = 0; at < n && ReadAvccUnit(p + at, n - at, nal, nalLen);)
            at += 4 + nalLen;
        break;
    }
    case 3:
    case 4: {
        // A run of FLV AVC packets, each behind a kind byte and a 2-byte length.
        CFlv2TsH264 flv2ts;
        qvfuzz::Input packets(p, n);
        while (packets.Size() > 0) {
            const uint8_t kind = packets.Byte() % 3;
            // The length is capped at what remains: a Word of 256 with 40 bytes left gives 40.
            // Word returns 0 on exhausted input, so the loop always advances past the kind byte.
            const size_t len = std::min<size_t>(packets.Word(), packets.Size());
            BYTE* out = nullptr;
            DWORD outLen = 0;
            // Selector 3 uses the FLV path and selector 4 the raw TS path, where kind 0, 1 and 2
            // map to the SPS tag, 5 and 1.
            if (selector % 7 == 3)
                flv2ts.TransferFlv(static_cast<AVCPackageType>(kind), packets.Data(), static_cast<DWORD>(len),
                                   out, outLen);
            else
                flv2ts.TransferTsRaw(static_cast<TsTagType>(kind == 0   ? TS_TAG_NAL_SPS
                                                            : kind == 1 ? 5
                                                                        : 1),
                                     packets.Data(), static_cast<DWORD>(len), out, outLen);
            // A fresh Input starts past this packet's payload, because Word and Byte only consume
            // the header.
            packets = qvfuzz::Input(packets.Data() + len, packets.Size() - len);
        }
        break;
    }
    case 5: {
        // Demuxed NAL units to FLV packets, each behind a type byte and a 2-byte length.
        CTs2FlvH264 ts2flv;
        qvfuzz::Input units(p, n);
        while (units.Size() > 0) {
            // A type of 0 is replaced by 1 at the Transfer call.
            const int type = units.Byte() % 32;
            const size_t len = std::min<size_t>(units.Word(), units.Size());
            CDataPackage pkg = qvfuzz::Wrap(units.Data(), len);
            AVCPackageType kind = AVC_INTER_FRAME;
            CDataPackage* out = nullptr;
            ts2flv.Transfer(static_cast<TsTagType>(type ? type : 1), pkg, kind, out);
            // Any output package the converter produced is destroyed here so it does not pile up
            // across units.
            if (out)
                out->DestroyPackage();
            units = qvfuzz::Input(units.Data() + len, units.Size() - len);
        }
        break;
    }
    default: {
        unsigned char adts[16];
        int adtsLen = sizeof(adts);
        // The config length is capped at 64 bytes, and the sample length comes from the last two
        // bytes, high byte last: 0x10 then 0x02 gives 2*256+16 = 528.
        GetAdtsFromDecInfo(adts, &adtsLen, p, static_cast<int>(std::min<size_t>(n, 64)),
                           static_cast<int>(n > 2 ? p[n - 1] * 256 + p[n - 2] : 0));
        unsigned char config[8];
        int configLen = sizeof(config);
        GetAACConfigureFromAdts(p, static_cast<int>(n), config, &configLen);
        break;
    }
    }
    return 0;
}
