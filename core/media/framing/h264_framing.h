// H.264 between its two framings: CTs2FlvH264 turns NAL units (the demuxer's
// video tags, or an encoder's output) into FLV AVC packets with an
// AVCDecoderConfigurationRecord; CFlv2TsH264 turns FLV AVC packets back into an
// Annex-B byte stream with the parameter sets before every key frame. Each
// converter belongs to one player and is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/base/base_types.h"
#include "core/base/data_package.h"
#include "core/media/ts/ts_tag.h"

// What an FLV AVC packet (the video tag's payload behind its 5 header bytes) holds.
enum AVCPackageType : int32_t {
    AVC_SEQUENCE_HEADER = 0, // the AVCDecoderConfigurationRecord
    AVC_KEY_FRAME = 1,       // NAL units of an IDR picture, each behind a 4-byte length
    AVC_INTER_FRAME = 2,     // NAL units of any other picture
};

class CTs2FlvH264 {
public:
    // One NAL unit (or merged units of one type) without leading start code.
    // Slices give a length-prefixed unit (kind 1 for IDR, 2 otherwise); an SPS
    // or PPS gives a configuration record (kind 0) once both are known. `out`
    // gets a new package that the caller frees with DestroyPackage, or is left
    // untouched (as is kind) when there is nothing to send.
    void Transfer(TsTagType type, CDataPackage& data, AVCPackageType& kind, CDataPackage*& out);

    const std::string& GetSps() const { return m_sps; }
    const std::string& GetPps() const { return m_pps; }

    // The AVCDecoderConfigurationRecord of one SPS and one PPS with 4-byte NAL
    // lengths; empty when the SPS is too short or a set is longer than 65535.
    static std::string MakeAvcConfigurationRecord(const std::string& sps, const std::string& pps);

private:
    std::string m_sps; // without start code
    std::string m_pps;
};

class CFlv2TsH264 {
public:
    enum : DWORD { MAX_BUF_SIZE = 0x400000 };

    CFlv2TsH264();
    ~CFlv2TsH264();
    CFlv2TsH264(const CFlv2TsH264&) = delete;
    CFlv2TsH264& operator=(const CFlv2TsH264&) = delete;

    // Converts one FLV AVC packet. A record (kind 0) is stored and gives no
    // output; frames give Annex-B in the converter's buffer (valid until the
    // next call), a key frame led by the stored SPS and PPS. Non-slice units
    // in front of a slice are dropped. Refusals leave out and outLen as they
    // were, so callers set them to null and 0 first.
    void TransferFlv(AVCPackageType kind, const BYTE* buf, DWORD len, BYTE*& out, DWORD& outLen);
    void TransferFlv(AVCPackageType kind, CDataPackage& data, BYTE*& out, DWORD& outLen);
    // Annex-B straight from demuxer tags: SPS and PPS are kept, an IDR slice is
    // led by them, other slices by a start code.
    void TransferTsRaw(TsTagType type, const BYTE* buf, DWORD len, BYTE*& out, DWORD& outLen);
    void TransferTsRaw(TsTagType type, CDataPackage& data, BYTE*& out, DWORD& outLen);

    // 00 00 00 01 SPS 00 00 00 01 PPS 00 00 00 01 once a record was taken.
    const std::string& GetParameterSets() const { return m_strPPS_SPS; }

private:
    void ParseAVCConfigure(const BYTE* buf, DWORD len);
    // Writes the slice (or the last unit) of `buf` and returns the bytes of
    // `buf` used, or 0 when the rest cannot be read.
    DWORD TransferFlv_i(AVCPackageType kind, const BYTE* buf, DWORD len, DWORD& outPos);
    bool Put(DWORD& outPos, const void* src, size_t len);

    std::unique_ptr<BYTE[]> m_out; // MAX_BUF_SIZE bytes
    std::string m_strPPS_SPS;
    bool m_bGetSPS = false;
};
