// ITPFactory: the seam through which the transport manager (core/net) builds
// the TP session layer (core/tp, which sits above it): CTPMgr hands a factory
// the connection type and the lower connector or acceptor it built, and the
// factory wraps it. Installed once by the TP module (at load, or by a test);
// any thread may read it.
#pragma once

#include "core/base/loop/network_thread_manager.h"
#include "core/net/acceptor_connector.h"

class ITPFactory {
public:
    // 0 with `out` holding a new connector with one reference that wraps
    // `lower` (which it references itself); 10008 for a type not taken.
    virtual int CreateConnector(ConnType type, IConnector* lower, ThreadStrategy strategy,
                                IConnector*& out) = 0;
    // The same for an acceptor.
    virtual int CreateAcceptor(ConnType type, IAcceptor* lower, ThreadStrategy strategy,
                               LBStrategy lbStrategy, IAcceptor*& out) = 0;

protected:
    virtual ~ITPFactory() = default;
};

// Replaces the installed factory (null removes it). The factory must outlive
// every later connect and listen.
void InstallTPFactory(ITPFactory* factory);
// The installed factory, or null.
ITPFactory* GetTPFactory();
