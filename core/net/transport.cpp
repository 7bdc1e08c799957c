// Common transport parts: the bind parameter and the sink handling of the
// socket transports.
#include "core/net/transport.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/net/transport_common.h"
#include <cerrno>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>

// The bind parameter needs a target thread, so a null thread is asserted.
CBindThreadOptParam::CBindThreadOptParam(CThreadWrapper* thread, LBStrategy strategy, std::string groupId)
    : m_thread(thread), m_strategy(strategy), m_groupId(std::move(groupId)) {
    QV_ASSERT(m_thread);
}

void CBindThreadOptParam::AddMsg(IMsg* msg) {
    if (msg)
        m_msgs.push_back(msg);
}

int CTransportBase::OpenWithSink(ITransportSink* sink) {
    QV_ASSERT_RETURN(sink, RV_ERROR_INVALID_ARG);
    // Whether this is the first call is decided before the sink is replaced. A later call only
    // swaps the sink and never reopens.
    const bool first = m_sink == nullptr;
    m_sink = sink;
    if (!first)
        return RV_OK;
    const int rv = Open_t();
    // A failed open is closed again and the sink is cleared. The next OpenWithSink then counts as
    // the first and runs Open_t once more.
    if (rv != RV_OK) {
        Close_t(0);
        m_sink = nullptr;
    }
    return rv;
}

int CTransportBase::Disconnect(int reason) {
    const int rv = Close_t(reason);
    // The sink is cleared after Close_t, so a later OnClose finds no sink and reports nothing.
    m_sink = nullptr;
    return rv;
}

int CTransportBase::OnClose(OS_HANDLE fd, MASK mask) {
    QV_LOG_INFO_THIS("fd=" << fd << ", m_sink=" << static_cast<void*>(m_sink));
    // The sink may release the last reference inside OnDisconnect; deletion is
    // deferred to a timer, so this object stays valid until we return.
    Close_t(0);
    // The sink is copied and the member cleared before the callback. A Disconnect or a second
    // OnClose made during OnDisconnect then sees no sink, so the disconnect is reported once.
    ITransportSink* sink = m_sink;
    m_sink = nullptr;
    if (sink)
        sink->OnDisconnect(RV_NET_ERROR_SOCKET, this);
    else
        QV_ASSERT_LOG_("tmpSink");
    return RV_OK;
}

int CTransportBase::SetTos2Socket(OS_HANDLE fd, const int* tos) {
    // The current value is read only to log a failed read; its value is not used afterwards.
    int current = 0;
    socklen_t len = sizeof(current);
    if (getsockopt(fd, IPPROTO_IP, IP_TOS, &current, &len) != 0)
        QV_LOG_WARN("GetOption(IP_TOS) failed! err=" << errno);
    // A null tos is treated like a failed setsockopt and answers RV_NET_ERROR_SOCKET.
    if (!tos || setsockopt(fd, IPPROTO_IP, IP_TOS, tos, sizeof(*tos)) != 0) {
        QV_LOG_WARN("SetOption(IP_TOS) failed! err=" << errno);
        return RV_NET_ERROR_SOCKET;
    }
    return RV_OK;
}

int CTransportBase::MoveLoad(OS_THREAD_ID target, const OS_THREAD_ID* from,
                             const CBindThreadOptParam& param) {
    CNetworkThreadManager* threads = TransportNetworkThreads();
    // The count on the target is added first. If that fails, the old count and the stored strategy
    // and group stay as they were.
    int rv = threads->IncreaseThreadLoad(target, param.m_strategy, param.m_groupId, FALSE);
    if (rv != RV_OK) {
        QV_LOG_ERROR_THIS("TP_OPT_BIND_THREAD, IncreaseThreadLoad failed! threadid=" << target);
        return rv;
    }
    // The old count is given back with the stored strategy and group, before these are overwritten
    // with the parameter's.
    if (m_loadCounted && from)
        threads->DecreaseThreadLoad(*from, m_strategy, m_groupId, FALSE, FALSE);
    m_loadCounted = true;
    m_strategy = param.m_strategy;
    m_groupId = param.m_groupId;
    return RV_OK;
}

void CTransportBase::ReleaseLoad(OS_THREAD_ID from) {
    if (!m_loadCounted)
        return;
    // The flag is cleared first, so repeated calls give the count back only once.
    m_loadCounted = false;
    TransportNetworkThreads()->DecreaseThreadLoad(from, m_strategy, m_groupId, FALSE, FALSE);
}

int CTransportBase::SetQos2Socket(OS_HANDLE fd, int /*value*/) {
    QV_ASSERT(fd != OS_INVALID_HANDLE);
    return RV_ERROR_NOT_IMPLEMENTED;
}
