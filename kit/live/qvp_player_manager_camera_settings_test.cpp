// The manager's camera settings: the publish crop reaches the video
// configuration, the beauty switch reaches the running capture through the
// camera manager, and the preview host is held weakly. The camera is os/'s
// test pattern, stepped, so no camera thread runs and no core is involved.
#include <gtest/gtest.h>

#include <memory>

#include "kit/av/camera/qv_live_video_configuration.h"
#include "kit/av/camera/qv_video_capture.h"
#include "kit/live/qvp_player_manager.h"
#include "kit/live/speaker/qvp_camera_manager.h"
#include "os/video/camera_source.h"
#include "os/video/filter_pipeline.h"
#include "os/view/view.h"
#include "testing/main_thread.h"

namespace {

class QVPManagerCameraSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { os::CameraSettings::setStepped(true); }
    void TearDown() override {
        qvRunOnMain([this] {
            if (auto camera = m_manager->cameraManager())
                camera->closeCamera();
            m_manager.reset();
        });
        os::FilterContext::shared().runSync([] {});
        os::CameraSettings::reset();
    }

    // Starts the camera the way an accepted invitation does.
    std::shared_ptr<QVPCameraManager> startCamera() {
        auto camera = m_manager->cameraManager();
        camera->setManager(m_manager);
        auto configuration = m_manager->videoConfiguration();
        configuration->operationVideoSize();
        camera->startCaptureWithVideoConfig(configuration);
        return camera;
    }

    std::shared_ptr<QVPPlayerManager> m_manager = QVPMultiPlayerManager::create();
};

TEST_F(QVPManagerCameraSettingsTest, PublishCropIsTheConfigurationsCropMode) {
    qvRunOnMain([&] {
        for (uint64_t crop : {uint64_t{1}, uint64_t{2}, uint64_t{0}}) {
            m_manager->setVideoPublishCrop(crop);
            EXPECT_EQ(m_manager->videoPublishCrop(), crop);
            EXPECT_EQ(m_manager->videoConfiguration()->cropMode(), static_cast<int64_t>(crop));
        }
    });
}

TEST_F(QVPManagerCameraSettingsTest, BeautySwitchReachesTheRunningCapture) {
    qvRunOnMain([&] {
        // Switched off before the camera runs, the next capture starts without.
        m_manager->setBeautifyFace(false);
        auto camera = startCamera();
        ASSERT_TRUE(camera->videocapture());
        EXPECT_FALSE(camera->videocapture()->beautyFace());
        for (bool on : {false, true, false}) {
            m_manager->setBeautifyFace(on);
            EXPECT_EQ(m_manager->beautifyFace(), on);
            EXPECT_EQ(camera->videocapture()->beautyFace(), on);
        }
    });
}

TEST_F(QVPManagerCameraSettingsTest, PreviewHostIsHeldWeaklyAndNotUsedOnceReleased) {
    qvRunOnMain([&] {
        auto host = std::make_shared<os::View>(os::Rect(0, 0, 64, 48));
        std::weak_ptr<os::View> watch = host;
        m_manager->setPreviewVideoView(host);
        EXPECT_EQ(m_manager->previewVideoView(), host);
        EXPECT_EQ(m_manager->preview(), host);
        auto camera = startCamera();
        EXPECT_EQ(camera->videocapture()->preView(), host);
        camera->closeCamera();

        // setPreview changes only the second name.
        auto other = std::make_shared<os::View>(os::Rect(0, 0, 32, 24));
        m_manager->setPreview(other);
        EXPECT_EQ(m_manager->preview(), other);
        EXPECT_EQ(m_manager->previewVideoView(), host);
        other.reset();
        EXPECT_EQ(m_manager->preview(), nullptr);

        // The capture's preview sits inside the host; once the application
        // lets the host go, neither the manager nor the capture keeps it.
        host.reset();
        EXPECT_TRUE(watch.expired());
        EXPECT_EQ(m_manager->previewVideoView(), nullptr);
        // A new camera start finds no host and shows no preview.
        camera = startCamera();
        EXPECT_EQ(camera->videocapture()->preView(), nullptr);
    });
}

TEST_F(QVPManagerCameraSettingsTest, PreviewFollowsItsHostsSize) {
    qvRunOnMain([&] {
        auto host = std::make_shared<os::View>(os::Rect(0, 0, 64, 48));
        m_manager->setPreviewVideoView(host);
        auto camera = startCamera();
        auto preview = camera->videocapture()->previewView();
        ASSERT_EQ(preview->superview(), host);
        EXPECT_EQ(preview->frame(), os::Rect(0, 0, 64, 48));
        for (const os::Rect& frame : {os::Rect(0, 0, 320, 240), os::Rect(10, 10, 180, 320)}) {
            host->setFrame(frame);
            EXPECT_EQ(preview->frame(), os::Rect(0, 0, frame.size.width, frame.size.height));
        }
    });
}

} // namespace
