/*
 * Drives the process-wide proxy singletons through their public calls. Proxy texts set on
 * CGetProxyInfoFromUpperLayer become cached records handed out by CProxyManager::GetProxyInfo.
 * Cleared records are skipped, and the application proxy comes before the texts. Credential
 * questions reach CGetAuthInfoByUpperLayer from the main task thread, a plain std::thread and the
 * default network thread. The tests wait with Pump until the application observer has seen the
 * expected topic, and the credential tests unregister that observer before they return.
 */
#include "core/net/proxy/proxy_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "testing/thread_test_util.h"

namespace {

// Records each application notification as "topic|data", so data must be a C string; the list is
// read only after Pump on the main task thread.
struct AppObserver : IObserver {
    void OnObserve(const char* topic, void* data) override {
        topics.push_back(std::string(topic) + "|" + static_cast<const char*>(data));
    }
    std::vector<std::string> topics; // main task thread only
};

// Records which thread delivered the answer and the GETTER_RESULT that data points to (0 for
// null); atomics because the test thread reads what the network thread writes.
struct Asker : IObserver {
    void OnObserve(const char* topic, void* data) override {
        EXPECT_STREQ(topic, "HttpProxyManager");
        thread = CThreadManager::Instance()->GetCurrentThread();
        result = data ? *static_cast<int*>(data) : 0;
        calls++;
    }
    std::atomic<int> calls{0};
    std::atomic<int> result{0};
    std::atomic<CThreadWrapper*> thread{nullptr};
};

class ProxyManagerTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        m_pm = CProxyManager::Instance();
        m_upper = CGetProxyInfoFromUpperLayer::Instance();
        m_auth = CGetAuthInfoByUpperLayer::Instance();
    }
    // Returns the "host:port" of the record for target:80 and releases the one reference
    // GetProxyInfo gave; with no record, as for code 1, it returns "".
    std::string Get(int expect = RV_OK) {
        CHttpProxyInfo* rec = nullptr;
        EXPECT_EQ(m_pm->GetProxyInfo("target", 80, rec), expect);
        if (!rec)
            return "";
        std::string text = rec->GetHost() + ":" + std::to_string(rec->GetPort());
        rec->ReleaseReference();
        return text;
    }
    CProxyManager* m_pm = nullptr;
    CGetProxyInfoFromUpperLayer* m_upper = nullptr;
    CGetAuthInfoByUpperLayer* m_auth = nullptr;
};

TEST_F(ProxyManagerTest, NothingConfiguredMeansNoProxy) {
    EXPECT_TRUE(m_pm->HaveProxy());
    EXPECT_TRUE(m_pm->IsBrowerProxySet());
    // Both checks report a proxy, yet with no texts the lookup answers 1 and gives no record.
    EXPECT_EQ(Get(1), "");
}

TEST_F(ProxyManagerTest, CachedRecordIsMatchedAndInvalidTextsSkipped) {
    m_upper->SetServerHttp("p:8080");
    CHttpProxyInfo *a = nullptr, *b = nullptr;
    ASSERT_EQ(m_pm->GetProxyInfo("t", 80, a), RV_OK);
    ASSERT_EQ(m_pm->GetProxyInfo("t", 80, b), RV_OK);
    // Both lookups return the same cached pointer, each with its own reference, so both are
    // released.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->GetPort(), 8080);
    a->ReleaseReference();
    b->ReleaseReference();

    m_upper->Reset("", 0);
    m_upper->SetServerHttp(":8080"); // empty host
    m_upper->SetServerHttps("q:3128");
    EXPECT_EQ(Get(), "q:3128");
    m_upper->Reset("", 0);
    // 70000 is refused rather than wrapped to 4464 (70000 - 65536), so the HTTPS text "r" is used
    // with port 80.
    m_upper->SetServerHttp("big:70000"); // port beyond 16 bits: not wrapped
    m_upper->SetServerHttps("r");        // no port: the type's default
    EXPECT_EQ(Get(), "r:80");
}

TEST_F(ProxyManagerTest, ClearCacheProxyMovesPastTheDeadRecord) {
    m_upper->SetServerHttp("a:1");
    m_upper->SetServerHttps("b:2");
    EXPECT_EQ(Get(), "a:1");
    // RV_ERROR_FOUND means another proxy is ready; b:2 is handed out next.
    EXPECT_EQ(m_pm->ClearCacheProxy("target", 80), RV_ERROR_FOUND);
    EXPECT_EQ(Get(), "b:2");                               // never the dead one again
    // With b:2 cleared as well, nothing else is ready: the getters are reset, the answer is 0 and
    // the lookup then finds no proxy.
    EXPECT_EQ(m_pm->ClearCacheProxy("target", 80), RV_OK); // nothing else is left
    EXPECT_EQ(Get(1), "");
}

TEST_F(ProxyManagerTest, ApplicationProxyWinsUntilItIsCleared) {
    EXPECT_EQ(m_pm->SetApplicationProxy("", 1, "", ""), RV_ERROR_FAILURE);
    ASSERT_EQ(m_pm->SetApplicationProxy("app", 3128, "u", "pw"), RV_OK);
    m_upper->SetServerHttp("p:8080");
    CHttpProxyInfo* rec = nullptr;
    ASSERT_EQ(m_pm->GetProxyInfo("x", 1, rec), RV_OK);
    EXPECT_EQ(rec->GetHost(), "app");
    EXPECT_EQ(rec->GetUserName(), "u");
    rec->ReleaseReference();
    // Clearing the application proxy leaves the getter's p:8080 ready, so the next lookup hands it
    // out.
    EXPECT_EQ(m_pm->ClearCacheProxy("x", 1), RV_ERROR_FOUND);
    EXPECT_EQ(Get(), "p:8080");
    EXPECT_EQ(m_pm->ClearCacheProxy("x", 1), RV_OK);
}

TEST_F(ProxyManagerTest, ObserversAreToldOnce) {
    Asker o;
    EXPECT_EQ(m_pm->AddObserver(&o), RV_OK);
    // Adding the same observer twice is refused.
    EXPECT_EQ(m_pm->AddObserver(&o), RV_ERROR_FOUND);
    m_pm->OnObserve("HttpProxyInfoGetterFile", nullptr);
    m_pm->OnObserve("HttpProxyInfoGetterFile", nullptr);
    // Two notifications reach the observer only once, and it is not registered afterwards, so
    // RemoveObserver answers RV_ERROR_NOT_FOUND.
    EXPECT_EQ(o.calls, 1);
    EXPECT_EQ(m_pm->RemoveObserver(&o), RV_ERROR_NOT_FOUND);
}

TEST_F(ProxyManagerTest, PromptAndChallengeTable) {
    CSmartPointer<CHttpProxyInfo> rec(new CHttpProxyInfo());
    rec->Initialize("p", 3128, CHttpProxyInfo::HTTP_PROXY);
    // A quoted realm ends at its closing quote, and an unquoted one ends at the next space.
    EXPECT_EQ(CProxyManager::BuildPrompt("Basic realm=\"corp\"", rec), "p:3128\ncorp");
    EXPECT_EQ(CProxyManager::BuildPrompt("Basic realm=corp x=1", rec), "p:3128\ncorp");
    // In the Digest case the unquoted realm runs up to the next quote, giving "corp, nonce=".
    EXPECT_EQ(CProxyManager::BuildPrompt("Digest realm=corp, nonce=\"n\"", rec), "p:3128\ncorp, nonce=");
    EXPECT_EQ(m_pm->GetAuthInfoFromDialog("NTLM", rec, nullptr), IGetAuthInfo::GETTER_FAILED);
}

TEST_F(ProxyManagerTest, CredentialQuestionOnMainThreadUsesStoredValues) {
    AppObserver app;
    m_auth->RegisterNotifaction(&app);
    CSmartPointer<CHttpProxyInfo> rec(new CHttpProxyInfo());
    rec->Initialize("p", 3128, CHttpProxyInfo::HTTP_PROXY);
    // The application is never asked here; with no user name stored the answer is
    // GETTER_CANCELLED.
    EXPECT_EQ(m_pm->GetAuthInfoFromDialog("Basic realm=x", rec, nullptr), IGetAuthInfo::GETTER_CANCELLED);
    m_auth->SetUserNameAndPassword("u", "p");
    EXPECT_EQ(m_pm->GetAuthInfoFromDialog("Basic realm=x", rec, nullptr), IGetAuthInfo::GETTER_OK);
    EXPECT_EQ(rec->GetUserName(), "u");
    EXPECT_TRUE(app.topics.empty());
    m_auth->RegisterNotifaction(nullptr);
}

TEST_F(ProxyManagerTest, CredentialQuestionOffMainThreadPairsEachAnswer) {
    AppObserver app;
    m_auth->RegisterNotifaction(&app);
    // An answer given while nobody asks is not left waiting for the next question.
    m_auth->SetUserNameAndPassword("stale", "old");
    CSmartPointer<CHttpProxyInfo> rec(new CHttpProxyInfo());
    rec->Initialize("p", 3128, CHttpProxyInfo::HTTP_PROXY);
    std::atomic<int> result{0};
    std::thread asker([&] { result = m_pm->GetAuthInfoFromDialog("Basic realm=\"corp\"", rec, nullptr); });
    ASSERT_TRUE(Pump([&] { return !app.topics.empty(); }));
    EXPECT_EQ(app.topics[0], "HttpAuthInfoGetterByUpperLayer_g|p:3128\ncorp");
    // 0 is no GETTER_RESULT, so the asking thread has not returned yet.
    EXPECT_EQ(result, 0); // still waiting for its own answer
    m_auth->SetUserNameAndPassword("fresh", "new");
    asker.join();
    EXPECT_EQ(result, IGetAuthInfo::GETTER_OK);
    EXPECT_EQ(rec->GetUserName(), "fresh");
    EXPECT_EQ(rec->GetPassword(), "new");

    // No answer within the bound: cancelled, and the application told to close.
    m_auth->SetAnswerWaitMs(10);
    // Each question posts "_g"; with a 10 ms bound it times out, so topics[1] is this prompt and
    // topics[2] the "_i" close.
    std::thread late([&] { result = m_pm->GetAuthInfoFromDialog("Basic", rec, nullptr); });
    late.join();
    EXPECT_EQ(result, IGetAuthInfo::GETTER_CANCELLED);
    EXPECT_EQ(m_auth->GetOpenQuestionCount(), 0u);
    ASSERT_TRUE(Pump([&] { return app.topics.size() >= 3; }));
    EXPECT_EQ(app.topics[2], "HttpAuthInfoGetterByUpperLayer_i|");
    m_auth->SetAnswerWaitMs(CGetAuthInfoByUpperLayer::kDefaultAnswerWaitMs);
    m_auth->RegisterNotifaction(nullptr);
}

TEST_F(ProxyManagerTest, CredentialQuestionOnNetworkThreadNeverBlocks) {
    AppObserver app;
    m_auth->RegisterNotifaction(&app);
    CSmartPointer<CHttpProxyInfo> rec(new CHttpProxyInfo());
    rec->Initialize("p", 3128, CHttpProxyInfo::HTTP_PROXY);
    Asker asker;
    CThreadWrapper* net = m_manager->GetDefaultNetworkThread();
    ASSERT_TRUE(net);
    int rv = RunOn(net, [&] { return static_cast<int>(m_pm->GetAuthInfoFromDialog("Basic", rec, &asker)); });
    // A network thread gets GETTER_PENDING at once; the answer is written to rec later and Asker
    // runs on net itself.
    EXPECT_EQ(rv, IGetAuthInfo::GETTER_PENDING);
    ASSERT_TRUE(Pump([&] { return !app.topics.empty(); }));
    m_auth->SetUserNameAndPassword("nu", "np");
    ASSERT_TRUE(Pump([&] { return asker.calls > 0; }));
    EXPECT_EQ(asker.result, IGetAuthInfo::GETTER_OK);
    EXPECT_EQ(asker.thread, net);
    EXPECT_EQ(rec->GetUserName(), "nu");

    // An asker that withdraws hears nothing.
    Asker gone;
    rv = RunOn(net, [&] { return static_cast<int>(m_pm->GetAuthInfoFromDialog("Basic", rec, &gone)); });
    EXPECT_EQ(rv, IGetAuthInfo::GETTER_PENDING);
    m_auth->InterruptGetAuthInfoBlocked(&gone);
    m_auth->SetUserNameAndPassword("x", "y");
    // Gives net a turn to run anything already posted to it, so the zero count below means no
    // answer arrived.
    RunOn(net, [] { return 0; });
    EXPECT_EQ(gone.calls, 0);
    m_auth->RegisterNotifaction(nullptr);
}

} // namespace
