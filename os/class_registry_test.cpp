#include "os/class_registry.h"

#include <gtest/gtest.h>

namespace {

TEST(ClassRegistry, APluginPresentRegistersItsClassAndAnAbsentOneLeavesItAbsent) {
    os::ClassRegistry& registry = os::ClassRegistry::shared();
    registry.setPluginDirectory(QV_TEST_PLUGIN_DIR);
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
