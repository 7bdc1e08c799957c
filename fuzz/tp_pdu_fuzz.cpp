// Fuzz target: the TP stream cutter and the fixed-part decoders. The first
// input byte picks the delivery size, the rest is the stream.
#include <cstddef>
#include <cstdint>

#include "core/base/data_package.h"
#include "core/tp/tp_pdu.h"

namespace {

// Wraps only the fixedLen bytes of the PDU's fixed part in a package and runs the fixed-length
// decoder that matches its type, throwing the result away; a type with no case here gets no
// decoding.
void DecodeFixed(const CTPPduReader::Pdu& pdu) {
    CDataPackage fixed(pdu.fixedLen, pdu.fixed, 0, pdu.fixedLen);
    switch (pdu.type) {
    case TP_PDU_CONN_RESP: {
        CTPPduConnResp p;
        (void)p.DecodeFixLength(fixed);
        break;
    }
    case TP_PDU_DISCONN_REQ: {
        CTPPduDisconnReq p;
        (void)p.DecodeFixLength(fixed);
        break;
    }
    case TP_PDU_RTT_REQ:
    case TP_PDU_RTT_RESP: {
        CTPPduRTT p(pdu.type);
        (void)p.DecodeFixLength(fixed);
        break;
    }
    case TP_PDU_RTT2_REQ:
    case TP_PDU_RTT2_RESP: {
        CTPPduRTT2 p(pdu.type);
        (void)p.DecodeFixLength(fixed);
        break;
    }
    case TP_PDU_ACK: {
        CTPPduNACK p(pdu.type);
        (void)p.DecodeFixLength(fixed);
        break;
    }
    case TP_PDU_RUDP_DATA_SPLIT_FIRST: {
        CTPPduRUDPDataSplitFirst p;
        (void)p.DecodeFixLength(fixed);
        break;
    }
    case TP_PDU_RUDP_CHANNEL_DATA_SPLIT_FIRST: {
        CTPPduRUDPChannelDataSplitFirst p;
        (void)p.DecodeFixLength(fixed);
        break;
    }
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // The first byte sets how many bytes go into each Append, from 1 to 16; for example 0x23 is
    // 35, 35 % 16 is 3, so the step is 4.
    const size_t step = 1 + data[0] % 16;
    ++data;
    --size;
    // A small maximum, so long announced lengths are exercised cheaply.
    CTPPduReader reader(64 * 1024);
    size_t pos = 0;
    while (pos < size) {
        // The last chunk takes whatever remains: 10 stream bytes with a step of 4 arrive as 4, 4
        // and 2.
        const size_t n = size - pos < step ? size - pos : step;
        CDataPackage pkg(static_cast<DWORD>(n), data + pos, 0, static_cast<DWORD>(n));
        reader.Append(pkg);
        pos += n;
        // One chunk can complete several PDUs, so every finished PDU is taken out before the next
        // chunk is appended.
        for (;;) {
            CTPPduReader::Pdu pdu;
            const CTPPduReader::Step s = reader.Next(pdu);
            if (s == CTPPduReader::PDU) {
                DecodeFixed(pdu);
                // The PDU's data package is released here once its fixed part has been decoded.
                if (pdu.data)
                    pdu.data->DestroyPackage();
                continue;
            }
            // Any step other than PDU or NEED_MORE ends this input at once.
            if (s != CTPPduReader::NEED_MORE)
                return 0;
            break;
        }
    }
    return 0;
}
