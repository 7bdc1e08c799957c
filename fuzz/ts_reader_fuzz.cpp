// The MPEG-TS reader over a segment in memory, read whole or as a growing
// download (opened with a fuzzer-chosen prefix, then finished).
#include <algorithm>
#include <cstdint>
#include <list>
#include <string>

#include "core/media/ts/ts_reader.h"
#include "core/media/ts/ts_tag.h"
#include "fuzz/fuzz_support.h"

namespace {

void Drain(CTSReader& reader, std::list<CSmartPointer<CTsTag>>& tags) {
    for (int i = 0; i < 100000; ++i) {
        if (reader.mpegts_read_packet(tags) != 0)
            return;
        if (tags.size() > 1024)
            tags.clear();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::QuietLog();
    qvfuzz::Input in(data, size);
    const uint16_t prefix = in.Word();
    const std::string segment = in.Rest();
    std::list<CSmartPointer<CTsTag>> tags;
    CTSReader reader;
    if (prefix & 0x8000) {
        const size_t first = std::min<size_t>(prefix & 0x7FFF, segment.size());
        if (reader.Init(segment.substr(0, first), TRUE, FALSE, 0) != 0)
            return 0;
        Drain(reader, tags);
        reader.Finished(segment, TRUE, TRUE);
    } else if (reader.Init(segment, TRUE, TRUE, 0) != 0) {
        return 0;
    }
    Drain(reader, tags);
    return 0;
}
