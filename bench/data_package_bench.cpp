// Throughput of CDataPackage on the receive path: a 256 MiB stream arrives in
// random 1-4096-byte pieces, each duplicated out of a wrapping package (as a
// transport sink keeps received data) and appended to one chain; a parser then
// reads fixed-size records from it with Peek and Read, freeing levels as they
// empty, and the chain is flattened into one string. The reference is a plain
// memcpy of the same 256 MiB in the same run, into memory touched once before
// the timing; the chain is built once before the timing as well, so neither
// side times the first touch of 256 MiB of fresh pages (counter "faults": the
// page faults of a timed build). Flattening must fill a new string: its
// reference is memcpy into a new buffer.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/versus.h"
#include "core/base/data_package.h"
#include "core/base/result_codes.h"

namespace {

constexpr size_t kStreamBytes = size_t{256} << 20;
constexpr DWORD kMaxChunk = 4096;

struct Stream {
    std::vector<char> bytes;
    std::vector<DWORD> chunks; // sizes of the received pieces, in order
};

const Stream& TheStream() {
    static const Stream stream = [] {
        Stream s;
        s.bytes.resize(kStreamBytes);
        std::mt19937_64 rng(20240601);
        for (size_t i = 0; i + 8 <= kStreamBytes; i += 8) {
            const uint64_t word = rng();
            std::memcpy(&s.bytes[i], &word, 8);
        }
        std::uniform_int_distribution<DWORD> size(1, kMaxChunk);
        size_t left = kStreamBytes;
        while (left > 0) {
            const DWORD n = static_cast<DWORD>(std::min<size_t>(size(rng), left));
            s.chunks.push_back(n);
            left -= n;
        }
        return s;
    }();
    return stream;
}

// The receive path: each piece is wrapped where it lies, duplicated into a
// block of its own and linked behind the chain's last level.
CDataPackage* BuildChain(const Stream& s) {
    CDataPackage* head = nullptr;
    CDataPackage* tail = nullptr;
    const char* at = s.bytes.data();
    for (DWORD n : s.chunks) {
        CDataPackage received(n, at, CDataPackage::DONT_DELETE, n);
        CDataPackage* kept = received.DuplicatePackage();
        if (tail)
            tail->Append(kept);
        else
            head = kept;
        tail = kept;
        at += n;
    }
    return head;
}

// Minor page faults of this process so far: first touches of fresh memory.
double PageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt);
}

void Ref_Memcpy(benchmark::State& state) {
    const Stream& s = TheStream();
    std::vector<char> dst(kStreamBytes); // touched once here, so no page faults are timed
    for (auto _ : state) {
        std::memcpy(dst.data(), s.bytes.data(), kStreamBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
}
BENCHMARK(Ref_Memcpy)->Unit(benchmark::kMillisecond);

// memcpy into a buffer allocated for the copy, as FlattenPackage must do.
void Ref_MemcpyIntoNewBuffer(benchmark::State& state) {
    const Stream& s = TheStream();
    for (auto _ : state) {
        std::string dst;
        dst.resize(kStreamBytes);
        std::memcpy(dst.data(), s.bytes.data(), kStreamBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
}
BENCHMARK(Ref_MemcpyIntoNewBuffer)->Unit(benchmark::kMillisecond);

void DataPackage_BuildChain(benchmark::State& state) {
    Versus(state, "Ref_Memcpy", 3);
    const Stream& s = TheStream();
    BuildChain(s)->DestroyPackage(); // the pages, touched once untimed as the reference's are
    double faults = 0;
    for (auto _ : state) {
        const double before = PageFaults();
        CDataPackage* head = BuildChain(s);
        faults += PageFaults() - before;
        state.PauseTiming();
        head->DestroyPackage();
        state.ResumeTiming();
    }
    state.counters["faults"] = benchmark::Counter(faults, benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
}
BENCHMARK(DataPackage_BuildChain)->Unit(benchmark::kMillisecond)->Iterations(5);

// The least a parser of such records does: the same header peek, record copy
// and checksum, over the stream lying whole in one buffer.
void Ref_FlatRecords(benchmark::State& state) {
    const Stream& s = TheStream();
    const size_t record = static_cast<size_t>(state.range(0));
    std::vector<char> buf(record);
    uint64_t checksum = 0;
    for (auto _ : state) {
        for (size_t at = 0; at < kStreamBytes; at += record) {
            DWORD header = 0;
            std::memcpy(&header, &s.bytes[at], sizeof(header));
            const size_t got = std::min(record, kStreamBytes - at);
            std::memcpy(buf.data(), &s.bytes[at], got);
            checksum += header + static_cast<unsigned char>(buf[got - 1]);
        }
    }
    benchmark::DoNotOptimize(checksum);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
}
BENCHMARK(Ref_FlatRecords)->Arg(16)->Arg(188)->Arg(1500)->Unit(benchmark::kMillisecond);

// Parsing: Peek a record's 4-byte header, Read the whole record, and drop
// the levels that emptied, until the chain is used up.
void DataPackage_ParseRecords(benchmark::State& state) {
    Versus(state, {"Ref_Memcpy", "Ref_FlatRecords"}, 3);
    const Stream& s = TheStream();
    const DWORD record = static_cast<DWORD>(state.range(0));
    std::vector<char> buf(record);
    uint64_t checksum = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CDataPackage* head = BuildChain(s);
        state.ResumeTiming();
        while (head) {
            DWORD header = 0;
            if (RV_FAILED(head->Peek(&header, sizeof(header))))
                break;
            DWORD got = 0;
            const int rv = head->Read(buf.data(), record, &got);
            checksum += header + static_cast<unsigned char>(buf[got - 1]);
            if (head->GetTopLevelLength() == 0)
                head = head->ReclaimGarbage();
            if (RV_FAILED(rv))
                break;
        }
        if (head)
            head->DestroyPackage();
    }
    benchmark::DoNotOptimize(checksum);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
}
BENCHMARK(DataPackage_ParseRecords)
    ->Arg(16)
    ->Arg(188)
    ->Arg(1500)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void DataPackage_FlattenPackage(benchmark::State& state) {
    Versus(state, "Ref_MemcpyIntoNewBuffer");
    const Stream& s = TheStream();
    CDataPackage* head = BuildChain(s);
    if (head->FlattenPackage() != std::string(s.bytes.begin(), s.bytes.end()))
        state.SkipWithError("flattened bytes differ from the stream");
    for (auto _ : state) {
        std::string flat = head->FlattenPackage();
        benchmark::DoNotOptimize(flat.data());
        benchmark::ClobberMemory();
    }
    head->DestroyPackage();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
}
BENCHMARK(DataPackage_FlattenPackage)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
