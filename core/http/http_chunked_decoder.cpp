/*
 * Decodes a chunked body a buffer at a time with a state machine. Size and trailer lines are
 * collected across calls in m_lineBuffer, chunk data is appended to body, and the CR LF after each
 * chunk is checked. TakeSizeLine parses the hex size and moves to data, or to trailers for size 0.
 * TakeTrailerLine parses trailer fields until an empty line sets STATE_DONE. consumed tells the
 * caller how many bytes belonged to the body.
 */
#include "core/http/http_chunked_decoder.h"

#include <cstring>

#include "core/base/util/util_api.h"

BOOL CHttpChunkedDataDecoder::TakeSizeLine() {
    const std::string& line = m_lineBuffer;
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    unsigned long long size = 0;
    size_t digits = 0;
    for (; i < line.size() && CUtilAPI::HexDigitValue(line[i]) >= 0; ++i, ++digits) {
        // Digits accumulate in base 16: "1A" gives 1, then 1*16+10 = 26.
        size = size * 16 + static_cast<unsigned>(CUtilAPI::HexDigitValue(line[i]));
        // Checked per digit, so no run of digits can wrap the value.
        if (size > m_maxChunkSize) {
            QV_LOG_ERROR_THIS("chunk too large, max=" << m_maxChunkSize);
            return FALSE;
        }
    }
    // Only spaces and tabs may follow the digits, then the end or a ';' whose extension text is
    // ignored. So "1a ;x=y" is accepted and "1a x" is refused.
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    // An empty size line is no size at all: taking it as the last chunk would
    // report a cut body as complete.
    if (digits == 0 || (i < line.size() && line[i] != ';')) {
        QV_LOG_ERROR_THIS("CHttpChunkedDataDecoder::HandleChunkedContent, sscanf() failed! str=" << line);
        return FALSE;
    }
    m_chunkSize = static_cast<DWORD>(size);
    m_chunkState = m_chunkSize == 0 ? STATE_TRAILER : STATE_DATA;
    return TRUE;
}

BOOL CHttpChunkedDataDecoder::TakeTrailerLine() {
    if (m_lineBuffer.empty()) {
        m_chunkState = STATE_DONE;
        return TRUE;
    }
    // Trailer bytes are summed over all lines, so many short lines are limited like one long one.
    m_trailerBytes += static_cast<DWORD>(m_lineBuffer.size());
    // A NUL would cut the line when it is passed on as a C string below.
    if (m_trailerBytes > MAX_TRAILERS || m_lineBuffer.find('\0') != std::string::npos) {
        QV_LOG_ERROR_THIS("bad or too long trailer section");
        return FALSE;
    }
    m_trailers.ParseHeaderLine(m_lineBuffer.c_str());
    return TRUE;
}

BOOL CHttpChunkedDataDecoder::HandleChunkedContent(const char* in, DWORD len, std::string& body,
                                                   DWORD& consumed) {
    consumed = 0;
    // An empty buffer succeeds and consumes nothing, even when in is null.
    if (len == 0)
        return TRUE;
    if (!in) {
        QV_ASSERT_LOG_("inBuf");
        return FALSE;
    }
    DWORD pos = 0;
    while (pos < len && m_chunkState != STATE_DONE) {
        switch (m_chunkState) {
        case STATE_SIZE:
        case STATE_TRAILER: {
            // A line may end in a later buffer: the part before any LF is kept in m_lineBuffer,
            // and pos reaching len ends the loop.
            const char* lf = static_cast<const char*>(std::memchr(in + pos, '\n', len - pos));
            DWORD end = lf ? static_cast<DWORD>(lf - in) : len;
            m_lineBuffer.append(in + pos, end - pos);
            // Checked before any LF is seen, so a line that never ends cannot grow the buffer
            // without limit.
            if (m_lineBuffer.size() > MAX_LINE) {
                QV_LOG_ERROR_THIS("chunk line too long");
                return FALSE;
            }
            pos = end;
            if (!lf)
                break;
            ++pos; // the line feed
            // Both CR LF and a bare LF end a line.
            if (!m_lineBuffer.empty() && m_lineBuffer.back() == '\r')
                m_lineBuffer.pop_back();
            BOOL ok = m_chunkState == STATE_SIZE ? TakeSizeLine() : TakeTrailerLine();
            m_lineBuffer.clear();
            if (!ok)
                return FALSE;
            break;
        }
        case STATE_DATA: {
            // Takes the smaller of what remains in the buffer and what remains of the chunk. With
            // 10 bytes left in a 25-byte chunk, m_chunkSize is 15 for the next call.
            DWORD take = len - pos < m_chunkSize ? len - pos : m_chunkSize;
            body.append(in + pos, take);
            pos += take;
            m_chunkSize -= take;
            if (m_chunkSize == 0)
                m_chunkState = STATE_DATA_CR;
            break;
        }
        case STATE_DATA_CR:
            // The loop guarantees pos < len, so in[pos] is in range; the CR and LF may arrive in
            // separate calls.
            if (in[pos] != '\r') {
                QV_LOG_ERROR_THIS("*inBuf != '\r', inBuf=" << std::string(in + pos, len - pos));
                return FALSE;
            }
            ++pos;
            m_chunkState = STATE_DATA_LF;
            break;
        case STATE_DATA_LF:
            if (in[pos] != '\n') {
                QV_LOG_ERROR_THIS("*inBuf != '\n', inBuf=" << std::string(in + pos, len - pos));
                return FALSE;
            }
            ++pos;
            m_chunkState = STATE_SIZE;
            break;
        default:
            return FALSE;
        }
    }
    // Stopping at STATE_DONE leaves any bytes after the last trailer line unconsumed, for the next
    // message.
    consumed = pos;
    return TRUE;
}
