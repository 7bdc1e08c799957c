#include "os/class_registry.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(ClassRegistry, APluginPresentRegistersItsClassAndAnAbsentOneLeavesItAbsent) {
    os::ClassRegistry& registry = os::ClassRegistry::shared();
    // ctest runs the tests in the module's build folder, beside plugins/.
    const char* binary = std::getenv("QV_BINARY_DIR");
    registry.setPluginDirectory(binary ? std::string(binary) + "/os/plugins" : std::string("plugins"));
    EXPECT_FALSE(registry.classNamed("QVSamplePlugin"));

    EXPECT_FALSE(registry.loadPlugin("libqv_absent_plugin.so"));
    EXPECT_FALSE(registry.classNamed("QVAbsent"));
    EXPECT_FALSE(registry.loadPlugin("../plugins/qv_sample_plugin.so")); // names only, no paths

    ASSERT_TRUE(registry.loadPlugin("qv_sample_plugin.so"));
    EXPECT_TRUE(registry.loadPlugin("qv_sample_plugin.so")); // once only
    os::ClassRegistry::Factory factory = registry.classNamed("QVSamplePlugin");
    ASSERT_TRUE(factory);
    EXPECT_NE(factory(), nullptr);
}

} // namespace
