// What the two converters behind the wrapper (the libswscale scaler and the
// direct RGB565 converter) share: one owner, never copied, nothing to clean
// between pictures, and the storage of the picture they hand out. Used on its
// owner's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "core/media/codec/video/color_space_zoom.h"

class CColorSpaceConverterBase : public IColorSpaceZoom {
public:
    CColorSpaceConverterBase() = default;
    CColorSpaceConverterBase(const CColorSpaceConverterBase&) = delete;
    CColorSpaceConverterBase& operator=(const CColorSpaceConverterBase&) = delete;

    void CleanBuffer() override {}

protected:
    std::vector<uint8_t> m_out;   // destination picture storage, valid until the next conversion
    zkvideoframe m_dstFrame = {}; // what the frame overload of ConvertColorSpace points at
};
