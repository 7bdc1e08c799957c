// Reads arbitrary bytes as a WAV microphone file: no crash, and a data range
// found always lies inside the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "os/audio/audio_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    os::WavPcmInfo info;
    if (os::parseWavPcm(data, size, &info) == 0) {
        if (info.dataOffset > size || info.dataLength > size - info.dataOffset)
            abort();
    }
    return 0;
}
