// Connector and acceptor contracts. The transport manager builds every
// connector and acceptor; users reach them only through IConnector/IAcceptor
// and get each result once through IAcceptorConnectorSink. Connectors that open
// sockets inside a chain implement IInternalConnector and report to their upper.
// A user calls on its own thread; inner connectors run on a network thread.
#pragma once
#include "core/base/reference_control.h"
#include <cstdint>
#include <string>

class CNetAddress;
class CTimeValueWrapper;
class ITransport;

// Where the result of a connect or accept and the new transport are delivered.
// 0: a requesting thread that is not a network thread gets a thread-proxy
// transport and the indication as a message on its own thread; a network
// thread gets the raw transport on a network thread. Any other value: the raw
// transport, on a network thread.
enum ThreadStrategy : uint32_t {
    TS_DELIVER_TO_REQUESTER = 0,
    TS_STAY_ON_NETWORK_THREAD = 1,
};

// The chain a connector or acceptor is built of. The low 16 bits name the base
// connection; the bits of CT_ATTR_MASK add the TP session layer.
typedef uint32_t ConnType;
enum : uint32_t {
    CT_TCP = 1,
    CT_UDP = 2,
    CT_PROXY_TCP = 32,      // TCP through the configured proxy
    CT_PROXY_THEN_TCP = 33, // proxy first, then direct TCP
    CT_BASE_MASK = 0x0000FFFF,
    CT_ATTR_MASK = 0xFFFF0000,
    CT_ATTR_TP_OVER_TCP = 0x10000,
    CT_ATTR_TP_OVER_UDP = 0x40000,
};

class IAcceptorConnectorId : public IReferenceControl {
public:
    // 1 for every connector, 0 for every acceptor.
    virtual BOOL IsConnector() const = 0;

protected:
    ~IAcceptorConnectorId() override = default;
};

class IAcceptorConnectorSink {
public:
    // result 0 is success; the transport is then new, without a sink: the sink
    // takes a reference to keep it and opens it with OpenWithSink. On failure
    // the transport is null. `id` is the connector or acceptor that reports.
    virtual void OnConnectIndication(int result, ITransport* transport, IAcceptorConnectorId* id) = 0;
    virtual ~IAcceptorConnectorSink() = default;
};

class IConnector : public IAcceptorConnectorId {
public:
    // Exactly one OnConnectIndication follows, never from inside this call,
    // unless CancelConnect comes first. timeout and local may be null.
    virtual void AsyncConnect(IAcceptorConnectorSink* sink, const CNetAddress& peer,
                              CTimeValueWrapper* timeout = nullptr,
                              const std::string& groupId = std::string(), CNetAddress* local = nullptr) = 0;
    // No indication follows a cancel.
    virtual void CancelConnect() = 0;

protected:
    ~IConnector() override = default;
};

class IAcceptor : public IAcceptorConnectorId {
public:
    virtual int StartListen(IAcceptorConnectorSink* sink, const CNetAddress& address) = 0;
    virtual int StopListen(int reason) = 0;

protected:
    ~IAcceptor() override = default;
};

// The connectors inside a connector wrapper (TCP, proxy, UDP). Each reports to
// its upper by a direct call of the upper's OnConnectIndication(result,
// transport, this), once per connect and never from inside Connect.
class IInternalConnector {
public:
    // 0: the result follows through the upper. -1: failed at once, nothing
    // follows and the caller reports the failure itself.
    virtual int Connect(const CNetAddress& peer, CNetAddress* local = nullptr) = 0;
    // Abandons the connect; nothing follows. Always 0.
    virtual int Close() = 0;
    virtual ~IInternalConnector() = default;
};
