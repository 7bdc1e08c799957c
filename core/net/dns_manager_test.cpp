/*
 * Tests the resolver against names from a generated hosts file, in a child process that has
 * nss_wrapper preloaded, and against numeric addresses in the parent process. The parent case
 * writes the hosts file and starts a copy of this binary that runs only the DnsManagerChild cases;
 * it fails with the child's log when the child exits nonzero. Outside that child, the
 * DnsManagerChild cases skip themselves. The child cases cover address cutting, shared lookups,
 * expiry on a fake monotonic clock and address lists that outlive ClearCache; the parent cases
 * cover numeric lookups, error mapping and concurrent clearing.
 */
#include "core/net/dns_manager.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/net/observer.h"
#include "testing/peer_process.h"
#include "testing/self_process.h"
#include "testing/thread_test_util.h"

namespace {

// Host names come from an nss_wrapper hosts file, so the lookups run the
// real resolver path without any network. The preload must be set before
// the process starts (and after the sanitizer runtime), so these cases run
// in a child copy of this binary that the parent test starts.
const char* kChildEnv = "QV_DNS_NSS_CHILD";

TEST(DnsManagerNssTest, ResolvesThroughHostsFileInChild) {
    // A folder of its own: another run of this test at the same time must
    // not rewrite the file while the child reads it.
    const std::string dir = qvtest::MakeTempDir("qv-dns-hosts");
    std::string hosts = dir + "/hosts";
    {
        std::ofstream out(hosts);
        // Three addresses for one name, which the first child case expects back in this order.
        for (int i = 11; i <= 13; ++i)
            out << "127.0.0." << i << " multi.test\n";
        for (int i = 0; i < 80; ++i)
            out << "10.9." << i / 250 << "." << i % 250 + 1 << " many.test\n";
    }
    // An empty environment means the library was not found.
    std::vector<std::string> env = qvtest::NssWrapperHostsEnv(hosts);
    if (env.empty()) {
        qvtest::RemoveTree(dir);
#if defined(__SANITIZE_THREAD__)
        // nss_wrapper loads libc with RTLD_DEEPBIND, which ThreadSanitizer
        // refuses; the threaded cases below run without it.
        GTEST_SKIP() << "nss_wrapper cannot run under ThreadSanitizer";
#else
        FAIL() << "libnss_wrapper.so not found (Debian package libnss-wrapper)";
#endif
    }
    env.push_back(std::string(kChildEnv) + "=1");
    qvtest::SelfProcess child;
    // The filter limits the child to the DnsManagerChild cases, and the marker variable stops them
    // from skipping there.
    ASSERT_TRUE(child.Start("DnsManagerChild*", env, dir + "/child.log"));
    const int status = child.Wait(300000);
    std::ifstream log(dir + "/child.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // The folder is removed before the check so a failing run leaves nothing behind; the log text
    // was read first so it can appear in the failure message.
    qvtest::RemoveTree(dir);
    EXPECT_EQ(status, 0) << text;
}

// Stores the last answer, the thread it arrived on and how many answers came, so tests can tell a
// single callback from a repeated one.
class Waiter : public IObserver {
public:
    void OnObserve(const char* topic, void* data) override {
        EXPECT_STREQ(topic, "DnsManager");
        result = *static_cast<int*>(data);
        thread = CThreadManager::Instance()->GetCurrentThread();
        ++calls;
    }
    std::atomic<int> calls{0};
    int result = -1;
    CThreadWrapper* thread = nullptr;
};

class DnsManagerChild : public ::testing::Test {
protected:
    void SetUp() override {
        // Outside the child no hosts file is preloaded, so these names would not resolve.
        if (!std::getenv(kChildEnv))
            GTEST_SKIP() << "runs in the child started by DnsManagerNssTest";
        m_main = CThreadManager::Instance()->GetMainThread();
        m_dns = CDnsManager::Instance();
    }
    void TearDown() override {
        if (std::getenv(kChildEnv))
            CThreadManager::Destroy();
    }
    CThreadWrapper* m_main = nullptr;
    CDnsManager* m_dns = nullptr;
};

std::vector<std::string> Addresses(const CDnsRecord* rec) {
    std::vector<std::string> out;
    for (DWORD a : *rec)
        out.push_back(CNetAddress::IpAddr4BytesToString(a));
    return out;
}

TEST_F(DnsManagerChild, SyncResolveKeepsEveryAddressAndCutsHugeAnswers) {
    CDnsRecord* rec = nullptr;
    ASSERT_EQ(m_dns->SyncResolve(rec, "multi.test"), RV_OK);
    CSmartPointer<CDnsRecord> hold(rec);
    // hold keeps the record alive after the reference from SyncResolve is returned.
    rec->ReleaseReference();
    EXPECT_EQ(Addresses(rec), (std::vector<std::string>{"127.0.0.11", "127.0.0.12", "127.0.0.13"}));

    CDnsRecord* many = nullptr;
    ASSERT_EQ(m_dns->SyncResolve(many, "many.test"), RV_OK);
    // many.test has 80 entries; only kMaxAddresses are kept, starting with the first one in the
    // file.
    EXPECT_EQ(many->GetAddressCount(), CDnsRecord::kMaxAddresses);
    EXPECT_EQ(CNetAddress::IpAddr4BytesToString(many->GetFirstAddress()), "10.9.0.1");
    many->ReleaseReference();

    CDnsRecord* none = nullptr;
    // A failed lookup leaves the out pointer null.
    EXPECT_EQ(m_dns->SyncResolve(none, "unknown.test"), RV_NET_ERROR_HOST_NOT_RESOLVED);
    EXPECT_EQ(none, nullptr);
}

TEST_F(DnsManagerChild, OneLookupServesTwoWaitersOnTheirThread) {
    Waiter a, b;
    CDnsRecord* rec = nullptr;
    int before = m_dns->GetLookupCount();
    EXPECT_EQ(m_dns->AsyncResolve(rec, "multi.test", &a), RV_ERROR_PENDING);
    // The DNS thread may end the lookup between two calls: a later call then
    // gets the cached record at once and registers nothing.
    auto ask = [&](Waiter* w) {
        CDnsRecord* got = nullptr;
        const int rv = m_dns->AsyncResolve(got, "multi.test", w);
        EXPECT_TRUE(rv == RV_OK || rv == RV_ERROR_PENDING) << rv;
        EXPECT_EQ(got != nullptr, rv == RV_OK);
        if (got)
            got->ReleaseReference();
        return rv;
    };
    // b waits only if the lookup was still pending; asking again with b must not register it
    // twice, which the call counts below check.
    const bool bWaits = ask(&b) == RV_ERROR_PENDING;
    ask(&b); // registered once at most
    ASSERT_TRUE(PumpUntil(m_main, [&] { return a.calls > 0 && (!bWaits || b.calls > 0); }));
    // Extra heartbeats give any duplicate answer time to arrive before the counts are checked.
    for (int i = 0; i < 20; ++i)
        m_main->HeartBeat();
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, bWaits ? 1 : 0);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.thread, m_main);
    // Both waiters were served by a single getaddrinfo call.
    EXPECT_EQ(m_dns->GetLookupCount() - before, 1);
    ASSERT_EQ(m_dns->AsyncResolve(rec, "multi.test", nullptr), RV_OK);
    EXPECT_EQ(Addresses(rec).size(), 3u);
    rec->ReleaseReference();

    Waiter unknown, cancelled;
    EXPECT_EQ(m_dns->AsyncResolve(rec, "unknown.test", &unknown), RV_ERROR_PENDING);
    EXPECT_EQ(m_dns->AsyncResolve(rec, "unknown.test", &cancelled), RV_ERROR_PENDING);
    // With the registration removed, even an answer already posted to the main queue is dropped
    // when it is handled.
    EXPECT_EQ(m_dns->CancelResolve(&cancelled), RV_OK);
    ASSERT_TRUE(PumpUntil(m_main, [&] { return unknown.calls > 0; }));
    EXPECT_EQ(unknown.result, RV_NET_ERROR_HOST_NOT_RESOLVED);
    EXPECT_EQ(cancelled.calls, 0);
}

// Fake monotonic time in microseconds, moved forward by hand in the test.
std::atomic<int64_t> g_fakeUsec{1000000000};
int64_t FakeClock() {
    return g_fakeUsec.load();
}

TEST_F(DnsManagerChild, RecordsExpireOnTheMonotonicClock) {
    SetMonotonicSourceForTest(&FakeClock);
    CDnsRecord* rec = nullptr;
    ASSERT_EQ(m_dns->SyncResolve(rec, "multi.test"), RV_OK);
    rec->ReleaseReference();
    rec = nullptr;
    EXPECT_EQ(m_dns->SyncResolve(rec, "unknown.test"), RV_NET_ERROR_HOST_NOT_RESOLVED);

    // An age of 3000 ms equals kFailureLifeMs, and ExpireCache drops only ages above it.
    g_fakeUsec += CDnsManager::kFailureLifeMs * 1000; // exactly at the limit: kept
    m_dns->ExpireCache();
    // A failed record never blocks a new attempt.
    EXPECT_EQ(m_dns->AsyncResolve(rec, "unknown.test", nullptr), RV_ERROR_PENDING);
    // multi.test is now exactly 600000 ms old, which equals kSuccessLifeMs.
    g_fakeUsec += (CDnsManager::kSuccessLifeMs - CDnsManager::kFailureLifeMs) * 1000;
    m_dns->ExpireCache();
    ASSERT_EQ(m_dns->AsyncResolve(rec, "multi.test", nullptr), RV_OK); // 600 s old: still served
    rec->ReleaseReference();
    rec = nullptr;
    // One more millisecond puts it past the limit.
    g_fakeUsec += 1000;
    m_dns->ExpireCache();
    EXPECT_EQ(m_dns->AsyncResolve(rec, "multi.test", nullptr), RV_ERROR_PENDING); // gone: looked up again
    SetMonotonicSourceForTest(nullptr);
}

TEST_F(DnsManagerChild, AddrInfoListsAreSharedAndSurviveClearCache) {
    CNetAddress name("multi.test", 1935);
    CAddrInfoListPtr list = name.GetAddrInfo();
    ASSERT_TRUE(list);
    // The same shared list comes back from the cache.
    EXPECT_EQ(name.GetAddrInfo(), list); // cached
    m_dns->ClearCache();
    int count = 0;
    // The list taken before ClearCache is still readable, and each of its three entries carries
    // the requested port.
    for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
        ASSERT_EQ(ai->ai_family, AF_INET);
        EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_port), 1935);
        ++count;
    }
    EXPECT_EQ(count, 3);
    // After the clear a fresh list is built, so the pointers differ.
    EXPECT_NE(name.GetAddrInfo(), list); // asked again after the network changed
    EXPECT_FALSE(CNetAddress("unknown.test", 80).GetAddrInfo());
}

// Outside the child: numeric hosts need no resolver.
class DnsManagerTest : public ::testing::Test {
protected:
    void SetUp() override { m_dns = CDnsManager::Instance(); }
    void TearDown() override { CThreadManager::Destroy(); }
    CDnsManager* m_dns = nullptr;
};

TEST_F(DnsManagerTest, ResolvedAddressIsLookedUpByItsDottedText) {
    CNetAddress addr;
    // A resolved address goes to getaddrinfo as dotted text with AI_NUMERICHOST, so no resolver is
    // needed.
    addr.SetIpAddr(inet_addr("127.0.0.1"), 8080);
    CAddrInfoListPtr list = addr.GetAddrInfo();
    ASSERT_TRUE(list);
    const auto* in = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
    EXPECT_EQ(in->sin_addr.s_addr, inet_addr("127.0.0.1"));
    EXPECT_EQ(ntohs(in->sin_port), 8080);
}

TEST_F(DnsManagerTest, ResolverErrorsMapToResults) {
    EXPECT_EQ(CDnsManager::MapResolverError(EAI_NONAME, 0), RV_NET_ERROR_HOST_NOT_RESOLVED);
    EXPECT_EQ(CDnsManager::MapResolverError(EAI_SYSTEM, ECONNREFUSED), ECONNREFUSED);
    // EAI_SYSTEM with errno 0 still gives a nonzero result.
    EXPECT_NE(CDnsManager::MapResolverError(EAI_SYSTEM, 0), 0);
    EXPECT_EQ(CDnsManager::MapResolverError(EAI_AGAIN, 0), EAGAIN);
}

// Walkers keep their list while other threads clear and reset the cache
// (run under ThreadSanitizer too).
TEST_F(DnsManagerTest, ClearCacheDuringUseIsSafe) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> walkers;
    for (int t = 0; t < 3; ++t) {
        walkers.emplace_back([&, t] {
            CNetAddress addr(("127.0.0." + std::to_string(t + 1)).c_str(), static_cast<WORD>(1000 + t));
            for (int i = 0; i < 80; ++i) {
                CAddrInfoListPtr list = addr.GetAddrInfo();
                ASSERT_TRUE(list);
                for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next)
                    ASSERT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_port), 1000 + t);
                // Every seventh round (i = 0, 7, ..., 77), the walker drops its own cache entry
                // while other threads may be reading lists.
                if (i % 7 == 0)
                    addr.ResetAddrInfo();
            }
        });
    }
    // Clears both caches in a tight loop until all walkers are done.
    std::thread clearer([&] {
        while (!stop)
            m_dns->ClearCache();
    });
    for (auto& w : walkers)
        w.join();
    stop = true;
    clearer.join();
}

} // namespace
