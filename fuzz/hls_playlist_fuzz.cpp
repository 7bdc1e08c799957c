// Fuzz target: the HLS media playlist reader under both URI rules (the
// recorded-session reader's parser on top of it too) and the cutting of AAC
// payloads into ADTS frames, over arbitrary bytes. Any crash, hang or read
// past the input is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/log/log_wrapper.h"
#include "core/media/ts/adts_frames.h"
#include "core/record/hls/hls_player.h"
#include "core/record/hls/hls_playlist_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool s_quiet = [] {
        CLogWrapper::Instance()->SetLogLevel(0); // errors and failed assertions only
        return true;
    }();
    (void)s_quiet;
    // An exact-size copy, so a read past the text is caught.
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<CM3u8SubInfo> list;
    DWORD target = 0;
    qv_record::ParseM3u8Text(text, "hls/", list, target);
    for (const CM3u8SubInfo& info : list) {
        if (info.m_dwStopTimeStamp < info.m_dwStartTimeStamp && target != 0)
            __builtin_trap();
    }
    for (qv_record::M3u8UriRule rule :
         {qv_record::M3u8UriRule::kNextLine, qv_record::M3u8UriRule::kFirstUriLine}) {
        const qv_record::CM3u8Playlist playlist = qv_record::ReadM3u8Playlist(text, rule);
        for (const qv_record::CM3u8Entry& entry : playlist.entries) {
            if (entry.uri.size() > size || entry.uri.find('\n') != std::string::npos)
                __builtin_trap();
            if (rule == qv_record::M3u8UriRule::kFirstUriLine && (entry.uri.empty() || entry.uri[0] == '#'))
                __builtin_trap();
        }
    }

    std::list<CSmartPointer<CTsTag>> frames;
    const CAdtsCut cut = CutAdtsFrames(text, 900000, frames);
    size_t total = 0;
    for (const CSmartPointer<CTsTag>& frame : frames)
        total += frame->m_data ? frame->m_data->GetPackageLength() : 0;
    if (total > size || total != cut.keptBytes || frames.size() != cut.frames)
        __builtin_trap();
    return 0;
}
