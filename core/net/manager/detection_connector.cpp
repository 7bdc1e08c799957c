// Detection connector: tries connection items one at a time and reports the
// first success or the last failure, exactly once.
#include "core/net/manager/detection_connector.h"

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/net/manager/tp_mgr.h"

CDetectionConnector::~CDetectionConnector() {
    // Cancels the report timer and every item, then releases the items' smart pointers.
    CancelConnect();
    m_conns.clear();
}

int CDetectionConnector::AddConnection(ConnType type, const CNetAddress& address,
                                       CTimeValueWrapper* /*timeout*/) {
    // Items are numbered from 1 in the order they are added, which is also the order StartNext_i
    // tries them. The per-item time-out argument is ignored.
    m_conns.emplace_back(new CConnectorItem(type, m_nextNumber++, address, this));
    return RV_OK;
}

void CDetectionConnector::AsyncConnect(IAcceptorConnectorSink* sink, const CNetAddress& peer,
                                       CTimeValueWrapper* timeout, const std::string& groupId,
                                       CNetAddress* /*local*/) {
    // The peer overwrites every item's address, so the empty addresses the manager gives type-33
    // items are filled in here.
    for (auto& item : m_conns)
        item->SetAddress(peer);
    StartDetectionConnect(sink, timeout, groupId);
}

void CDetectionConnector::StartDetectionConnect(IAcceptorConnectorSink* sink, CTimeValueWrapper* timeout,
                                                const std::string& groupId) {
    if (m_conns.empty())
        QV_ASSERT_LOG_("!m_conns.empty()");
    // Integer division, for example a 1 s total over two items gives 500 ms each. With no
    // time-out, m_itemTimeout keeps its previous value, which is zero unless it was set before.
    if (timeout && !m_conns.empty()) {
        const int64_t ms = timeout->GetTotalInMsec() / static_cast<int64_t>(m_conns.size());
        m_itemTimeout.SetByTotalMsec(ms);
    }
    // Each item fails at most once per detection, so m_failures reaching this count means every
    // item is done.
    m_attempts = static_cast<int>(m_conns.size());
    m_sink = sink;
    m_failures = 0;
    m_lastResult = RV_ERROR_NOT_FOUND; // what an empty list reports
    m_groupId = groupId;
    m_running = true;
    for (auto& item : m_conns)
        item->ResetTried();
    StartNext_i();
}

void CDetectionConnector::StartNext_i() {
    for (auto& item : m_conns) {
        if (item->IsTried())
            continue;
        // The item is marked before it starts, so a failure reported synchronously, which
        // re-enters StartNext_i through OnItemFailed_i, moves on to the next item instead of the
        // same one.
        item->MarkTried();
        if (!item->GetConnector()) {
            IConnector* connector = nullptr;
            const int rv = CTPMgr::Instance()->Connect(item->GetType(), connector, TS_DELIVER_TO_REQUESTER);
            if (rv != RV_OK || !connector) {
                // Counts as a failed item; the next one gets its turn.
                QV_LOG_WARN_THIS("no connector for type=" << item->GetType() << ", rv=" << rv);
                ++m_failures;
                // A manager that returns RV_OK without a connector is recorded as
                // RV_ERROR_FAILURE.
                m_lastResult = rv != RV_OK ? rv : RV_ERROR_FAILURE;
                continue;
            }
            item->SetConnector(connector);
            connector->ReleaseReference(); // the item holds its own
        }
        // A zero share means no time-out, so the item gets null. Otherwise it gets a copy, so
        // nothing the connector does to the pointed-to value reaches m_itemTimeout.
        const bool share = m_itemTimeout != CTimeValueWrapper::s_zero;
        CTimeValueWrapper itemTimeout = m_itemTimeout;
        item->AsyncConnect(share ? &itemTimeout : nullptr, m_groupId);
        return;
    }
    // Nothing left to start and nothing running: report from a fresh stack,
    // never from inside AsyncConnect.
    if (m_running && !m_reportTimer.IsScheduled())
        (void)m_reportTimer.Schedule(this, CTimeValueWrapper(0, 0), 1);
}

void CDetectionConnector::OnTimer(CTimerWrapper* timer) {
    // Only the report timer matters here, and only while running; CancelConnect clears m_running.
    if (timer != &m_reportTimer || !m_running)
        return;
    // m_running is cleared before anything else, so item callbacks that arrive during the cancel
    // below are ignored.
    m_running = false;
    CancelExcept_i(nullptr);
    if (IAcceptorConnectorSink* sink = m_sink)
        sink->OnConnectIndication(m_lastResult, nullptr, this);
}

void CDetectionConnector::OnItemFailed_i(int result) {
    // Example with 3 items: the first gets no connector (failures 1), the second fails (2), and
    // the third is started; its failure makes 3, which equals m_attempts and is reported.
    if (!m_running)
        return;
    ++m_failures;
    m_lastResult = result;
    if (m_failures >= m_attempts) {
        m_running = false;
        // The reference taken here keeps the object alive while the sink runs and CancelExcept_i
        // finishes, even if the sink releases the detection inside the callback.
        CSmartPointer<CDetectionConnector> hold(this); // the sink may drop its reference
        if (IAcceptorConnectorSink* sink = m_sink)
            sink->OnConnectIndication(result, nullptr, this);
        CancelExcept_i(nullptr);
        return;
    }
    StartNext_i();
}

void CDetectionConnector::OnItemSucceeded_i(CConnectorItem* item, ITransport* transport) {
    if (!m_running)
        return;
    m_running = false;
    CSmartPointer<CDetectionConnector> hold(this);
    CSmartPointer<CConnectorItem> holdItem(item);
    if (IAcceptorConnectorSink* sink = m_sink)
        sink->OnConnectIndication(RV_OK, transport, this);
    // The winning item is spared, so its connector is not cancelled after it delivered the
    // transport; every other item is cancelled.
    CancelExcept_i(item);
}

void CDetectionConnector::CancelExcept_i(CConnectorItem* keep) {
    for (auto& item : m_conns) {
        if (item.Get() != keep)
            item->CancelConnect();
    }
}

void CDetectionConnector::CancelConnect() {
    // With the sink cleared and m_running false, no indication follows a cancel.
    m_running = false;
    m_sink = nullptr;
    m_reportTimer.Cancel();
    CancelExcept_i(nullptr);
}

// ------------------------------------------------------------ CConnectorItem

CDetectionConnector::CConnectorItem::CConnectorItem(ConnType type, WORD number, const CNetAddress& address,
                                                    CDetectionConnector* owner)
    : m_type(type), m_number(number), m_address(address), m_owner(owner) {}

CDetectionConnector::CConnectorItem::CConnectorItem(IConnector* connector, ConnType type, WORD number,
                                                    const CNetAddress& address, CDetectionConnector* owner)
    : m_connector(connector), m_type(type), m_number(number), m_address(address), m_owner(owner) {}

CDetectionConnector::CConnectorItem::~CConnectorItem() {
    m_timer.Cancel();
    // A running attempt is cancelled when the item is freed.
    if (m_connector && m_started)
        m_connector->CancelConnect();
}

void CDetectionConnector::CConnectorItem::SetConnector(IConnector* connector) {
    // An item takes a connector only once and never a null one; a violation is only logged.
    if (m_connector.Get() || !connector)
        QV_ASSERT_LOG_("!m_connector.Get() && pConnector");
    m_connector = connector;
}

void CDetectionConnector::CConnectorItem::AsyncConnect(CTimeValueWrapper* timeout,
                                                       const std::string& groupId) {
    m_started = true;
    m_connector->AsyncConnect(this, m_address, timeout, groupId, nullptr);
    (void)m_timer.Schedule(this, CTimeValueWrapper(kItemLimitSec, 0), 1);
}

void CDetectionConnector::CConnectorItem::CancelConnect() {
    if (m_connector && m_started)
        m_connector->CancelConnect();
    // Clearing m_started makes a late indication take the discard path in OnConnectIndication.
    m_started = false;
    m_timer.Cancel();
}

void CDetectionConnector::CConnectorItem::OnConnectIndication(int result, ITransport* transport,
                                                              IAcceptorConnectorId* id) {
    m_result = result;
    m_timer.Cancel();
    if (id != m_connector.Get())
        QV_ASSERT_LOG_("m_connector.Get() == inRequestId");
    // An item that is not started has been cancelled or has already reported, so its result is
    // dropped and a successful transport is disconnected.
    if (!m_started) {
        // Cancelled already: a transport nobody wants is closed.
        if (transport && result == RV_OK)
            (void)transport->Disconnect(RV_ERROR_NOT_INITIALIZED);
        return;
    }
    m_started = false;
    if (result != RV_OK) {
        m_owner->OnItemFailed_i(result);
        return;
    }
    // The transport is held while the owner runs, because the sink may drop its references.
    CSmartPointer<ITransport> hold(transport);
    m_owner->OnItemSucceeded_i(this, transport);
}

void CDetectionConnector::CConnectorItem::OnTimer(CTimerWrapper* timer) {
    if (timer != &m_timer)
        return;
    QV_LOG_WARN_THIS("connect timeout,address=" << m_address.GetWholeAddress(TRUE, 0));
    // The connector is cancelled first, then the item reports RV_ERROR_FAILURE to itself, using
    // its own connector as the id so the check passes; the owner counts it as a failed item.
    if (m_connector)
        m_connector->CancelConnect();
    OnConnectIndication(RV_ERROR_FAILURE, nullptr, m_connector.Get());
}
