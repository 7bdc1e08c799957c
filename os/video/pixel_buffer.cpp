/*
 * Builds, wraps and releases PixelBuffer pictures. make allocates one block per picture, BGRA or
 * NV12 with the chroma plane right after the luma plane; create and createForWriting differ only
 * in clearing it and in the pointer they return. wrapFrame takes a reference of a whole decoded
 * frame, while wrapFrameLuma references only the luma buffer of a planar 4:2:0 frame and adopts a
 * separate chroma buffer. The destructor releases whichever of those holdings the buffer has, and
 * plane answers an empty plane past the last one.
 */
#include "os/video/pixel_buffer.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cstring>
#include <new>

namespace os {

namespace {

// At 16384 a side, a BGRA buffer is at most 16384 × 16384 × 4 bytes (1 GiB), and a row is at most
// 65536 bytes, which fits the int bytesPerRow.
constexpr int kPixelBufferMaxSide = 16384;

bool isBiPlanar(FourCC format) {
    return format == kPixelFormat420v || format == kPixelFormat420f;
}

} // namespace

// Reads the bytes from the highest down, so makeFourCC("BGRA") gives back "BGRA".
std::string fourCCString(FourCC code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>((code >> (24 - 8 * i)) & 0xff);
    return s;
}

std::shared_ptr<PixelBuffer> PixelBuffer::create(int width, int height, FourCC format) {
    return make(width, height, format, true);
}

std::unique_ptr<PixelBuffer> PixelBuffer::createForWriting(int width, int height, FourCC format) {
    return make(width, height, format, false);
}

// Size and format are checked before anything is allocated. Every failure, including a failed
// nothrow allocation, answers null.
std::unique_ptr<PixelBuffer> PixelBuffer::make(int width, int height, FourCC format, bool clear) {
    if (width < 1 || height < 1 || width > kPixelBufferMaxSide || height > kPixelBufferMaxSide)
        return nullptr;
    if (!isBiPlanar(format) && format != kPixelFormatBGRA)
        return nullptr;
    std::unique_ptr<PixelBuffer> buffer(new (std::nothrow) PixelBuffer());
    if (!buffer)
        return nullptr;
    buffer->m_width = width;
    buffer->m_height = height;
    buffer->m_format = format;
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    if (format == kPixelFormatBGRA) {
        buffer->m_storage.reset(new (std::nothrow) uint8_t[w * h * 4]);
        if (!buffer->m_storage)
            return nullptr;
        if (clear)
            std::memset(buffer->m_storage.get(), 0, w * h * 4);
        buffer->m_planes.push_back({buffer->m_storage.get(), width, height, width * 4});
        return buffer;
    }
    // Rows of the chroma plane hold (width + 1) / 2 pairs: an odd width
    // still gets its last column's chroma.
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    const size_t lumaBytes = w * h;
    // Example: at 5 × 3, cw = 3 and ch = 2, so luma is 15 bytes and chroma is 3 × 2 × 2 = 12
    // bytes, in rows of 6.
    const size_t chromaBytes = static_cast<size_t>(cw) * 2 * static_cast<size_t>(ch);
    buffer->m_storage.reset(new (std::nothrow) uint8_t[lumaBytes + chromaBytes]);
    if (!buffer->m_storage)
        return nullptr;
    if (clear) {
        std::memset(buffer->m_storage.get(), 0, lumaBytes);
        // Video-range black rather than green when nothing is drawn.
        std::memset(buffer->m_storage.get() + lumaBytes, 128, chromaBytes);
    }
    buffer->m_planes.push_back({buffer->m_storage.get(), width, height, width});
    // The chroma plane begins right after the luma bytes, with no padding, so both planes live in
    // the one m_storage block.
    buffer->m_planes.push_back({buffer->m_storage.get() + lumaBytes, cw, ch, cw * 2});
    return buffer;
}

std::shared_ptr<PixelBuffer> PixelBuffer::wrapFrame(const AVFrame* frame, FourCC format) {
    if (!frame || frame->width < 1 || frame->height < 1 || !frame->data[0])
        return nullptr;
    // The FourCC and the frame's own format must agree. "420v" and "420f" both accept any NV12
    // frame.
    const bool nv12 = isBiPlanar(format) && frame->format == AV_PIX_FMT_NV12;
    const bool bgra = format == kPixelFormatBGRA && frame->format == AV_PIX_FMT_BGRA;
    if (!nv12 && !bgra)
        return nullptr;
    // Bottom-up frames (negative row steps) are not a layout the planes describe.
    if (frame->linesize[0] < 0 || (nv12 && (!frame->data[1] || frame->linesize[1] < 0)))
        return nullptr;
    std::shared_ptr<PixelBuffer> buffer(new (std::nothrow) PixelBuffer());
    if (!buffer)
        return nullptr;
    // The reference keeps the frame's data alive after the caller frees its frame. If av_frame_ref
    // fails, the destructor frees the allocated m_frame when buffer goes out of scope.
    buffer->m_frame = av_frame_alloc();
    if (!buffer->m_frame || av_frame_ref(buffer->m_frame, frame) < 0)
        return nullptr;
    AVFrame* f = buffer->m_frame;
    buffer->m_width = f->width;
    buffer->m_height = f->height;
    buffer->m_format = format;
    if (bgra) {
        buffer->m_planes.push_back({f->data[0], f->width, f->height, f->linesize[0]});
    } else {
        buffer->m_planes.push_back({f->data[0], f->width, f->height, f->linesize[0]});
        buffer->m_planes.push_back({f->data[1], (f->width + 1) / 2, (f->height + 1) / 2, f->linesize[1]});
    }
    return buffer;
}

std::shared_ptr<PixelBuffer> PixelBuffer::wrapFrameLuma(const AVFrame* frame, FourCC format,
                                                        AVBufferRef* chroma, int chromaBytesPerRow) {
    // Owned from here: freed on every early return.
    std::unique_ptr<AVBufferRef, void (*)(AVBufferRef*)> chromaRef(
        chroma, [](AVBufferRef* b) { av_buffer_unref(&b); });
    // A luma row step shorter than the width would make rows overlap, so such a frame is refused.
    if (!frame || !chroma || !isBiPlanar(format) || frame->width < 1 || frame->height < 1 ||
        !frame->data[0] || frame->linesize[0] < frame->width)
        return nullptr;
    if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P)
        return nullptr;
    const int cw = (frame->width + 1) / 2, ch = (frame->height + 1) / 2;
    // Example: a 5 × 3 frame gives cw = 3 and ch = 2, so it needs at least 6 bytes a row and a
    // chroma buffer of at least 12 bytes.
    if (chromaBytesPerRow < cw * 2 ||
        chroma->size < static_cast<size_t>(chromaBytesPerRow) * static_cast<size_t>(ch))
        return nullptr;
    // This is the buffer that holds plane 0. Referencing it keeps the luma alive without holding
    // the rest of the frame.
    AVBufferRef* lumaOwner = av_frame_get_plane_buffer(const_cast<AVFrame*>(frame), 0);
    if (!lumaOwner)
        return nullptr;
    std::shared_ptr<PixelBuffer> buffer(new (std::nothrow) PixelBuffer());
    if (!buffer)
        return nullptr;
    buffer->m_luma = av_buffer_ref(lumaOwner);
    if (!buffer->m_luma)
        return nullptr;
    // Ownership moves only after every check has passed. Returns before this point leave chroma to
    // chromaRef's deleter, and from here the destructor unrefs it.
    buffer->m_chroma = chromaRef.release();
    buffer->m_width = frame->width;
    buffer->m_height = frame->height;
    buffer->m_format = format;
    buffer->m_planes.push_back({frame->data[0], frame->width, frame->height, frame->linesize[0]});
    buffer->m_planes.push_back({buffer->m_chroma->data, cw, ch, chromaBytesPerRow});
    return buffer;
}

PixelBuffer::~PixelBuffer() {
    if (m_frame)
        av_frame_free(&m_frame);
    av_buffer_unref(&m_luma);
    av_buffer_unref(&m_chroma);
}

// A static empty plane lets the answer stay a reference for any index.
const PixelBuffer::Plane& PixelBuffer::plane(size_t i) const {
    static const Plane kNone;
    return i < m_planes.size() ? m_planes[i] : kNone;
}

std::optional<std::string> PixelBuffer::attachment(const std::string& key) const {
    auto it = m_attachments.find(key);
    if (it == m_attachments.end())
        return std::nullopt;
    return it->second;
}

} // namespace os
