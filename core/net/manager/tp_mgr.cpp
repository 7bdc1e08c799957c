// Transport manager: builds connector chains by connection type and answers
// questions about the network threads transports are bound to.
#include "core/net/manager/tp_mgr.h"

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/msg.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/singleton.h"
#include "core/base/smart_pointer.h"
#include "core/net/manager/connector_wrapper.h"
#include "core/net/manager/detection_connector.h"
#include "core/net/manager/tp_factory.h"
#include "core/net/net_address.h"
#include "core/net/proxy/proxy_manager.h"
#include "core/net/tcp/tcp_acceptor.h"
#include "core/net/thread/thread_proxy_acceptor.h"
#include "core/net/thread/thread_proxy_connector.h"
#include "core/net/transport.h"
#include "core/net/udp/udp_acceptor.h"

CTPMgr* CTPMgr::Instance() {
    return CSingletonT<CTPMgr>::Instance();
}

// Attribute bits choose a bare base chain or a TP-wrapped one. Either way the result is wrapped in
// a CThreadProxyConnector, whose single reference goes to the caller; outConnector must be null on
// entry, which is only logged.
int CTPMgr::Connect(ConnType type, IConnector*& outConnector, ThreadStrategy strategy) {
    if (outConnector)
        QV_ASSERT_LOG_("outConnector==NULL");
    IConnector* lower = nullptr;
    int rv = (type & CT_ATTR_MASK) == 0 ? CreateBaseConnector(type, lower, strategy)
                                        : CreateTPConnector(type, lower, strategy);
    // The chain's creation reference is dropped in every case; the thread
    // proxy keeps its own.
    CSmartPointer<IConnector> hold;
    // hold takes its own reference before the creation reference is dropped, so lower stays alive
    // until the thread proxy references it. On failure, hold frees whatever was built when it goes
    // out of scope.
    if (lower) {
        hold = lower;
        lower->ReleaseReference();
    }
    if (rv != RV_OK)
        return rv;
    auto* proxy = new CThreadProxyConnector(type, strategy, lower);
    proxy->AddReference();
    outConnector = proxy;
    return RV_OK;
}

// Only types without attribute bits are accepted. CT_TCP, CT_UDP and CT_PROXY_TCP give a connector
// wrapper; CT_PROXY_THEN_TCP gives a two-item detection connector.
int CTPMgr::CreateBaseConnector(ConnType type, IConnector*& outConnector, ThreadStrategy /*strategy*/) {
    if (type & CT_ATTR_MASK)
        QV_ASSERT_LOG_("OS_BIT_DISABLED(inConnType, CT_ATTR_MASK)");
    switch (type) {
    case CT_TCP:
    case CT_UDP:
    case CT_PROXY_TCP: {
        // The smart pointer holds the only reference, so a failed Initialize frees the wrapper. On
        // success AddReference gives the caller its creation reference before the smart pointer
        // drops its own.
        CSmartPointer<CConnectorWrapper> wrapper(new CConnectorWrapper());
        int rv = wrapper->Initialize(type);
        if (rv != RV_OK)
            return rv; // the smart pointer frees the wrapper
        wrapper->AddReference();
        outConnector = wrapper.Get();
        return RV_OK;
    }
    case CT_PROXY_THEN_TCP: {
        // Proxy first, then direct; AsyncConnect puts the peer into both.
        CSmartPointer<CDetectionConnector> detection(new CDetectionConnector());
        // Order matters: StartNext_i tries items in list order, so the proxy item goes first and
        // direct TCP only after it fails.
        int rv = detection->AddConnection(CT_PROXY_TCP, CNetAddress(nullptr, 0), nullptr);
        if (rv == RV_OK)
            rv = detection->AddConnection(CT_TCP, CNetAddress(nullptr, 0), nullptr);
        if (rv != RV_OK)
            return rv;
        detection->AddReference();
        outConnector = detection.Get();
        return RV_OK;
    }
    default:
        QV_LOG_ERROR("invalid type=" << type);
        return RV_ERROR_INVALID_ARG;
    }
}

// The base chain is built from the type's base bits and handed to the installed factory, which
// references it itself, so the base's creation reference is dropped either way. Having no factory
// and a refusal both come back as RV_ERROR_INVALID_ARG; the factory's own code is not passed on.
int CTPMgr::CreateTPConnector(ConnType type, IConnector*& outConnector, ThreadStrategy strategy) {
    IConnector* base = nullptr;
    int rv = CreateBaseConnector(type & CT_BASE_MASK, base, strategy);
    if (rv != RV_OK)
        return rv;
    // The session layer lives above core/net and wraps `base` through the
    // installed factory; a type no factory takes is refused.
    ITPFactory* factory = GetTPFactory();
    IConnector* tp = nullptr;
    rv = factory ? factory->CreateConnector(type, base, strategy, tp) : RV_ERROR_INVALID_ARG;
    base->ReleaseReference();
    if (rv != RV_OK || !tp) {
        QV_LOG_ERROR("can't create the connector, type=" << type);
        return RV_ERROR_INVALID_ARG;
    }
    outConnector = tp;
    return RV_OK;
}

// Mirrors Connect for acceptors: the creation reference of the built chain is dropped, and a
// CThreadProxyAcceptor with one reference goes to the caller.
int CTPMgr::Listen(ConnType type, IAcceptor*& outAcceptor, ThreadStrategy strategy, LBStrategy lbStrategy) {
    QV_LOG_INFO("type=" << type << ", inThreadStrategy=" << strategy << ", inLBStrategy=" << lbStrategy);
    if (outAcceptor)
        QV_ASSERT_LOG_("outAcceptor==NULL");
    IAcceptor* lower = nullptr;
    int rv = (type & CT_ATTR_MASK) == 0 ? CreateBaseAcceptor(type, lower, strategy, lbStrategy)
                                        : CreateTPAcceptor(type, lower, strategy, lbStrategy);
    // The chain's creation reference is dropped in every case; the thread
    // proxy keeps its own.
    CSmartPointer<IAcceptor> hold;
    if (lower) {
        hold = lower;
        lower->ReleaseReference();
    }
    if (rv != RV_OK)
        return rv;
    auto* proxy = new CThreadProxyAcceptor(type, strategy, lbStrategy, lower);
    proxy->AddReference();
    outAcceptor = proxy;
    return RV_OK;
}

int CTPMgr::CreateBaseAcceptor(ConnType type, IAcceptor*& outAcceptor, ThreadStrategy /*strategy*/,
                               LBStrategy /*lbStrategy*/) {
    if (type & CT_ATTR_MASK)
        QV_ASSERT_LOG_("OS_BIT_DISABLED(inConnType, CT_ATTR_MASK)");
    IAcceptor* acceptor = nullptr;
    // Only TCP and UDP have base acceptors; every other base type, the proxy types included, gets
    // RV_ERROR_INVALID_ARG.
    if (type == CT_TCP)
        acceptor = new CTcpAcceptor();
    else if (type == CT_UDP)
        acceptor = new CUdpAcceptor();
    if (!acceptor) {
        QV_LOG_ERROR("invalid type=" << type);
        return RV_ERROR_INVALID_ARG;
    }
    acceptor->AddReference();
    outAcceptor = acceptor;
    return RV_OK;
}

// Same pattern as CreateTPConnector: the base acceptor's creation reference is dropped whatever
// the factory answers.
int CTPMgr::CreateTPAcceptor(ConnType type, IAcceptor*& outAcceptor, ThreadStrategy strategy,
                             LBStrategy lbStrategy) {
    IAcceptor* base = nullptr;
    int rv = CreateBaseAcceptor(type & CT_BASE_MASK, base, strategy, lbStrategy);
    if (rv != RV_OK)
        return rv;
    ITPFactory* factory = GetTPFactory();
    IAcceptor* tp = nullptr;
    rv = factory ? factory->CreateAcceptor(type, base, strategy, lbStrategy, tp) : RV_ERROR_INVALID_ARG;
    base->ReleaseReference();
    if (rv != RV_OK || !tp) {
        QV_LOG_ERROR("invalid type=" << type);
        return RV_ERROR_INVALID_ARG;
    }
    outAcceptor = tp;
    return RV_OK;
}

int CTPMgr::SetProxyInfo(const std::string& host, WORD port, const std::string& userName,
                         const std::string& password) {
    return CProxyManager::Instance()->SetApplicationProxy(host, port, userName, password);
}

BOOL CTPMgr::HaveProxy() {
    return CProxyManager::Instance()->HaveProxy();
}

int CTPMgr::GetBindThreadId(ITransport& transport, OS_THREAD_ID& outThreadId) {
    return transport.GetOption(TP_OPT_BIND_THREAD, &outThreadId);
}

int CTPMgr::GetThreadLoad(OS_THREAD_ID threadId, DWORD& outLoad) {
    return CSingletonT<CNetworkThreadManager>::Instance()->GetThreadLoad(threadId, outLoad);
}

int CTPMgr::GetThreadOfLeastLoad(OS_THREAD_ID& outThreadId, DWORD* outLoad) {
    return CSingletonT<CNetworkThreadManager>::Instance()->GetThreadOfLeastLoad(outThreadId, outLoad);
}

// True only on a thread the thread manager knows as a network thread; anywhere else it logs an
// assertion and returns false.
static bool OnNetworkThread() {
    CThreadManager* manager = CThreadManager::Peek();
    CThreadWrapper* thread = manager ? manager->GetCurrentThread() : nullptr;
    if (thread && thread->GetType() == CThreadManager::TT_NETWORK)
        return true;
    QV_ASSERT_LOG_("pThread->GetType()==CThreadManager::TT_NETWORK");
    return false;
}

int CTPMgr::GetThreadOfLeastLeadWithGroupID(const std::string& groupId, OS_THREAD_ID& outThreadId,
                                            BOOL increase, DWORD* outLoad) {
    // Called off a network thread, it returns RV_ERROR_NOT_OPEN and the balancer is not touched.
    if (!OnNetworkThread())
        return RV_ERROR_NOT_OPEN;
    // The balancer's failure (unknown group, no thread) reaches the caller: the
    // out id is not set then.
    return CSingletonT<CNetworkThreadManager>::Instance()->GetThreadOfLeastLeadWithGroupID(
        groupId, outThreadId, increase, outLoad);
}

int CTPMgr::ResetGroupIDWithThread(const std::string& groupId) {
    if (!OnNetworkThread())
        return RV_ERROR_NOT_OPEN;
    CSingletonT<CNetworkThreadManager>::Instance()->ResetGroupIDWithThread(groupId);
    return RV_OK;
}

// Moves a transport to another network thread. When it is already bound to the target, it returns
// RV_OK and msg is not passed on.
int CTPMgr::Rebind(ITransport& transport, OS_THREAD_ID targetThreadId, IMsg* msg) {
    OS_THREAD_ID current{};
    int rv = transport.GetOption(TP_OPT_BIND_THREAD, &current);
    if (rv != RV_OK) {
        QV_LOG_WARN("GetBindThreadId failed! rv=" << rv << " trpt=" << static_cast<void*>(&transport));
        return rv;
    }
    if (IsThreadEqual(current, targetThreadId))
        return RV_OK;
    int lbStrategy = 0;
    (void)transport.GetOption(TP_OPT_LB_STRATEGY, &lbStrategy);
    CThreadManager* manager = CThreadManager::Instance();
    CThreadWrapper* target = manager ? manager->GetNetworkThread(targetThreadId) : nullptr;
    if (!target) {
        QV_LOG_WARN("network thread not found! threadid=" << targetThreadId);
        return RV_ERROR_NOT_FOUND;
    }
    // TP sessions answer their group id; other transports have none.
    std::string groupId;
    // The group id is asked for only under LB_MULTICAST_ID, and becomes empty when the transport
    // cannot give one.
    if (lbStrategy == LB_MULTICAST_ID && transport.GetOption(TP_OPT_MULTICAST_ID, &groupId) != RV_OK)
        groupId.clear();
    CBindThreadOptParam param(target, static_cast<LBStrategy>(lbStrategy), groupId);
    // The message travels inside the bind parameter, so SetOption hands it over together with the
    // new thread.
    param.AddMsg(msg);
    QV_LOG_INFO("bind thread,transport=" << static_cast<void*>(&transport) << ",thread=" << targetThreadId);
    return transport.SetOption(TP_OPT_BIND_THREAD, &param);
}

int CTPMgr::GetLocalIPList(std::vector<std::string>& /*ipList*/) {
    return RV_OK;
}

// Unlike Connect, this returns a bare detection connector with no thread proxy and no items; the
// caller adds items, then starts it, and owns its single reference.
int CTPMgr::MConnect(IDetectionConnector*& outConnector) {
    if (outConnector)
        QV_ASSERT_LOG_("outConnector==NULL");
    auto* detection = new CDetectionConnector();
    detection->AddReference();
    outConnector = detection;
    return RV_OK;
}
