// Timing driver of bench/vod_decode.sh: the recorded-session player's video
// decode thread without the network. A stand-in reader hands every video tag
// of an FLV file (H.264) to COfflinePlay as the readers do (configuration,
// key and inter frames), the player decodes on its video thread to RGB24 and
// posts every picture back to this thread's queue, where the sink counts
// them. Before each key frame the driver waits until every frame came back,
// so the stale-frame rule never drops one.
// Usage: vod_decode_tool file.flv
//   prints "<pictures> <frames> <cpu seconds>" (user and system, every thread).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "bench/cpu_seconds.h"
#include "bench/flv_bench_util.h"
#include "core/base/data_package.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/vod/offline_play.h"

namespace {

// Every control call returns 0 and does nothing; only sink matters, since the driver feeds
// packages through it directly.
struct BenchReader : IDFlvReader {
    IDFlvReaderSink* sink = nullptr;
    int Init(DWORD, BOOL, BOOL) override { return 0; }
    int Start(DWORD, BOOL, BOOL) override { return 0; }
    int Pause(BOOL) override { return 0; }
    int Stop() override { return 0; }
    int Skip(DWORD, DWORD&) override { return 0; }
    int QueryTimestamp(DWORD, DWORD&, DWORD&) override { return 0; }
    int QueryDocumentXML(std::string&, BOOL) override { return 0; }
    int SkipByGetGroupVideo(DWORD, DWORD&, FlvDataList&) override { return 0; }
    int GetPageAnnoByTimeStamp(DWORD, FlvDataList&) override { return 0; }
    int GetPageTimestampIndex(CDocumentPageInfo*& index, DWORD& count) override {
        index = nullptr;
        count = 0;
        return 0;
    }
    int Speed(float) override { return 0; }
    // Unlike the other calls, this returns a nonzero code.
    int GetPagePngFileName(DWORD, DWORD, std::string&) override { return 10001; }
};

// There is one reader for the whole run; the captureless factory lambdas reach it as a global.
BenchReader g_reader;

struct CountingSink : IOfflinePlayerSink {
    long pictures = 0;
    bool badPicture = false;
    unsigned width = 0, height = 0;
    void OnInit(int, bool, unsigned, const CDocumentPageInfo*, int, bool) override {}
    void OnVideoBegin() override {}
    void OnVideoEnd() override {}
    void OnFirstFrameNfy() override {}
    void OnAudio(unsigned, const unsigned char*, unsigned, unsigned short) override {}
    void OnVideo(unsigned, const unsigned char*, unsigned len) override {
        ++pictures;
        // Flags a picture that arrives before any real size was reported (width 0), or whose
        // length is not width*height*3; for example, 1280×720 must be 2764800 bytes.
        if (!width || len != width * height * 3)
            badPicture = true;
    }
    // The height comes before the width in this call. Only reports with real set replace the
    // stored size.
    void OnVideoParam(unsigned, unsigned h, unsigned w, bool real) override {
        if (real) {
            width = w;
            height = h;
        }
    }
    void OnPage(unsigned, const unsigned char*, unsigned, unsigned, unsigned) override {}
    void OnPage(unsigned, const unsigned char*, unsigned, unsigned, unsigned, const std::string&) override {}
    void OnAnimation(unsigned) override {}
    void OnAnnotaion(unsigned, const char*) override {}
    void OnChat(const char*) override {}
    void OnBroadCast(const char*) override {}
    void OnLayoutSet(unsigned, unsigned) override {}
    void OnSeek(unsigned) override {}
    void OnBuffer(bool) override {}
    void OnStop() override {}
    void OnDocIndex(const CDocumentPageInfo*, int) override {}
    int OnGetAudioQueueLen() override { return 0; }
    void OnRecordInfo(CRecordInfo) override {}
    void OnReportDataTracking(const std::string&, const std::string&) override {}
    void OnPagePngFile(const std::string&) override {}
};

} // namespace

int main(int argc, char** argv) {
    std::string d;
    // A nonzero status from argument reading becomes the exit code; otherwise d holds what
    // ForEachFlvBenchTag walks.
    if (const int status = ReadFlvBenchArgs(argc, argv, d))
        return status;
    // This thread pumps the main task thread's HeartBeat, which is where the decoded pictures
    // reach sink.
    CTaskWrapper* main = CThreadManager::Instance()->GetMainThread();
    if (!main) {
        std::fprintf(stderr, "no main task thread\n");
        return 1;
    }
    char dir[] = "/tmp/qv-voddecode-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    const std::string xml = std::string(dir) + "/record.xml";
    // A minimal record document, so that Play has an XML file to open.
    std::ofstream(xml) << "<conf duration=\"1\"/>";
    COfflinePlay::CReaderFactory factory;
    factory.local = [](IDFlvReaderSink* sink, const std::string&, const std::string&, BOOL, DWORD, BOOL, BOOL,
                       const std::string&, BOOL, const std::string&) -> IDFlvReader* {
        g_reader.sink = sink;
        return &g_reader;
    };
    factory.destroy = [](IDFlvReader*) { return 0; };
    // The factory must be installed before Play creates the reader; it is removed only after the
    // player's scope has ended.
    COfflinePlay::SetReaderFactoryForTest(&factory);
    CountingSink sink;
    long frames = 0;
    bool stalled = false;
    double seconds = 0;
    {
        COfflinePlay player("", 1, 2, "bench", VIDEO_RAW_RGB24, AUDIO_16K_MONO, FALSE, "", "", FALSE, FALSE,
                            0, "", FALSE);
        // Play must succeed and must also have called factory.local, which sets g_reader.sink.
        if (player.Play(xml, &sink, FALSE, "", "", 0, FALSE, "", FALSE, 1) != 0 || !g_reader.sink) {
            std::fprintf(stderr, "cannot open\n");
            return 1;
        }
        g_reader.sink->OnInit(0, 1, 1, 0, 0, 1000, nullptr, 10, 7);
        // Pumps the main thread until at most most frames are still outstanding. It returns false
        // if no picture has arrived for 20 seconds; the timer restarts on each new picture, so a
        // slow decode that still makes progress never fails.
        const auto settle = [&](long most) {
            auto progress = std::chrono::steady_clock::now();
            long seen = sink.pictures;
            for (;;) {
                main->HeartBeat();
                if (frames - sink.pictures <= most)
                    return true;
                if (sink.pictures != seen) {
                    seen = sink.pictures;
                    progress = std::chrono::steady_clock::now();
                } else if (std::chrono::steady_clock::now() - progress > std::chrono::seconds(20)) {
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        };
        const double start = CpuSeconds();
        ForEachFlvBenchTag(d, [&](const FlvBenchTag& tag) {
            // In FLV, tag type 9 is video. A size above 5 guarantees bytes past the 5-byte AVC
            // video header.
            if (stalled || tag.type != 9 || tag.size <= 5)
                return;
            const auto* head = reinterpret_cast<const unsigned char*>(tag.body);
            // In FLV, codec id 7 is AVC. Packet types above 1 (end of sequence) are skipped.
            if ((head[0] & 0x0F) != 7 || head[1] > 1)
                return;
            const bool key = (head[0] >> 4) == 1;
            // For example, 0x17 0x00 gives TAG_AVC_CONFIG, 0x17 0x01 gives TAG_VIDEO_KEY, and 0x27
            // 0x01 gives TAG_VIDEO_INTER.
            const TagType type = head[1] == 0 ? TAG_AVC_CONFIG : key ? TAG_VIDEO_KEY : TAG_VIDEO_INTER;
            if (type == TAG_VIDEO_KEY && !settle(0)) {
                stalled = true;
                return;
            }
            // The package wraps the body past the 5-byte header without taking ownership, so d
            // must outlive the decode.
            CDataPackage body(static_cast<DWORD>(tag.size - 5), tag.body + 5, CDataPackage::DONT_DELETE,
                              static_cast<DWORD>(tag.size - 5));
            FlvDataList items;
            items.emplace_back(tag.timestamp, type, 0, body, 1);
            g_reader.sink->OnPackage(items);
            // Configuration tags yield no picture, so they are left out of frames, which settle
            // compares against.
            if (type != TAG_AVC_CONFIG)
                ++frames;
            main->HeartBeat();
        });
        // Collects the pictures of the last group before the timing stops.
        if (!stalled && !settle(0))
            stalled = true;
        // The time is read inside the scope, so the player's destruction is not counted.
        seconds = CpuSeconds() - start;
    }
    COfflinePlay::SetReaderFactoryForTest(nullptr);
    std::remove(xml.c_str());
    rmdir(dir);
    CThreadManager::Destroy();
    if (stalled) {
        std::fprintf(stderr, "the decode thread stopped returning pictures: %ld of %ld frames back\n",
                     sink.pictures, frames);
        return 1;
    }
    if (sink.badPicture) {
        std::fprintf(stderr, "a picture's length is not its width by its height by 3\n");
        return 1;
    }
    std::printf("%ld %ld %.3f\n", sink.pictures, frames, seconds);
    return 0;
}
