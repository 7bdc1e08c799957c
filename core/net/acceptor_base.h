// CAcceptorBase: the common part of the base acceptors (TCP, UDP): the
// acceptor contract with a locked reference count and the listener's sink.
// Base acceptors live on the network thread that serves them.
#pragma once
#include "core/base/mutex_wrapper.h"
#include "core/base/reference_control.h"
#include "core/net/acceptor_connector.h"

class CAcceptorBase : public IAcceptor, public CReferenceControlT<CMutexWrapper> {
public:
    DWORD AddReference() override { return CReferenceControlT<CMutexWrapper>::AddReference(); }
    DWORD ReleaseReference() override { return CReferenceControlT<CMutexWrapper>::ReleaseReference(); }
    BOOL IsConnector() const override { return FALSE; }

protected:
    ~CAcceptorBase() override = default;

    IAcceptorConnectorSink* m_sink = nullptr; // not counted; set while listening
};
