/*
 * Checks URLBodyParts reads on a body of several runs, including an empty one, and on an empty
 * body.
 */
#include "os/url_body.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string readAt(os::URLBodyParts& body, int64_t offset, size_t size, int64_t* count = nullptr) {
    std::vector<uint8_t> out(size);
    const int64_t n = body.read(offset, out.data(), size);
    if (count) {
        *count = n;
    }
    // A -1 result becomes "<fail>", so failures compare as strings with the expected bytes.
    return n < 0 ? std::string("<fail>") : std::string(out.begin(), out.begin() + n);
}

TEST(URLBodyPartsTest, ReadsAcrossRunsFromAnyOffsetAndRewinds) {
    os::URLBodyParts body;
    body.append(std::string("head-"));
    // The empty run adds nothing to the length: 5 + 4 + 5 gives the 14 checked below.
    body.append(std::vector<uint8_t>{});
    body.append(std::vector<uint8_t>{'f', 'i', 'l', 'e'});
    body.append(std::string("-tail"));
    ASSERT_EQ(body.length(), 14);
    const struct {
        int64_t offset;
        size_t size;
        std::string bytes;
    } cases[] = {
        {0, 14, "head-file-tail"},  // all runs, the empty one passed over
        {0, 100, "head-file-tail"}, // a buffer larger than the body
        {3, 4, "d-fi"},             // across a run's end
        {5, 4, "file"},             // exactly one run
        {9, 5, "-tail"},            // forward, then ...
        {2, 3, "ad-"},              // ... back to the start (curl rewinding for a redirect)
        {13, 5, "l"},
        {14, 5, ""}, // the end
        {4, 0, ""},
    };
    // The cases run in order on one body, so each read starts from the cursor the previous one
    // left. Offset 2 after offset 9 forces a rewind.
    for (const auto& c : cases) {
        EXPECT_EQ(readAt(body, c.offset, c.size), c.bytes) << "offset " << c.offset << " size " << c.size;
    }
    int64_t n = 0;
    // Offset 15 is one past the length of 14, so it fails, unlike 14, which returns no bytes.
    EXPECT_EQ(readAt(body, 15, 4, &n), "<fail>");
    EXPECT_EQ(readAt(body, -1, 4, &n), "<fail>");
    // A null buffer with a non-zero size fails.
    EXPECT_EQ(body.read(0, nullptr, 4), -1);
    std::vector<uint8_t> joined = body.joined();
    EXPECT_EQ(std::string(joined.begin(), joined.end()), "head-file-tail");
}

TEST(URLBodyPartsTest, AnEmptyBodyEndsAtOnce) {
    os::URLBodyParts body;
    uint8_t byte = 0;
    EXPECT_EQ(body.length(), 0);
    // With no runs, offset 0 equals the length, so the read returns 0 at once.
    EXPECT_EQ(body.read(0, &byte, 1), 0);
    EXPECT_TRUE(body.joined().empty());
}

} // namespace
