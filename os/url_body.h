// A request body read in pieces while it is sent (the role of an upload from
// a stream): a body made of several parts, one of them large, goes out
// without being joined into one buffer first. The task reads it on the
// network thread only, after resume(); fill it before handing it over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace os {

class URLBodyStream {
public:
    virtual ~URLBodyStream() = default;
    // The whole body's length in bytes (sent as its Content-Length).
    virtual int64_t length() const = 0;
    // Copies up to `size` bytes from `offset` on into `buffer`: the count
    // copied, 0 at the end, or -1 when the body cannot be read (the task then
    // fails). A redirect that keeps the body reads it again from 0.
    virtual int64_t read(int64_t offset, uint8_t* buffer, size_t size) = 0;
};

// Byte runs sent one after another; each run is kept here as it was given.
class URLBodyParts : public URLBodyStream {
public:
    void append(std::vector<uint8_t> bytes);
    void append(const std::string& text);
    int64_t length() const override { return m_length; }
    int64_t read(int64_t offset, uint8_t* buffer, size_t size) override;
    // The runs joined (tests, and callers that need the body whole).
    std::vector<uint8_t> joined() const;

private:
    std::vector<std::vector<uint8_t>> m_parts;
    int64_t m_length = 0;
    // Where the last read ended, so that reading on costs no search.
    size_t m_cursorPart = 0;
    int64_t m_cursorStart = 0; // body offset of m_parts[m_cursorPart]
};

} // namespace os
