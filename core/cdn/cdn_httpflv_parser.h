// CCdnHttpFlvParser: cuts the body of an HTTP-FLV live response into audio
// and video tags as the pieces arrive, and turns each kind's tag time stamps
// into deltas (time since the previous tag of the same kind), the form in
// which the RTMP session hands its media to the CDN player. The file header
// length is accepted from 9 to 1024 bytes, sizes are computed in 64 bits and
// the bytes kept unparsed are capped, so a hostile or broken server can make
// the parser fail but never wrap an offset or hold memory without bound.
// Tag bodies are cut out of the received chain, never copied byte by byte.
// A piece that only lends its bytes is copied once, into a shared gathering
// block, so a stream arriving in small reads costs one block per 64 KiB
// rather than one per read.
//
// Owned by the CDN player and used on its thread (the core's main task
// thread). The free functions below are pure.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/base_types.h"
#include "core/base/blob_data.h"
#include "core/base/smart_pointer.h"

class CDataPackage;

// Receives the parsed tags. The body is lent for the call only; the sink may
// reset the parser from inside the call (parsing then stops).
class ICdnHttpFlvTagSink {
public:
    virtual void OnFlvTag(CDataPackage& body, bool audio, DWORD delta) = 0;

protected:
    ~ICdnHttpFlvTagSink() = default;
};

class CCdnHttpFlvParser {
public:
    static constexpr DWORD kUnset = 0xFFFFFFFF;
    static constexpr DWORD kMinHeaderLen = 9;
    static constexpr DWORD kMaxHeaderLen = 1024;
    static constexpr DWORD kTagHeaderLen = 11;
    static constexpr DWORD kTrailerLen = 4;
    static constexpr DWORD kGatherBytes = 65536;
    // The largest tag body (24-bit size) plus one tag header: no valid
    // stream needs more bytes kept unparsed than one whole tag.
    static constexpr uint64_t kMaxUnparsed = (uint64_t{16} << 20) + kTagHeaderLen;

    explicit CCdnHttpFlvParser(ICdnHttpFlvTagSink* sink, uint64_t maxUnparsed = kMaxUnparsed)
        : m_sink(sink), m_maxUnparsed(maxUnparsed) {}
    ~CCdnHttpFlvParser();
    CCdnHttpFlvParser(const CCdnHttpFlvParser&) = delete;
    CCdnHttpFlvParser& operator=(const CCdnHttpFlvParser&) = delete;

    // Appends a duplicate of data's unread bytes and hands out every tag that
    // is complete. 0, or RV_ERROR_FAILURE for a stream that cannot be read
    // (bad signature, header length outside 9..1024, a trailer that does not
    // match its tag, a tag or a header needing more than the cap). After a
    // failure the parser refuses everything until Reset.
    int Feed(const CDataPackage& data);
    // A new stream: the file header is expected again, no time stamp bases,
    // the kept bytes freed.
    void Reset();

    bool HeaderPending() const { return m_bHeaderPending; }
    bool Failed() const { return m_bFailed; }
    uint64_t UnparsedBytes() const { return m_unparsed; }
    DWORD AudioBase() const { return m_dwAudioBase; }
    DWORD VideoBase() const { return m_dwVideoBase; }

private:
    int ParseHeader(bool& more);
    int ParseTag(bool& more);
    void Consume(DWORD bytes);
    void FindTail();
    void Link(CDataPackage* level);
    // Appends one level's unread bytes: a level over a block is shared, lent
    // bytes are copied into the gathering block. 0 or RV_ERROR_OUT_OF_MEMORY.
    int Take(const CDataPackage& level);
    int Gather(const char* bytes, DWORD count);
    int Fail(const char* why);

    ICdnHttpFlvTagSink* m_sink; // not owned; the player that owns the parser
    const uint64_t m_maxUnparsed;
    CDataPackage* m_pending = nullptr; // owned chain of DUPLICATED levels, or null
    CDataPackage* m_tail = nullptr;    // the last level of m_pending: pieces are appended in O(1)
    uint64_t m_unparsed = 0;           // unread bytes of m_pending
    // Where lent bytes are copied: the bytes before m_gatherUsed belong to
    // levels (ours or tag bodies handed out), the rest only to the parser.
    CSmartPointer<CBlobData> m_gatherBlock;
    DWORD m_gatherUsed = 0;
    bool m_bHeaderPending = true;
    bool m_bFailed = false;
    DWORD m_dwAudioBase = kUnset;
    DWORD m_dwVideoBase = kUnset;
    unsigned m_generation = 0; // moved by Reset, so a reset inside a callback stops the loop
};

// What one report of the HTTP-FLV request means. The request reports 1 for
// each piece of a body with a length and 0 for its last piece or for any
// piece of a body without a length, so neither value is an end by itself.
enum class CdnHttpFlvPiece {
    kData,        // parse it and wait for more
    kDataThenEnd, // parse it; the announced body has arrived whole: the stream stopped
    kFailure,     // the request failed
};
// result: the request's report; contentLength and recvLen: the request's
// GetContentLength(0) and GetRecvLen(0) at the report.
CdnHttpFlvPiece CdnClassifyHttpFlvPiece(int result, DWORD contentLength, DWORD recvLen);

// The HTTP-FLV address of an RTMP CDN stream: rtmp://host[:port]/app and the
// stream name give http://host[:httpPort]/app/stream.flv (the RTMP port is
// dropped; httpPort 0 keeps the default). Empty when rtmpAddr does not begin
// with "rtmp://".
std::string CdnHttpFlvUrl(const std::string& rtmpAddr, const std::string& media, WORD httpPort);
