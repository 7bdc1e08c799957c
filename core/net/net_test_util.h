// Test helper of the acceptor and UDP tests: a sink that records every
// indication and transport event, the thread each came on, and keeps every
// transport it was given (opened with itself as sink).
#pragma once
#include <string>
#include <vector>

#include "core/base/data_package.h"
#include "core/base/smart_pointer.h"
#include "core/base/thread_identity.h"
#include "core/net/acceptor_connector.h"
#include "core/net/transport.h"

class CollectingSink : public IAcceptorConnectorSink, public ITransportSink {
public:
    // Callbacks that arrive on any thread other than expected are counted in wrongThread.
    explicit CollectingSink(QV_THREAD_ID expected) : m_expected(expected) {}
    // Disconnects every transport it still holds, so none outlives the sink.
    ~CollectingSink() override { DisconnectAll(); }

    // The result is recorded even when no transport comes; a transport is kept and opened with
    // this sink, so its data and disconnects come back here.
    void OnConnectIndication(int result, ITransport* transport, IAcceptorConnectorId* /*id*/) override {
        Note();
        results.push_back(result);
        if (transport) {
            transports.emplace_back(transport);
            transport->OpenWithSink(this);
        }
    }
    void OnReceive(CDataPackage& data, ITransport* transport) override {
        Note();
        // Copies the whole package into a string of its length.
        std::string chunk(data.GetPackageLength(), '\0');
        data.Read(chunk.data(), static_cast<DWORD>(chunk.size()), nullptr, FALSE);
        datagrams.push_back(chunk);
        from.push_back(transport);
    }
    void OnSend(ITransport* /*transport*/) override { Note(); }
    void OnDisconnect(int reason, ITransport* transport) override {
        Note();
        reasons.push_back(reason);
        gone.push_back(transport);
    }
    // Disconnect(0) each transport, then drop the references.
    void DisconnectAll() {
        for (auto& t : transports)
            t->Disconnect(0);
        transports.clear();
    }

    std::vector<int> results;
    std::vector<CSmartPointer<ITransport>> transports;
    std::vector<std::string> datagrams;
    // Matches datagrams index for index; gone matches reasons in the same way.
    std::vector<ITransport*> from;
    std::vector<int> reasons;
    std::vector<ITransport*> gone;
    int wrongThread = 0;

private:
    void Note() {
        if (!IsEqualCurrentThread(m_expected))
            ++wrongThread;
    }
    QV_THREAD_ID m_expected;
};

inline int SendText(ITransport* transport, const std::string& text) {
    // The package is sized exactly to the text; the return value is SendData's result.
    CDataPackage pkg(static_cast<DWORD>(text.size()), text.data(), 0, static_cast<DWORD>(text.size()));
    return transport->SendData(pkg);
}
