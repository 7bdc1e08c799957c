// Test support of the reward views: a resources folder whose "Quessa"
// bundle holds the views' images (plain colour squares, suffixed as the
// loader wants them), a portrait screen of 375 x 667 points at scale 2, and
// everything put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "os/class_registry.h"
#include "os/graphics/image.h"
#include "os/paths.h"
#include "os/view/screen.h"
#include "testing/peer_process.h"

namespace rewardtest {

inline std::string BuildDir() {
    if (const char* binary = std::getenv("QV_BINARY_DIR"))
        return binary;
    return "../..";
}

// A square of one colour, size x size pixels, as a PNG file at path.
inline void WriteSquare(const std::string& path, int size, os::Color color) {
    os::ImageContext context(os::Size{static_cast<double>(size), static_cast<double>(size)}, true, 1);
    cairo_set_source_rgb(context.context(), color.red, color.green, color.blue);
    cairo_paint(context.context());
    ASSERT_TRUE(context.image()->writePNG(path)) << path;
}

class RewardViewsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_resources = qvtest::MakeTempDir("qv-reward-res");
        m_quessa = m_resources + "/Quessa.bundle";
        std::filesystem::create_directories(m_quessa);
        // The buttons' backgrounds at "@2x" only (the pay button's 50 points wide).
        WriteSquare(m_quessa + "/打赏按钮@2x", 100, os::Color::rgba(0.83, 0.3, 0.25));
        WriteSquare(m_quessa + "/打赏按钮-未选@2x", 80, os::Color::rgba(1, 0.93, 0.92));
        WriteSquare(m_quessa + "/打赏按钮-不可点击@2x", 100, os::Color::rgba(0.8, 0.8, 0.8));
        WriteSquare(m_quessa + "/其他金额返回@2x", 80, os::Color::rgba(0.5, 0.5, 0.5));
        os::paths::setResourcesDirectory(m_resources);
        m_savedBounds = os::Screen::main().bounds();
        m_savedScale = os::Screen::main().scale();
        os::Screen::main().setBounds(os::Rect(0, 0, 375, 667));
        os::Screen::main().setScale(2);
        os::Screen::main().setStatusBarOrientation(os::InterfaceOrientationPortrait);
    }
    void TearDown() override {
        os::Screen::main().setStatusBarOrientation(os::InterfaceOrientationPortrait);
        os::Screen::main().setBounds(m_savedBounds);
        os::Screen::main().setScale(m_savedScale);
        os::paths::setResourcesDirectory("");
        os::ClassRegistry::shared().unregisterClass("QVQuessaConfig");
        os::ClassRegistry::shared().unregisterClass("QVPPlayerManager");
        qvtest::RemoveTree(m_resources);
    }
    std::string ArtifactPath(const std::string& name) {
        std::filesystem::path dir = std::filesystem::path(BuildDir()) / "test-artifacts";
        std::filesystem::create_directories(dir);
        return (dir / name).string();
    }

    std::string m_resources;
    std::string m_quessa;
    os::Rect m_savedBounds;
    double m_savedScale = 2;
};

} // namespace rewardtest
