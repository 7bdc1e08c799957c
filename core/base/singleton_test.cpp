#include "core/base/singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/base/time_value.h"

namespace {

std::atomic<int> g_slowBuilt{0};

class CSlowManager {
public:
    CSlowManager() {
        g_slowBuilt++;
        Sleep(20); // widen the window in which other threads ask for it
    }
};

TEST(SingletonTest, ConcurrentFirstCallsBuildOnce) {
    CCleanBase::CleanAll(); // so that the next Instance is a first call
    g_slowBuilt = 0;
    std::vector<std::thread> threads;
    std::vector<CSlowManager*> seen(8);
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = CSingletonT<CSlowManager>::Instance(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(g_slowBuilt.load(), 1);
    for (CSlowManager* p : seen)
        EXPECT_EQ(p, seen[0]);
}

std::string g_order;

template <char Name> class CNamed {
public:
    ~CNamed() { g_order += Name; }
};

// Its constructor creates another singleton, which it uses until it goes.
class CDependent {
public:
    CDependent() { CSingletonT<CNamed<'D'>>::Instance(); }
    ~CDependent() {
        g_order += 'B';
        EXPECT_EQ(g_order.find('D'), std::string::npos) << "dependency cleaned first";
    }
};

TEST(SingletonTest, CleanAllDeletesNewestFirst) {
    CCleanBase::CleanAll(); // start from an empty list
    CCleanBase::CleanAll(); // on an empty list: nothing
    g_order.clear();
    CSingletonT<CNamed<'A'>>::Instance();
    CSingletonT<CDependent>::Instance();
    CNamed<'C'>* c = CSingletonT<CNamed<'C'>>::Instance();
    EXPECT_EQ(CSingletonT<CNamed<'C'>>::Instance(), c);
    CCleanBase::CleanAll();
    EXPECT_EQ(g_order, "CBDA");

    // Asked again after the sweep, a singleton is built anew.
    CSingletonT<CNamed<'A'>>::Instance();
    CCleanBase::CleanAll();
    EXPECT_EQ(g_order, "CBDAA");
}

} // namespace
