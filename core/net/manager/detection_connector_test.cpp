// The detection connector from the main task thread: type 33 through the
// transport manager and bare ones from MConnect, against socat peers.
#include "core/net/manager/detection_connector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "core/base/result_codes.h"
#include "core/net/manager/tp_mgr.h"
#include "testing/proxy_peers.h"
#include "testing/thread_test_util.h"

namespace {

// The fixture is also the sink, recording the indication count, last result, id and transport.
// TearDown cancels and releases the connector, disconnects any kept transport, then pumps with a
// predicate that is never true before the base TearDown.
class DetectionTest : public ThreadManagerFixture, public IAcceptorConnectorSink {
protected:
    void TearDown() override {
        if (m_connector) {
            m_connector->CancelConnect();
            m_connector->ReleaseReference();
        }
        if (m_transport)
            m_transport->Disconnect(0);
        m_transport = nullptr;
        Pump([] { return false; }, 50);
        ThreadManagerFixture::TearDown();
    }
    void OnConnectIndication(int result, ITransport* transport, IAcceptorConnectorId* id) override {
        ++m_indications;
        m_result = result;
        m_id = id;
        // The smart pointer keeps the transport after the indication returns, so TearDown can
        // disconnect it.
        m_transport = transport;
    }
    static CNetAddress Loopback(int port) { return CNetAddress("127.0.0.1", static_cast<WORD>(port)); }

    IConnector* m_connector = nullptr;
    IAcceptorConnectorId* m_id = nullptr;
    CSmartPointer<ITransport> m_transport;
    int m_indications = 0, m_result = -1;
    proxytest::Peers m_peers;
};

// Type 33 goes through CTPMgr::Connect and so is wrapped in a thread proxy. The test expects
// success against the echo peer, and after more pumping still exactly one indication.
TEST_F(DetectionTest, WithoutAProxyType33ConnectsDirectly) {
    const int echo = m_peers.Echo();
    ASSERT_EQ(CTPMgr::Instance()->Connect(CT_PROXY_THEN_TCP, m_connector), RV_OK);
    CTimeValueWrapper timeout(10, 0);
    m_connector->AsyncConnect(this, Loopback(echo), &timeout);
    ASSERT_TRUE(Pump([&] { return m_indications > 0; }));
    EXPECT_EQ(m_result, RV_OK);
    EXPECT_TRUE(m_transport);
    Pump([] { return false; }, 50);
    EXPECT_EQ(m_indications, 1);
}

// Type 3 has no connector, so it counts as a failure and the closed-port item runs; the
// closed-port item's RV_NET_ERROR_SOCKET is the last failure and is what gets reported, and the id
// is the detection, not an item.
TEST_F(DetectionTest, FailingItemsAreCountedAndTheLastFailureReported) {
    IDetectionConnector* detection = nullptr;
    ASSERT_EQ(CTPMgr::Instance()->MConnect(detection), RV_OK);
    m_connector = detection;
    const int echo = m_peers.Echo();
    // No connector for an unknown type: it counts as failed, the next go on.
    detection->AddConnection(3, Loopback(echo));
    detection->AddConnection(CT_TCP, Loopback(proxytest::Peers::ClosedPort()));
    detection->StartDetectionConnect(this);
    EXPECT_EQ(m_indications, 0); // never from inside the start
    ASSERT_TRUE(Pump([&] { return m_indications > 0; }));
    EXPECT_EQ(m_result, RV_NET_ERROR_SOCKET);
    EXPECT_EQ(m_id, detection);

    // The same list with a good third item: its success is reported.
    m_connector->ReleaseReference();
    m_connector = nullptr;
    detection = nullptr;
    ASSERT_EQ(CTPMgr::Instance()->MConnect(detection), RV_OK);
    m_connector = detection;
    m_indications = 0;
    detection->AddConnection(3, Loopback(echo));
    detection->AddConnection(CT_TCP, Loopback(proxytest::Peers::ClosedPort()));
    detection->AddConnection(CT_TCP, Loopback(echo));
    detection->StartDetectionConnect(this);
    ASSERT_TRUE(Pump([&] { return m_indications > 0; }));
    EXPECT_EQ(m_result, RV_OK);
    EXPECT_EQ(m_id, detection);
}

// With no items StartNext_i finds nothing to start and reports the initial m_lastResult,
// RV_ERROR_NOT_FOUND, from the zero-delay timer.
TEST_F(DetectionTest, AnEmptyListIsReportedNotLeftHanging) {
    IDetectionConnector* detection = nullptr;
    ASSERT_EQ(CTPMgr::Instance()->MConnect(detection), RV_OK);
    m_connector = detection;
    detection->StartDetectionConnect(this);
    ASSERT_TRUE(Pump([&] { return m_indications > 0; }));
    EXPECT_EQ(m_result, RV_ERROR_NOT_FOUND);
}

// One second over two items gives a 500 ms share each. The expected RV_NET_ERROR_CONNECT_TIMEOUT
// shows the shares ended the attempts: the item's own kItemLimitSec timer would have reported
// RV_ERROR_FAILURE instead.
TEST_F(DetectionTest, TheTimeOutIsSharedBetweenItems) {
    // A proxy that accepts and never answers: each attempt runs out its share.
    const int silent = m_peers.Silent();
    ASSERT_EQ(CTPMgr::Instance()->SetProxyInfo("127.0.0.1", static_cast<WORD>(silent), "", ""), RV_OK);
    IDetectionConnector* detection = nullptr;
    ASSERT_EQ(CTPMgr::Instance()->MConnect(detection), RV_OK);
    m_connector = detection;
    detection->AddConnection(CT_PROXY_TCP, Loopback(80));
    detection->AddConnection(CT_PROXY_TCP, Loopback(81));
    CTimeValueWrapper total(1, 0);
    detection->StartDetectionConnect(this, &total);
    EXPECT_EQ(static_cast<CDetectionConnector*>(detection)->GetItemTimeout(), CTimeValueWrapper(0, 500000));
    ASSERT_TRUE(Pump([&] { return m_indications > 0; }));
    EXPECT_EQ(m_result, RV_NET_ERROR_CONNECT_TIMEOUT);
}

} // namespace
