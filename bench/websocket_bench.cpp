// Masked WebSocket frames in memory: encode (header, fresh key, masking copy)
// plus decode (incremental parser, unmasking copy) of 16 KiB messages, beside
// the reference of a plain byte-wise XOR loop over the same bytes twice (mask
// and unmask), which is the least any masked round trip has to do.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/versus.h"
#include "core/base/data_package.h"
#include "core/http/websocket/websocket_frame.h"

namespace {

constexpr size_t kMessage = 16 * 1024;

void Ref_XorLoop(benchmark::State& state) {
    std::string data(kMessage, 'x');
    const unsigned char key[4] = {0x11, 0x22, 0x33, 0x44};
    for (auto _ : state) {
        auto* p = reinterpret_cast<unsigned char*>(data.data());
        for (int pass = 0; pass < 2; ++pass)
            for (size_t i = 0; i < kMessage; ++i)
                p[i] ^= key[i & 3];
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMessage);
}
BENCHMARK(Ref_XorLoop);

void EncodeDecodeMasked(benchmark::State& state) {
    Versus(state, "Ref_XorLoop");
    std::string data(kMessage, 'x');
    CDataPackage payload(static_cast<DWORD>(kMessage), data.data(), CDataPackage::DONT_DELETE,
                         static_cast<DWORD>(kMessage));
    CWebSocketFrame decoder;
    for (auto _ : state) {
        CWebSocketFrame frame(CWebSocketFrame::OP_BINARY, 1, &payload, 1);
        CDataPackage* wire = nullptr;
        frame.Encode(wire);
        int rv = decoder.Decode(*wire);
        benchmark::DoNotOptimize(decoder.GetPayload());
        if (rv != 0)
            state.SkipWithError("decode failed");
        decoder.Continue();
        wire->DestroyPackage();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMessage);
}
BENCHMARK(EncodeDecodeMasked);

} // namespace

BENCHMARK_MAIN();
