// Test support of core/tp, shared by its tests and its fuzz target: the lower
// transport a TP connection is driven over (recording what the connection
// sends, as a TCP byte stream or as UDP datagrams), a frozen monotonic clock
// the test steps, and byte strings typed as lists of numbers. Test code only;
// every object here is used on the test's main task thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/base/data_package.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/reference_control.h"
#include "core/base/result_codes.h"
#include "core/base/smart_pointer.h"
#include "core/base/time_value.h"
#include "core/net/acceptor_connector.h"
#include "core/net/net_address.h"
#include "core/net/transport.h"

namespace tp_test {

// Bytes({0x06, 0, 0, 0, 1}): a PDU typed in by the test.
inline std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int c : bytes)
        s += static_cast<char>(c);
    return s;
}

// The core's monotonic clock, frozen: Install() makes it the clock (it starts
// far from zero and only ever moves forward), Advance moves it.
class FrozenClock {
public:
    static void Install() { SetMonotonicSourceForTest(&Now); }
    static void AdvanceMs(int64_t ms) { s_us += ms * 1000; }
    static int64_t Now() { return s_us.load(); }

private:
    static inline std::atomic<int64_t> s_us{1000000000};
};

// The lower transport of a TP connection under test. As a TCP transport
// (kStream) it consumes what it takes, can take only `takeLimit` bytes of a
// send, accepts options, and refuses sends once disconnected; as a UDP
// transport (kDatagram) it records each send as one datagram and leaves the
// package unread, as a datagram socket does, answers `sendResult`, takes no
// option and keeps its sink when disconnected.
class RecordingLower : public ITransport, public CReferenceControlT<CMutexWrapper> {
public:
    enum Kind { kStream, kDatagram };

    explicit RecordingLower(Kind kind = kStream) : m_kind(kind) {
        if (kind == kDatagram)
            peerPort = 9;
    }

    DWORD AddReference() override { return CReferenceControlT<CMutexWrapper>::AddReference(); }
    DWORD ReleaseReference() override { return CReferenceControlT<CMutexWrapper>::ReleaseReference(); }
    int OpenWithSink(ITransportSink* sink) override {
        m_sink = sink;
        return RV_OK;
    }
    ITransportSink* GetSink() const override { return m_sink; }
    int SendData(CDataPackage& data) override {
        if (m_kind == kDatagram) {
            datagrams.push_back(data.FlattenPackage());
            return sendResult;
        }
        if (disconnected)
            return RV_ERROR_INVALID_STATE;
        const DWORD len = data.GetPackageLength();
        const DWORD take = len < takeLimit ? len : takeLimit;
        if (take == 0)
            return RV_ERROR_PARTIAL_DATA;
        std::string out(take, '\0');
        data.Read(out.data(), take);
        sends.push_back(out);
        wire += out;
        return take == len ? RV_OK : RV_ERROR_PARTIAL_DATA;
    }
    int SetOption(DWORD optionId, void* /*arg*/) override {
        if (m_kind == kDatagram)
            return RV_ERROR_INVALID_ARG;
        options.push_back(optionId);
        return RV_OK;
    }
    int GetOption(DWORD optionId, void* arg) override {
        if (optionId != TP_OPT_TRANSPORT_PEER_ADDR)
            return RV_ERROR_INVALID_ARG;
        static_cast<CNetAddress*>(arg)->Set("127.0.0.1", peerPort);
        return RV_OK;
    }
    int Disconnect(int reason) override {
        if (!disconnected)
            disconnectReason = reason;
        disconnected = true;
        if (m_kind == kStream)
            m_sink = nullptr;
        return RV_OK;
    }

    // Stream: the bytes sent since the mark, and the mark moved.
    size_t SentSince(size_t& mark) {
        const size_t n = wire.size() - mark;
        mark = wire.size();
        return n;
    }
    // Datagrams: those sent so far, handed over and forgotten.
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(datagrams);
        return out;
    }
    // Datagrams: how many began with a PDU of this type.
    int Count(BYTE type) const {
        int n = 0;
        for (const auto& d : datagrams)
            n += !d.empty() && static_cast<BYTE>(d[0]) == type;
        return n;
    }

    ITransportSink* m_sink = nullptr;
    std::vector<std::string> sends; // stream: one entry per send
    std::string wire;               // stream: every byte taken
    std::vector<std::string> datagrams;
    std::vector<DWORD> options;
    DWORD takeLimit = 0xFFFFFFFF;
    int sendResult = RV_OK;
    WORD peerPort = 4242;
    bool disconnected = false;
    int disconnectReason = -1;

private:
    const Kind m_kind;
};

// A lower connector that only remembers the sink it was asked to report to;
// the test reports the connect through that sink itself.
class StubConnector : public IConnector, public CReferenceControlT<CMutexWrapper> {
public:
    DWORD AddReference() override { return CReferenceControlT<CMutexWrapper>::AddReference(); }
    DWORD ReleaseReference() override { return CReferenceControlT<CMutexWrapper>::ReleaseReference(); }
    BOOL IsConnector() const override { return TRUE; }
    void AsyncConnect(IAcceptorConnectorSink* sink, const CNetAddress&, CTimeValueWrapper*,
                      const std::string&, CNetAddress*) override {
        m_sink = sink;
    }
    void CancelConnect() override { ++cancels; }
    IAcceptorConnectorSink* m_sink = nullptr;
    int cancels = 0;
};

// A lower acceptor that only remembers its sink while it listens.
class StubAcceptor : public IAcceptor, public CReferenceControlT<CMutexWrapper> {
public:
    DWORD AddReference() override { return CReferenceControlT<CMutexWrapper>::AddReference(); }
    DWORD ReleaseReference() override { return CReferenceControlT<CMutexWrapper>::ReleaseReference(); }
    BOOL IsConnector() const override { return FALSE; }
    int StartListen(IAcceptorConnectorSink* sink, const CNetAddress&) override {
        m_sink = sink;
        return RV_OK;
    }
    int StopListen(int) override {
        m_sink = nullptr;
        return RV_OK;
    }
    IAcceptorConnectorSink* m_sink = nullptr;
};

// The user's side: connect results (taking each connection it is given)
// and transport events.
class UserSink : public IAcceptorConnectorSink, public ITransportSink {
public:
    void OnConnectIndication(int result, ITransport* transport, IAcceptorConnectorId*) override {
        results.push_back(result);
        if (transport) {
            conns.emplace_back(transport);
            transport->OpenWithSink(this);
        }
    }
    void OnReceive(CDataPackage& data, ITransport*) override { messages.push_back(data.FlattenPackage()); }
    void OnSend(ITransport*) override { ++sends; }
    void OnDisconnect(int reason, ITransport*) override { reasons.push_back(reason); }

    std::vector<int> results;
    std::vector<CSmartPointer<ITransport>> conns;
    std::vector<std::string> messages;
    std::vector<int> reasons;
    int sends = 0;
};

} // namespace tp_test
