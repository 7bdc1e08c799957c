/*
 * Decodes a whole GIF from memory with giflib and renders every frame in advance onto a canvas the
 * size of the logical screen. Each frame's pixels are drawn over the canvas left by the earlier
 * frames, and a copy of the canvas becomes that frame's image. The frame's disposal mode then
 * clears its rectangle or restores the canvas saved before it. Frames are kept with their delays
 * from the graphic control block, and the accessors hand them out by index.
 */
#include "os/graphics/gif_image_source.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

namespace os {

namespace {

struct GifSourceReader {
    const std::vector<uint8_t>* data;
    size_t pos;
};

// The read callback for giflib copies at most the bytes left after pos and returns how many it
// copied, so a read past the end comes back short; a negative length reads nothing.
int gifSourceRead(GifFileType* gif, GifByteType* out, int length) {
    auto* r = static_cast<GifSourceReader*>(gif->UserData);
    size_t n = std::min(static_cast<size_t>(std::max(length, 0)), r->data->size() - r->pos);
    std::memcpy(out, r->data->data() + r->pos, n);
    r->pos += n;
    return static_cast<int>(n);
}

// Bounds a forged logical screen: a frame costs width x height x 4 bytes.
constexpr long kGifMaxPixels = 4096L * 4096L;
constexpr size_t kGifMaxFrames = 4096;

} // namespace

std::unique_ptr<GifImageSource> GifImageSource::create(const std::vector<uint8_t>& data) {
    // Six bytes cover the "GIF87a" or "GIF89a" signature; only the first three are compared.
    if (data.size() < 6 || std::memcmp(data.data(), "GIF", 3) != 0)
        return nullptr;
    GifSourceReader reader{&data, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, gifSourceRead, &error);
    if (!gif)
        return nullptr;
    // A truncated file keeps the frames read before the break.
    DGifSlurp(gif);
    int w = gif->SWidth, h = gif->SHeight;
    std::unique_ptr<GifImageSource> source;
    // The 4096 x 4096 cap bounds one frame at 64 MiB of pixels.
    if (w > 0 && h > 0 && long(w) * h <= kGifMaxPixels && gif->ImageCount > 0) {
        source.reset(new GifImageSource);
        std::vector<uint32_t> canvas(static_cast<size_t>(w) * h, 0);
        std::vector<uint32_t> saved;
        for (int i = 0; i < gif->ImageCount && static_cast<size_t>(i) < kGifMaxFrames; ++i) {
            const SavedImage& si = gif->SavedImages[i];
            // The first frame without raster data ends the list, and the frames after it are
            // dropped.
            if (!si.RasterBits)
                break;
            GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
            bool hasGcb = DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK;
            const ColorMapObject* map = si.ImageDesc.ColorMap ? si.ImageDesc.ColorMap : gif->SColorMap;
            // The canvas is saved before this frame is drawn, so it can be put back after the
            // frame has been copied out.
            if (gcb.DisposalMode == DISPOSE_PREVIOUS)
                saved = canvas;
            int fx = si.ImageDesc.Left, fy = si.ImageDesc.Top, fw = si.ImageDesc.Width,
                fh = si.ImageDesc.Height;
            for (int y = 0; y < fh; ++y) {
                for (int x = 0; x < fw; ++x) {
                    int cx = fx + x, cy = fy + y;
                    // Frame pixels outside the logical screen are clipped away.
                    if (cx < 0 || cy < 0 || cx >= w || cy >= h)
                        continue;
                    int idx = si.RasterBits[static_cast<size_t>(y) * fw + x];
                    // A transparent index, an index past the colour map, or a frame with no colour
                    // map leaves the canvas pixel as it is.
                    if (idx == gcb.TransparentColor || !map || idx >= map->ColorCount)
                        continue;
                    const GifColorType& c = map->Colors[idx];
                    // Packed as opaque 0xAARRGGBB, the word layout of Cairo's ARGB32; full alpha
                    // means premultiplying changes nothing.
                    canvas[static_cast<size_t>(cy) * w + cx] =
                        0xff000000u | (uint32_t(c.Red) << 16) | (uint32_t(c.Green) << 8) | c.Blue;
                }
            }
            cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
            cairo_surface_flush(s);
            unsigned char* base = cairo_image_surface_get_data(s);
            int stride = cairo_image_surface_get_stride(s);
            // Rows are copied one at a time because the surface's stride may be wider than 4 * w
            // bytes.
            for (int y = 0; y < h; ++y)
                std::memcpy(base + static_cast<size_t>(y) * stride, &canvas[static_cast<size_t>(y) * w],
                            static_cast<size_t>(w) * 4);
            cairo_surface_mark_dirty(s);
            Frame frame;
            frame.image = Image::withSurface(s, 1.0);
            if (hasGcb)
                frame.delay = gcb.DelayTime / 100.0;
            source->m_frames.push_back(std::move(frame));
            if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
                for (int y = std::max(fy, 0); y < std::min(fy + fh, h); ++y)
                    for (int x = std::max(fx, 0); x < std::min(fx + fw, w); ++x)
                        canvas[static_cast<size_t>(y) * w + x] = 0;
            } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
                canvas = saved;
            }
        }
        if (source->m_frames.empty())
            source.reset();
    }
    DGifCloseFile(gif, &error);
    return source;
}

std::shared_ptr<Image> GifImageSource::imageAtIndex(size_t index) const {
    return index < m_frames.size() ? m_frames[index].image : nullptr;
}

std::optional<double> GifImageSource::unclampedDelayTime(size_t index) const {
    return index < m_frames.size() ? m_frames[index].delay : std::nullopt;
}

std::optional<double> GifImageSource::delayTime(size_t index) const {
    auto d = unclampedDelayTime(index);
    // Only a delay that is present is clamped, so 0.01 becomes 0.1 while 0.02 is kept.
    if (d && *d <= 0.01)
        return 0.1;
    return d;
}

} // namespace os
