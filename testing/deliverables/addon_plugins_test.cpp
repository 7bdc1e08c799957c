// The optional add-ons as an application meets them: zentri's plug-in table
// names their files, and the first lookup of an add-on class loads its
// library from the plug-in folder (or finds it absent, once).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit/addons/qv_hongbao_interface.h"
#include "kit/addons/qv_praise_medal_interface.h"
#include "kit/addons/qv_reward_interface.h"
#include "kit/addons/qv_url_encoder_interface.h"
#include "os/class_registry.h"
#include "os/log.h"
#include "testing/main_thread.h"

namespace addon_plugins_test {

bool addonLoaded(const char* file) {
    void* handle = dlopen(file, RTLD_NOW | RTLD_NOLOAD);
    if (handle) {
        dlclose(handle);
    }
    return handle != nullptr;
}

// A loopback port nothing listens on (bound, then closed).
int closedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

// The file of the library that holds a code address ("" when unknown).
std::string libraryOf(void* address) {
    Dl_info info{};
    return dladdr(address, &info) && info.dli_fname ? info.dli_fname : "";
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

    // quenli's requests go through zentri's request code (the one copy of
    // kit/common in the process): the code that logs a request's start
    // lives in zentri, called from quenli. The answer (connection refused)
    // comes back on the main loop that zentri's os serves.
    std::mutex lock;
    std::vector<std::string> requestCallers;
    os::LogSink previous = os::setLogSink([&](const std::string& line) {
        if (line.find("[QVRequest] begin request") == std::string::npos) {
            return;
        }
        void* frames[32];
        const int n = backtrace(frames, 32);
        // The first frame outside the os libraries (the logging) and this test's sink.
        std::string caller;
        for (int i = 1; i < n && caller.empty(); ++i) {
            std::string lib = libraryOf(frames[i]);
            if (lib.find("libos.so") == std::string::npos && lib.find("libos_base.so") == std::string::npos &&
                lib.find("deliverables_tests") == std::string::npos &&
                lib.find("libstdc++") == std::string::npos) {
                caller = lib;
            }
        }
        std::lock_guard<std::mutex> guard(lock);
        requestCallers.push_back(caller);
    });
    auto grabs = std::make_shared<std::vector<int32_t>>();
    delegate->onHongbaoGrabHongbao = [grabs](int32_t result, const std::string&, int32_t) {
        grabs->push_back(result);
    };
    params.strAddress = "http://127.0.0.1:" + std::to_string(closedPort()) + "/hongbao/";
    qvRunOnMain([&] {
        first->handleHongbaoParams(params, delegate);
        EXPECT_TRUE(first->grabHongbao("h1"));
    });
    EXPECT_TRUE(qvServeMainUntil([&] { return !grabs->empty(); }));
    os::setLogSink(previous);
    EXPECT_EQ(*grabs, std::vector<int32_t>{-1});
    ASSERT_EQ(requestCallers.size(), 1u);
    EXPECT_NE(requestCallers[0].find("libzentri.so"), std::string::npos) << requestCallers[0];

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
    EXPECT_TRUE(registry.classNamed("QVRewardView")) << "the overlay comes with pomaro";
}

} // namespace addon_plugins_test
