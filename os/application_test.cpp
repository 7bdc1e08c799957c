/*
 * Checks the shared application's notifications against the platform's order, and checks its
 * default settings. Both tests use the one process-wide object. So the first test expects it to
 * still be Active, and each test puts back what it changes: the state ends Active and the settings
 * end at their defaults for whatever runs next.
 */
#include "os/application.h"

#include <gtest/gtest.h>

#include <vector>

#include "os/device.h"
#include "os/notification_center.h"

namespace application_test {

TEST(ApplicationTest, StateChangesPostThePlatformNotificationsInOrder) {
    auto& app = os::Application::shared();
    ASSERT_EQ(app.applicationState(), os::Application::State::Active);
    std::vector<std::string> seen;
    int observer = 0;
    // The observer has no name filter and uses the application as sender, so every notification
    // that object posts is appended to seen.
    os::NotificationCenter::defaultCenter().addObserver(
        &observer, std::nullopt, &app, [&](const os::Notification& n) { seen.push_back(n.name); });

    struct Step {
        os::Application::State to;
        std::vector<std::string> posted;
    };
    using S = os::Application::State;
    // Each step starts where the one before it ended, beginning at Active and returning to it. The
    // repeated Background step posts nothing. Inactive to Background posts only
    // DidEnterBackground, and Background to Inactive posts only WillEnterForeground, because the
    // will- notice depends on the state left and the did- notice on the state reached.
    const Step steps[] = {
        {S::Background,
         {os::UIApplicationWillResignActiveNotification, os::UIApplicationDidEnterBackgroundNotification}},
        {S::Background, {}},
        {S::Active,
         {os::UIApplicationWillEnterForegroundNotification, os::UIApplicationDidBecomeActiveNotification}},
        {S::Inactive, {os::UIApplicationWillResignActiveNotification}},
        {S::Background, {os::UIApplicationDidEnterBackgroundNotification}},
        {S::Inactive, {os::UIApplicationWillEnterForegroundNotification}},
        {S::Active, {os::UIApplicationDidBecomeActiveNotification}},
    };
    for (const Step& step : steps) {
        seen.clear();
        app.setApplicationState(step.to);
        EXPECT_EQ(seen, step.posted);
        EXPECT_EQ(app.applicationState(), step.to);
    }
    seen.clear();
    app.terminate();
    EXPECT_EQ(seen, std::vector<std::string>{os::UIApplicationWillTerminateNotification});
    // The callback captures seen by reference, so the observer is removed before that local goes
    // out of scope.
    os::NotificationCenter::defaultCenter().removeObserver(&observer);
}

TEST(ApplicationTest, SettingsDefaultToTheProgramAndCanBeSet) {
    auto& app = os::Application::shared();
    EXPECT_EQ(app.displayName(), program_invocation_short_name);
    EXPECT_EQ(app.version(), "");
    EXPECT_FALSE(app.backgroundAudio());
    app.setDisplayName("Demo");
    app.setVersion("2.1");
    app.setBackgroundAudio(true);
    EXPECT_EQ(app.displayName(), "Demo");
    EXPECT_EQ(app.version(), "2.1");
    EXPECT_TRUE(app.backgroundAudio());
    // Puts the defaults back, since later code sees the same shared object.
    app.setDisplayName(program_invocation_short_name);
    app.setVersion("");
    app.setBackgroundAudio(false);
    EXPECT_FALSE(os::Device::machine().empty());
}

} // namespace application_test
