// Timing driver of bench/hls_reader.sh, two modes:
//   tags DIR N          reads DIR/seg0.ts .. seg<N-1>.ts into timed units with
//                       the HLS reader (demux, video-before-audio, AAC framing)
//                       and prints the units and the wall milliseconds;
//   play BASE M3U8 SEC  plays BASE + M3U8 over HTTP at speed 1.0 for SEC
//                       seconds, beating the main task thread every 10 ms as
//                       the heartbeat thread does, and prints the items and
//                       the process's CPU seconds.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/cpu_seconds.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/record/hls/hls_player.h"

namespace {

class HlsToolSink : public IDFlvReaderSink {
public:
    void OnInit(int aResult, WORD, WORD, WORD, WORD, DWORD, DocumentInfoList*, FlvSoundType,
                FlvVideoCodec) override {
        result = aResult;
        if (aResult == 0 && reader)
            reader->Start(0, 1, 0);
    }
    void OnPackage(FlvDataList& aItems) override {
        for (const CFlvData& item : aItems)
            bytes += item.m_pData ? item.m_pData->GetPackageLength() : 0;
        items += aItems.size();
    }
    void OnStop(DWORD) override {
        stopped = true;
        if (reader)
            reader->Stop();
    }
    void OnDocIndex(CDocumentPageInfo*, DWORD) override {}
    DWORD GetCurrentPos() override { return 0; }
    void OnPlay() override {}
    unsigned OnGetAudioQueueLen() override { return 0; }

    IDFlvReader* reader = nullptr;
    int result = -1;
    size_t items = 0;
    size_t bytes = 0;
    bool stopped = false;
};

} // namespace

int main(int argc, char** argv) {
    CLogWrapper::Instance()->SetLogLevel(0); // errors only: logging would dominate the timing
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "tags" && argc == 4) {
        const std::string dir = std::string(argv[2]) + "/";
        const int count = std::atoi(argv[3]);
        CHlsPlayer player(nullptr, {"http://127.0.0.1/"}, "x.xml", "a.m3u8", "", dir, 1, FALSE, FALSE, FALSE,
                          "");
        size_t units = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            if (player.GetAllTags("seg" + std::to_string(i) + ".ts", FALSE, TRUE, TRUE) != 0) {
                std::fprintf(stderr, "segment %d did not read\n", i);
                return 1;
            }
            units += player.TakeUnits();
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("units %zu ms %.1f\n", units, ms);
        return 0;
    }
    if (mode == "play" && argc == 5) {
        CTaskWrapper* main = CThreadManager::Instance()->GetMainThread();
        HlsToolSink sink;
        const char* cache = std::getenv("HLS_TOOL_CACHE");
        CHlsPlayer* player =
            new CHlsPlayer(&sink, {argv[2]}, "x.xml", argv[3], "", cache ? cache : "/tmp/hls-tool-cache/",
                           200000, FALSE, FALSE, FALSE, "");
        sink.reader = player;
        const double cpu0 = CpuSeconds();
        if (player->Init(0, 1, 0) != 0) {
            std::fprintf(stderr, "init failed\n");
            return 1;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[4]));
        while (!sink.stopped && std::chrono::steady_clock::now() < end) {
            main->HeartBeat();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        delete player;
        main->HeartBeat();
        std::printf("items %zu bytes %zu cpu %.2f\n", sink.items, sink.bytes, CpuSeconds() - cpu0);
        CThreadManager::Destroy();
        return sink.result == 0 ? 0 : 1;
    }
    std::fprintf(stderr, "usage: %s tags DIR N | play BASE_URL M3U8 SECONDS\n", argv[0]);
    return 2;
}
