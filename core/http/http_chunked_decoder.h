// Decoder of the chunked transfer coding (RFC 9112 7.1) for one message body.
// Owned by its parser (CHttpParserT) and used on the parser's thread only.
// Chunk data are handed over as they arrive, so a peer announcing a huge chunk
// costs no memory; sizes, lines and trailers are bounded.
#pragma once

#include <string>

#include "core/base/base_types.h"
#include "core/base/log/log_wrapper.h"
#include "core/http/http_header.h"

class CHttpChunkedDataDecoder {
public:
    enum State {
        STATE_SIZE = 0,
        STATE_DATA = 1,
        STATE_TRAILER = 2,
        STATE_DATA_CR = 3,
        STATE_DONE = 4,
        STATE_DATA_LF = 5
    };
    enum : DWORD { MAX_LINE = 8192, MAX_TRAILERS = 65536 };

    // `maxChunkSize`: a chunk-size line above it fails the body.
    explicit CHttpChunkedDataDecoder(DWORD maxChunkSize) : m_maxChunkSize(maxChunkSize) {}

    // Decodes `len` bytes at `in`, appending chunk data to `body`. `consumed`
    // gets the bytes used: all of them, or, once the body has ended, only up
    // to its last "\r\n" (what follows belongs to the next message). FALSE on
    // malformed coding or a limit exceeded.
    BOOL HandleChunkedContent(const char* in, DWORD len, std::string& body, DWORD& consumed);

    int GetState() const { return m_chunkState; }
    BOOL IsDone() const { return m_chunkState == STATE_DONE; }

private:
    BOOL TakeSizeLine();
    BOOL TakeTrailerLine();

    int m_chunkState = STATE_SIZE;
    std::string m_lineBuffer;
    DWORD m_chunkSize = 0; // bytes of the current chunk not yet delivered
    DWORD m_trailerBytes = 0;
    DWORD m_maxChunkSize;
    CHttpHeaderMgr m_trailers; // kept apart from the message head
};
