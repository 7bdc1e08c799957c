/*
 * Keeps a request body as a list of byte runs and copies any range of it on request. It remembers
 * the run holding the last read's start offset, so forward reads skip the runs before it without
 * rescanning from the first.
 */
#include "os/url_body.h"

#include <algorithm>
#include <cstring>

namespace os {

void URLBodyParts::append(std::vector<uint8_t> bytes) {
    // Empty runs are never stored, so every stored run holds at least one byte.
    if (bytes.empty()) {
        return;
    }
    m_length += static_cast<int64_t>(bytes.size());
    m_parts.push_back(std::move(bytes));
}

void URLBodyParts::append(const std::string& text) {
    append(std::vector<uint8_t>(text.begin(), text.end()));
}

int64_t URLBodyParts::read(int64_t offset, uint8_t* buffer, size_t size) {
    // An offset equal to the length is allowed and returns 0. A null buffer is accepted only with
    // a zero size.
    if (offset < 0 || offset > m_length || (size > 0 && !buffer)) {
        return -1;
    }
    // Sent front to back; only a rewind starts the walk over.
    if (offset < m_cursorStart) {
        m_cursorPart = 0;
        m_cursorStart = 0;
    }
    // For runs of 5, 4 and 5 bytes and offset 9, runs 0 and 1 are passed and the cursor stops at
    // run 2 with start 9.
    while (m_cursorPart < m_parts.size() &&
           offset >= m_cursorStart + static_cast<int64_t>(m_parts[m_cursorPart].size())) {
        m_cursorStart += static_cast<int64_t>(m_parts[m_cursorPart].size());
        ++m_cursorPart;
    }
    size_t done = 0;
    size_t part = m_cursorPart;
    int64_t at = offset - m_cursorStart;
    while (done < size && part < m_parts.size()) {
        const std::vector<uint8_t>& run = m_parts[part];
        // n never passes the run's end, so a buffer larger than the rest stops after the last run.
        const size_t n = std::min(size - done, run.size() - static_cast<size_t>(at));
        std::memcpy(buffer + done, run.data() + at, n);
        done += n;
        at = 0;
        ++part;
    }
    return static_cast<int64_t>(done);
}

std::vector<uint8_t> URLBodyParts::joined() const {
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(m_length));
    for (const auto& run : m_parts) {
        out.insert(out.end(), run.begin(), run.end());
    }
    return out;
}

} // namespace os
