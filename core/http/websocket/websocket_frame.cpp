// WebSocket base framing: encoder and incremental decoder.
#include "core/http/websocket/websocket_frame.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"

// Fills the buffer by looping on getrandom, because one call may return fewer bytes than asked or
// be interrupted by a signal. It returns RV_OK only after all `length` bytes are written. Both the
// frame masking key and the handshake key come from here.
int CWebSocketFrame::RandomBytes(void* out, size_t length) {
    auto* p = static_cast<unsigned char*>(out);
    size_t done = 0;
    while (done < length) {
        ssize_t n = getrandom(p + done, length - done, 0);
        // EINTR retries the same remaining span. Any other error stops at once and leaves the
        // buffer partly written.
        if (n < 0) {
            if (errno == EINTR)
                continue;
            QV_LOG_ERROR("getrandom failed, errno=" << errno);
            return RV_ERROR_FAILURE;
        }
        done += static_cast<size_t>(n);
    }
    return RV_OK;
}

CWebSocketFrame::CWebSocketFrame() = default;

// The opcode is cut to its low 4 bits, so 0x12 becomes 2. `fin` and `mask` are stored as exactly 0
// or 1.
CWebSocketFrame::CWebSocketFrame(BYTE opcode, BYTE mask, CDataPackage* payload, BYTE fin)
    : m_fin(fin ? 1 : 0), m_mask(mask ? 1 : 0), m_opcode(static_cast<BYTE>(opcode & 0x0F)) {
    if (m_mask && RandomBytes(m_maskKey, sizeof(m_maskKey)) != RV_OK) {
        // Without a kernel random source there is no safe key; the frame still
        // goes out masked (peers require it), with a key of the clock's bits.
        uint64_t t = reinterpret_cast<uintptr_t>(this) ^ static_cast<uint64_t>(time(nullptr));
        std::memcpy(m_maskKey, &t, sizeof(m_maskKey));
    }
    // A null or empty payload leaves m_frame_rawdata null, which Encode treats as length 0.
    if (payload && payload->GetPackageLength() > 0) {
        m_frame_rawdata = payload->DuplicatePackage();
        m_payloadLength = m_frame_rawdata ? m_frame_rawdata->GetPackageLength() : 0;
    }
}

// Frees both the current payload and any received input that was never decoded.
CWebSocketFrame::~CWebSocketFrame() {
    FreePayload_i();
    if (m_pending) {
        m_pending->DestroyPackage();
        m_pending = nullptr;
        m_pendingTail = nullptr;
    }
}

void CWebSocketFrame::FreePayload_i() {
    if (m_frame_rawdata) {
        m_frame_rawdata->DestroyPackage();
        m_frame_rawdata = nullptr;
    }
}

void CWebSocketFrame::SetMaskKey(const BYTE key[4]) {
    std::memcpy(m_maskKey, key, sizeof(m_maskKey));
}

DWORD CWebSocketFrame::GetPendingLength() const {
    return static_cast<DWORD>(m_pendingLen);
}

// Each call adds to the payload instead of replacing it, so two calls with "ab" and "cd" give the
// 4-byte payload "abcd". m_payloadLength is recomputed from the whole chain.
void CWebSocketFrame::SetPalyload(CDataPackage& data) {
    if (data.GetPackageLength() == 0)
        return;
    CDataPackage* dup = data.DuplicatePackage();
    if (!dup)
        return;
    if (m_frame_rawdata)
        m_frame_rawdata->Append(dup);
    else
        m_frame_rawdata = dup;
    m_payloadLength = m_frame_rawdata->GetPackageLength();
}

// Any payload set earlier is dropped, and the close payload takes its place.
void CWebSocketFrame::SetClose(WORD code, const std::string& reason) {
    if (m_frame_rawdata) {
        QV_ASSERT_LOG_("!m_frame_rawdata");
        FreePayload_i();
    }
    m_opcode = OP_CLOSE;
    m_closeCode = code;
    // A control frame carries at most 125 bytes: the code and 123 of text.
    size_t textLen = reason.size() < MAX_CONTROL_PAYLOAD - 2 ? reason.size() : MAX_CONTROL_PAYLOAD - 2;
    DWORD len = static_cast<DWORD>(2 + textLen);
    // The package is sized to exactly 2 + textLen. For example, code 1000 with an empty reason
    // gives the two bytes 0x03 0xE8.
    auto* pkg = new CDataPackage(len, nullptr, CDataPackage::DUPLICATED);
    // The close code goes first, in network byte order.
    BYTE head[2] = {static_cast<BYTE>(code >> 8), static_cast<BYTE>(code & 0xFF)};
    pkg->Write(head, 2);
    if (textLen)
        pkg->Write(reason.data(), static_cast<DWORD>(textLen));
    m_frame_rawdata = pkg;
    m_payloadLength = len;
}

// Maps the registered close codes to text. An unknown code, such as 1012, is assert-logged and
// gives an empty string.
std::string CWebSocketFrame::GetReason(int code) {
    switch (code) {
    case 1000:
        return "Normal connection closure";
    case 1001:
        return "Remote peer is going away";
    case 1002:
        return "Protocol error";
    case 1003:
        return "Unprocessable input";
    case 1004:
        return "Reserved";
    case 1005:
        return "Reason not provided";
    case 1006:
        return "Abnormal closure, no further detail available";
    case 1007:
        return "Invalid data received";
    case 1008:
        return "Policy violation";
    case 1009:
        return "Message too big";
    case 1010:
        return "Extension requested by client is required";
    case 1011:
        return "Internal Server Error";
    case 1015:
        return "TLS Handshake Failed";
    default:
        break;
    }
    QV_ASSERT_LOG_("FALSE");
    return std::string();
}

// `phase` rotates the key so masking can resume in the middle of a stream. With phase 1 the
// effective key is key[1], key[2], key[3], key[0].
void CWebSocketFrame::XorWithKey(const BYTE key[4], unsigned char* data, size_t length, size_t phase) {
    BYTE k[4];
    for (size_t i = 0; i < 4; ++i)
        k[i] = key[(i + phase) & 3];
    // Whole 64-bit words first (the key repeated twice), then the tail.
    uint64_t word;
    // memcpy moves the key bytes into `word` and the data bytes into `v` in memory order, so the
    // 8-byte XOR yields the same bytes as the bytewise loop on any endianness. Because 8 is a
    // multiple of 4, the tail index i & 3 picks up the key exactly where the word loop stopped.
    // For 37 bytes, 4 words cover 32 bytes, and bytes 32..36 use k[0], k[1], k[2], k[3], k[0].
    BYTE k8[8] = {k[0], k[1], k[2], k[3], k[0], k[1], k[2], k[3]};
    std::memcpy(&word, k8, sizeof(word));
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t v;
        std::memcpy(&v, data + i, sizeof(v));
        v ^= word;
        std::memcpy(data + i, &v, sizeof(v));
    }
    for (; i < length; ++i)
        data[i] ^= k[i & 3];
}

// Always masks from key position 0 and always returns TRUE.
BOOL CWebSocketFrame::Xor(unsigned char* data, DWORD length) {
    XorWithKey(m_maskKey, data, length, 0);
    return TRUE;
}

// Byte 0 carries FIN, the RSV bits and the opcode. The length then takes its shortest form: the
// 7-bit field up to 125, 126 plus 16 bits up to 65535, and 127 plus 64 bits beyond that. A
// 300-byte masked binary frame starts 0x82, 0xFE, 0x01, 0x2C, followed by the 4 key bytes, giving
// an 8-byte header.
int CWebSocketFrame::Encode(CDataPackage*& out) {
    out = nullptr;
    BYTE header[32];
    size_t h = 0;
    header[h++] = static_cast<BYTE>((m_fin ? 0x80 : 0) | (m_rsv1 ? 0x40 : 0) | (m_rsv2 ? 0x20 : 0) |
                                    (m_rsv3 ? 0x10 : 0) | (m_opcode & 0x0F));
    // The length comes from the package itself, not from m_payloadLength.
    DWORD n = m_frame_rawdata ? m_frame_rawdata->GetPackageLength() : 0;
    BYTE maskBit = m_mask ? 0x80 : 0;
    if (n <= 125) {
        header[h++] = static_cast<BYTE>(maskBit | n);
    } else if (n <= 0xFFFF) {
        header[h++] = static_cast<BYTE>(maskBit | 126);
        header[h++] = static_cast<BYTE>(n >> 8);
        header[h++] = static_cast<BYTE>(n & 0xFF);
    } else {
        header[h++] = static_cast<BYTE>(maskBit | 127);
        // `n` is a DWORD, so the upper four bytes of the 64-bit length are always zero.
        header[h++] = 0;
        header[h++] = 0;
        header[h++] = 0;
        header[h++] = 0;
        header[h++] = static_cast<BYTE>(n >> 24);
        header[h++] = static_cast<BYTE>((n >> 16) & 0xFF);
        header[h++] = static_cast<BYTE>((n >> 8) & 0xFF);
        header[h++] = static_cast<BYTE>(n & 0xFF);
    }
    if (m_mask) {
        std::memcpy(header + h, m_maskKey, 4);
        h += 4;
        // One contiguous block: header, then the payload copied once and masked in place.
        auto* pkg = new CDataPackage(static_cast<DWORD>(h + n), nullptr, CDataPackage::DUPLICATED);
        // A null write pointer means allocation failed. A zero-size package is allowed to have
        // none.
        if (!pkg->GetTopLevelWritePtr() && h + n > 0) {
            delete pkg;
            return RV_ERROR_OUT_OF_MEMORY;
        }
        pkg->Write(header, static_cast<DWORD>(h));
        if (n) {
            auto* dst = reinterpret_cast<unsigned char*>(pkg->GetTopLevelWritePtr());
            DWORD got = 0;
            // The clear payload is copied once into the new block and masked there. The frame's
            // own copy is then freed, so after Encode the frame holds no payload.
            m_frame_rawdata->Read(dst, n, &got, FALSE);
            XorWithKey(m_maskKey, dst, got, 0);
            pkg->AdvanceTopLevelWritePtr(got);
            FreePayload_i();
        }
        out = pkg;
        return RV_OK;
    }
    // In the unmasked case the payload chain is linked after the header without copying, and
    // ownership passes to `out`. Clearing m_frame_rawdata keeps the destructor from freeing it a
    // second time.
    auto* pkg = new CDataPackage(static_cast<DWORD>(h), nullptr, CDataPackage::DUPLICATED);
    pkg->Write(header, static_cast<DWORD>(h));
    if (m_frame_rawdata) {
        pkg->Append(m_frame_rawdata);
        m_frame_rawdata = nullptr;
    }
    out = pkg;
    return RV_OK;
}

// Resets only the per-frame parse state. The pending input and its length are kept, so the next
// frame starts from the leftover bytes.
void CWebSocketFrame::ResetDecoder_i() {
    m_step = STEP_HEADER;
    m_needed = 2;
    m_fin = m_rsv1 = m_rsv2 = m_rsv3 = m_mask = m_opcode = 0;
    std::memset(m_maskKey, 0, sizeof(m_maskKey));
    m_payloadLength = 0;
}

// The input is duplicated, so the caller may free `data` as soon as this returns. A duplicate may
// itself be a chain, which is why the code walks to its last level before recording the tail.
int CWebSocketFrame::Decode(CDataPackage& data) {
    if (data.GetPackageLength() > 0) {
        CDataPackage* dup = data.DuplicatePackage();
        if (!dup)
            return RV_ERROR_OUT_OF_MEMORY;
        // Appending at the remembered tail keeps a trickle of small receives linear.
        if (m_pending)
            m_pendingTail->Append(dup);
        else
            m_pending = dup;
        m_pendingTail = dup;
        while (m_pendingTail->GetNext())
            m_pendingTail = m_pendingTail->GetNext();
        m_pendingLen += data.GetPackageLength();
    }
    return Decode_i();
}

// Call this after each decoded frame and before the next Decode, because after a whole frame
// m_step is still STEP_PAYLOAD. It returns RV_ERROR_PARTIAL_DATA when nothing is pending.
int CWebSocketFrame::Continue() {
    FreePayload_i();
    ResetDecoder_i();
    if (!m_pending)
        return RV_ERROR_PARTIAL_DATA;
    return Decode_i();
}

// Each pass checks that m_needed bytes are pending, consumes them for the current step and moves
// to the next step. On RV_ERROR_PARTIAL_DATA, m_step is kept, so the next Decode resumes at the
// same step. When m_needed is 0 (the key step of an unmasked frame) the check is skipped, so an
// unmasked frame with an empty payload completes without further bytes.
int CWebSocketFrame::Decode_i() {
    for (;;) {
        if (m_pending) {
            // Drop levels that were read empty so the chain does not grow.
            m_pending = m_pending->ReclaimGarbage();
            if (!m_pending) {
                m_pendingTail = nullptr;
                m_pendingLen = 0;
            }
        }
        if (m_needed > 0 && static_cast<int64_t>(m_pendingLen) < m_needed)
            return RV_ERROR_PARTIAL_DATA;
        switch (m_step) {
        case STEP_HEADER: {
            BYTE b[2];
            m_pending->Read(b, 2);
            m_pendingLen -= 2;
            m_fin = b[0] & 0x80;
            m_rsv1 = b[0] & 0x40;
            m_rsv2 = b[0] & 0x20;
            m_rsv3 = b[0] & 0x10;
            m_opcode = b[0] & 0x0F;
            m_mask = b[1] & 0x80;
            BYTE l7 = b[1] & 0x7F;
            // No extension is negotiated here, so any set RSV bit is a protocol error.
            if (m_rsv1 || m_rsv2 || m_rsv3)
                return CLOSE_PROTOCOL_ERROR;
            // Control opcodes have bit 3 set (8, 9 and 10). Their length must fit in the 7-bit
            // field, and they must carry FIN.
            if (IsControl(m_opcode)) {
                if (l7 >= 126) {
                    QV_LOG_WARN_THIS("illegal control frame longer than 125 bytes");
                    return CLOSE_PROTOCOL_ERROR;
                }
                if (!m_fin) {
                    QV_LOG_WARN_THIS("Control frames must not be fragmented.");
                    return CLOSE_PROTOCOL_ERROR;
                }
            }
            if (l7 == 126) {
                m_step = STEP_LEN16;
                m_needed = 2;
            } else if (l7 == 127) {
                m_step = STEP_LEN64;
                m_needed = 8;
            } else {
                m_payloadLength = l7;
                m_step = STEP_MASK_KEY;
                m_needed = m_mask ? 4 : 0;
            }
            break;
        }
        case STEP_LEN16: {
            BYTE b[2];
            m_pending->Read(b, 2);
            m_pendingLen -= 2;
            // The bytes are read big-endian, so 0x01 0x2C gives 300.
            m_payloadLength = (static_cast<uint64_t>(b[0]) << 8) | b[1];
            m_step = STEP_MASK_KEY;
            m_needed = m_mask ? 4 : 0;
            break;
        }
        case STEP_LEN64: {
            BYTE b[8];
            m_pending->Read(b, 8);
            m_pendingLen -= 8;
            uint64_t len = 0;
            // Each byte is shifted in most significant first.
            for (BYTE x : b)
                len = (len << 8) | x;
            if (len >> 63)
                return CLOSE_PROTOCOL_ERROR; // the most significant bit must be 0
            m_payloadLength = len;
            m_step = STEP_MASK_KEY;
            m_needed = m_mask ? 4 : 0;
            break;
        }
        case STEP_MASK_KEY:
            // The limit is checked before any payload bytes are awaited. A header declaring 1001
            // bytes against a limit of 1000 fails at once, with nothing buffered. The 0xFFFFFFF0
            // bound keeps the length within the DWORD that the payload step casts it to.
            if (m_payloadLength > m_maxPayload || m_payloadLength > 0xFFFFFFF0ull) {
                QV_LOG_WARN_THIS("frame payload too big, length=" << m_payloadLength);
                return CLOSE_MESSAGE_TOO_BIG;
            }
            if (m_mask) {
                m_pending->Read(m_maskKey, 4);
                m_pendingLen -= 4;
            }
            m_step = STEP_PAYLOAD;
            // The payload step runs only once the whole payload is pending. A length of 0 needs no
            // bytes.
            m_needed = static_cast<int64_t>(m_payloadLength);
            break;
        case STEP_PAYLOAD: {
            // Frees the previous frame's payload in case Continue was not called.
            FreePayload_i();
            if (m_payloadLength == 0)
                return RV_OK;
            DWORD len = static_cast<DWORD>(m_payloadLength);
            if (m_mask) {
                // A masked payload is copied into one contiguous block and unmasked in place
                // there.
                auto* pkg = new CDataPackage(len, nullptr, CDataPackage::DUPLICATED);
                auto* dst = reinterpret_cast<unsigned char*>(pkg->GetTopLevelWritePtr());
                DWORD got = 0;
                m_pending->Read(dst, len, &got);
                XorWithKey(m_maskKey, dst, got, 0);
                pkg->AdvanceTopLevelWritePtr(got);
                m_frame_rawdata = pkg;
                m_pending = m_pending->ReclaimGarbage();
            } else {
                // An unmasked payload is not copied. Disjoint splits the pending chain after `len`
                // bytes: the front becomes the payload and the rest stays pending, so the tail has
                // to be found again.
                CDataPackage* rest = m_pending->Disjoint(len);
                m_frame_rawdata = m_pending;
                m_pending = rest;
                m_pendingTail = rest;
                while (m_pendingTail && m_pendingTail->GetNext())
                    m_pendingTail = m_pendingTail->GetNext();
            }
            m_pendingLen -= len;
            // When the counted pending bytes reach 0, the leftover empty chain is freed, so a
            // following Continue reports RV_ERROR_PARTIAL_DATA.
            if (m_pending && m_pendingLen == 0) {
                m_pending->DestroyPackage();
                m_pending = nullptr;
            }
            if (!m_pending)
                m_pendingTail = nullptr;
            return RV_OK;
        }
        // Reached only when m_step holds a value outside the Step enum.
        default:
            QV_ASSERT_LOG_("FALSE");
            return RV_ERROR_FAILURE;
        }
    }
}
