/*
 * Checks two document view subclasses. The process-wide player view can't be made off the main
 * thread, and once made it is the one object that every accessor returns. QVPDocView's own
 * delegate is also the base view's delegate, and both are held weakly, so dropping it ends the
 * callbacks.
 */
#include <gtest/gtest.h>

#include <thread>

#include "kit/views/qvp_doc_view.h"
#include "kit/views/qvp_player_doc_view.h"
#include "os/exception.h"
#include "testing/main_thread.h"

namespace qvp_doc_view_subclasses_test {

// One process-wide instance: its first call is made here, off the main thread.
TEST(QVPlayerDocViewTest, OnlyTheMainThreadMakesTheOneInstanceAndEveryWayGivesIt) {
    std::string raised;
    // The first call runs on a fresh thread, so the main-thread check raises and the guarded
    // set-up stays unmade.
    std::thread([&] {
        try {
            QVPlayerDocView::sharedInstance();
        } catch (const os::Exception& e) {
            raised = e.name();
        }
    }).join();
    EXPECT_EQ(raised, os::kThreadErrorException);

    std::shared_ptr<QVPlayerDocView> first;
    // The next call comes on the main thread and makes the view; every accessor after it must
    // return that same pointer.
    qvRunOnMain([&] {
        first = QVPlayerDocView::sharedInstance();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->frame(), os::Rect()) << "the application sizes it";
        EXPECT_EQ(QVPlayerDocView::sharedInstance(), first);
        EXPECT_EQ(QVPlayerDocView::alloc(), first);
        EXPECT_EQ(QVPlayerDocView::alloc(), QVPlayerDocView::alloc());
        EXPECT_EQ(first->copy(), first);
        EXPECT_EQ(first->mutableCopy(), first);
    });
    // Once made, any thread gets it.
    std::shared_ptr<QVPlayerDocView> fromThread;
    std::thread([&] { fromThread = QVPlayerDocView::sharedInstance(); }).join();
    EXPECT_EQ(fromThread, first);
    // The test's references are dropped on the main thread, where the views live.
    qvRunOnMain([&] {
        first.reset();
        fromThread.reset();
    });
}

TEST(QVPDocViewTest, ThePDocDelegateIsTheBaseViewsDelegateAndBothGoWithIt) {
    qvRunOnMain([&] {
        auto view = QVPDocView::create(os::Rect(0, 0, 320, 240));
        EXPECT_FALSE(view->doubleEnabled());
        view->setDoubleEnabled(true);
        EXPECT_TRUE(view->doubleEnabled());

        auto delegate = std::make_shared<QVPDocViewDelegate>();
        int pageCalls = 0;
        delegate->pageAnimationCount = [&](QVDocView& from, int32_t) {
            EXPECT_EQ(&from, view.get());
            ++pageCalls;
        };
        view->setPdocDelegate(delegate);
        EXPECT_EQ(view->pdocDelegate(), delegate);
        EXPECT_EQ(view->delegate().get(), static_cast<QVDocViewDelegate*>(delegate.get()));
        EXPECT_FALSE(view->docDelegate()) << "the base view's own pair is left alone";
        // The base view's page callback reaches it.
        view->switchPage(nullptr, 0);
        EXPECT_EQ(pageCalls, 1);

        // With the test's only strong reference gone, both weak links expire, so the second
        // switchPage reaches no delegate and the count stays at 1.
        delegate.reset();
        EXPECT_FALSE(view->pdocDelegate());
        EXPECT_FALSE(view->delegate());
        view->switchPage(nullptr, 0);
        EXPECT_EQ(pageCalls, 1);
    });
}

} // namespace qvp_doc_view_subclasses_test
