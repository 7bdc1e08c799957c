// The optional add-ons as an application meets them: zentri's plug-in table
// names their files, and the first lookup of an add-on class loads its
// library from the plug-in folder (or finds it absent, once).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "kit/addons/qv_hongbao_interface.h"
#include "kit/addons/qv_praise_medal_interface.h"
#include "kit/addons/qv_reward_interface.h"
#include "kit/addons/qv_url_encoder_interface.h"
#include "os/class_registry.h"

namespace addon_plugins_test {

bool addonLoaded(const char* file) {
    void* handle = dlopen(file, RTLD_NOW | RTLD_NOLOAD);
    if (handle) {
        dlclose(handle);
    }
    return handle != nullptr;
}

// One case: a loaded plug-in stays for the life of the process.
TEST(AddonPlugins, AbsentPluginsLeaveTheirClassesAbsentAndPresentOnesLoadOnFirstLookup) {
    const char* build = std::getenv("QV_BINARY_DIR");
    ASSERT_NE(build, nullptr) << "QV_BINARY_DIR is not set";
    os::ClassRegistry& registry = os::ClassRegistry::shared();
    char folder[] = "/tmp/qv-no-plugins-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    registry.setPluginDirectory(folder);
    for (const char* name : {"QVHongbaoImpl", "QVPraiseMedalImpl", "QVReward", "QVRewardView"}) {
        EXPECT_FALSE(registry.classNamed(name)) << name;
        EXPECT_FALSE(registry.classNamed(name)) << name;
    }
    EXPECT_FALSE(addonLoaded("libquenli.so.0"));
    EXPECT_FALSE(addonLoaded("libpomaro.so.0"));
    std::filesystem::remove_all(folder);

    // zentri's own encoder is there without any plug-in.
    auto encoderClass = registry.classNamed("QVURLEncode");
    ASSERT_TRUE(encoderClass);
    auto encoder = std::static_pointer_cast<IQVURLEncoder>(encoderClass());
    EXPECT_EQ(encoder->URLEncode(std::string("a b&c")), "a%20b%26c");
    EXPECT_EQ(encoder->URLEncode(std::nullopt), std::nullopt);

    // The build tree holds the libraries under their SONAMEs.
    registry.setPluginDirectory(build);
    auto hongbaoClass = registry.classNamed("QVHongbaoImpl");
    ASSERT_TRUE(hongbaoClass);
    EXPECT_TRUE(addonLoaded("libquenli.so.0"));
    auto first = std::static_pointer_cast<IQVHongbaoImpl>(hongbaoClass());
    auto second = std::static_pointer_cast<IQVHongbaoImpl>(hongbaoClass());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second) << "every factory call makes a new client";
    // Calls across the library boundary, records and delegates included.
    QVHongbaoImplParams params;
    params.llSiteID = 7;
    params.llUserID = 9;
    auto delegate = std::make_shared<QVHongbaoImplDelegate>();
    first->handleHongbaoParams(params, delegate);
    EXPECT_FALSE(first->grabHongbao(""));
    const std::string id = first->createRandomHongbao(1, 1, 0, false, "");
    EXPECT_EQ(id.substr(id.size() - 2), "79");

    auto praiseClass = registry.classNamed("QVPraiseMedalImpl");
    ASSERT_TRUE(praiseClass);
    auto praise = std::static_pointer_cast<IQVPraiseMedalImpl>(praiseClass());
    ASSERT_TRUE(praise);
    praise->updateFavorValue(3);

    auto rewardClass = registry.classNamed("QVReward");
    ASSERT_TRUE(rewardClass);
    EXPECT_TRUE(addonLoaded("libpomaro.so.0"));
    auto reward = std::static_pointer_cast<IQVReward>(rewardClass());
    ASSERT_TRUE(reward);
    EXPECT_EQ(reward->rewardUrl(), "payNotifyUrl"); // the key zentri's login hook reads
    EXPECT_EQ(reward->aSupportKey(), "aliPaySupport");
    EXPECT_EQ(reward->bSupportKey(), "wxPaySupport");
    EXPECT_FALSE(reward->handleDic(nlohmann::json::object())) << "no payment service in this process";
}

} // namespace addon_plugins_test
