// QVH264Decoder's access-unit parsing: the split at 4-byte start codes, the
// parameter sets turned into a format description, the sample in 4-byte
// length form and, in decode mode, the session fed with it.
// Input: one mode byte (bit 0: decode mode), then access units, each led by a
// 16-bit big-endian length.
#include <cstddef>
#include <cstdint>

#include "kit/av/display/qv_h264_decoder.h"
#include "os/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        os::setLogSink([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    if (size == 0)
        return 0;
    auto decoder = QVH264Decoder::init();
    decoder->setIsVideoToolBox((data[0] & 1) != 0);
    size_t at = 1;
    while (at + 2 <= size) {
        size_t n = static_cast<size_t>(data[at]) << 8 | data[at + 1];
        at += 2;
        if (n > size - at)
            n = size - at;
        // Straight to the worker, on this thread, as the decode queue runs it.
        decoder->decodeData(data + at, static_cast<uint32_t>(n));
        at += n;
    }
    return 0;
}
