/*
 * Tests the process-wide slots. The manager slot holds its manager only weakly, and the history
 * hook set by a registration outlives the registration object.
 */
#include "kit/live/qvp_view_interfaces.h"

#include <gtest/gtest.h>

namespace {

class SlotTestManager : public QVPPlayerManagerCalls {
public:
    std::shared_ptr<QVPUserInfo> selfUserInfo() const override { return nullptr; }
    bool chatWithAll(const QVPChatMessage&) override { return true; }
    bool chatWithUser(uint32_t, const QVPChatMessage&) override { return true; }
    std::string textFilter(const std::string& text) override { return text; }
    bool askQuestion(const std::string&, const std::string&) override { return true; }
    bool submitInvestigation(const QVPInvestigation&) override { return true; }
};

// Counts the calls made through the registered hook.
int g_deleted = 0;
void CountDelete() {
    ++g_deleted;
}

TEST(QVPViewInterfacesTest, SharedManagerSlotHoldsTheManagerWeakly) {
    // Another test of the binary may have made the shared manager already.
    auto previous = QVPSharedPlayerManagerCalls();
    auto manager = std::make_shared<SlotTestManager>();
    QVPSetSharedPlayerManagerCalls(manager);
    EXPECT_EQ(QVPSharedPlayerManagerCalls(), manager);
    // Dropping the only strong reference empties the slot, so the slot does not keep the manager
    // alive.
    manager.reset();
    EXPECT_EQ(QVPSharedPlayerManagerCalls(), nullptr);
    // Puts back whatever another test had stored.
    QVPSetSharedPlayerManagerCalls(previous);
}

TEST(QVPViewInterfacesTest, HistoryStoreRegistrationFillsTheHook) {
    // Assumes nothing in this test binary has registered a store.
    EXPECT_EQ(QVPHistoryStoreDeleteFileHook(), nullptr);
    {
        QVPHistoryStoreRegistration registration(&CountDelete);
        (void)registration;
    }
    // The hook stays set after the registration object is destroyed.
    ASSERT_NE(QVPHistoryStoreDeleteFileHook(), nullptr);
    QVPHistoryStoreDeleteFileHook()();
    EXPECT_EQ(g_deleted, 1);
    // Clears the hook so later tests find it empty.
    QVPSetHistoryStoreDeleteFile(nullptr);
}

} // namespace
