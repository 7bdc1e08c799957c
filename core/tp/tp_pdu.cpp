// TP PDUs: encoding, decoding of the fixed parts, and the stream cutter.
#include "core/tp/tp_pdu.h"

#include "core/base/byte_stream.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/util/setup_config.h"

namespace {

// Every multi-byte PDU field is written and read in little-endian order through this stream.
typedef CByteStreamT<CDataPackage, CLittleEndianConvertor> TPStream;

// Holds the whole fixed length of each PDU type, type byte included, indexed by type value. The
// reader uses entry minus one as the count of fixed bytes that follow the type byte.
const DWORD kTPFixLengths[16] = {2, 5, 5, 1, 2, 5, 5, 5, 7, 11, 3, 7, 9, 9, 8, 12};

// The write error wins. Otherwise the read result is returned, so one call serves both encoders
// and decoders.
int StreamResult(const TPStream& s) {
    if (s.GetResultWrite() != RV_OK)
        return s.GetResultWrite();
    return s.GetResultRead();
}

} // namespace

DWORD TPMaxMessageSize() {
    // A configured zero falls back to the default, so the limit is never zero.
    const DWORD v = CConfigReader::GetDWordParam("network", "tp_max_message_size", kTPDefaultMaxMessageSize);
    return v == 0 ? kTPDefaultMaxMessageSize : v;
}

// Any type of 16 or more gets 0, and the reader treats that as an invalid type.
DWORD CTPPduBase::GetFixLength(BYTE type) {
    return type < 16 ? kTPFixLengths[type] : 0;
}

// ---- session PDUs ------------------------------------------------------------

CTPPduConnReq::CTPPduConnReq(const std::string& multicastId)
    : CTPPduBase(TP_PDU_CONN_REQ), m_multicastId(multicastId),
      m_idLen(static_cast<BYTE>(multicastId.size() & 0xFF)) {
    // An over-long id is only logged. m_idLen keeps the low 8 bits, so a 300-byte id gets m_idLen
    // 44 and only its first 44 bytes are encoded.
    if (m_multicastId.length() > 0xFF)
        QV_ASSERT_LOG_("m_multicastId.length()<=0xFF");
    if (!m_multicastId.empty() && static_cast<unsigned char>(m_multicastId[0]) < 0x20)
        QV_ASSERT_LOG_("m_multicastId.at(0)>=0x20");
}

int CTPPduConnReq::Encode(CDataPackage& out) {
    TPStream s(out);
    s << m_type << m_idLen;
    // Exactly m_idLen bytes are written, which matches the length sent just before them.
    if (m_idLen > 0)
        s.Write(m_multicastId.data(), m_idLen);
    return StreamResult(s);
}

// Only the id length is decoded here. The id bytes come as the variable part that the reader cuts.
int CTPPduConnReq::DecodeFixLength(CDataPackage& in) {
    TPStream s(in);
    s >> m_idLen;
    return StreamResult(s);
}

int CTPPduConnResp::Encode(CDataPackage& out) {
    TPStream s(out);
    // The signed result travels as its 32-bit pattern, and decoding casts it back, so negative
    // codes survive.
    s << m_type << static_cast<DWORD>(m_result);
    return StreamResult(s);
}

int CTPPduConnResp::DecodeFixLength(CDataPackage& in) {
    TPStream s(in);
    DWORD v = 0;
    s >> v;
    m_result = static_cast<int32_t>(v);
    return StreamResult(s);
}

int CTPPduDisconnReq::Encode(CDataPackage& out) {
    TPStream s(out);
    s << m_type << static_cast<DWORD>(m_reason);
    return StreamResult(s);
}

int CTPPduDisconnReq::DecodeFixLength(CDataPackage& in) {
    TPStream s(in);
    DWORD v = 0;
    s >> v;
    m_reason = static_cast<int32_t>(v);
    return StreamResult(s);
}

int CTPPduKeepalive::Encode(CDataPackage& out) {
    TPStream s(out);
    s << m_type;
    return StreamResult(s);
}

// ---- data --------------------------------------------------------------------

CTPPduData::CTPPduData(CDataPackage* payload, DWORD length)
    : CTPPduBase(length < 256 ? TP_PDU_DATA : TP_PDU_LARGE_DATA), m_dwLen(length),
      m_payload(payload ? payload->DuplicatePackage() : nullptr) {}

// The decode side sets only the type here; the length comes from DecodeFixLength.
CTPPduData::CTPPduData(BYTE type) : CTPPduBase(type) {
    if (type != TP_PDU_DATA && type != TP_PDU_LARGE_DATA)
        QV_ASSERT_LOG_("m_type == TP_PDU_DATA || m_type == TP_PDU_LARGE_DATA");
}

CTPPduData::~CTPPduData() {
    if (m_payload)
        m_payload->DestroyPackage();
}

// A zero length gives fix length 0.
DWORD CTPPduData::GetFixLength() const {
    if (m_dwLen == 0) {
        QV_ASSERT_LOG_("m_dwLen > 0");
        return 0;
    }
    return CTPPduBase::GetFixLength(m_type);
}

int CTPPduData::Encode(CDataPackage& out) {
    TPStream s(out);
    s << m_type;
    // The short form carries a one-byte length and the large form a four-byte length. The payload
    // constructor picks the short form only for lengths below 256.
    if (m_type == TP_PDU_DATA) {
        if (m_dwLen > 0xFF)
            QV_ASSERT_LOG_("m_dwLen <= 0xFF");
        s << static_cast<BYTE>(m_dwLen & 0xFF);
    } else {
        s << m_dwLen;
    }
    const int rv = StreamResult(s);
    // The payload is appended only when the header was written. Its ownership moves into out and
    // m_payload is cleared, so the destructor will not destroy it and a second Encode writes a
    // header with no payload.
    if (rv == RV_OK && m_payload) {
        out.Append(m_payload);
        m_payload = nullptr;
    }
    return rv;
}

int CTPPduData::DecodeFixLength(CDataPackage& in) {
    TPStream s(in);
    if (m_type == TP_PDU_DATA) {
        BYTE len = 0;
        s >> len;
        m_dwLen = len;
    } else {
        s >> m_dwLen;
    }
    return StreamResult(s);
}

// ---- probes ------------------------------------------------------------------

int CTPPduRTT::Encode(CDataPackage& out) {
    TPStream s(out);
    s << m_type << m_tick;
    return StreamResult(s);
}

int CTPPduRTT::DecodeFixLength(CDataPackage& in) {
    TPStream s(in);
    s >> m_tick;
    return StreamResult(s);
}

int CTPPduRTT2::Encode(CDataPackage& out) {
    TPStream s(out);
    s << m_type << m_tick << m_total;
    return StreamResult(s);
}

int CTPPduRTT2::DecodeFixLength(CDataPackage& in) {
    TPStream s(in);
    s >> m_tick >> m_total;
    return StreamResult(s);
}

// ---- reliable-UDP pieces -------------------------------------------------------

CTPPduRUDPData::CTPPduRUDPData(DWORD seq, CDataPackage& payload, BYTE type)
    : CTPPduBase(type), m_seq(seq), m_payloadLen(static_cast<WORD>(payload.GetPackageLength() & 0xFFFF)),
      m_payload(payload.DuplicatePackage()) {}

CTPPduRUDPData::~CTPPduRUDPData() {
    if (m_payload)
        m_payload->DestroyPackage();
}

void CTPPduRUDPData::SetData(CDataPackage& data) {
    if (m_payload)
        m_payload->DestroyPackage();
    m_payload = data.DuplicatePackage();
}

// The shared head is type, sequence, then payload length. Subclasses write their extra fields
// after it and before the payload.
int CTPPduRUDPData::EncodeHead(CDataPackage& out) {
    TPStream s(out);
    s << m_type << m_seq << m_payloadLen;
    return StreamResult(s);
}

// Ownership of the payload passes to out.
void CTPPduRUDPData::AppendPayload(CDataPackage& out) {
    out.Append(m_payload);
    m_payload = nullptr;
}

int CTPPduRUDPData::Encode(CDataPackage& out) {
    // With no payload nothing is written and RV_OK is returned, which is also what happens on any
    // call after the payload has been handed off.
    if (!m_payload)
        return RV_OK;
    const int rv = EncodeHead(out);
    if (rv == RV_OK)
        AppendPayload(out);
    return rv;
}

int CTPPduRUDPData::DecodeFixLength(CDataPackage& in) {
    TPStream s(in);
    s >> m_seq >> m_payloadLen;
    return StreamResult(s);
}

CTPPduRUDPDataSplitFirst::CTPPduRUDPDataSplitFirst(DWORD wholeLen, DWORD seq, CDataPackage& payload)
    : CTPPduRUDPData(seq, payload, TP_PDU_RUDP_DATA_SPLIT_FIRST), m_wholeLen(wholeLen) {}

int CTPPduRUDPDataSplitFirst::Encode(CDataPackage& out) {
    if (!m_payload)
        return RV_OK;
    int rv = EncodeHead(out);
    if (rv == RV_OK) {
        TPStream s(out);
        // The whole-message length goes between the head and this piece's payload.
        s << m_wholeLen;
        rv = StreamResult(s);
    }
    if (rv == RV_OK)
        AppendPayload(out);
    return rv;
}

int CTPPduRUDPDataSplitFirst::DecodeFixLength(CDataPackage& in) {
    TPStream s(in);
    s >> m_seq >> m_payloadLen >> m_wholeLen;
    return StreamResult(s);
}

CTPPduRUDPChannelData::CTPPduRUDPChannelData(DWORD seq, BYTE channel, CDataPackage& payload, BYTE type)
    : CTPPduRUDPData(seq, payload, type), m_channel(channel) {}

int CTPPduRUDPChannelData::Encode(CDataPackage& out) {
    if (!m_payload)
        return RV_OK;
    int rv = EncodeHead(out);
    if (rv == RV_OK) {
        TPStream s(out);
        s << m_channel;
        rv = StreamResult(s);
    }
    if (rv == RV_OK)
        AppendPayload(out);
    return rv;
}

int CTPPduRUDPChannelData::DecodeFixLength(CDataPackage& in) {
    TPStream s(in);
    s >> m_seq >> m_payloadLen >> m_channel;
    return StreamResult(s);
}

int CTPPduRUDPChannelDataSplitFirst::Encode(CDataPackage& out) {
    if (!m_payload)
        return RV_OK;
    int rv = EncodeHead(out);
    if (rv == RV_OK) {
        TPStream s(out);
        s << m_channel << m_wholeLen;
        rv = StreamResult(s);
    }
    if (rv == RV_OK)
        AppendPayload(out);
    return rv;
}

int CTPPduRUDPChannelDataSplitFirst::DecodeFixLength(CDataPackage& in) {
    TPStream s(in);
    s >> m_seq >> m_payloadLen >> m_channel >> m_wholeLen;
    return StreamResult(s);
}

// ---- NACK and ACK --------------------------------------------------------------

CTPPduNACK::CTPPduNACK(DWORD seq, BYTE noResend, BYTE channel)
    : CTPPduBase(TP_PDU_ACK), m_noResend(noResend != 0), m_channel(channel), m_seq(seq) {}

// When copy is zero the PDU points at the caller's vector, which must outlive it. The count is
// capped at 255.
CTPPduNACK::CTPPduNACK(const std::vector<DWORD>& seqs, BYTE channel, BYTE copy)
    : CTPPduBase(TP_PDU_NACK), m_seqs(copy ? new std::vector<DWORD>(seqs) : &seqs), m_ownsSeqs(copy != 0),
      m_count(static_cast<BYTE>(seqs.size() > 255 ? 255 : seqs.size())), m_channel(channel) {}

CTPPduNACK::~CTPPduNACK() {
    if (m_ownsSeqs)
        delete m_seqs;
}

// The ACK form is type, channel, sequence, and a one-byte no-resend flag. The NACK form is type,
// channel, count, then count sequences.
int CTPPduNACK::Encode(CDataPackage& out) {
    TPStream s(out);
    s << m_type << m_channel;
    if (m_type == TP_PDU_ACK) {
        s << m_seq << static_cast<BYTE>(m_noResend ? 1 : 0);
        return StreamResult(s);
    }
    s << m_count;
    if (m_count > 0 && m_seqs) {
        // Only the last 255 numbers fit the count.
        const size_t first = m_seqs->size() - m_count;
        for (size_t i = first; i < m_seqs->size(); ++i)
            s << (*m_seqs)[i];
    }
    return StreamResult(s);
}

int CTPPduNACK::DecodeFixLength(CDataPackage& in) {
    TPStream s(in);
    s >> m_channel;
    if (m_type == TP_PDU_ACK) {
        BYTE flag = 0;
        s >> m_seq >> flag;
        m_noResend = flag != 0;
    } else {
        s >> m_count;
    }
    return StreamResult(s);
}

// Only a NACK with a nonzero count has a list to read. It needs the count from DecodeFixLength
// first.
int CTPPduNACK::DecodeOther(CDataPackage& in) {
    if (m_type != TP_PDU_NACK || m_count == 0)
        return RV_OK;
    // Any earlier list is logged and replaced, and it is freed only if this PDU owned it.
    if (m_seqs) {
        QV_ASSERT_LOG_("!m_seqs");
        if (m_ownsSeqs)
            delete m_seqs;
    }
    // m_count zeroed slots are created, then each one is filled from the stream.
    auto* list = new std::vector<DWORD>(m_count);
    TPStream s(in);
    for (DWORD& v : *list)
        s >> v;
    m_seqs = list;
    m_ownsSeqs = true;
    return StreamResult(s);
}

// ---- the stream cutter -----------------------------------------------------------

CTPPduReader::CTPPduReader(DWORD maxDataLen) : m_maxDataLen(maxDataLen) {}

CTPPduReader::~CTPPduReader() {
    Clear();
}

// Drops every buffered level and forgets any PDU in progress.
void CTPPduReader::Clear() {
    if (m_head)
        m_head->DestroyPackage();
    m_head = m_tail = nullptr;
    m_tailOwned = false;
    m_buffered = 0;
    ResetState();
}

// The buffered bytes are kept, so parsing restarts at the next type byte.
void CTPPduReader::ResetState() {
    m_type = TP_PDU_TYPE_NONE;
    m_fixedRead = false;
    m_loggedHalf = false;
    m_fixedLen = 0;
    m_dataLen = 0;
}

void CTPPduReader::Append(const CDataPackage& data) {
    const DWORD len = data.GetPackageLength();
    if (len == 0)
        return;
    // A delivery of up to kCopyBelow bytes is copied into the owned tail block while it has room.
    // Otherwise a new kCopyBlock level is chained on and becomes the tail.
    if (len <= kCopyBelow) {
        // Small deliveries are copied into a block of our own: a level per
        // call would make a trickling stream cost an allocation per byte.
        if (!m_tailOwned || !m_tail || m_tail->GetTopLevelSpace() < len) {
            auto* level = new CDataPackage(kCopyBlock, nullptr, CDataPackage::DUPLICATED);
            if (m_tail)
                m_tail->Append(level);
            else
                m_head = level;
            m_tail = level;
            m_tailOwned = true;
        }
        (void)data.Peek(m_tail->GetTopLevelWritePtr(), len);
        (void)m_tail->AdvanceTopLevelWritePtr(len);
        m_buffered += len;
        return;
    }
    // A larger delivery is linked as a duplicate rather than copied.
    CDataPackage* dup = data.DuplicatePackage();
    if (!dup)
        return;
    // Linking at the kept tail keeps a long chain of deliveries linear.
    if (m_tail)
        m_tail->Append(dup);
    else
        m_head = dup;
    // The duplicate may itself be a chain, so the walk finds its last level to serve as the tail.
    CDataPackage* last = dup;
    while (last->GetNext())
        last = last->GetNext();
    m_tail = last;
    // A not-owned tail is never written into by later small appends, because its block is shared
    // with the sender's data.
    m_tailOwned = false;
    m_buffered += len;
}

void CTPPduReader::Reclaim() {
    if (!m_head)
        return;
    // Fully read levels are dropped from the front. If none remain, the tail is cleared too.
    m_head = m_head->ReclaimGarbage();
    if (!m_head) {
        m_tail = nullptr;
        m_tailOwned = false;
    }
}

// Works as a resumable state machine: type byte, then the fixed bytes, then any variable data.
// NEED_MORE keeps the progress made so far, so the caller appends more and calls again.
CTPPduReader::Step CTPPduReader::Next(Pdu& out) {
    if (m_type == TP_PDU_TYPE_NONE) {
        if (m_buffered < 1)
            return NEED_MORE;
        BYTE type = 0;
        // The head is non-null here because at least one byte is buffered.
        m_head->Read(&type, 1);
        --m_buffered;
        Reclaim();
        const DWORD fixLen = CTPPduBase::GetFixLength(type);
        // The bad type byte is already consumed and the state stays at NONE.
        if (fixLen == 0) {
            out.type = type;
            QV_LOG_ERROR_THIS("invalid pdu type=" << static_cast<unsigned>(type));
            return INVALID_TYPE;
        }
        m_type = type;
        // fixLen counts the type byte, which has already been read, so one less remains.
        m_fixedLen = fixLen - 1;
        m_fixedRead = false;
    }
    if (!m_fixedRead) {
        if (m_buffered < m_fixedLen) {
            if ((m_type == TP_PDU_DATA || m_type == TP_PDU_LARGE_DATA) && !m_loggedHalf) {
                m_loggedHalf = true;
                QV_LOG_INFO_THIS("half PDU header, rec len =" << m_buffered
                                                              << ",m_recvPduLen=" << m_fixedLen + 1);
            }
            return NEED_MORE;
        }
        if (m_fixedLen > 0) {
            m_head->Read(m_fixed, m_fixedLen);
            m_buffered -= m_fixedLen;
            Reclaim();
        }
        m_fixedRead = true;
        // A connect request and a short data PDU take their variable length from one byte. A large
        // data PDU assembles four bytes, least significant first.
        if (m_type == TP_PDU_CONN_REQ) {
            m_dataLen = m_fixed[0];
        } else if (m_type == TP_PDU_DATA) {
            m_dataLen = m_fixed[0];
        } else if (m_type == TP_PDU_LARGE_DATA) {
            m_dataLen = static_cast<DWORD>(m_fixed[0]) | static_cast<DWORD>(m_fixed[1]) << 8 |
                        static_cast<DWORD>(m_fixed[2]) << 16 | static_cast<DWORD>(m_fixed[3]) << 24;
            // The fixed bytes are already consumed. The caller gets the type and length to decide
            // what to do with the connection.
            if (m_dataLen > m_maxDataLen) {
                out.type = m_type;
                out.dataLen = m_dataLen;
                QV_LOG_ERROR_THIS("message too long, len=" << m_dataLen << ", max=" << m_maxDataLen);
                return TOO_LONG;
            }
        }
    }
    // A variable PDU of length zero returns with no data.
    const bool variable = m_type == TP_PDU_CONN_REQ || m_type == TP_PDU_DATA || m_type == TP_PDU_LARGE_DATA;
    CDataPackage* data = nullptr;
    if (variable && m_dataLen > 0) {
        if (m_buffered < m_dataLen)
            return NEED_MORE;
        data = m_head;
        // The head chain is cut after m_dataLen bytes. With 10 bytes buffered and a length of 6,
        // data holds 6 bytes, rest holds 4, and m_buffered becomes 4.
        CDataPackage* rest = m_dataLen < m_buffered ? m_head->Disjoint(m_dataLen) : nullptr;
        m_buffered -= m_dataLen;
        // Nothing remains after the payload, so the reader starts empty.
        if (m_buffered == 0) {
            m_head = m_tail = nullptr;
            m_tailOwned = false;
            if (rest)
                rest->DestroyPackage(); // only empty levels can follow
        } else {
            m_head = rest;
            // The cut may have replaced the tail level by its duplicate.
            CDataPackage* last = m_head;
            while (last && last->GetNext())
                last = last->GetNext();
            // A tail level cut in two shares its block with the payload: the
            // duplicate that stays has no space of its own.
            if (last != m_tail)
                m_tailOwned = false;
            m_tail = last;
        }
    }
    // The caller receives a copy of the fixed bytes and owns data. The reader keeps no pointer to
    // it.
    out.type = m_type;
    std::memcpy(out.fixed, m_fixed, sizeof(m_fixed));
    out.fixedLen = m_fixedLen;
    out.dataLen = variable ? m_dataLen : 0;
    out.data = data;
    // The state is cleared so that the next call reads a fresh type byte.
    ResetState();
    return PDU;
}
