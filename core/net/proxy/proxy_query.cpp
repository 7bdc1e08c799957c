// The process-wide proxy query slot and its exported setter.
#include "core/net/proxy/proxy_query.h"

std::atomic<IProxyQuery*> IProxyQuery::s_tcp_proxy{nullptr};

extern "C" void SetTcpProxy(IProxyQuery* query) {
    IProxyQuery::s_tcp_proxy.store(query, std::memory_order_release);
}
