// Fuzz target: the HLS reader's media playlist parser and its cutting of AAC
// payloads into ADTS frames, over arbitrary bytes. Any crash, hang or read
// past the input is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/log/log_wrapper.h"
#include "core/record/hls/hls_player.h"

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

    static CHlsPlayer* s_player = new CHlsPlayer(nullptr, {"http://127.0.0.1/"}, "x.xml", "hls/a.m3u8", "",
                                                 "/nonexistent/", 1, FALSE, FALSE, FALSE, "");
    TsTagList frames;
    s_player->GetAudioPackage(text, 900000, 0, frames);
    size_t total = 0;
    for (const CSmartPointer<CTsTag>& frame : frames)
        total += frame->m_data ? frame->m_data->GetPackageLength() : 0;
    if (total > size)
        __builtin_trap();
    return 0;
}
