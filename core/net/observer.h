// IObserver: the network layer's one-operation notification interface.
// Topics in use: "DnsManager" (data: const int* result of a lookup) and
// "HttpProxyManager" (proxy information ready, or a credential answer).
// Called on the thread the observer registered for; owners outlive their
// registrations (they cancel before they go).
#pragma once

class IObserver {
public:
    virtual void OnObserve(const char* topic, void* data) = 0;

protected:
    virtual ~IObserver() = default;
};
