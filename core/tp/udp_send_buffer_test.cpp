// The reliable-UDP send stores against a recording owner: acknowledgement
// and NACK rules as one table, the stall tick on a frozen clock, the resend
// caps and the channel ring's reuse.
#include "core/tp/udp_send_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/byte_stream.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "testing/thread_test_util.h"

namespace udp_send_buffer_test {

// The frozen clock in microseconds, installed as the monotonic source for each test; tests move it
// directly or through Step.
std::atomic<int64_t> g_sendBufUs{5000000000};
int64_t SendBufClock() {
    return g_sendBufUs.load();
}

// Records the sequence number (bytes 1-4 of the stored PDU) of every send.
class RecordingOwner : public ITPUdpPduSender {
public:
    // Reads the number least significant byte first, then consumes the package, so repeated
    // resends of one entry show that the buffer restores its copy.
    int SendPduData(CDataPackage& pdu) override {
        const std::string bytes = pdu.FlattenPackage();
        DWORD seq = 0;
        for (int i = 0; i < 4; ++i)
            seq |= static_cast<DWORD>(static_cast<unsigned char>(bytes[1 + i])) << (8 * i);
        sent.push_back(seq);
        (void)pdu.AdvancePackageReadPtr(pdu.GetPackageLength()); // a consuming sender
        return RV_OK;
    }
    // The swap returns everything sent so far and empties the record.
    std::vector<DWORD> Take() {
        std::vector<DWORD> out;
        out.swap(sent);
        return out;
    }
    std::vector<DWORD> sent;
};

// A type 8 PDU of `payload` bytes with sequence number seq.
CDataPackage* Piece(DWORD seq, DWORD payload) {
    // The encoded PDU is 7 bytes longer than its payload: 100 bytes of payload give the 107 the
    // tests count per entry.
    std::string body(payload, 'u');
    CDataPackage data(payload, body.data(), 0, payload);
    CTPPduRUDPData pdu(seq, data);
    auto* out = new CDataPackage(7, nullptr, CDataPackage::DUPLICATED);
    (void)pdu.Encode(*out);
    return out;
}

// Half-open: Range(0, 4) is 0, 1, 2, 3.
std::vector<DWORD> Range(DWORD from, DWORD to) {
    std::vector<DWORD> v;
    for (DWORD i = from; i < to; ++i)
        v.push_back(i);
    return v;
}

class SendBufferFixture : public ThreadManagerFixture {
protected:
    void SetUp() override {
        SetMonotonicSourceForTest(&SendBufClock);
        ThreadManagerFixture::SetUp();
    }
    void TearDown() override {
        ThreadManagerFixture::TearDown();
        SetMonotonicSourceForTest(nullptr);
    }
    // Stores pieces 0 to count-1 as already sent, with no send, and checks that each caller's
    // package is emptied.
    void Fill(CUdpSendBuffer& buffer, DWORD count, DWORD payload = 100) {
        for (DWORD i = 0; i < count; ++i) {
            CDataPackage* p = Piece(i, payload);
            EXPECT_EQ(buffer.AddData(*p, i), RV_OK);
            EXPECT_EQ(p->GetPackageLength(), 0u) << "the caller's package is consumed";
            p->DestroyPackage();
        }
    }
    // Queues pieces from..to-1 of 100 bytes each behind the send limit.
    void Queue(CUdpSendBuffer& buffer, DWORD from, DWORD to) {
        for (DWORD i = from; i < to; ++i) {
            CDataPackage* p = Piece(i, 100);
            EXPECT_EQ(buffer.QueueData(*p, i), RV_OK);
            EXPECT_EQ(p->GetPackageLength(), 0u) << "the caller's package is consumed";
            p->DestroyPackage();
        }
    }
    // Moves the clock by ms milliseconds and beats m_main so the buffer's tick runs if due.
    void Step(int64_t ms) {
        g_sendBufUs += ms * 1000;
        m_main->HeartBeat();
    }
    RecordingOwner m_owner;
};

} // namespace udp_send_buffer_test

using namespace udp_send_buffer_test;

// Each case starts from a fresh store of pieces 0 to 19, 107 bytes each, and moves the clock 1 ms
// before the PDU so any change to the ack time would show. The cases show the ACK's second
// argument as the no-resend flag.
TEST_F(SendBufferFixture, AckAndNackRules) {
    struct Case {
        const char* name;
        std::function<CTPPduNACK*()> make;
        std::vector<DWORD> held;
        std::vector<DWORD> resent;
        DWORD ackSeq;
        const char* log;
    };
    static std::vector<DWORD> nackFrom10{10, 12};
    static std::vector<DWORD> nackGone{3, 15};
    static std::vector<DWORD> nackEmpty;
    // For the NACK 10, 12, pieces 0 to 9 are released, ackSeq becomes 10, 10 and 12 are resent and
    // 11 is passed over; for 3, 15, 0 to 2 go and 3 and 15 are resent.
    const std::vector<Case> cases = {
        {"ack above the last empties", [] { return new CTPPduNACK(20, 0, 0); }, {}, {}, 19, nullptr},
        {"ack of 0 changes nothing", [] { return new CTPPduNACK(0, 1, 0); }, Range(0, 20), {}, 0, nullptr},
        {"ack with no-resend removes only",
         [] { return new CTPPduNACK(15, 1, 0); },
         Range(15, 20),
         {},
         14,
         nullptr},
        {"ack without the flag resends the rest", [] { return new CTPPduNACK(15, 0, 0); }, Range(15, 20),
         Range(15, 20), 14, "send again, sn=15"},
        {"nack from 10 removes below before resending",
         [] { return new CTPPduNACK(nackFrom10, 0, 0); },
         Range(10, 20),
         {10, 12},
         10,
         nullptr},
        {"nack resends the named numbers only",
         [] { return new CTPPduNACK(nackGone, 0, 0); },
         Range(3, 20),
         {3, 15},
         3,
         nullptr},
        {"empty nack", [] { return new CTPPduNACK(nackEmpty, 0, 0); }, Range(0, 20), {}, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CUdpSendBuffer buffer(262144, &m_owner);
        Fill(buffer, 20);
        const int64_t ackTime = buffer.GetLastAckTime();
        g_sendBufUs += 1000;
        std::unique_ptr<CTPPduNACK> pdu(c.make());
        testing::internal::CaptureStderr();
        EXPECT_TRUE(buffer.Ack(pdu.get()));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(buffer.HeldSeqs(), c.held);
        EXPECT_EQ(m_owner.Take(), c.resent);
        EXPECT_EQ(buffer.GetAckSeq(), c.ackSeq);
        EXPECT_EQ(buffer.GetCurrentBuffer(), c.held.size() * 107u);
        // The ack time moves only with ackSeq, so the cases that leave ackSeq at 0 must leave the
        // time too.
        if (c.ackSeq == 0) {
            EXPECT_EQ(buffer.GetLastAckTime(), ackTime);
        }
        if (c.log) {
            EXPECT_NE(log.find(c.log), std::string::npos);
        }
    }
}

// For the list 3, 3, 4, 3 is resent, the repeated 3 falls below entry 4, now under the walk, so it
// is logged and skipped, and 4 is resent.
TEST_F(SendBufferFixture, NackForANumberNoLongerHeldIsLoggedAndSkipped) {
    CUdpSendBuffer buffer(262144, &m_owner);
    Fill(buffer, 5);
    std::vector<DWORD> holes{3, 3, 4};
    CTPPduNACK repeated(holes, 0, 0);
    testing::internal::CaptureStderr();
    buffer.Ack(&repeated);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("get wrong sn=3, current sn=4"), std::string::npos);
    EXPECT_EQ(m_owner.Take(), (std::vector<DWORD>{3, 4}));
}

// Five 10007-byte pieces: the heartbeat 1.6 s on passes the 1.5 s stall limit, and both the tick
// and an ACK of 0 without the no-resend flag stop after four, at 40028 bytes, before the count cap
// of six.
TEST_F(SendBufferFixture, ResendsAreCappedAtThirtyTwoKilobytesPerTickAndPerAck) {
    CUdpSendBuffer buffer(262144, &m_owner);
    Fill(buffer, 5, 10000);
    Step(1600);
    EXPECT_EQ(m_owner.Take(), Range(0, 4)) << "the tick stops once 32768 bytes went, before six";
    CTPPduNACK ack(0, 0, 0);
    buffer.Ack(&ack);
    EXPECT_EQ(m_owner.Take(), Range(0, 4)) << "an ack stops once more than 32767 bytes went";
}

// At 1 s nothing is due; at 2 s the first six go; at 3 s entry 0 was resent 1 s before and stops
// the walk; at 4 s the same six are due again.
TEST_F(SendBufferFixture, StalledAcknowledgementsResendTheOldestSixPerTick) {
    CUdpSendBuffer buffer(262144, &m_owner);
    Fill(buffer, 20);
    Step(1000);
    EXPECT_TRUE(m_owner.Take().empty()) << "less than 1.5 s without acknowledgement progress";
    Step(1000);
    EXPECT_EQ(m_owner.Take(), Range(0, 6));
    Step(1000);
    EXPECT_TRUE(m_owner.Take().empty()) << "the walk stops at the first entry not due";
    Step(1000);
    EXPECT_EQ(m_owner.Take(), Range(0, 6)) << "the same six again";
    // Acknowledgement progress holds the tick back for 1.5 s.
    CTPPduNACK ack(3, 1, 0);
    // The ACK of 3 lifts ackSeq from 0 to 2 and resets the ack time, so the heartbeat 1 s later is
    // still within 1.5 s.
    buffer.Ack(&ack);
    Step(1000);
    EXPECT_TRUE(m_owner.Take().empty());
}

// Ten of the twenty 107-byte pieces leave: the tenth goes at 963 bytes in flight and brings the
// count to 1070.
TEST_F(SendBufferFixture, QueuedPiecesLeaveAsTheSendLimitMakesRoom) {
    CUdpSendBuffer buffer(262144, &m_owner);
    buffer.SetSendLimit(1000);
    Queue(buffer, 0, 20);
    EXPECT_EQ(m_owner.Take(), Range(0, 10)) << "sent while fewer than 1000 bytes were in flight";
    EXPECT_EQ(buffer.GetCurrentBuffer(), 20 * 107u) << "the window counts the queued pieces too";
    EXPECT_EQ(buffer.GetInFlight(), 10 * 107u);

    // ACK 5 with no-resend releases 0 to 4, leaving 535 bytes in flight, so 10 to 14 go, the last
    // at 963.
    CTPPduNACK ack(5, 1, 0);
    EXPECT_TRUE(buffer.Ack(&ack));
    EXPECT_EQ(m_owner.Take(), Range(10, 15)) << "the acknowledged room, in order";

    // What a NACK acknowledges below its first number makes room; it cannot
    // name what was never sent (17), which leaves in its turn, once.
    std::vector<DWORD> holes{7, 17};
    CTPPduNACK nack(holes, 0, 0);
    // The NACK releases 5 and 6 and resends 7; its walk stops at 15, the first unsent entry. With
    // the clock not moving, 7 to 14 all count as sent since the NACK, 856 bytes, so 15 and 16 go
    // and 17 to 19 stay queued.
    buffer.Ack(&nack);
    EXPECT_EQ(m_owner.Take(), (std::vector<DWORD>{7, 15, 16}));
    EXPECT_EQ(buffer.HeldSeqs(), Range(7, 20));
    EXPECT_EQ(buffer.GetInFlight(), 10 * 107u);
    EXPECT_EQ(buffer.GetCurrentBuffer(), 13 * 107u);
}

// Ten go at first; 10 s later a new piece still waits, as 1070 bytes are in flight. The NACK for 3
// releases 0 to 2 and resends 3; only 3 was sent after the NACK, 107 bytes, so 10 to 18 go before
// the count reaches 1070.
TEST_F(SendBufferFixture, WhatWasSentBeforeANackNoLongerCountsAsInFlight) {
    CUdpSendBuffer buffer(262144, &m_owner);
    buffer.SetSendLimit(1000);
    Queue(buffer, 0, 30);
    EXPECT_EQ(m_owner.Take(), Range(0, 10));
    g_sendBufUs += 10 * 1000000;
    Queue(buffer, 30, 31);
    EXPECT_TRUE(m_owner.Take().empty()) << "time alone makes no room";
    // The receiver asks for 3: it has read 4-9 and holds them behind the gap,
    // so the next burst may leave beside the resent 3.
    std::vector<DWORD> gap{3};
    CTPPduNACK nack(gap, 0, 0);
    buffer.Ack(&nack);
    std::vector<DWORD> expected{3};
    for (DWORD seq : Range(10, 19))
        expected.push_back(seq);
    EXPECT_EQ(m_owner.Take(), expected);
    EXPECT_EQ(buffer.HeldSeqs(), Range(3, 31));
}

// Five 107-byte pieces hold 535 bytes against a 500 maximum; an ACK of 0 leaves that, so Ack is
// false, while an ACK of 2 releases 0 and 1, down to 321 bytes, and Ack is true.
TEST_F(SendBufferFixture, FullBufferIsReportedByTheAck) {
    CUdpSendBuffer buffer(500, &m_owner);
    Fill(buffer, 5);
    EXPECT_GE(buffer.GetCurrentBuffer(), 500u) << "nothing is refused";
    CTPPduNACK none(0, 1, 0);
    EXPECT_FALSE(buffer.Ack(&none));
    CTPPduNACK some(2, 1, 0);
    EXPECT_TRUE(buffer.Ack(&some));
}

// Numbers 0 to 512 are stored, 513 PDUs, so 512 replaces 0 in slot 0; each encoded PDU is 12
// bytes, 4 of them payload.
TEST_F(SendBufferFixture, ChannelRingResendsOnlyWhatItStillHolds) {
    CSendBufferTTL ring(&m_owner);
    for (DWORD seq = 0; seq <= 512; ++seq) {
        std::string body(4, 'c');
        CDataPackage data(4, body.data(), 0, 4);
        CTPPduRUDPChannelData pdu(seq, 1, data);
        auto* out = new CDataPackage(8, nullptr, CDataPackage::DUPLICATED);
        (void)pdu.Encode(*out);
        EXPECT_EQ(ring.AddData(*out, seq, 100, 1), RV_OK);
        EXPECT_EQ(out->GetPackageLength(), 12u) << "not consumed";
        out->DestroyPackage();
    }
    std::vector<DWORD> wanted{0, 1, 512};
    CTPPduNACK nack(wanted, 1, 0);
    EXPECT_TRUE(ring.Ack(&nack));
    EXPECT_EQ(m_owner.Take(), (std::vector<DWORD>{1, 512})) << "slot 0 now holds 512";
    EXPECT_TRUE(ring.Ack(&nack));
    EXPECT_EQ(m_owner.Take(), (std::vector<DWORD>{1, 512})) << "the stored copies stay whole";
    // An ACK, here on channel 1, resends nothing from the ring.
    CTPPduNACK ack(5, 1, 1);
    EXPECT_TRUE(ring.Ack(&ack));
    EXPECT_TRUE(m_owner.Take().empty());
    ring.Clear();
    CDataPackage late(1, "x", 0, 1);
    EXPECT_EQ(ring.AddData(late, 600, 0, 1), RV_ERROR_NOT_OPEN) << "no ring after Clear";
}
