// IProxyQuery: the embedding application's answer to "should this TCP connect
// go through a proxy?", installed process-wide with SetTcpProxy. The kit never
// owns or counts the query; the application installs it before connecting and
// keeps it alive while installed. QueryProxy is called on a network thread at
// the start of every connect through the connector wrapper and must answer at once.
#pragma once

#include "core/base/util/export.h"

#include <atomic>

#include "core/base/base_types.h"

class IProxyQuery {
public:
    // Size of the proxy address buffer handed to QueryProxy (zeroed by the caller).
    static constexpr size_t kProxyAddrBufferSize = 256;

    // host: the destination host name, or its dotted address when it has none.
    // port: the destination port in host order. outProxyAddr: a zeroed buffer of
    // kProxyAddrBufferSize bytes for the proxy's host text; outProxyPort: 0 on
    // entry. True with a non-zero port sends the connect to that proxy.
    virtual bool QueryProxy(const char* host, WORD port, char* outProxyAddr, WORD* outProxyPort) = 0;

    // The installed query, or null. Atomic: installed on the application's
    // thread, read on network threads.
    static std::atomic<IProxyQuery*> s_tcp_proxy;

protected:
    virtual ~IProxyQuery() = default;
};

// Installs the query (replacing any earlier one); null switches it off.
extern "C" QV_EXPORT void SetTcpProxy(IProxyQuery* query);
