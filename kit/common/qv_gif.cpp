/*
 * Builds os::Image values from GIF data and GIF resources. One-frame data becomes a still image;
 * with more frames, each frame is rewrapped at the screen scale and the frame durations are summed
 * into one animated image. Named lookup tries still images in the bundles, then GIF files in the
 * named bundle. Scale-and-crop redraws every frame into one shared context at the target size.
 */
#include "kit/common/qv_gif.h"

#include <fstream>
#include <iterator>

#include "os/graphics/bundle.h"
#include "os/view/screen.h"

namespace {

// Wraps the same surface with a new scale; cairo_surface_reference adds a reference so both images
// hold the surface.
std::shared_ptr<os::Image> qvGifRescaled(const std::shared_ptr<os::Image>& frame, double scale) {
    if (!frame)
        return nullptr;
    return os::Image::withSurface(cairo_surface_reference(frame->surface()), scale);
}

// An unreadable path gives empty bytes, which qv_animatedGIFWithData turns into null.
std::vector<uint8_t> qvGifReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

std::shared_ptr<os::Image> qv_animatedGIFWithData(const std::vector<uint8_t>& data) {
    if (data.empty())
        return nullptr;
    auto source = os::GifImageSource::create(data);
    if (!source)
        return nullptr;
    if (source->count() <= 1)
        return source->imageAtIndex(0);
    double scale = os::Screen::main().scale();
    std::vector<std::shared_ptr<os::Image>> frames;
    double duration = 0;
    // Delays of 0.05, 0.0 and 0.2 s give 0.05 + 0.1 + 0.2 = 0.35 s, since 0.0 becomes 0.1.
    for (size_t i = 0; i < source->count(); ++i) {
        duration += qv_frameDurationAtIndex(i, *source);
        frames.push_back(qvGifRescaled(source->imageAtIndex(i), scale));
    }
    return os::Image::animated(std::move(frames), duration);
}

float qv_frameDurationAtIndex(size_t index, const os::GifImageSource& source) {
    float duration = 0.1f;
    if (auto unclamped = source.unclampedDelayTime(index))
        duration = static_cast<float>(*unclamped);
    else if (auto delay = source.delayTime(index))
        duration = static_cast<float>(*delay);
    if (duration < 0.011f)
        duration = 0.1f;
    return duration;
}

// The main bundle's still image is tried even when neither named bundle exists, but GIF files are
// only searched in the named bundle.
std::shared_ptr<os::Image> qv_animatedGIFNamed(const std::string& name) {
    auto bundle = os::Bundle::named("Drovel");
    if (!bundle)
        bundle = os::Bundle::named("Velmora");
    if (bundle) {
        if (auto still = bundle->imageNamed(name))
            return still;
    }
    if (auto still = os::Bundle::mainBundle()->imageNamed(name))
        return still;
    if (!bundle)
        return nullptr;
    // If the @2x file is missing or does not decode, the plain file is tried next.
    if (os::Screen::main().scale() > 1.0) {
        if (auto path = bundle->pathForResource(name + "@2x", "gif"))
            if (auto image = qv_animatedGIFWithData(qvGifReadFile(*path)))
                return image;
    }
    if (auto path = bundle->pathForResource(name, "gif"))
        return qv_animatedGIFWithData(qvGifReadFile(*path));
    return nullptr;
}

std::shared_ptr<os::Image> qv_animatedImageByScalingAndCroppingToSize(const std::shared_ptr<os::Image>& image,
                                                                      os::Size size) {
    if (!image)
        return nullptr;
    os::Size own = image->size();
    if (own == size || (size.width == 0 && size.height == 0))
        return image;
    if (size.width == 0 || size.height == 0 || own.width == 0 || own.height == 0)
        return nullptr;
    // Own 100×50, target 60×60: factors 0.6 and 1.2, so the image is scaled to 120×60 and at.x =
    // (60 − 120)/2 = −30, cropping 30 on each side.
    double widthFactor = size.width / own.width;
    double heightFactor = size.height / own.height;
    double factor = std::max(widthFactor, heightFactor);
    os::Size scaled{own.width * factor, own.height * factor};
    os::Point at;
    if (widthFactor > heightFactor)
        at.y = (size.height - scaled.height) * 0.5;
    else if (widthFactor < heightFactor)
        at.x = (size.width - scaled.width) * 0.5;
    // One context for every frame, never cleared: each snapshot shows its
    // frame over the ones drawn before it.
    os::ImageContext context(size, false, os::Screen::main().scale());
    std::vector<std::shared_ptr<os::Image>> frames;
    // A still image has no frame list, so it is drawn once as its own single frame.
    std::vector<std::shared_ptr<os::Image>> sources = image->images();
    if (sources.empty())
        sources.push_back(image);
    for (const auto& frame : sources) {
        frame->drawInRect(context.context(), os::Rect(at, scaled));
        frames.push_back(context.image());
    }
    // Keeps the source's total duration.
    return os::Image::animated(std::move(frames), image->duration());
}
