// Fuzz target: the HLS reader's reading of a segment into timed units: the
// TS demuxer (decode and presentation times), the placing of the segment on
// the recording's time line, video ahead of audio, and the cutting of AAC
// packets into ADTS frames (a tail held back, then cut at the end as the
// last segment's is). Any crash, hang or read past the input is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/record/hls/hls_player.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::QuietLog();
    qvfuzz::Input in(data, size);
    const DWORD segStart = static_cast<DWORD>(in.Word()) * 40;
    const std::string segment = in.Rest();
    static CHlsPlayer* s_player = new CHlsPlayer(nullptr, {"http://127.0.0.1/"}, "x.xml", "hls/a.m3u8", "",
                                                 "/nonexistent/", 1, FALSE, FALSE, FALSE, "");
    // Twice: the second read joins the first one's held-back tail.
    for (int i = 0; i < 2; ++i) {
        if (s_player->GetAllTags(segment, TRUE, TRUE, TRUE, segStart + static_cast<DWORD>(i) * 4000) != 0)
            break;
    }
    s_player->TakeUnits();
    s_player->TakeHeldUnits();
    return 0;
}
