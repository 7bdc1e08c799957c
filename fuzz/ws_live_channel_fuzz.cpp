// What the WebSocket live viewer reads from outside: a message on its
// command channel in any of the statuses that read one (the handshake, the
// join result "open", the "recordfiles" announcements and the session's
// other documents), or a downloaded FLV slice played to its end (the FLV
// reader, the shared audio front with its decoders, the video front and the
// XML carried in script data). The first byte picks: bit 3 a slice (bit 4:
// raw H.264 output), else a channel message in status 2, 3, 4 or 7 (bits 0
// and 1). Announcements arrive while paused, so no download starts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base/data_package.h"
#include "core/base/loop/thread_manager.h"
#include "core/wslive/ws_live_player.h"
#include "fuzz/fuzz_support.h"

namespace {

struct QuietSink : IRtmpPlayerSink {
    int OnGetAudioQueueLen() override { return 0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CThreadManager* manager = CThreadManager::Instance();
    (void)manager;
    qvfuzz::QuietLog();
    static QuietSink sink;
    qvfuzz::Input in(data, size);
    const uint8_t selector = in.Byte();
    const std::string rest = in.Rest();
    CHttpPlayer player(1, 2, "fuzz", "", (selector & 0x10) ? VIDEO_RAW_H264 : VIDEO_RAW_RGB24, AUDIO_16K_MONO,
                       FALSE, "", FALSE, FALSE, 0);
    player.SetSinkForTest(&sink);
    if (selector & 0x08) {
        player.QueueSliceForTest("fuzz.flv", rest);
        // The catch-up of an empty audio queue starts the clock over at
        // every step, so the whole slice is read whatever its time stamps.
        for (int step = 0; step < 20000 && (player.ReaderOpenForTest() || !player.PlayListForTest().empty());
             ++step)
            player.OnPlayTimer();
        return 0;
    }
    static const int kStatus[4] = {CHttpPlayer::PS_CONNECTING, CHttpPlayer::PS_HANDSHAKE,
                                   CHttpPlayer::PS_PLAYING, CHttpPlayer::PS_RECONNECT};
    player.Pause();
    player.SetStreamUrlForTest("/live/abc/s.flv");
    player.SpliceUrlPrefix();
    player.SetPlayStatusForTest(kStatus[selector & 3]);
    CDataPackage message(static_cast<DWORD>(rest.size()), rest.data(), CDataPackage::DONT_DELETE,
                         static_cast<DWORD>(rest.size()));
    player.OnReceive(message, nullptr);
    return 0;
}
