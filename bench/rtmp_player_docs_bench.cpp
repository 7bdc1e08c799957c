// The RTMP live viewer's release of due annotations: one tick (PushMedia)
// with three pages shown and 10,000 annotations waiting on the current page,
// all due, beside a plain std::deque walk handing the same items to the same
// sink (Ref_). Goal: within 2x of the walk, well under 1 ms per 10 ms tick.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <unistd.h>

#include "bench/versus.h"
#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_manager.h"
#include "core/live/rtmp_player/rtmp_player.h"

namespace {

constexpr int kDocsBenchAnnotations = 10000;
const std::string kDocsBenchAnno = "<anno id='12345' x='100' y='200' color='#ff0000'/>";

struct DocsBenchSink : IRtmpPlayerSink {
    void OnAnnotaion(DWORD timestamp, const char* xml) override {
        benchmark::DoNotOptimize(xml);
        last = timestamp;
        ++count;
    }
    DWORD last = 0;
    size_t count = 0;
};

// The player's cache directory goes below it and is removed with the
// player; the folder itself goes at exit (a plain array: no destructor).
char g_docsBenchDir[] = "/tmp/qv-docs-bench-XXXXXX";

std::string DocsBenchDir() {
    static const bool made = [] {
        if (!mkdtemp(g_docsBenchDir))
            return false;
        std::atexit([] { rmdir(g_docsBenchDir); });
        return true;
    }();
    return made ? g_docsBenchDir : "/tmp";
}

void BM_ReleaseDueAnnotations(benchmark::State& state) {
    Versus(state, "Ref_DequeWalk", 2);
    CLogWrapper::Instance()->SetLogLevel(0);
    CThreadManager::Instance();
    DocsBenchSink sink;
    CRtmpPlayer player(1, 2, "bench", "http://127.0.0.1:1", VIDEO_RAW_RGB24, AUDIO_16K_MONO, FALSE,
                       DocsBenchDir(), FALSE, TRUE, 0);
    player.SetSinkForTest(&sink);
    player.StartPlayingForTest();
    player.SetMediaClockForTest(1000);
    const std::string body(4096, 'p');
    for (DWORD page = 1; page <= 3; ++page) {
        player.OnImageData(800, 600, 1, page, 0, std::string());
        CDocPage* doc = player.FindDocPage(CRtmpPlayer::SetupPageName(1, page, TRUE));
        if (!doc) {
            state.SkipWithError("no page");
            return;
        }
        CDataPackage data(static_cast<DWORD>(body.size()), body.data(), CDataPackage::DONT_DELETE,
                          static_cast<DWORD>(body.size()));
        doc->OnRequestEnd(0, doc->GetRequest(), data);
    }
    for (int i = 0; i < 3; ++i)
        player.PushMedia();
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kDocsBenchAnnotations; ++i)
            player.OnAnnotation(kDocsBenchAnno, 0);
        state.ResumeTiming();
        player.PushMedia();
    }
    if (sink.count != static_cast<size_t>(state.iterations()) * kDocsBenchAnnotations)
        state.SkipWithError("not every annotation was released");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDocsBenchAnnotations);
}
BENCHMARK(BM_ReleaseDueAnnotations)->Unit(benchmark::kMicrosecond);

struct DocsBenchItem {
    DWORD dwTimeStamp;
    std::string strAnno;
};

void Ref_DequeWalk(benchmark::State& state) {
    DocsBenchSink sink;
    IRtmpPlayerSink* target = &sink;
    std::deque<DocsBenchItem> items;
    const DWORD clock = 1000;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kDocsBenchAnnotations; ++i)
            items.push_back(DocsBenchItem{clock, kDocsBenchAnno});
        state.ResumeTiming();
        while (!items.empty() && static_cast<int32_t>(clock - items.front().dwTimeStamp) >= 0) {
            DocsBenchItem item = std::move(items.front());
            items.pop_front();
            target->OnAnnotaion(item.dwTimeStamp, item.strAnno.c_str());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDocsBenchAnnotations);
}
BENCHMARK(Ref_DequeWalk)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
