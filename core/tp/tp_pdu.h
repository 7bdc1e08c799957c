// The TP wire format: sixteen PDU types, each a type byte, a fixed part whose
// length depends only on the type, and for some types a variable part whose
// length the fixed part gives. All integers are little-endian. PDU objects are
// short-lived values made on the stack to encode or decode one PDU; payloads
// are shared by duplication, never copied. CTPPduReader cuts PDUs out of a
// byte stream. Any thread; nothing here is shared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/base_types.h"
#include "core/base/data_package.h"

enum : BYTE {
    TP_PDU_CONN_REQ = 0,
    TP_PDU_CONN_RESP = 1,
    TP_PDU_DISCONN_REQ = 2,
    TP_PDU_KEEPALIVE = 3,
    TP_PDU_DATA = 4,
    TP_PDU_LARGE_DATA = 5,
    TP_PDU_RTT_REQ = 6,
    TP_PDU_RTT_RESP = 7,
    TP_PDU_RUDP_DATA = 8,
    TP_PDU_RUDP_DATA_SPLIT_FIRST = 9,
    TP_PDU_NACK = 10,
    TP_PDU_ACK = 11,
    TP_PDU_RTT2_REQ = 12,
    TP_PDU_RTT2_RESP = 13,
    TP_PDU_RUDP_CHANNEL_DATA = 14,
    TP_PDU_RUDP_CHANNEL_DATA_SPLIT_FIRST = 15,
    TP_PDU_TYPE_NONE = 255, // receive state: no type pending
};

// The largest message a TP connection takes: setting "tp_max_message_size"
// of section "network" (default 16 MiB; 0 keeps the default). A longer
// announced length is an invalid PDU, so one peer cannot make a connection
// buffer gigabytes.
DWORD TPMaxMessageSize();
constexpr DWORD kTPDefaultMaxMessageSize = 16u * 1024 * 1024;

class CTPPduBase {
public:
    explicit CTPPduBase(BYTE type) : m_type(type) {}
    virtual ~CTPPduBase() = default;
    CTPPduBase(const CTPPduBase&) = delete;
    CTPPduBase& operator=(const CTPPduBase&) = delete;

    // The fixed length of a type, type byte included; 0 (invalid) above 15.
    static DWORD GetFixLength(BYTE type);

    BYTE m_type;
};

class CTPPduConnReq : public CTPPduBase {
public:
    explicit CTPPduConnReq(const std::string& multicastId);
    CTPPduConnReq() : CTPPduBase(TP_PDU_CONN_REQ) {}
    int Encode(CDataPackage& out);
    // Reads the id length only; the receiver takes the id bytes itself.
    int DecodeFixLength(CDataPackage& in);

    std::string m_multicastId;
    BYTE m_idLen = 0;
};

class CTPPduConnResp : public CTPPduBase {
public:
    explicit CTPPduConnResp(int result) : CTPPduBase(TP_PDU_CONN_RESP), m_result(result) {}
    CTPPduConnResp() : CTPPduBase(TP_PDU_CONN_RESP) {}
    int Encode(CDataPackage& out);
    int DecodeFixLength(CDataPackage& in);

    int32_t m_result = 0;
};

class CTPPduDisconnReq : public CTPPduBase {
public:
    explicit CTPPduDisconnReq(int reason) : CTPPduBase(TP_PDU_DISCONN_REQ), m_reason(reason) {}
    CTPPduDisconnReq() : CTPPduBase(TP_PDU_DISCONN_REQ) {}
    int Encode(CDataPackage& out);
    int DecodeFixLength(CDataPackage& in);

    int32_t m_reason = 0;
};

class CTPPduKeepalive : public CTPPduBase {
public:
    CTPPduKeepalive() : CTPPduBase(TP_PDU_KEEPALIVE) {}
    int Encode(CDataPackage& out);
    int DecodeFixLength(CDataPackage&) { return 0; }
};

// One whole user message: type 4 below 256 bytes, type 5 otherwise.
class CTPPduData : public CTPPduBase {
public:
    CTPPduData(CDataPackage* payload, DWORD length);
    explicit CTPPduData(BYTE type);
    ~CTPPduData() override;
    // Appends the header and then the payload as further levels of `out`;
    // the payload moves into `out`, so a PDU is encoded once.
    int Encode(CDataPackage& out);
    int DecodeFixLength(CDataPackage& in);
    DWORD GetFixLength() const;

    DWORD m_dwLen = 0;
    CDataPackage* m_payload = nullptr; // owned duplicate
};

// Types 6 and 7.
class CTPPduRTT : public CTPPduBase {
public:
    explicit CTPPduRTT(DWORD tick, BYTE type = TP_PDU_RTT_REQ) : CTPPduBase(type), m_tick(tick) {}
    explicit CTPPduRTT(BYTE type) : CTPPduBase(type) {}
    int Encode(CDataPackage& out);
    int DecodeFixLength(CDataPackage& in);

    DWORD m_tick = 0;
};

// Types 12 and 13.
class CTPPduRTT2 : public CTPPduBase {
public:
    CTPPduRTT2(DWORD tick, DWORD total, BYTE type) : CTPPduBase(type), m_tick(tick), m_total(total) {}
    explicit CTPPduRTT2(BYTE type) : CTPPduBase(type) {}
    int Encode(CDataPackage& out);
    int DecodeFixLength(CDataPackage& in);

    DWORD m_tick = 0;
    DWORD m_total = 0;
};

// Types 8 (and, through the subclasses, 9, 14, 15): one piece of a
// reliable-UDP stream.
class CTPPduRUDPData : public CTPPduBase {
public:
    CTPPduRUDPData(DWORD seq, CDataPackage& payload, BYTE type = TP_PDU_RUDP_DATA);
    explicit CTPPduRUDPData(BYTE type) : CTPPduBase(type) {}
    ~CTPPduRUDPData() override;
    // Writes nothing without a payload; the payload moves into `out`.
    virtual int Encode(CDataPackage& out);
    virtual int DecodeFixLength(CDataPackage& in);
    // Holds a duplicate of `data` in place of the payload held.
    void SetData(CDataPackage& data);

    DWORD m_seq = 0;
    WORD m_payloadLen = 0;
    CDataPackage* m_payload = nullptr; // owned duplicate

protected:
    int EncodeHead(CDataPackage& out);
    void AppendPayload(CDataPackage& out);
};

class CTPPduRUDPDataSplitFirst : public CTPPduRUDPData {
public:
    CTPPduRUDPDataSplitFirst(DWORD wholeLen, DWORD seq, CDataPackage& payload);
    CTPPduRUDPDataSplitFirst() : CTPPduRUDPData(TP_PDU_RUDP_DATA_SPLIT_FIRST) {}
    int Encode(CDataPackage& out) override;
    int DecodeFixLength(CDataPackage& in) override;

    DWORD m_wholeLen = 0;
};

class CTPPduRUDPChannelData : public CTPPduRUDPData {
public:
    CTPPduRUDPChannelData(DWORD seq, BYTE channel, CDataPackage& payload,
                          BYTE type = TP_PDU_RUDP_CHANNEL_DATA);
    explicit CTPPduRUDPChannelData(BYTE type) : CTPPduRUDPData(type) {}
    int Encode(CDataPackage& out) override;
    int DecodeFixLength(CDataPackage& in) override;

    BYTE m_channel = 0;
};

class CTPPduRUDPChannelDataSplitFirst : public CTPPduRUDPChannelData {
public:
    CTPPduRUDPChannelDataSplitFirst() : CTPPduRUDPChannelData(TP_PDU_RUDP_CHANNEL_DATA_SPLIT_FIRST) {}
    int Encode(CDataPackage& out) override;
    int DecodeFixLength(CDataPackage& in) override;

    DWORD m_wholeLen = 0;
};

// Type 10 (a list of missing numbers) and type 11 (an acknowledgement).
class CTPPduNACK : public CTPPduBase {
public:
    // Type 11.
    CTPPduNACK(DWORD seq, BYTE noResend, BYTE channel);
    // Type 10: the last 255 numbers of the list at most. With copy 0 the list
    // is borrowed and must outlive the PDU.
    CTPPduNACK(const std::vector<DWORD>& seqs, BYTE channel, BYTE copy);
    explicit CTPPduNACK(BYTE type) : CTPPduBase(type) {}
    ~CTPPduNACK() override;
    int Encode(CDataPackage& out);
    int DecodeFixLength(CDataPackage& in);
    // Type 10: reads the count numbers into a new list owned by the PDU.
    int DecodeOther(CDataPackage& in);

    const std::vector<DWORD>* m_seqs = nullptr;
    bool m_ownsSeqs = false;
    BYTE m_count = 0;
    bool m_noResend = false;
    BYTE m_channel = 0;
    DWORD m_seq = 0;
};

// Cuts PDUs out of a byte stream without rescanning: the bytes go into an
// accumulator (duplicates of the delivered packages, no copy), and the state
// (pending type, its fixed part, the announced variable length) survives
// between deliveries, so a stream fed one byte at a time yields the same PDUs
// as one fed whole.
class CTPPduReader {
public:
    enum Step {
        NEED_MORE,    // wait for the next delivery
        PDU,          // one PDU cut: see the fields of TPPdu
        INVALID_TYPE, // a type above 15 (the type is in TPPdu::type)
        TOO_LONG,     // a variable part above the maximum message size
    };
    struct Pdu {
        BYTE type = TP_PDU_TYPE_NONE;
        // The fixed part after the type byte.
        BYTE fixed[12] = {};
        DWORD fixedLen = 0;
        // Types 0, 4 and 5: the length read from the fixed part, and the
        // variable part (owned by the receiver of the step, freed with
        // DestroyPackage; null for length 0).
        DWORD dataLen = 0;
        CDataPackage* data = nullptr;
    };

    explicit CTPPduReader(DWORD maxDataLen = TPMaxMessageSize());
    ~CTPPduReader();
    CTPPduReader(const CTPPduReader&) = delete;
    CTPPduReader& operator=(const CTPPduReader&) = delete;

    // Keeps a duplicate of the unread bytes of `data`.
    void Append(const CDataPackage& data);
    // Cuts the next PDU when its bytes are all there.
    Step Next(Pdu& out);
    // The bytes buffered and not yet cut.
    DWORD Buffered() const { return m_buffered; }
    BYTE PendingType() const { return m_type; }
    DWORD PendingDataLen() const { return m_dataLen; }
    DWORD GetMaxDataLen() const { return m_maxDataLen; }
    // Drops the buffer and the state.
    void Clear();

private:
    void ResetState();
    void Reclaim();

    static constexpr DWORD kCopyBelow = 256;
    static constexpr DWORD kCopyBlock = 4096;

    const DWORD m_maxDataLen;
    CDataPackage* m_head = nullptr; // the accumulator; owned
    CDataPackage* m_tail = nullptr; // its last level
    bool m_tailOwned = false;       // the tail is our copy block, with space behind it
    DWORD m_buffered = 0;
    BYTE m_type = TP_PDU_TYPE_NONE;
    bool m_fixedRead = false;
    bool m_loggedHalf = false;
    BYTE m_fixed[12] = {};
    DWORD m_fixedLen = 0;
    DWORD m_dataLen = 0;
};
