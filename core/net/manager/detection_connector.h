// CDetectionConnector: finds a way to a peer by trying a list of connection
// items (a connection type and an address) one after another, each with an
// equal share of the overall time-out, and reports the first success or,
// when every item failed, the last failure. Made by the transport manager
// (type 33: proxy first, then direct TCP; or empty through MConnect). Lives on
// the thread that runs the detection, which needs a timer queue; unlocked,
// reference counted, deleted from a zero-delay timer after the last release.
#pragma once
#include <list>
#include <string>

#include "core/base/loop/deferred_delete.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/base/time_value.h"
#include "core/net/acceptor_connector.h"
#include "core/net/net_address.h"
#include "core/net/transport.h"

class IDetectionConnector : public IConnector {
public:
    // Appends an item; the time-out is not used (the overall one is shared).
    virtual int AddConnection(ConnType type, const CNetAddress& address,
                              CTimeValueWrapper* timeout = nullptr) = 0;
    // Starts the first item. Exactly one indication follows (never from
    // inside this call) unless CancelConnect comes first: 0 and the transport
    // of the first item that connects, else the last item's failure (10011
    // when there is no item at all).
    virtual void StartDetectionConnect(IAcceptorConnectorSink* sink, CTimeValueWrapper* timeout = nullptr,
                                       const std::string& groupId = std::string()) = 0;

protected:
    ~IDetectionConnector() override = default;
};

class CDetectionConnector : public IDetectionConnector,
                            public CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper>,
                            public CTimerWrapperSink {
public:
    // One attempt lasts at most this long, whatever its share of the time-out.
    static constexpr int kItemLimitSec = 10;

    CDetectionConnector() = default;

    DWORD AddReference() override {
        return CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper>::AddReference();
    }
    DWORD ReleaseReference() override {
        return CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper>::ReleaseReference();
    }
    BOOL IsConnector() const override { return TRUE; }

    int AddConnection(ConnType type, const CNetAddress& address,
                      CTimeValueWrapper* timeout = nullptr) override;
    void StartDetectionConnect(IAcceptorConnectorSink* sink, CTimeValueWrapper* timeout = nullptr,
                               const std::string& groupId = std::string()) override;
    // Puts the peer into every item, then StartDetectionConnect.
    void AsyncConnect(IAcceptorConnectorSink* sink, const CNetAddress& peer,
                      CTimeValueWrapper* timeout = nullptr, const std::string& groupId = std::string(),
                      CNetAddress* local = nullptr) override;
    void CancelConnect() override;

    // The failure report of a detection that had nothing left to start.
    void OnTimer(CTimerWrapper* timer) override;

    // The share of the overall time-out each attempt gets (zero: none).
    const CTimeValueWrapper& GetItemTimeout() const { return m_itemTimeout; }
    size_t GetItemCount() const { return m_conns.size(); }

    class CConnectorItem;

protected:
    ~CDetectionConnector() override;

private:
    friend class CConnectorItem;
    // Starts the next item that has not been tried; an item whose connector
    // cannot be made counts as failed. With nothing left, the last failure
    // is reported from a zero-delay timer.
    void StartNext_i();
    // An item failed with this result: report when it was the last.
    void OnItemFailed_i(int result);
    void OnItemSucceeded_i(CConnectorItem* item, ITransport* transport);
    void CancelExcept_i(CConnectorItem* keep);

    WORD m_nextNumber = 1;
    std::list<CSmartPointer<CConnectorItem>> m_conns;
    IAcceptorConnectorSink* m_sink = nullptr; // not counted
    int m_failures = 0;
    int m_attempts = 0;
    int m_lastResult = RV_ERROR_NOT_FOUND;
    bool m_running = false;
    CTimeValueWrapper m_itemTimeout;
    std::string m_groupId;
    CTimerWrapper m_reportTimer;
};

class CDetectionConnector::CConnectorItem : public IAcceptorConnectorSink,
                                            public CTimerWrapperSink,
                                            public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    CConnectorItem(ConnType type, WORD number, const CNetAddress& address, CDetectionConnector* owner);
    CConnectorItem(IConnector* connector, ConnType type, WORD number, const CNetAddress& address,
                   CDetectionConnector* owner);
    ~CConnectorItem() override;

    void SetConnector(IConnector* connector);
    IConnector* GetConnector() const { return m_connector.Get(); }
    void AsyncConnect(CTimeValueWrapper* timeout, const std::string& groupId);
    void CancelConnect();
    void OnConnectIndication(int result, ITransport* transport, IAcceptorConnectorId* id) override;
    void OnTimer(CTimerWrapper* timer) override;

    ConnType GetType() const { return m_type; }
    void SetAddress(const CNetAddress& address) { m_address = address; }
    bool IsTried() const { return m_tried; }
    void MarkTried() { m_tried = true; }
    void ResetTried() { m_tried = false; }

private:
    CSmartPointer<IConnector> m_connector;
    int m_result = 0;
    ConnType m_type;
    [[maybe_unused]] WORD m_number; // as its creator numbered it; nothing reads it yet
    CNetAddress m_address;
    CDetectionConnector* m_owner; // not counted: the owner outlives its items' callbacks
    CTimerWrapper m_timer;
    bool m_started = false; // an attempt is running
    bool m_tried = false;   // the item had its turn in this detection
};
