// CWebSocketFrame: one frame of the RFC 6455 base framing. Encodes an outgoing
// frame (header, length, masking with a fresh random key) into a CDataPackage
// and decodes received bytes incrementally, frame after frame. Owned by one
// WebSocket transport (client or server side) and used on its thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base/base_types.h"

class CDataPackage;

class CWebSocketFrame {
public:
    enum : BYTE {
        OP_CONTINUATION = 0,
        OP_TEXT = 1,
        OP_BINARY = 2,
        OP_CLOSE = 8,
        OP_PING = 9,
        OP_PONG = 10,
    };
    enum : WORD {
        CLOSE_NORMAL = 1000,
        CLOSE_GOING_AWAY = 1001,
        CLOSE_PROTOCOL_ERROR = 1002, // also the result of Decode for a framing error
        CLOSE_NO_STATUS = 1005,
        CLOSE_MESSAGE_TOO_BIG = 1009,
    };
    enum : int {
        MAX_CONTROL_PAYLOAD = 125,
        MAX_HEADER_LENGTH = 14,
    };
    // Largest payload the decoder accepts by default (a larger one gives
    // CLOSE_MESSAGE_TOO_BIG instead of buffering without bound).
    static constexpr uint64_t DEFAULT_MAX_PAYLOAD = 64u * 1024u * 1024u;

    // An empty decoder.
    CWebSocketFrame();
    // An outgoing frame. The payload (may be null) is duplicated; the caller
    // keeps its own. A nonzero mask gives the frame a fresh random 32-bit key.
    CWebSocketFrame(BYTE opcode, BYTE mask, CDataPackage* payload, BYTE fin);
    ~CWebSocketFrame();
    CWebSocketFrame(const CWebSocketFrame&) = delete;
    CWebSocketFrame& operator=(const CWebSocketFrame&) = delete;

    // Appends the bytes (duplicated) to the pending input and decodes. 0: a
    // whole frame is decoded (read it, then call Continue before more Decode);
    // RV_ERROR_PARTIAL_DATA: more bytes needed; CLOSE_PROTOCOL_ERROR: the
    // bytes break the framing rules (RSV bits, a long or fragmented control
    // frame, a 64-bit length with its top bit set); CLOSE_MESSAGE_TOO_BIG: the
    // payload exceeds the decoder's limit; RV_ERROR_FAILURE: internal state.
    int Decode(CDataPackage& data);
    // Frees the last frame's payload and decodes the next frame from the
    // pending input; the same results (RV_ERROR_PARTIAL_DATA without input).
    int Continue();
    // The header followed by the payload (masked when the frame is) in a new
    // chain owned by the caller (free it with DestroyPackage). The frame's
    // payload moves into it. 0, or RV_ERROR_OUT_OF_MEMORY.
    int Encode(CDataPackage*& out);
    // Appends a duplicate of the bytes to the payload.
    void SetPalyload(CDataPackage& data);
    // Turns the frame into a close frame: opcode 8, payload = code (2 bytes
    // big-endian) + reason bytes. A reason over 123 bytes is cut there.
    void SetClose(WORD code, const std::string& reason);
    // The reason text of a close code; empty for an unknown code.
    static std::string GetReason(int code);
    // XORs the bytes in place with the frame's key (byte i with key[i % 4]).
    BOOL Xor(unsigned char* data, DWORD length);
    // The same with any key, starting at key position `phase` (0..3).
    static void XorWithKey(const BYTE key[4], unsigned char* data, size_t length, size_t phase = 0);
    // 4 random bytes from getrandom (the masking key). 0 or RV_ERROR_FAILURE.
    static int RandomBytes(void* out, size_t length);

    static bool IsControl(BYTE opcode) { return (opcode & 0x08) != 0; }

    // The decoded (or outgoing) frame.
    BYTE IsFin() const { return m_fin; }
    BYTE GetOpcode() const { return m_opcode; }
    BYTE IsMasked() const { return m_mask; }
    uint64_t GetPayloadLength() const { return m_payloadLength; }
    // The payload in clear, or null for an empty one. Owned by the frame
    // until Continue or destruction; duplicate what you keep.
    CDataPackage* GetPayload() const { return m_frame_rawdata; }
    // Replaces the key of a masked outgoing frame (tests, benchmarks).
    void SetMaskKey(const BYTE key[4]);
    // Decoder limit on one frame's payload (0 means the default).
    void SetMaxPayload(uint64_t maxPayload) { m_maxPayload = maxPayload ? maxPayload : DEFAULT_MAX_PAYLOAD; }
    // Received bytes not consumed yet.
    DWORD GetPendingLength() const;

private:
    enum Step { STEP_HEADER = 1, STEP_LEN16 = 2, STEP_LEN64 = 3, STEP_MASK_KEY = 4, STEP_PAYLOAD = 5 };

    int Decode_i();
    void ResetDecoder_i();
    void FreePayload_i();

    CDataPackage* m_pending = nullptr;     // received bytes not yet consumed
    CDataPackage* m_pendingTail = nullptr; // last level of m_pending
    uint64_t m_pendingLen = 0;             // unread bytes of m_pending
    int m_step = STEP_HEADER;
    BYTE m_fin = 0;
    BYTE m_rsv1 = 0;
    BYTE m_rsv2 = 0;
    BYTE m_rsv3 = 0;
    BYTE m_mask = 0;
    BYTE m_opcode = 0;
    BYTE m_maskKey[4] = {0, 0, 0, 0};
    uint64_t m_payloadLength = 0;
    int64_t m_needed = 2;
    CDataPackage* m_frame_rawdata = nullptr;
    WORD m_closeCode = 0;
    uint64_t m_maxPayload = DEFAULT_MAX_PAYLOAD;
};
