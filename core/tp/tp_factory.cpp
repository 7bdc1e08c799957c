// The TP module's ITPFactory and its registrar.
#include "core/tp/tp_factory.h"

#include "core/base/result_codes.h"
#include "core/net/manager/tp_factory.h"
#include "core/tp/tcp_tp.h"
#include "core/tp/tp_connector_acceptor.h"
#include "core/tp/udp_tp.h"

namespace {

// Hands out the TP connectors and acceptors for the TCP and UDP TP connection types. The thread
// strategy parameter is ignored, so every object works on the network thread that starts it.
class CTPSessionFactory : public ITPFactory {
public:
    int CreateConnector(ConnType type, IConnector* lower, ThreadStrategy /*strategy*/,
                        IConnector*& out) override {
        // A null lower object and any type other than the two TP types both fail with
        // RV_ERROR_INVALID_ARG, and out is left as it was.
        if (!lower)
            return RV_ERROR_INVALID_ARG;
        IConnector* connector = nullptr;
        if (type == kTPConnTypeTcp)
            connector = new CTPConnectorT<CTcpTPClient>(lower, type);
        else if (type == kTPConnTypeUdp)
            connector = new CTPConnectorT<CUdpTPClient>(lower, type);
        if (!connector)
            return RV_ERROR_INVALID_ARG;
        // One reference is taken for the caller before the pointer goes out, and the caller
        // releases it when done.
        connector->AddReference();
        out = connector;
        return RV_OK;
    }

    int CreateAcceptor(ConnType type, IAcceptor* lower, ThreadStrategy /*strategy*/, LBStrategy lbStrategy,
                       IAcceptor*& out) override {
        if (!lower)
            return RV_ERROR_INVALID_ARG;
        IAcceptor* acceptor = nullptr;
        // Each acceptor gets a new companion sink, and the acceptor's constructor links that sink
        // back to it.
        if (type == kTPConnTypeTcp)
            acceptor =
                new CTPAcceptorT<CTcpTPServer>(lower, new CTPAcceptorSinkT<CTcpTPServer>(), type, lbStrategy);
        else if (type == kTPConnTypeUdp)
            acceptor =
                new CTPAcceptorT<CUdpTPServer>(lower, new CTPAcceptorSinkT<CUdpTPServer>(), type, lbStrategy);
        if (!acceptor)
            return RV_ERROR_INVALID_ARG;
        acceptor->AddReference();
        out = acceptor;
        return RV_OK;
    }
};

// Runs when the object is loaded: the shared library takes every object of
// the module whole.
[[maybe_unused]] const bool g_tpFactoryRegistered = (InstallTPSessionFactory(), true);

} // namespace

void InstallTPSessionFactory() {
    // The factory is a function-local static, so it is built once on the first call and lives
    // until exit. InstallTPFactory always receives a pointer that stays valid.
    static CTPSessionFactory s_factory;
    InstallTPFactory(&s_factory);
}
