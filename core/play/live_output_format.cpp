/*
 * Maps the application's audio sample-size and video raw-type codes to decoder output settings.
 */
#include "core/play/live_output_format.h"

CLiveAudioFormat LiveAudioFormat(DWORD audioSampleSizeType) {
    static const int kRates[4] = {16000, 32000, 44000, 48000};
    if (audioSampleSizeType > 7)
        return CLiveAudioFormat{};
    // Type 6 gives 6 % 4 = 2, which is 44000 Hz, and 6 ≥ 4 makes it stereo.
    return CLiveAudioFormat{kRates[audioSampleSizeType % 4], audioSampleSizeType < 4 ? 1 : 2};
}

int LiveVideoPixelKind(DWORD videoRawType) {
    return videoRawType <= 5 ? static_cast<int>(videoRawType) : -1;
}
