// Audio and video messages as a server sends them to the RTMP live viewer:
// each record of the input is one message (a flag byte whose low bit marks
// audio, a 16-bit big-endian length, the FLV tag body), received with the
// next byte as its time step and then drained by the 10 ms tick. The codec
// choice, the AAC configuration, the video header checks, the decoders and
// the pacing all see the bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base/data_package.h"
#include "core/base/loop/thread_manager.h"
#include "core/live/rtmp_player/rtmp_player.h"

namespace {

struct QuietSink : IRtmpPlayerSink {
    int OnGetAudioQueueLen() override { return 0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CThreadManager* manager = CThreadManager::Instance();
    (void)manager;
    static QuietSink sink;
    const bool raw = size > 0 && (data[0] & 0x80);
    CRtmpPlayer player(1, 2, "fuzz", "http://127.0.0.1:1", raw ? VIDEO_RAW_H264 : VIDEO_RAW_RGB24,
                       AUDIO_16K_MONO, FALSE, "", FALSE, FALSE, 0);
    player.SetSinkForTest(&sink);
    player.StartPlayingForTest();
    size_t pos = 0;
    while (pos + 4 <= size) {
        const BYTE audio = data[pos] & 1;
        const size_t len = (static_cast<size_t>(data[pos + 1]) << 8) | data[pos + 2];
        const unsigned int step = data[pos + 3];
        pos += 4;
        const size_t take = len < size - pos ? len : size - pos;
        CDataPackage body(static_cast<DWORD>(take), take ? data + pos : nullptr, 0, static_cast<DWORD>(take));
        pos += take;
        player.OnRecvAVData(body, audio, step * 10);
        player.PushMedia();
    }
    return 0;
}
