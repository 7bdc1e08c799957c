// The TP module's ITPFactory and its registrar.
#include "core/tp/tp_factory.h"

#include "core/base/result_codes.h"
#include "core/net/tp_factory.h"
#include "core/tp/tcp_tp.h"
#include "core/tp/tp_connector_acceptor.h"

namespace {

class CTPSessionFactory : public ITPFactory {
public:
    int CreateConnector(ConnType type, IConnector* lower, ThreadStrategy /*strategy*/, IConnector*& out) override {
        if (type != kTPConnTypeTcp || !lower)
            return RV_ERROR_INVALID_ARG;
        auto* connector = new CTPConnectorT<CTcpTPClient>(lower, type);
        connector->AddReference();
        out = connector;
        return RV_OK;
    }

    int CreateAcceptor(ConnType type, IAcceptor* lower, ThreadStrategy /*strategy*/, LBStrategy lbStrategy,
                       IAcceptor*& out) override {
        if (type != kTPConnTypeTcp || !lower)
            return RV_ERROR_INVALID_ARG;
        auto* acceptor = new CTPAcceptorT<CTcpTPServer>(lower, new CTPAcceptorSinkT<CTcpTPServer>(), type, lbStrategy);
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
    static CTPSessionFactory s_factory;
    InstallTPFactory(&s_factory);
}
