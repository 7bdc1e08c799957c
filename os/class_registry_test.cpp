#include "os/class_registry.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testing/peer_process.h"

namespace {

std::string classRegistryPluginDir() {
    // ctest runs the tests in the module's build folder, beside plugins/.
    const char* binary = std::getenv("QV_BINARY_DIR");
    return binary ? std::string(binary) + "/os/plugins" : std::string("plugins");
}

// One case: a loaded plug-in stays loaded for the life of the process, so the
// order of the steps matters.
TEST(ClassRegistry, PluginTableLoadsOnFirstLookupAndRemembersAnAbsentFile) {
    os::ClassRegistry& registry = os::ClassRegistry::shared();
    const std::string empty = qvtest::MakeTempDir("class_registry");
    registry.setPluginDirectory(empty);
    registry.registerPluginClass("QVSamplePlugin", "qv_sample_plugin.so");
    registry.registerPluginClass("QVAbsentAddon", "libqv_absent_addon.so.0");

    EXPECT_FALSE(registry.classNamed("QVAbsentAddon"));
    EXPECT_FALSE(registry.classNamed("QVSamplePlugin")); // its file is not in this folder
    // The file appears, but the miss was remembered: no second look.
    std::filesystem::copy_file(classRegistryPluginDir() + "/qv_sample_plugin.so",
                               empty + "/qv_sample_plugin.so");
    EXPECT_FALSE(registry.classNamed("QVSamplePlugin"));

    // Another folder is looked at afresh.
    registry.setPluginDirectory(classRegistryPluginDir());
    os::ClassRegistry::Factory factory = registry.classNamed("QVSamplePlugin");
    ASSERT_TRUE(factory);
    EXPECT_NE(factory(), nullptr);
    EXPECT_FALSE(registry.classNamed("QVAbsentAddon"));
    EXPECT_FALSE(registry.classNamed("QVNotInTheTable"));

    EXPECT_FALSE(registry.loadPlugin("libqv_absent_plugin.so"));
    EXPECT_FALSE(registry.loadPlugin("../plugins/qv_sample_plugin.so")); // names only, no paths
    EXPECT_TRUE(registry.loadPlugin("qv_sample_plugin.so"));             // loaded once, still true
    std::filesystem::remove_all(empty);
}

} // namespace
