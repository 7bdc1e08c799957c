// Receive cost of the TP stream cutter: the same 4 MiB of 1 KiB data PDUs
// delivered one byte per call, beside whole delivery (Ref_) in the same run.
// Byte-at-a-time stays within a constant factor per byte only when nothing
// already buffered is scanned again.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/versus.h"
#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/tp/tp_pdu.h"

namespace {

std::string MakeStream() {
    std::string wire;
    const std::string body(1024, 'p');
    for (int i = 0; i < 4096; ++i) {
        wire += std::string("\x05\x00\x04\x00\x00", 5);
        wire += body;
    }
    return wire;
}

const std::string& Stream() {
    static const std::string s = MakeStream();
    return s;
}

void Cut(size_t step, benchmark::State& state) {
    // The waiting-header line would be measured instead of the cutter.
    set_log_level(0);
    const std::string& wire = Stream();
    for (auto _ : state) {
        CTPPduReader reader;
        size_t pdus = 0;
        for (size_t pos = 0; pos < wire.size(); pos += step) {
            const size_t n = std::min(step, wire.size() - pos);
            CDataPackage pkg(static_cast<DWORD>(n), wire.data() + pos, 0, static_cast<DWORD>(n));
            reader.Append(pkg);
            CTPPduReader::Pdu pdu;
            while (reader.Next(pdu) == CTPPduReader::PDU) {
                ++pdus;
                if (pdu.data)
                    pdu.data->DestroyPackage();
                pdu = CTPPduReader::Pdu();
            }
        }
        if (pdus != 4096)
            state.SkipWithError("wrong PDU count");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}

void Ref_WholeDelivery(benchmark::State& state) {
    Cut(Stream().size(), state);
}

void ByteAtATime(benchmark::State& state) {
    Versus(state, "Ref_WholeDelivery");
    Cut(1, state);
}

BENCHMARK(Ref_WholeDelivery)->Unit(benchmark::kMillisecond);
BENCHMARK(ByteAtATime)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
