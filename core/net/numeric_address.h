// Turns an address given as dotted text (or already resolved) into a resolved
// CNetAddress without any lookup: listening and local addresses must be
// numeric. Header-only helper of the acceptors and the UDP port; any thread.
#pragma once
#include <arpa/inet.h>

#include "core/net/net_address.h"

// False when the address carries a host name that is not an IPv4 literal. An
// empty host means the wildcard address.
inline bool ToNumericAddress(const CNetAddress& in, CNetAddress& out) {
    if (in.IsResolved()) {
        out = in;
        return true;
    }
    in_addr addr{};
    if (!in.GetHostName().empty() && inet_pton(AF_INET, in.GetHostName().c_str(), &addr) != 1)
        return false;
    out.SetIpAddr(addr.s_addr, in.GetPort());
    return true;
}
