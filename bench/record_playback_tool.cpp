// Timing driver of bench/record_playback.sh.
//   record_playback_tool drain INDEX
//     drains a recording through the FLV reader facade in only-get-data mode,
//     everything delivered inside Start; prints the wall time and item count.
//   record_playback_tool seek INDEX PERCENT COUNT
//     seeks COUNT times to PERCENT of the duration (back to 0 between seeks,
//     untimed) with the group list and the sequence header asked for;
//     prints the median and the 95th percentile in ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/log/log_wrapper.h"
#include "core/record/flv/dflv_reader_imp.h"

namespace {

class CountingSink : public IDFlvReaderSink {
public:
    void OnInit(int aResult, WORD, WORD, WORD, WORD, DWORD aDuration, DocumentInfoList*, FlvSoundType,
                FlvVideoCodec) override {
        result = aResult;
        duration = aDuration;
    }
    void OnPackage(FlvDataList& aItems) override { items += aItems.size(); }
    void OnStop(DWORD) override { stopped = true; }
    void OnDocIndex(CDocumentPageInfo*, DWORD) override {}
    DWORD GetCurrentPos() override { return 0; }
    void OnPlay() override {}
    unsigned OnGetAudioQueueLen() override { return 0; }
    int result = -1;
    DWORD duration = 0;
    size_t items = 0;
    bool stopped = false;
};

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s drain INDEX | seek INDEX PERCENT COUNT\n", argv[0]);
        return 2;
    }
    CLogWrapper::Instance()->SetLogLevel(0);
    const std::string mode = argv[1];
    CountingSink sink;
    const bool drain = mode == "drain";
    const auto t0 = std::chrono::steady_clock::now();
    IDFlvReader* reader =
        CreateDFlvReader(&sink, argv[2], "", FALSE, 0, drain ? TRUE : FALSE, FALSE, "", FALSE, "");
    if (!reader || reader->Init(0, FALSE, TRUE) != 0 || sink.result != 0) {
        std::fprintf(stderr, "cannot open %s\n", argv[2]);
        return 1;
    }
    if (drain) {
        reader->Start(0, TRUE, TRUE);
        const auto t1 = std::chrono::steady_clock::now();
        std::printf("drain_ms %.1f items %zu stopped %d\n", Ms(t0, t1), sink.items, sink.stopped ? 1 : 0);
        DestroyDFlvReader(reader);
        return sink.stopped ? 0 : 1;
    }
    if (argc < 5)
        return 2;
    const DWORD target = static_cast<DWORD>(static_cast<double>(sink.duration) * std::atof(argv[3]) / 100.0);
    const int count = std::atoi(argv[4]);
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        FlvDataList group;
        DWORD reached = 0;
        const auto a = std::chrono::steady_clock::now();
        reader->SkipByGetGroupVideoNeedAVG(target, reached, group, true);
        const auto b = std::chrono::steady_clock::now();
        times.push_back(Ms(a, b));
        DWORD zero = 0;
        FlvDataList none;
        reader->SkipByGetGroupVideoNeedAVG(0, zero, none, false);
    }
    std::sort(times.begin(), times.end());
    std::printf("median_ms %.3f p95_ms %.3f\n", times[times.size() / 2], times[(times.size() * 95) / 100]);
    DestroyDFlvReader(reader);
    return 0;
}
