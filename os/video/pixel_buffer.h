// Decoded pictures in memory (the platform's CVPixelBuffer role): planes with
// a base address, a size and bytes per row, a FourCC pixel format and a map
// of attachments (the YCbCr matrix). Held through std::shared_ptr, so a
// picture handed to another thread stays alive as long as anyone holds it.
// The pixels are written by the producer before the buffer is handed on and
// only read afterwards; attachments likewise. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct AVBufferRef;
struct AVFrame;

namespace os {

// Four characters packed with the first in the highest byte, as the
// platform's OSType literals ('420v').
using FourCC = uint32_t;
constexpr FourCC makeFourCC(const char (&s)[5]) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}
std::string fourCCString(FourCC code);

// Bi-planar 4:2:0 (NV12): video range and full range; packed BGRA.
inline constexpr FourCC kPixelFormat420v = makeFourCC("420v");
inline constexpr FourCC kPixelFormat420f = makeFourCC("420f");
inline constexpr FourCC kPixelFormatBGRA = makeFourCC("BGRA");

// The YCbCr matrix attachment and its values.
inline constexpr const char* kPixelBufferYCbCrMatrixKey = "CVImageBufferYCbCrMatrix";
inline constexpr const char* kPixelBufferYCbCrMatrix_ITU_R_709_2 = "ITU_R_709_2";
inline constexpr const char* kPixelBufferYCbCrMatrix_ITU_R_601_4 = "ITU_R_601_4";

class PixelBuffer {
public:
    struct Plane {
        uint8_t* base = nullptr;
        int width = 0; // pixels (NV12 chroma: pairs, half the picture width)
        int height = 0;
        int bytesPerRow = 0;
    };

    // A new zeroed buffer of the format ("420v", "420f" or "BGRA") and size
    // (both 1..16384; NV12 sizes are rounded up to even for the chroma plane).
    // Null for another format, a bad size or no memory.
    static std::shared_ptr<PixelBuffer> create(int width, int height, FourCC format);
    // The same with undefined contents, for a producer that writes every
    // byte of every plane itself (a decoder's picture).
    // Sole ownership, for a pool that hands pictures out and takes them back.
    static std::unique_ptr<PixelBuffer> createForWriting(int width, int height, FourCC format);
    // Wraps the planes of a decoded frame without copying: the buffer takes a
    // reference of the frame's data (av_frame_ref). The frame must be NV12
    // for "420v" and "420f" or BGRA for "BGRA". Null otherwise.
    static std::shared_ptr<PixelBuffer> wrapFrame(const AVFrame* frame, FourCC format);
    // A bi-planar picture ("420v" or "420f") whose luma plane is the luma
    // plane of a decoded planar 4:2:0 frame, not copied (the buffer takes a
    // reference of the frame's buffer that holds it), and whose chroma plane
    // is `chroma`: (width + 1) / 2 pairs a row, chromaBytesPerRow bytes apart,
    // from its first byte, for the producer to fill before handing it on.
    // `chroma` is owned from the call on, also when the answer is null (a
    // frame of another layout, a chroma buffer too small).
    static std::shared_ptr<PixelBuffer> wrapFrameLuma(const AVFrame* frame, FourCC format,
                                                      AVBufferRef* chroma, int chromaBytesPerRow);

    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    FourCC pixelFormat() const { return m_format; }
    size_t planeCount() const { return m_planes.size(); }
    // Plane i; an empty plane (null base) past the last.
    const Plane& plane(size_t i) const;

    // Attachments are set by the producer before the buffer is handed on.
    void removeAllAttachments() { m_attachments.clear(); }
    void setAttachment(const std::string& key, const std::string& value) { m_attachments[key] = value; }
    void removeAttachment(const std::string& key) { m_attachments.erase(key); }
    std::optional<std::string> attachment(const std::string& key) const;
    const std::map<std::string, std::string>& attachments() const { return m_attachments; }

private:
    PixelBuffer() = default;
    static std::unique_ptr<PixelBuffer> make(int width, int height, FourCC format, bool clear);

    int m_width = 0;
    int m_height = 0;
    FourCC m_format = 0;
    std::vector<Plane> m_planes;
    std::unique_ptr<uint8_t[]> m_storage; // pixels of a created buffer
    AVFrame* m_frame = nullptr;           // the referenced frame of a wrapped one
    AVBufferRef* m_luma = nullptr;        // the frame's luma buffer and
    AVBufferRef* m_chroma = nullptr;      // the chroma plane of a wrapFrameLuma one
    std::map<std::string, std::string> m_attachments;
};

} // namespace os
