// The replies of proxies as the connectors read them: a SOCKS4 or SOCKS5
// exchange (greeting, optional user name and password, CONNECT) fed in
// fuzzer-sized receives, and an HTTP CONNECT answer head (status line and
// the challenges of a 407).
#include <algorithm>
#include <cstdint>
#include <string>

#include "core/net/proxy/http_proxy_connector.h"
#include "core/net/proxy/socks_proxy_connector.h"
#include "fuzz/fuzz_support.h"

namespace {

// Stands in for the connector's owner; never called here.
struct FuzzProxyUpper {
    void OnConnectIndication(int, ITransport*, IInternalConnector*) {}
};

using Socks = CSocksProxyConnectorT<FuzzProxyUpper>;
using HttpConnect = CHttpProxyConnectorT<FuzzProxyUpper>;

// Walks the SOCKS states as the connector's receive loop does.
void RunSocks(qvfuzz::Input& in, uint8_t flags) {
    const bool socks4 = (flags & 2) != 0;
    const bool credentials = (flags & 4) != 0;
    const size_t cut = (flags >> 3) ? (flags >> 3) : in.Size();
    int state = socks4 ? Socks::STATE_REQUEST : Socks::STATE_GREETING;
    unsigned method = 0;
    std::string buffer;
    const uint8_t* p = in.Data();
    size_t left = in.Size();
    while (left > 0) {
        const size_t n = std::min(left, cut);
        buffer.append(reinterpret_cast<const char*>(p), n);
        p += n;
        left -= n;
        for (;;) {
            size_t need = 0;
            const int verdict = Socks::JudgeReply(state, socks4, credentials,
                                                  reinterpret_cast<const unsigned char*>(buffer.data()),
                                                  buffer.size(), need, method);
            if (verdict == Socks::kMore)
                break;
            if (verdict == Socks::kFail || need > buffer.size())
                return;
            buffer.erase(0, need);
            if (state == Socks::STATE_REQUEST)
                return; // the rest belongs to the tunnel
            state =
                state == Socks::STATE_GREETING && method == 0x02 ? Socks::STATE_AUTH : Socks::STATE_REQUEST;
        }
    }
}

void RunHttpConnect(qvfuzz::Input& in) {
    const std::string bytes = in.Rest();
    const size_t end = bytes.find("\r\n\r\n");
    if (end == std::string::npos || end > 16 * 1024)
        return;
    const std::string head = bytes.substr(0, end + 2);
    if (HttpConnect::ParseStatus(head) == 407) {
        HttpConnect::FindChallenge(head, "Proxy-Authenticate", "Basic");
        HttpConnect::FindChallenge(head, "Proxy-Authenticate", "Digest");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::QuietLog();
    qvfuzz::Input in(data, size);
    const uint8_t flags = in.Byte();
    if (flags & 1)
        RunHttpConnect(in);
    else
        RunSocks(in, flags);
    return 0;
}
