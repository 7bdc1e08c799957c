/*
 * Converts H.264 between Annex-B and FLV's length-prefixed framing. CTs2FlvH264 keeps the latest
 * SPS and PPS and, once both are known, rebuilds a configuration record whenever either one
 * arrives; it rewrites start-code-joined slices as length-prefixed units in a new package.
 * CFlv2TsH264 stores the parameter-set block taken from a record, then turns each packet's slices
 * into Annex-B in its fixed buffer m_out, putting that block in front of key frames. TransferTsRaw
 * builds a similar block from raw SPS and PPS tags. Every output pointer refers to m_out and is
 * overwritten by the next call.
 */
#include "core/media/framing/h264_framing.h"

#include <cstring>

#include "core/base/log/log_wrapper.h"
#include "core/media/framing/avcc.h"

namespace {

// The failed check of a refused record, as the assertion log names it.
const char* RecordCheckText(AvcRecordCheck check) {
    // Called only for refusals, so the default branch stands for AVC_RECORD_PPS_PAST_END.
    switch (check) {
    case AVC_RECORD_TOO_SHORT:
        return "dwLen > 8";
    case AVC_RECORD_EMPTY_SPS:
        return "nSPSLen > 0";
    case AVC_RECORD_SPS_PAST_END:
        return "dwLen > (nSPSLen + 8)";
    default:
        return "dwLen >= nPos + nPPS";
    }
}

void PutBe16(std::string& s, size_t v) {
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
    s.push_back(static_cast<char>(v & 0xFF));
}

// A heap package holding the bytes, freed by its owner with DestroyPackage.
CDataPackage* NewPackage(const std::string& bytes) {
    CDataPackage tmp(static_cast<DWORD>(bytes.size()));
    tmp.Write(bytes.data(), static_cast<DWORD>(bytes.size()));
    return tmp.DuplicatePackage();
}

} // namespace

std::string CTs2FlvH264::MakeAvcConfigurationRecord(const std::string& sps, const std::string& pps) {
    QV_ASSERT(sps.size() > 4);
    // Bytes 1 to 3 of the SPS are copied into the record, so an SPS shorter than 4 bytes is
    // refused. The 16-bit length fields cap each set at 65535 bytes.
    if (sps.size() < 4 || sps.size() > 0xFFFF || pps.size() > 0xFFFF)
        return {};
    std::string rec;
    // There are 11 fixed bytes: version, three profile bytes, length size, SPS count, a 2-byte SPS
    // length, PPS count and a 2-byte PPS length. A 7-byte SPS and a 4-byte PPS therefore give a
    // 22-byte record.
    rec.reserve(11 + sps.size() + pps.size());
    rec.push_back(1);                       // configuration version
    rec.append(sps, 1, 3);                  // profile, profile compatibility, level
    rec.push_back(static_cast<char>(0xFF)); // NAL lengths of 4 bytes
    rec.push_back(static_cast<char>(0xE1)); // one SPS
    PutBe16(rec, sps.size());
    rec += sps;
    rec.push_back(1); // one PPS
    PutBe16(rec, pps.size());
    rec += pps;
    return rec;
}

void CTs2FlvH264::Transfer(TsTagType type, CDataPackage& data, AVCPackageType& kind, CDataPackage*& out) {
    const DWORD dwLen = data.GetPackageLength();
    QV_ASSERT_RETURN_VOID(dwLen > 0);
    switch (static_cast<int>(type)) {
    case TS_TAG_NAL_SLICE:
    case TS_TAG_NAL_IDR: {
        // The demuxer joins the slices of one picture with start codes; a
        // decoder wants each NAL unit behind its own length.
        const std::string flat = data.FlattenPackage();
        std::string avcc;
        avcc.reserve(flat.size() + 16);
        size_t begin = 0;
        while (begin < flat.size()) {
            size_t next = flat.find(std::string("\0\0\1", 3), begin);
            size_t end = next == std::string::npos ? flat.size() : next;
            // Zero bytes before a start code belong to it (a 4-byte code), not to the unit.
            while (end > begin && flat[end - 1] == 0 && next != std::string::npos)
                --end;
            // An empty stretch, such as a leading start code or two adjacent start codes, adds no
            // length field.
            if (end > begin) {
                const size_t n = end - begin;
                const char len[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                                     static_cast<char>(n >> 8), static_cast<char>(n)};
                avcc.append(len, 4);
                avcc.append(flat, begin, n);
            }
            if (next == std::string::npos)
                break;
            begin = next + 3;
        }
        // When the input is nothing but start codes, out and kind are left as they were.
        if (avcc.empty())
            return;
        out = NewPackage(avcc);
        kind = type == TS_TAG_NAL_IDR ? AVC_KEY_FRAME : AVC_INTER_FRAME;
        return;
    }
    case TS_TAG_NAL_SPS:
    case TS_TAG_NAL_PPS: {
        (type == TS_TAG_NAL_SPS ? m_sps : m_pps) = data.FlattenPackage();
        if (m_sps.empty() || m_pps.empty())
            return;
        const std::string rec = MakeAvcConfigurationRecord(m_sps, m_pps);
        // A refused size sends nothing and leaves kind unchanged.
        if (rec.empty())
            return;
        out = NewPackage(rec);
        kind = AVC_SEQUENCE_HEADER;
        return;
    }
    default:
        QV_LOG_INFO_THIS("type=" << static_cast<int>(type));
        return;
    }
}

// m_out holds MAX_BUF_SIZE bytes for the object's whole life; every output of this converter
// points into it.
CFlv2TsH264::CFlv2TsH264() : m_out(new BYTE[MAX_BUF_SIZE]) {}

CFlv2TsH264::~CFlv2TsH264() = default;

bool CFlv2TsH264::Put(DWORD& outPos, const void* src, size_t len) {
    // Written so the sum cannot wrap. Every write to m_out goes through here, so outPos never
    // exceeds MAX_BUF_SIZE.
    if (len > MAX_BUF_SIZE - outPos)
        return false;
    std::memcpy(m_out.get() + outPos, src, len);
    outPos += static_cast<DWORD>(len);
    return true;
}

void CFlv2TsH264::TransferFlv(AVCPackageType kind, CDataPackage& data, BYTE*& out, DWORD& outLen) {
    // A single-buffer package is read in place. A chained one is first flattened into one string,
    // which lives until the conversion returns.
    if (!data.GetNext()) {
        TransferFlv(kind, reinterpret_cast<const BYTE*>(data.GetTopLevelReadPtr()), data.GetTopLevelLength(),
                    out, outLen);
        return;
    }
    const std::string flat = data.FlattenPackage();
    TransferFlv(kind, reinterpret_cast<const BYTE*>(flat.data()), static_cast<DWORD>(flat.size()), out,
                outLen);
}

void CFlv2TsH264::TransferFlv(AVCPackageType kind, const BYTE* buf, DWORD dwLen, BYTE*& out, DWORD& outLen) {
    QV_ASSERT_RETURN_VOID(buf && dwLen > 4);
    if (kind == AVC_SEQUENCE_HEADER) {
        ParseAVCConfigure(buf, dwLen);
        out = nullptr;
        outLen = 0;
        return;
    }
    // A frame before any record is refused here, before out and outLen are reset; this is why
    // callers preset them.
    QV_ASSERT_RETURN_VOID(!m_strPPS_SPS.empty());
    out = nullptr;
    outLen = 0;
    DWORD outPos = 0;
    AVCPackageType k = kind;
    // Each pass writes one slice (or the final unit) and consumes every byte up to its end. Passes
    // after the first run as inter, so the parameter-set block leads only the first slice.
    // Example: two IDR units give the block, the IDR, then 00 00 00 01 and the IDR. A tail of 4
    // bytes or fewer is ignored.
    while (dwLen > 4) {
        const DWORD used = TransferFlv_i(k, buf, dwLen, outPos);
        if (used == 0)
            break; // the rest is damaged: keep what was converted
        buf += used;
        dwLen -= used;
        k = AVC_INTER_FRAME;
    }
    // When nothing was written, out stays null and outLen stays 0.
    if (outPos > 0) {
        out = m_out.get();
        outLen = outPos;
    }
}

DWORD CFlv2TsH264::TransferFlv_i(AVCPackageType kind, const BYTE* buf1, DWORD dwLen1, DWORD& outPos) {
    QV_ASSERT_RETURN(dwLen1 > 4 && buf1, 0);
    // Find the first slice, or the last unit of the rest. Every unit's length,
    // skipped ones included, must lie inside the packet.
    DWORD pos = 0;
    for (;;) {
        const BYTE* nal = nullptr;
        size_t nalLen = 0;
        // A length past the bytes left is refused, so neither a skipped unit nor the chosen one is
        // read beyond the packet.
        if (!ReadAvccUnit(buf1 + pos, dwLen1 - pos, nal, nalLen)) {
            QV_ASSERT_LOG_("dwAVCLen <= dwLen -4");
            return 0;
        }
        const DWORD dwAVCLen = static_cast<DWORD>(nalLen);
        const DWORD unitEnd = pos + 4 + dwAVCLen;
        // unitEnd <= dwLen1 is ensured by the read above, so the subtraction cannot wrap. Four or
        // fewer remaining bytes cannot hold a non-empty unit, so this unit counts as the last.
        const bool last = dwLen1 - unitEnd <= 4;
        // Types 1 and 5 are the non-IDR and IDR slices. An empty unit gets -1 so that nal[0] is
        // never read.
        const int type = dwAVCLen > 0 ? (nal[0] & 0x1F) : -1;
        if (last || type == 1 || type == 5) {
            // An empty unit can get here only as the last unit; it is consumed with no output.
            if (dwAVCLen == 0) {
                QV_ASSERT_LOG_("dwLen>4");
                return unitEnd;
            }
            if (kind == AVC_KEY_FRAME) {
                if (m_strPPS_SPS.empty()) {
                    QV_ASSERT_LOG_("dwConfLen");
                    return unitEnd;
                }
                // The stored block already ends in a start code, so the block plus the unit is all
                // that is written. With a 7-byte SPS and a 4-byte PPS, the block is 23 bytes.
                if (dwAVCLen + m_strPPS_SPS.size() > MAX_BUF_SIZE - outPos) {
                    QV_ASSERT_LOG_("(dwLen + dwOutLen) <= MAX_BUF_SIZE");
                    return unitEnd;
                }
                Put(outPos, m_strPPS_SPS.data(), m_strPPS_SPS.size());
            } else {
                if (dwAVCLen + 4 > MAX_BUF_SIZE - outPos) {
                    QV_ASSERT_LOG_("(dwLen + dwOutLen) <= MAX_BUF_SIZE");
                    return unitEnd;
                }
                Put(outPos, kAnnexBStartCode, 4);
            }
            Put(outPos, nal, dwAVCLen);
            return unitEnd;
        }
        pos = unitEnd; // not a slice and not the last unit: dropped
    }
}

void CFlv2TsH264::ParseAVCConfigure(const BYTE* buf, DWORD dwLen) {
    AvcParameterSets sets;
    const AvcRecordCheck check = ReadAvcConfigRecord(buf, dwLen, sets);
    if (check != AVC_RECORD_OK) {
        // A refused record keeps the sets stored before it.
        QV_ASSERT_LOG_(RecordCheckText(check));
        return;
    }
    // Sized from the record: a high-profile SPS with VUI and a PPS may be long.
    const std::vector<BYTE> block = BuildParameterSetBlock(sets);
    m_strPPS_SPS.assign(reinterpret_cast<const char*>(block.data()), block.size());
}

void CFlv2TsH264::TransferTsRaw(TsTagType type, CDataPackage& data, BYTE*& out, DWORD& outLen) {
    const std::string flat = data.FlattenPackage();
    TransferTsRaw(type, reinterpret_cast<const BYTE*>(flat.data()), static_cast<DWORD>(flat.size()), out,
                  outLen);
}

void CFlv2TsH264::TransferTsRaw(TsTagType type, const BYTE* buf, DWORD dwLen, BYTE*& out, DWORD& outLen) {
    if (!buf || dwLen == 0)
        return;
    DWORD outPos = 0;
    switch (static_cast<int>(type)) {
    case TS_TAG_NAL_SPS:
        out = nullptr;
        outLen = 0;
        // An SPS tag starts a new block and discards any earlier SPS and PPS; the next PPS tag is
        // appended to it.
        m_strPPS_SPS.assign(reinterpret_cast<const char*>(kAnnexBStartCode), 4);
        m_strPPS_SPS.append(reinterpret_cast<const char*>(buf), dwLen);
        m_bGetSPS = true;
        return;
    case TS_TAG_NAL_PPS:
        out = nullptr;
        outLen = 0;
        QV_ASSERT(m_bGetSPS);
        m_strPPS_SPS.append(reinterpret_cast<const char*>(kAnnexBStartCode), 4);
        m_strPPS_SPS.append(reinterpret_cast<const char*>(buf), dwLen);
        // This block ends in a 3-byte start code, unlike the 4-byte one built from a record; an
        // IDR is written directly behind it.
        m_strPPS_SPS.append(reinterpret_cast<const char*>(kAnnexBStartCode + 1),
                            3); // for the slice that follows
        return;
    case TS_TAG_NAL_SLICE:
        // Each call writes from position 0, so only dwLen plus the start code is checked against
        // the whole buffer.
        if (!(dwLen + 4 <= MAX_BUF_SIZE)) {
            QV_ASSERT_LOG_("(dwLen + dwOutLen) <= MAX_BUF_SIZE");
            return;
        }
        Put(outPos, kAnnexBStartCode, 4);
        Put(outPos, buf, dwLen);
        break;
    case TS_TAG_NAL_IDR:
        // An IDR before any SPS gives nothing and leaves out and outLen untouched.
        if (m_strPPS_SPS.empty()) {
            QV_ASSERT_LOG_("dwOutLen");
            return;
        }
        if (!(dwLen + m_strPPS_SPS.size() <= MAX_BUF_SIZE)) {
            QV_ASSERT_LOG_("(dwLen + dwOutLen) <= MAX_BUF_SIZE");
            return;
        }
        Put(outPos, m_strPPS_SPS.data(), m_strPPS_SPS.size());
        Put(outPos, buf, dwLen);
        break;
    default:
        return;
    }
    // Only the two slice cases reach here; out stays valid until the next call.
    out = m_out.get();
    outLen = outPos;
}
