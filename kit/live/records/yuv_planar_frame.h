// A planar YUV frame record of the public API, for applications that hand
// frames around (beside kit/views' QVPVideoFrame): nothing in the kit makes
// one. Plain record; cleanObj() releases the planes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct YuvPlanarFrame {
    int32_t width = 0;
    int32_t height = 0;
    std::shared_ptr<std::vector<uint8_t>> luma;
    std::shared_ptr<std::vector<uint8_t>> chromaB;
    std::shared_ptr<std::vector<uint8_t>> chromaR;

    void cleanObj() {
        luma.reset();
        chromaB.reset();
        chromaR.reset();
    }
};
