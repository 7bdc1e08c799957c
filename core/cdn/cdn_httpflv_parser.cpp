// The HTTP-FLV tag cutter of the CDN player, and the two pure rules that go
// with the HTTP-FLV request: what a report means and which address to ask.
#include "core/cdn/cdn_httpflv_parser.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"

namespace {

// Cuts an HTTP-FLV byte stream into audio and video tags as pieces arrive. Feed appends each
// incoming level to a pending chain: levels over a block are shared, lent bytes are copied into a
// 64 KiB gathering block. It then runs ParseHeader once and ParseTag repeatedly until too few
// bytes remain. Each complete tag body is split off the chain and lent to the sink with a per-kind
// time stamp delta. m_pending, m_tail and m_unparsed are updated together by Link, Consume and
// FindTail. Two pure helpers classify a request report and build the HTTP-FLV address.
constexpr BYTE kFlvTagAudio = 8;
constexpr BYTE kFlvTagVideo = 9;
// Only the first 13 bytes are peeked, enough to check the signature and read the 32-bit header
// length at offset 5.
constexpr DWORD kFileHeaderPeek = 13; // signature, version, flags, length, PreviousTagSize0

// Big-endian read, as FLV stores its sizes: bytes 00 00 00 0D give 13.
DWORD FlvBe32(const unsigned char* p) {
    return (DWORD{p[0]} << 24) | (DWORD{p[1]} << 16) | (DWORD{p[2]} << 8) | DWORD{p[3]};
}
// Big-endian 24-bit read: bytes FF FF FF give 16777215, the largest tag body size.
DWORD FlvBe24(const unsigned char* p) {
    return (DWORD{p[0]} << 16) | (DWORD{p[1]} << 8) | DWORD{p[2]};
}

} // namespace

// Reset frees the pending chain and drops the parser's reference to the gathering block.
CCdnHttpFlvParser::~CCdnHttpFlvParser() {
    Reset();
}

// Dropping the gathering block makes the next lent bytes start a fresh block, so nothing from the
// old stream is extended. The generation bump lets a Feed loop that is still running, with the
// sink resetting from inside OnFlvTag, see the change and stop.
void CCdnHttpFlvParser::Reset() {
    if (m_pending)
        m_pending->DestroyPackage();
    m_pending = nullptr;
    m_tail = nullptr;
    m_gatherBlock = nullptr;
    m_gatherUsed = 0;
    m_unparsed = 0;
    m_bHeaderPending = true;
    m_bFailed = false;
    m_dwAudioBase = kUnset;
    m_dwVideoBase = kUnset;
    ++m_generation;
}

// Clears the kept bytes like Reset but leaves the header state and bases alone and sets m_bFailed,
// so Feed refuses until Reset. It returns the failure code so callers can write return Fail(...).
int CCdnHttpFlvParser::Fail(const char* why) {
    QV_LOG_WARN_THIS(why);
    if (m_pending)
        m_pending->DestroyPackage();
    m_pending = nullptr;
    m_tail = nullptr;
    m_gatherBlock = nullptr;
    m_gatherUsed = 0;
    m_unparsed = 0;
    m_bFailed = true;
    return RV_ERROR_FAILURE;
}

// Precondition: m_pending is non-null and bytes <= m_unparsed. The head that ReclaimGarbage
// returns replaces m_pending. A null head means nothing is kept, so the tail and the count are
// cleared with it.
void CCdnHttpFlvParser::Consume(DWORD bytes) {
    m_pending->AdvancePackageReadPtr(bytes);
    m_unparsed -= bytes;
    m_pending = m_pending->ReclaimGarbage();
    if (!m_pending) {
        m_tail = nullptr;
        m_unparsed = 0;
    }
}

// A linear walk from the head, needed only after Disjoint, because the split can change which
// level is last.
void CCdnHttpFlvParser::FindTail() {
    m_tail = m_pending;
    while (m_tail && m_tail->GetNext())
        m_tail = m_tail->GetNext();
}

// Appending at m_tail keeps each piece O(1). The walk afterwards covers a level that is itself a
// chain.
void CCdnHttpFlvParser::Link(CDataPackage* level) {
    if (m_pending)
        m_tail->Append(level); // walks from the tail only
    else
        m_pending = level;
    m_tail = level;
    while (m_tail->GetNext())
        m_tail = m_tail->GetNext();
}

// Example: 70000 lent bytes into an empty parser fill one block with 65536 bytes under one level,
// then a second block with 4464 bytes under a second level. A later 100-byte piece lands right
// after those 4464 bytes and only extends the last level.
int CCdnHttpFlvParser::Gather(const char* bytes, DWORD count) {
    while (count > 0) {
        if (!m_gatherBlock || m_gatherUsed == m_gatherBlock->GetSize()) {
            CBlobData* made = nullptr;
            if (CBlobData::CreateBlobData(made, kGatherBytes, nullptr) != RV_OK)
                return RV_ERROR_OUT_OF_MEMORY;
            m_gatherBlock = made;
            made->ReleaseReference(); // the smart pointer holds the one reference
            m_gatherUsed = 0;
        }
        // n is the smaller of what is left to copy and the free space in the block, so a piece may
        // span blocks across loop turns.
        const DWORD n = std::min(count, m_gatherBlock->GetSize() - m_gatherUsed);
        char* at = m_gatherBlock->GetDataPtr() + m_gatherUsed;
        std::memcpy(at, bytes, n);
        // The last level grows while it ends where the copy went; after a tag
        // was cut from it, a new level starts there.
        if (m_tail && m_tail->GetDataBlock() == m_gatherBlock.Get() && m_tail->GetTopLevelWritePtr() == at &&
            m_tail->GetTopLevelSpace() >= n) {
            m_tail->AdvanceTopLevelWritePtr(n);
        } else {
            // The write pointer is moved to m_gatherUsed + n first and the read pointer to
            // m_gatherUsed after, so the level covers only the new bytes. With m_gatherUsed 300
            // and n 50, it reads 300..350.
            auto* level = new (std::nothrow) CDataPackage(m_gatherBlock.Get(), CDataPackage::DUPLICATED);
            if (!level)
                return RV_ERROR_OUT_OF_MEMORY;
            level->AdvanceTopLevelWritePtr(m_gatherUsed + n);
            level->AdvanceTopLevelReadPtr(m_gatherUsed);
            Link(level);
        }
        // m_gatherUsed only grows within a block, so bytes already under a level or a handed-out
        // body are never overwritten.
        m_gatherUsed += n;
        m_unparsed += n;
        bytes += n;
        count -= n;
    }
    return RV_OK;
}

int CCdnHttpFlvParser::Take(const CDataPackage& level) {
    const DWORD len = level.GetTopLevelLength();
    if (len == 0)
        return RV_OK;
    // A level without a data block only lends its bytes, so they are copied now. The caller may
    // reuse that memory after Feed returns.
    if (!level.GetDataBlock())
        return Gather(level.GetTopLevelReadPtr(), len);
    CDataPackage* dup = level.DuplicateTopLevel(); // shares the block
    if (!dup)
        return RV_ERROR_OUT_OF_MEMORY;
    Link(dup);
    m_unparsed += len;
    return RV_OK;
}

int CCdnHttpFlvParser::Feed(const CDataPackage& data) {
    if (m_bFailed)
        return RV_ERROR_FAILURE;
    // Every level of the incoming chain is taken before any parsing. A failure discards everything
    // kept so far, including the levels just linked.
    for (const CDataPackage* level = &data; level; level = level->GetNext()) {
        if (Take(*level) != RV_OK)
            return Fail("http flv out of memory");
    }
    // Snapshot for detecting a Reset done by the sink while a tag is handed out.
    const unsigned generation = m_generation;
    while (m_pending && m_unparsed > 0) {
        bool more = false;
        const int rv = m_bHeaderPending ? ParseHeader(more) : ParseTag(more);
        if (rv != RV_OK)
            return rv;
        // A step sets more only when it consumed something. Without this break the loop would spin
        // on a partial tag.
        if (generation != m_generation || !more)
            break;
    }
    return RV_OK;
}

int CCdnHttpFlvParser::ParseHeader(bool& more) {
    if (m_unparsed < kFileHeaderPeek)
        return RV_OK;
    unsigned char head[kFileHeaderPeek];
    m_pending->Peek(head, kFileHeaderPeek);
    if (head[0] != 'F' || head[1] != 'L' || head[2] != 'V')
        return Fail("http flv error flv header.");
    const DWORD headerLen = FlvBe32(head + 5);
    if (headerLen < kMinHeaderLen || headerLen > kMaxHeaderLen)
        return Fail("http flv error flv header length.");
    // Computed in 64 bits. Length 9 consumes 13 bytes; length 13 consumes 17, skipping the 4 extra
    // header bytes.
    const uint64_t need = uint64_t{headerLen} + kTrailerLen;
    // Checked before waiting for the bytes, so an over-long header fails at once instead of
    // buffering up to the cap.
    if (need > m_maxUnparsed)
        return Fail("http flv error flv header length.");
    if (m_unparsed < need)
        return RV_OK;
    Consume(static_cast<DWORD>(need));
    m_bHeaderPending = false;
    more = true;
    return RV_OK;
}

int CCdnHttpFlvParser::ParseTag(bool& more) {
    if (m_unparsed < kTagHeaderLen)
        return RV_OK;
    unsigned char head[kTagHeaderLen];
    m_pending->Peek(head, kTagHeaderLen);
    const DWORD bodyLen = FlvBe24(head + 1);
    // Example: a 985-byte body needs 11 + 985 + 4 = 1000 bytes. Under a cap of 1000 it passes,
    // while a 986-byte body (1001) fails as soon as its 11-byte header is seen.
    const uint64_t need = uint64_t{kTagHeaderLen} + bodyLen + kTrailerLen;
    if (need > m_maxUnparsed)
        return Fail("http flv error tag too large.");
    if (m_unparsed < need)
        return RV_OK;
    unsigned char trailer[kTrailerLen];
    m_pending->Peek(trailer, kTrailerLen, kTagHeaderLen + bodyLen);
    // The PreviousTagSize after the body must equal header plus body: a 2-byte body needs 13.
    if (FlvBe32(trailer) != bodyLen + kTagHeaderLen)
        return Fail("http flv error tag size 1.");
    more = true;
    const BYTE type = head[0];
    // Script and other tags are skipped whole and leave both time stamp bases untouched.
    if (type != kFlvTagAudio && type != kFlvTagVideo) {
        Consume(static_cast<DWORD>(need));
        return RV_OK;
    }
    // Bytes 4..6 are the low 24 bits and byte 7 the high byte: 00 00 18 followed by 01 gives
    // 0x01000018.
    const DWORD stamp = FlvBe24(head + 4) | (DWORD{head[7]} << 24);
    Consume(kTagHeaderLen);
    CDataPackage* body = m_pending;
    // m_pending keeps the first bodyLen bytes as the body and the rest comes back as a new chain.
    // The body is detached before the sink runs, so a Reset inside OnFlvTag cannot free it.
    CDataPackage* rest = m_pending->Disjoint(bodyLen);
    if (!rest) {
        m_pending = body;
        return Fail("http flv out of memory");
    }
    m_pending = rest;
    FindTail(); // the split may have moved the last level into the body
    m_unparsed -= bodyLen;
    Consume(kTrailerLen);
    // The bookkeeping is done before the sink runs: it may reset the parser.
    const bool audio = type == kFlvTagAudio;
    DWORD& base = audio ? m_dwAudioBase : m_dwVideoBase;
    // The first tag of a kind reports its own stamp. Video 0x00FFFFF0 then 0x01000018 gives 0x28.
    const DWORD delta = base == kUnset ? stamp : stamp - base;
    base = stamp;
    m_sink->OnFlvTag(*body, audio, delta);
    body->DestroyPackage();
    return RV_OK;
}

// Only 0 and 1 report data. A length of 0 or all ones is unknown, so such a piece never ends the
// stream. Example: (1, 1000, 1000) gives kDataThenEnd.
CdnHttpFlvPiece CdnClassifyHttpFlvPiece(int result, DWORD contentLength, DWORD recvLen) {
    if (result != 0 && result != 1)
        return CdnHttpFlvPiece::kFailure;
    constexpr DWORD kUnknown = 0xFFFFFFFF;
    if (contentLength != 0 && contentLength != kUnknown && recvLen >= contentLength)
        return CdnHttpFlvPiece::kDataThenEnd;
    return CdnHttpFlvPiece::kData;
}

std::string CdnHttpFlvUrl(const std::string& rtmpAddr, const std::string& media, WORD httpPort) {
    static const std::string kScheme = "rtmp://";
    if (rtmpAddr.compare(0, kScheme.size(), kScheme) != 0)
        return std::string();
    const std::string rest = rtmpAddr.substr(kScheme.size());
    const size_t slash = rest.find('/');
    std::string host = rest.substr(0, slash);
    const std::string app = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    host = host.substr(0, host.find(':'));
    std::string url = "http://" + host;
    if (httpPort != 0)
        url += ":" + std::to_string(httpPort);
    return url + "/" + app + "/" + media + ".flv";
}
