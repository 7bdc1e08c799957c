// The user-thread end shared by the thread-proxy connector and acceptor:
// CIndicationMsgT carries a connect or accept result from a network thread to
// the user thread, holding a reference to the owner and to the transport
// until the owner's DeliverOnUserThread(result, transport) has run there;
// HandIndicationToSink ends it.
#pragma once

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/msg.h"
#include "core/base/result_codes.h"
#include "core/base/smart_pointer.h"
#include "core/net/acceptor_connector.h"
#include "core/net/transport.h"

template <class Owner> class CIndicationMsgT : public IMsg {
public:
    CIndicationMsgT(Owner* owner, int result, ITransport* transport)
        : m_owner(owner), m_result(result), m_transport(transport) {}
    int OnMsgHandled() override {
        m_owner->DeliverOnUserThread(m_result, m_transport.Get());
        return RV_OK;
    }

private:
    CSmartPointer<Owner> m_owner;
    int m_result;
    CSmartPointer<ITransport> m_transport;
};

// Hands the result to the sink; when the owner was stopped meanwhile or has
// no sink, closes the transport nobody will take instead.
inline void HandIndicationToSink(IAcceptorConnectorSink* sink, bool stopped, int result,
                                 ITransport* transport, IAcceptorConnectorId* owner) {
    if (stopped) {
        QV_LOG_WARN("stopped. m_threadProxy=" << static_cast<void*>(owner));
        if (transport)
            (void)transport->Disconnect(RV_ERROR_NOT_INITIALIZED);
        return;
    }
    if (!sink) {
        QV_ASSERT_LOG_("sink");
        if (transport)
            (void)transport->Disconnect(RV_ERROR_NOT_INITIALIZED);
        return;
    }
    sink->OnConnectIndication(result, transport, owner);
}
