// Fuzz target: the HLS live player's demultiplexing of a downloaded segment
// into its audio and video tag lists (the TS demuxer, the ADTS cutter and
// the stamps that pace output), twice in a row as consecutive segments of
// one stream are. Any crash, hang or read past the input is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base/loop/thread_manager.h"
#include "core/hls/hls_live_player.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::QuietLog();
    static CThreadManager* s_manager = CThreadManager::Instance();
    (void)s_manager;
    static CHlsLivePlayer* s_player = new CHlsLivePlayer(1, 2, "f", "", VIDEO_RAW_RGB24, AUDIO_16K_MONO,
                                                         FALSE, "", FALSE, FALSE, IRtmpPlayer::RATE_NORMAL);
    const std::string segment(reinterpret_cast<const char*>(data), size);
    for (int i = 0; i < 2; ++i)
        s_player->M3U8Parser(segment);
    s_player->TakeAudioTagsForTest();
    s_player->TakeVideoTagsForTest();
    return 0;
}
