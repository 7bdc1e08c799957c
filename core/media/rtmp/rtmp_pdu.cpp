/*
 * Encodes and decodes the two protocol control bodies that hold more than one u32: Set Peer
 * Bandwidth's window and limit type, and User Control's event with up to three parameters. The
 * bandwidth methods return only the result of their last stream call. The ping methods always
 * return RV_OK.
 */
#include "core/media/rtmp/rtmp_pdu.h"

#include "core/base/result_codes.h"

int CRtmpClientBandwidth::Encode(CFlashStream& aStream) {
    aStream.PutUI32(m_window);
    return aStream.PutUI8(m_limit);
}

int CRtmpClientBandwidth::Decode(CFlashStream& aStream) {
    aStream.GetUI32(m_window);
    return aStream.GetUI8(m_limit);
}

unsigned int CRtmpPing::GetLength() const {
    // For example, a ping request with only param1 is 2 + 4 = 6 bytes, and adding param2 makes it
    // 10.
    return 6 + (m_param2 != kAbsent ? 4 : 0) + (m_param3 != kAbsent ? 4 : 0);
}

int CRtmpPing::Encode(CFlashStream& aStream) {
    aStream.PutUI16(m_event);
    aStream.PutUI32(m_param1);
    if (m_param2 != kAbsent)
        aStream.PutUI32(m_param2);
    if (m_param3 != kAbsent)
        aStream.PutUI32(m_param3);
    return RV_OK;
}

int CRtmpPing::Decode(CFlashStream& aStream) {
    aStream.GetUI16(m_event);
    // Events carry one parameter or more; a short body leaves the defaults.
    if (aStream.GetRemaining() >= 4)
        aStream.GetUI32(m_param1);
    if (aStream.GetRemaining() >= 4)
        aStream.GetUI32(m_param2);
    if (aStream.GetRemaining() >= 4)
        aStream.GetUI32(m_param3);
    return RV_OK;
}
