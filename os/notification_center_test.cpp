/*
 * Tests name and sender filtering, partial and full removal, and removal from inside a running
 * post.
 */
#include "os/notification_center.h"

#include <gtest/gtest.h>

namespace {

TEST(NotificationCenter, ObserversGetTheirNamesUntilRemoved) {
    os::NotificationCenter center;
    int a = 0, b = 0, any = 0;
    int observerA = 0, observerB = 0, observerAny = 0, sender = 0;
    // userInfo with no "n" adds 0, so only the first post changes a.
    center.addObserver(&observerA, "A", nullptr,
                       [&](const os::Notification& n) { a += n.userInfo.value("n", 0); });
    center.addObserver(&observerB, "B", &sender, [&](const os::Notification&) { ++b; });
    center.addObserver(&observerAny, std::nullopt, nullptr, [&](const os::Notification&) { ++any; });
    center.postNotification("A", nullptr, {{"n", 5}});
    center.postNotification("B", nullptr); // other sender: B's observer is not called
    center.postNotification("B", &sender);
    EXPECT_EQ(a, 5);
    EXPECT_EQ(b, 1);
    // The any-name observer saw all three posts: A, B from null and B from the sender.
    EXPECT_EQ(any, 3);
    center.removeObserver(&observerA);
    // Removal for one name leaves a registration for every name in place.
    center.removeObserver(&observerAny, std::string("A"), nullptr);
    center.postNotification("A");
    center.postNotification("C");
    EXPECT_EQ(a, 5);
    EXPECT_EQ(any, 5);
    center.removeObserver(&observerAny);
    center.postNotification("C");
    EXPECT_EQ(any, 5);
}

TEST(NotificationCenter, AnObserverRemovedDuringAPostIsNotCalledAfterwards) {
    os::NotificationCenter center;
    int first = 0, second = 0;
    int o1 = 0, o2 = 0;
    center.addObserver(&o1, "N", nullptr, [&](const os::Notification&) {
        ++first;
        // Targets were gathered before this runs, but o2's handler is gone by its turn.
        center.removeObserver(&o2);
    });
    center.addObserver(&o2, "N", nullptr, [&](const os::Notification&) { ++second; });
    center.postNotification("N");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

} // namespace
