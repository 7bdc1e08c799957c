// Media containers side by side with ffmpeg on the same files, in one run:
// reading an FLV tag by tag (CFlvReader vs `ffmpeg -c copy -f null`),
// demultiplexing an HLS rendition (CTSReader vs ffmpeg over the playlist) and
// turning every video frame of an FLV into Annex-B (CFlv2TsH264 vs ffmpeg's
// h264_mp4toannexb). The fixtures are made by ffmpeg into a temp dir first;
// QV_BENCH_SECONDS sets their length (default 60 s of 720p).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <string>
#include <vector>

#include "bench/versus.h"
#include "core/base/log/log_wrapper.h"
#include "core/media/flv/flv_reader.h"
#include "core/media/framing/h264_framing.h"
#include "core/media/ts/ts_reader.h"

namespace {

// Holds the paths of the generated files and their byte totals, which every row reports as
// throughput; ok is true only when both ffmpeg commands exited with status zero.
struct Fixture {
    std::string dir, flv, playlist;
    std::vector<std::string> segments;
    int64_t flvBytes = 0, tsBytes = 0;
    bool ok = false;
};

// Opening at the end makes tellg the file size; a file that cannot be opened gives -1, which the
// segment scan below uses as its stop.
int64_t FileSize(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    return f ? static_cast<int64_t>(f.tellg()) : -1;
}

// Output and errors are discarded, so only the exit status tells success.
bool Sh(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// The fixture is a function-local static, built once on the first call and shared by every
// benchmark and by main; if mkdtemp fails, dir stays empty and ok false.
const Fixture& GetFixture() {
    static Fixture fx = [] {
        Fixture f;
        char tmpl[] = "/tmp/media_bench_XXXXXX";
        if (!mkdtemp(tmpl))
            return f;
        f.dir = tmpl;
        const char* env = std::getenv("QV_BENCH_SECONDS");
        // The value is pasted as is into both lavfi durations, so it must be a number ffmpeg
        // accepts.
        const std::string seconds = env ? env : "60";
        f.flv = f.dir + "/big.flv";
        f.playlist = f.dir + "/list.m3u8";
        // The HLS step runs only if the FLV step succeeded; -g 50 at 25 fps puts a key frame every
        // 2 s, which the 4 s segments can be cut on.
        f.ok =
            Sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=" + seconds +
               " -f lavfi -i sine=sample_rate=44100:duration=" + seconds +
               " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -b:v 8M -g 50 -c:a aac -f flv " + f.flv) &&
            Sh("ffmpeg -v error -y -i " + f.flv + " -c copy -f hls -hls_time 4 -hls_list_size 0 " +
               "-hls_segment_filename " + f.dir + "/seg%d.ts " + f.playlist);
        f.flvBytes = FileSize(f.flv);
        // Segments are named from seg0.ts upward, and the first missing index ends the scan; 60 s
        // at 4 s per segment gives about 15.
        for (int i = 0;; ++i) {
            const std::string seg = f.dir + "/seg" + std::to_string(i) + ".ts";
            const int64_t n = FileSize(seg);
            if (n < 0)
                break;
            f.segments.push_back(seg);
            f.tsBytes += n;
        }
        return f;
    }();
    return fx;
}

// Times ffmpeg by its own work (its -benchmark real time, without the process
// start-up the kit's rows do not pay either).
void RunCommand(benchmark::State& state, const std::string& cmd, int64_t bytes) {
    // Calling GetFixture here also makes the fixtures on the first run, before any timing starts.
    const Fixture& fx = GetFixture();
    if (!fx.ok) {
        state.SkipWithError("fixtures not made (ffmpeg missing?)");
        return;
    }
    // Each iteration starts a new ffmpeg; its stderr is merged into the pipe so the -benchmark
    // "rtime=" line can be read, and the last match wins.
    for (auto _ : state) {
        double rtime = -1;
        if (FILE* p = popen(
                ("ffmpeg -loglevel info -nostats -hide_banner -benchmark " + cmd + " 2>&1").c_str(), "r")) {
            char line[512];
            while (std::fgets(line, sizeof(line), p))
                if (const char* at = std::strstr(line, "rtime="))
                    rtime = std::atof(at + 6);
            // A non-zero exit status throws away any time that was parsed.
            if (pclose(p) != 0)
                rtime = -1;
        }
        // One failed run skips the whole row; the break stops further iterations.
        if (rtime < 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
        // The rows registered with UseManualTime take this value as the iteration's time, so
        // ffmpeg's process start-up is left out.
        state.SetIterationTime(rtime);
    }
    // Uses the same byte totals as the matching kit row, so the throughput figures compare
    // directly.
    state.SetBytesProcessed(state.iterations() * bytes);
}

void Ref_FfmpegFlvCopy(benchmark::State& state) {
    const Fixture& fx = GetFixture();
    RunCommand(state, "-i " + fx.flv + " -c copy -f null -", fx.flvBytes);
}

void BM_FlvReaderTags(benchmark::State& state) {
    Versus(state, "Ref_FfmpegFlvCopy");
    const Fixture& fx = GetFixture();
    if (!fx.ok) {
        state.SkipWithError("fixtures not made");
        return;
    }
    int64_t tags = 0;
    for (auto _ : state) {
        // A fresh reader per iteration makes each pass read the whole file from its start.
        CFlvReader reader;
        reader.Init(fx.flv, TRUE, FALSE, TRUE);
        CZKFlvHeader header;
        reader.ReadHeader(header);
        CZKFlvTag* tag = nullptr;
        // The loop ends on a non-zero return or a null tag; each tag is released and the pointer
        // reset before the next call.
        while (reader.GetNextTag(tag) == 0 && tag) {
            ++tags;
            benchmark::DoNotOptimize(tag->m_data);
            tag->ReleaseReference();
            tag = nullptr;
        }
    }
    // tags adds up over every iteration, so dividing by the iteration count gives the tags in one
    // pass.
    state.counters["tags"] = static_cast<double>(tags) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * fx.flvBytes);
}

void Ref_FfmpegHlsCopy(benchmark::State& state) {
    const Fixture& fx = GetFixture();
    RunCommand(state, "-i " + fx.playlist + " -c copy -f null -", fx.tsBytes);
}

void BM_TsReaderSegments(benchmark::State& state) {
    Versus(state, "Ref_FfmpegHlsCopy");
    CLogWrapper::Instance()->SetLogLevel(0); // errors only: a line per segment opened is not the subject
    const Fixture& fx = GetFixture();
    if (!fx.ok) {
        state.SkipWithError("fixtures not made");
        return;
    }
    for (auto _ : state) {
        CTSReader reader;
        size_t units = 0;
        for (const auto& seg : fx.segments) {
            // One reader is reused: Init opens each segment in turn and CloseFile closes it before
            // the next.
            std::list<CSmartPointer<CTsTag>> tags;
            reader.Init(seg, FALSE, TRUE, 0);
            // Clearing the list after each read makes units count every unit once.
            while (reader.mpegts_read_packet(tags) == 0) {
                units += tags.size();
                tags.clear();
            }
            reader.CloseFile();
        }
        benchmark::DoNotOptimize(units);
    }
    state.SetBytesProcessed(state.iterations() * fx.tsBytes);
}

void Ref_FfmpegAnnexB(benchmark::State& state) {
    const Fixture& fx = GetFixture();
    RunCommand(state, "-i " + fx.flv + " -an -c:v copy -bsf:v h264_mp4toannexb -f null -", fx.flvBytes);
}

// Reads the FLV and converts every video frame, as the players do.
void BM_FlvToAnnexB(benchmark::State& state) {
    Versus(state, "Ref_FfmpegAnnexB");
    const Fixture& fx = GetFixture();
    if (!fx.ok) {
        state.SkipWithError("fixtures not made");
        return;
    }
    for (auto _ : state) {
        CFlvReader reader;
        reader.Init(fx.flv, TRUE, FALSE, TRUE);
        CZKFlvHeader header;
        reader.ReadHeader(header);
        CFlv2TsH264 conv;
        CZKFlvTag* tag = nullptr;
        size_t out = 0;
        while (reader.GetNextTag(tag) == 0 && tag) {
            // An FLV video body begins with 5 bytes (frame type and codec, AVC packet type, 3-byte
            // composition time), hence the length check and p + 5 below.
            if (tag->m_tagType == CZKFlvTag::FLV_TAG_VIDEO && tag->m_data &&
                tag->m_data->GetPackageLength() > 5) {
                CDataPackage* d = tag->m_data;
                const BYTE* p = reinterpret_cast<const BYTE*>(d->GetTopLevelReadPtr());
                // Packet type 0 is the sequence header, a high nibble of 1 in the first byte marks
                // a key frame, and anything else is sent as an inter frame.
                const AVCPackageType kind = p[1] == 0          ? AVC_SEQUENCE_HEADER
                                            : (p[0] >> 4) == 1 ? AVC_KEY_FRAME
                                                               : AVC_INTER_FRAME;
                BYTE* o = nullptr;
                DWORD n = 0;
                // Only the output length is summed, which keeps the conversion from being
                // optimised away.
                conv.TransferFlv(kind, p + 5, d->GetTopLevelLength() - 5, o, n);
                out += n;
            }
            tag->ReleaseReference();
            tag = nullptr;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * fx.flvBytes);
}

} // namespace

// Each pair runs 3 iterations: the Ref rows take ffmpeg's own rtime as manual time, the BM rows
// wall-clock real time.
BENCHMARK(Ref_FfmpegFlvCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_FlvReaderTags)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(Ref_FfmpegHlsCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_TsReaderSegments)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(Ref_FfmpegAnnexB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_FlvToAnnexB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // This returns the same static fixture; if no benchmark ran, the fixtures are made here only
    // to be removed.
    const Fixture& fx = GetFixture();
    // An empty dir means mkdtemp failed and there is nothing to remove.
    if (!fx.dir.empty())
        Sh("rm -rf " + fx.dir);
    benchmark::Shutdown();
    return 0;
}
