// Datagrams as a TP-over-UDP peer sends them to an open session: the
// dispatcher cuts each one into PDUs and hands reliable pieces, channel
// pieces, acknowledgements, requests and probes to the buffers. The first
// byte picks the end (bit 0: server) and the channel's ordered mode (bit 1).
// Then each record is a step byte, a 16-bit big-endian length and the
// datagram: after it the clock moves by (step & 0x7F) * 50 ms, the two
// receive buffers' ticks run, and with bit 7 the keep-alive tick runs too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base/data_package.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/time_value.h"
#include "core/net/net_address.h"
#include "core/tp/tp_test_util.h"
#include "core/tp/tp_udp_base.h"
#include "fuzz/fuzz_support.h"

namespace {

class QuietUser : public ITransportSink {
public:
    void OnReceive(CDataPackage& data, ITransport*) override { m_bytes += data.GetPackageLength(); }
    void OnSend(ITransport*) override {}
    void OnDisconnect(int, ITransport*) override {}

private:
    size_t m_bytes = 0;
};

// An open session with the handshake skipped.
class FuzzUdpConn : public CTPUdpBase {
public:
    FuzzUdpConn(CThreadWrapper* thread, bool server, bool ordered, ITransport* lower)
        : CTPUdpBase(thread, "fuzz", server ? 1 : 0), m_client(!server) {
        m_lowerTransport = lower;
        lower->OpenWithSink(this);
        m_status = CS_OPEN;
        m_recv_bufferrtt.SetOrdered(ordered);
        m_recv_bufferrtt.SetMaxWait(1000);
    }
    void Tick(bool keepAlive) {
        m_recv_buffer.OnTimer(nullptr);
        if (IsSessionOpen())
            m_recv_bufferrtt.OnTimer(nullptr);
        if (keepAlive && IsSessionOpen())
            KeepAliveTick(m_client);
    }

private:
    bool m_client;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::QuietLog();
    static CThreadManager* manager = CThreadManager::Instance();
    static const bool clock = [] {
        tp_test::FrozenClock::Install();
        return true;
    }();
    (void)clock;
    qvfuzz::Input in(data, size);
    const uint8_t flags = in.Byte();
    QuietUser user;
    CSmartPointer<tp_test::RecordingLower> lower(
        new tp_test::RecordingLower(tp_test::RecordingLower::kDatagram));
    {
        CSmartPointer<FuzzUdpConn> conn(
            new FuzzUdpConn(manager->GetMainThread(), flags & 1, (flags & 2) != 0, lower.Get()));
        conn->OpenWithSink(&user);
        while (in.Size() >= 3 && conn->IsSessionOpen()) {
            const uint8_t step = in.Byte();
            const size_t len = in.Word();
            const size_t take = len < in.Size() ? len : in.Size();
            std::string datagram(reinterpret_cast<const char*>(in.Data()), take);
            for (size_t i = 0; i < take; ++i)
                (void)in.Byte();
            CDataPackage pkg(static_cast<DWORD>(datagram.size()), datagram.data(), 0,
                             static_cast<DWORD>(datagram.size()));
            conn->OnReceive(pkg, lower.Get());
            tp_test::FrozenClock::AdvanceMs(static_cast<int64_t>(step & 0x7F) * 50);
            if (conn->IsSessionOpen())
                conn->Tick((step & 0x80) != 0);
            (void)lower->Take();
        }
        conn->Disconnect(0);
    }
    for (int i = 0; i < 3; ++i)
        manager->GetMainThread()->HeartBeat();
    return 0;
}
