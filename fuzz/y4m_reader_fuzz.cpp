// The Y4M reader of the camera stand-in on outside files: the header line,
// frame lines and planes, reading a few frames with looping on.
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "os/video/y4m_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto in = std::make_unique<std::istringstream>(std::string(reinterpret_cast<const char*>(data), size));
    os::Y4mReader reader(std::move(in));
    if (!reader.ok())
        return 0;
    // A header may announce pictures up to the reader's limit, whose planes
    // are allocated before they are read; keep the fuzzer's memory small.
    if (reader.frameBytes() > 16 * 1024 * 1024)
        return 0;
    std::vector<uint8_t> planes;
    for (int i = 0; i < 6 && reader.readFrame(planes, true); ++i) {
    }
    return 0;
}
