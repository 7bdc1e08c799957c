/*
 * Tests for the shared recorded-session switches, the device type derived from the interface
 * idiom, and the recording-id check that also decides the download folder. Each test puts back the
 * process-wide state it changes, because the config instance and the idiom outlive the test.
 */
#include <gtest/gtest.h>

#include "kit/vod/records/vod_globale_config.h"
#include "kit/vod/records/vod_recording_id.h"
#include "os/device.h"

namespace vod_config_test {

TEST(VodGlobaleConfigTest, InitAgainResetsDecodingAndKeepsTheOtherTwo) {
    VodGlobaleConfig& config = VodGlobaleConfig::sharedInstance();
    EXPECT_EQ(&config, &VodGlobaleConfig::sharedInstance());
    config.vodTimeFlag = true;
    config.httpMode = true;
    config.hardwareAccelerate = true;
    config.pixelFormat = 1;
    // init() resets only hardwareAccelerate and pixelFormat, so the two flags set to true just
    // before must survive it.
    config.init();
    EXPECT_TRUE(config.vodTimeFlag);
    EXPECT_TRUE(config.httpMode);
    EXPECT_FALSE(config.hardwareAccelerate);
    EXPECT_EQ(config.pixelFormat, 0);
    // Put the flags back so later tests in the same process see their defaults.
    config.vodTimeFlag = false;
    config.httpMode = false;
}

TEST(VodGlobaleConfigTest, DeviceTypeFollowsTheInterfaceIdiom) {
    // Assumes the process starts with the phone idiom; the test switches to Pad and restores Phone
    // before it ends.
    EXPECT_EQ(os::Device::userInterfaceIdiom(), os::Device::UserInterfaceIdiom::Phone);
    EXPECT_EQ(qvVodDeviceType(), 1);
    os::Device::setUserInterfaceIdiom(os::Device::UserInterfaceIdiom::Pad);
    EXPECT_EQ(qvVodDeviceType(), 2);
    os::Device::setUserInterfaceIdiom(os::Device::UserInterfaceIdiom::Phone);
}

TEST(VodRecordingIDTest, OnlyASingleNonEmptyComponentIsAccepted) {
    const struct {
        std::string id;
        bool safe;
    } cases[] = {
        {"12345", true}, {"a.b", true},  {"...", true},   {"", false},     {".", false},
        {"..", false},   {"a/b", false}, {"/abs", false}, {"a\\b", false}, {std::string("a\0b", 3), false},
        {"../x", false},
    };
    // Each id is checked twice: by the predicate, and by the download folder, which must be empty
    // exactly when the id is rejected. For example "..." passes as a plain name while "." and ".."
    // fail, and the NUL case is built with an explicit length of 3 so the string is not cut at the
    // NUL.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(qvVodIsSafeRecordingID(c.id), c.safe);
        EXPECT_EQ(qvVodDownloadFolder(c.id).empty(), !c.safe);
    }
}

} // namespace vod_config_test
