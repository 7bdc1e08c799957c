// The WebSocket frame decoder as both ends use it (masked frames from a
// client, plain frames from a server), the input split into two receives at
// a fuzzer-chosen point. Every decoded frame is encoded again and the copy
// must decode to the same opcode and payload.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/http/websocket/websocket_frame.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string PayloadOf(const CWebSocketFrame& frame) {
    CDataPackage* p = frame.GetPayload();
    return p ? p->FlattenPackage() : std::string();
}

// Encodes a frame with the decoded frame's opcode, masking and payload (the
// decoder hands it over unmasked), then decodes the encoding.
void CheckRoundTrip(const CWebSocketFrame& frame, std::string payload) {
    CDataPackage body = qvfuzz::Wrap(payload.data(), payload.size());
    CWebSocketFrame out(frame.GetOpcode(), frame.IsMasked(), payload.empty() ? nullptr : &body,
                        frame.IsFin());
    CDataPackage* wire = nullptr;
    if (out.Encode(wire) != 0 || !wire)
        return;
    CWebSocketFrame again;
    const int rv = again.Decode(*wire);
    wire->DestroyPackage();
    if (rv != 0)
        std::abort(); // an encoded frame must decode
    const std::string back = PayloadOf(again);
    if (again.GetOpcode() != frame.GetOpcode() || back != payload)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::QuietLog();
    qvfuzz::Input in(data, size);
    const uint16_t split = in.Word();
    const bool small = (split & 0x8000) != 0;
    const size_t cut = std::min<size_t>(split & 0x7FFF, in.Size());
    CWebSocketFrame decoder;
    if (small)
        decoder.SetMaxPayload(256);
    int frames = 0;
    for (int part = 0; part < 2; ++part) {
        const uint8_t* p = in.Data() + (part ? cut : 0);
        const size_t n = part ? in.Size() - cut : cut;
        CDataPackage pkg = qvfuzz::Wrap(p, n);
        int rv = decoder.Decode(pkg);
        while (rv == 0 && frames < 256) {
            ++frames;
            CheckRoundTrip(decoder, PayloadOf(decoder));
            rv = decoder.Continue();
        }
        if (rv != 0 && rv != RV_ERROR_PARTIAL_DATA)
            break;
    }
    return 0;
}
