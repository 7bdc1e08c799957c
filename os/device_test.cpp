/*
 * Checks that the system name and version come from uname and that the version override can be
 * cleared. Also checks that the vendor identifier is a stored upper-case random UUID, replaced
 * when damaged, and that the idiom defaults to phone. The identifier test points the data home at
 * a temporary folder and removes that folder afterwards.
 */
#include "os/device.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "os/paths.h"
#include "os/user_defaults.h"

namespace device_test {

TEST(DeviceTest, NamesComeFromUnameUnlessAVersionIsSet) {
    utsname name{};
    ASSERT_EQ(uname(&name), 0);
    EXPECT_EQ(os::Device::systemName(), name.sysname);
    EXPECT_EQ(os::Device::systemVersion(), name.release);
    os::Device::setSystemVersion("17.2");
    EXPECT_EQ(os::Device::systemVersion(), "17.2");
    // Clearing the override must bring back uname's release.
    os::Device::setSystemVersion("");
    EXPECT_EQ(os::Device::systemVersion(), name.release);
}

TEST(DeviceTest, VendorIdentifierIsARandomUuidKeptInTheDefaults) {
    char home[] = "/tmp/qv-device-XXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    os::paths::setDataHome(home); // before the user defaults are first used
    const std::string id = os::Device::identifierForVendor();
    ASSERT_EQ(id.size(), 36u);
    for (size_t i = 0; i < id.size(); ++i) {
        // The dashes sit between the 8-4-4-4-12 hex groups of the UUID text.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        EXPECT_TRUE(dash ? id[i] == '-'
                         : (std::isxdigit(static_cast<unsigned char>(id[i])) && !std::islower(id[i])))
            << id;
    }
    // Index 14 is the first digit of the third group, which holds the UUID version.
    EXPECT_EQ(id[14], '4') << "version 4 (random)";
    EXPECT_EQ(os::Device::identifierForVendor(), id);
    EXPECT_EQ(os::UserDefaults::standard().stringForKey("os.device.identifierForVendor"), id);
    // A damaged stored value is replaced by a fresh identifier.
    os::UserDefaults::standard().setString("junk", "os.device.identifierForVendor");
    const std::string fresh = os::Device::identifierForVendor();
    EXPECT_NE(fresh, id);
    EXPECT_EQ(fresh.size(), 36u);
    // Unsets the data home before deleting the folder that the defaults were written to.
    os::paths::setDataHome("");
    std::system((std::string("rm -rf '") + home + "'").c_str());
}

} // namespace device_test

TEST(DeviceTest, InterfaceIdiomIsAPhoneUntilSet) {
    EXPECT_EQ(os::Device::userInterfaceIdiom(), os::Device::UserInterfaceIdiom::Phone);
    os::Device::setUserInterfaceIdiom(os::Device::UserInterfaceIdiom::Pad);
    EXPECT_EQ(os::Device::userInterfaceIdiom(), os::Device::UserInterfaceIdiom::Pad);
    // Restores the default, so tests that run later see a phone.
    os::Device::setUserInterfaceIdiom(os::Device::UserInterfaceIdiom::Phone);
}
