// CTPMgr: the transport manager, the one place where the core asks for a
// connector or a listener. It builds the connector chain for a connection type
// and wraps it in a CThreadProxyConnector, so a connect started on any core
// thread delivers its result (and with strategy 0 every later event) on that
// thread. Stateless process-wide singleton; any thread unless noted.
//
// Connect answers the base types 1 (TCP), 2 (UDP), 32 (through the
// configured proxy) and 33 (proxy first, then direct); Listen answers 1 and 2.
// The TP session types (0x10001 over TCP, 0x40002 over UDP) are built by the
// session factory core/tp installs (core/net/manager/tp_factory.h); a session type no
// installed factory takes, and any other type, answers 10008.
#pragma once

#include <string>
#include <vector>

#include "core/base/base_types.h"
#include "core/base/loop/network_thread_manager.h"
#include "core/net/acceptor_connector.h"

class IDetectionConnector;
class IMsg;
class ITransport;

class CTPMgr {
public:
    static CTPMgr* Instance();

    // out must be null on entry (logged otherwise). On success it holds a
    // CThreadProxyConnector with one reference for the caller; on failure it is
    // left as it was.
    int Connect(ConnType type, IConnector*& outConnector, ThreadStrategy strategy = TS_DELIVER_TO_REQUESTER);
    int Listen(ConnType type, IAcceptor*& outAcceptor, ThreadStrategy strategy = TS_DELIVER_TO_REQUESTER,
               LBStrategy lbStrategy = LB_CURRENT_THREAD);

    // The two halves of Connect: a referenced chain without the thread proxy.
    int CreateBaseConnector(ConnType type, IConnector*& outConnector, ThreadStrategy strategy);
    int CreateTPConnector(ConnType type, IConnector*& outConnector, ThreadStrategy strategy);
    int CreateBaseAcceptor(ConnType type, IAcceptor*& outAcceptor, ThreadStrategy strategy,
                           LBStrategy lbStrategy);
    int CreateTPAcceptor(ConnType type, IAcceptor*& outAcceptor, ThreadStrategy strategy,
                         LBStrategy lbStrategy);

    // A new, empty detection connector with one reference for the caller and
    // no thread proxy: the caller adds items and starts it on its own thread
    // (which needs a timer queue). Always 0.
    int MConnect(IDetectionConnector*& outConnector);

    // The proxy manager's application proxy and its presence.
    int SetProxyInfo(const std::string& host, WORD port, const std::string& userName,
                     const std::string& password);
    BOOL HaveProxy();

    // The id of the network thread the transport is bound to (option 1014).
    int GetBindThreadId(ITransport& transport, OS_THREAD_ID& outThreadId);
    int GetThreadLoad(OS_THREAD_ID threadId, DWORD& outLoad);
    int GetThreadOfLeastLoad(OS_THREAD_ID& outThreadId, DWORD* outLoad = nullptr);
    // Network threads only (10015 elsewhere); the balancer's own result.
    int GetThreadOfLeastLeadWithGroupID(const std::string& groupId, OS_THREAD_ID& outThreadId, BOOL increase,
                                        DWORD* outLoad = nullptr);
    int ResetGroupIDWithThread(const std::string& groupId);
    // Moves the transport to the target network thread and runs msg there
    // afterwards. 0 when already there (msg not taken); 10011 for an unknown
    // target; else the transport's answer.
    int Rebind(ITransport& transport, OS_THREAD_ID targetThreadId, IMsg* msg = nullptr);
    // 0; the list is left unchanged.
    int GetLocalIPList(std::vector<std::string>& ipList);
};
