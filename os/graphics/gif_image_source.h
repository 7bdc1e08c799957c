// A GIF image source over giflib (the Image I/O role for GIF): the frame
// count, each frame composed over the earlier ones as a viewer shows it, and
// each frame's delay. Made from bytes; usable on one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "os/graphics/image.h"

namespace os {

class GifImageSource {
public:
    // Null when the bytes are not a GIF with at least one frame.
    static std::unique_ptr<GifImageSource> create(const std::vector<uint8_t>& data);

    size_t count() const { return m_frames.size(); }
    // The frame at index as the viewer shows it (scale 1), null past the end.
    std::shared_ptr<Image> imageAtIndex(size_t index) const;
    // The delay in seconds as the file gives it, absent when the frame has no
    // graphic control block.
    std::optional<double> unclampedDelayTime(size_t index) const;
    // The same, a delay of 0.01 s or less read as 0.1 s, as browsers play it.
    std::optional<double> delayTime(size_t index) const;

private:
    GifImageSource() = default;

    struct Frame {
        std::shared_ptr<Image> image;
        std::optional<double> delay;
    };
    std::vector<Frame> m_frames;
};

} // namespace os
