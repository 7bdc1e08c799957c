// AMF0 and AMF3 decoding as commands and data messages carry them: the first
// byte picks a command (AMF0 or AMF3-enveloped), a data message, or bare
// values in one decoding context; whatever decodes is encoded again.
#include <cstdint>
#include <vector>

#include "core/media/amf/amf_type.h"
#include "core/media/amf/flash_stream.h"
#include "core/media/rtmp/rtmp_invoke.h"
#include "fuzz/fuzz_support.h"

namespace {

// Encodes an accepted PDU into a new stream sized by the PDU's own reported length, so every
// successful decode is followed by an encode; the output is thrown away.
void EncodeAgain(CRtmpPduBase& pdu) {
    const unsigned int len = pdu.GetLength();
    // Lengths above 16 MiB are skipped so that a large declared length cannot force a huge buffer.
    if (len > (1u << 24))
        return;
    CFlashStream out(len);
    pdu.Encode(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::QuietLog();
    qvfuzz::Input in(data, size);
    const uint8_t selector = in.Byte();
    CDataPackage pkg = qvfuzz::Wrap(in.Data(), in.Size());
    CFlashStream stream(pkg, 0);
    switch (selector % 6) {
    case 0:
    case 1: {
        // A selector remainder of 0 passes TRUE and 1 passes FALSE. For example, selector 7 gives
        // 7 % 6 = 1, so FALSE.
        CRtmpInvoke invoke(selector % 6 == 0 ? TRUE : FALSE);
        if (invoke.Decode(stream) == 0) {
            invoke.GetValue("code");
            EncodeAgain(invoke);
        }
        break;
    }
    case 2: {
        CRtmpNotify notify;
        if (notify.Decode(stream) == 0)
            EncodeAgain(notify);
        break;
    }
    default: {
        const AmfDecodeContext contexts[] = {AmfDecodeContext::PROPERTY, AmfDecodeContext::COMMAND_ARGUMENT,
                                             AmfDecodeContext::DATA_VALUE};
        // Remainders 3 to 5 map to indices 0 to 2. For example, selector 10 gives 4, so index 1,
        // COMMAND_ARGUMENT.
        const AmfDecodeContext context = contexts[selector % 6 - 3];
        // At most 64 values are decoded per input. A failed marker read or decode ends the loop.
        for (int i = 0; i < 64 && stream.GetRemaining() > 0; ++i) {
            UI8 marker = 0;
            if (stream.GetUI8(marker) != 0)
                break;
            CAmfType* value = nullptr;
            if (DecodeAmfValue(stream, marker, context, value) != 0)
                break;
            if (value) {
                const unsigned int len = value->GetEncodeLen();
                if (len <= (1u << 24)) {
                    CFlashStream out(len);
                    value->Encode(out);
                }
                // The caller owns each decoded value and deletes it after encoding.
                delete value;
            }
        }
        break;
    }
    }
    return 0;
}
