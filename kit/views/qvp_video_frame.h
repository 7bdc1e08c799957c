// A planar YUV frame record of the public API (beside kit/live's
// YuvPlanarFrame): sizes as floats and the three planes. Nothing in the kit
// makes one; applications may. Plain record.
#pragma once

#include <memory>
#include <vector>

struct QVPVideoFrame {
    float width = 0;
    float height = 0;
    std::shared_ptr<std::vector<uint8_t>> luma;
    std::shared_ptr<std::vector<uint8_t>> chromaB;
    std::shared_ptr<std::vector<uint8_t>> chromaR;

    void cleanObj() {
        luma.reset();
        chromaB.reset();
        chromaR.reset();
    }
};
