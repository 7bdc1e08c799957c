// AMF encode and decode of a typical command: the connect command a player
// sends (an object of ten string, number and boolean properties), 1e6 times
// each. Encoding builds the message into an exactly-sized stream as the RTMP
// session does; decoding reads it back into a command with its values. The
// reference is a memcpy of the same bytes into a fresh buffer, in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/versus.h"
#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/media/amf/amf_object.h"
#include "core/media/rtmp/rtmp_invoke.h"

namespace {

constexpr int64_t kIterations = 1000000;

struct Command {
    CAmfSimpleObject object{TRUE, AMF_OBJECT};
    CRtmpInvoke invoke{"connect", 1, TRUE};
    std::string bytes;

    Command() {
        // Decoding logs a line per property at INFO; measure the codec, not the logger.
        set_log_level(0);
        object.SetString("app", "live/room_1234567");
        object.SetString("flashVer", "LNX 9,0,124,2");
        object.SetString("tcUrl", "rtmp://127.0.0.1:1935/live/room_1234567?fakeclient=true&new=true");
        object.SetBoolean("fpad", FALSE);
        object.SetNumber("capabilities", 15);
        object.SetNumber("audioCodecs", 3191);
        object.SetNumber("videoCodecs", 252);
        object.SetNumber("videoFunction", 1);
        object.SetString("pageUrl", "");
        object.SetNumber("objectEncoding", 0);
        invoke.AddParam(&object);
        CFlashStream s(invoke.GetLength());
        invoke.Encode(s);
        bytes = s.m_data->FlattenPackage();
    }
};

const Command& TheCommand() {
    static Command* command = new Command();
    return *command;
}

void Ref_MemcpyCommand(benchmark::State& state) {
    const std::string& bytes = TheCommand().bytes;
    for (auto _ : state) {
        std::vector<char> copy(bytes.size());
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(Ref_MemcpyCommand)->Iterations(kIterations);

void Amf_EncodeCommand(benchmark::State& state) {
    Versus(state, "Ref_MemcpyCommand");
    Command& command = const_cast<Command&>(TheCommand());
    for (auto _ : state) {
        CFlashStream s(command.invoke.GetLength());
        if (RV_FAILED(command.invoke.Encode(s)))
            state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(s.m_data);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(command.bytes.size()));
}
BENCHMARK(Amf_EncodeCommand)->Iterations(kIterations);

void Amf_DecodeCommand(benchmark::State& state) {
    Versus(state, "Ref_MemcpyCommand");
    const std::string& bytes = TheCommand().bytes;
    const DWORD len = static_cast<DWORD>(bytes.size());
    for (auto _ : state) {
        CDataPackage pkg(len, bytes.data(), CDataPackage::DONT_DELETE, len);
        CRtmpInvoke in(TRUE);
        CFlashStream s(pkg, FALSE);
        if (RV_FAILED(in.Decode(s)) || in.GetParamCount() != 1)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(in.GetParam(0));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(Amf_DecodeCommand)->Iterations(kIterations);

} // namespace
BENCHMARK_MAIN();
