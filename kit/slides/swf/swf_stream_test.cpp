/*
 * Runs swf_stream through a table of edge cases, each pairing raw bytes with a check that runs
 * against a fresh stream over an in-memory pu_file. The cases cover bit fields that cross bytes,
 * sign extension, byte reads after partial bit reads, little-endian and 16.16 values, variable
 * counts, strings, both tag header forms, reads stopped at a tag or data end, and the failure
 * paths.
 */
#include "kit/slides/swf/swf_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kit/slides/util/pu_file.h"

namespace swf_stream_test {

struct StreamCase {
    const char* name;
    std::vector<unsigned char> bytes;
    std::function<void(swf_stream&)> check;
};

TEST(SwfStream, EdgeCases) {
    const std::vector<StreamCase> cases = {
        {"zero bits read nothing",
         {0xAB},
         [](swf_stream& in) {
             EXPECT_EQ(0u, in.read_uint(0));
             EXPECT_EQ(0xABu, in.read_uint(8));
         }},
        {"32 bits across five bytes",
         {0x0F, 0xFF, 0xFF, 0xFF, 0xF0},
         [](swf_stream& in) {
             // First come 4 zero bits. Then the low nibble of 0x0F, three 0xFF bytes and the high
             // nibble of 0xF0 give 4 + 24 + 4 = 32 set bits.
             EXPECT_EQ(0u, in.read_uint(4));
             EXPECT_EQ(0xFFFFFFFFu, in.read_uint(32));
         }},
        {"one set bit signed is -1", {0x80}, [](swf_stream& in) { EXPECT_EQ(-1, in.read_sint(1)); }},
        {"signed fields",
         {0b10110011, 0b11000000},
         [](swf_stream& in) {
             // Two's complement in the field's width: 101 is 5 − 8, 10011 is 19 − 32 and 110 is 6
             // − 8.
             EXPECT_EQ(-3, in.read_sint(3));  // 101
             EXPECT_EQ(-13, in.read_sint(5)); // 10011
             EXPECT_EQ(-2, in.read_sint(3));  // 110
         }},
        {"byte reads drop partly read bytes",
         {0xFF, 0x34, 0x12},
         [](swf_stream& in) {
             // Only the top bit of 0xFF is read; read_u16 then skips the other seven bits of that
             // byte.
             EXPECT_EQ(1u, in.read_uint(1));
             EXPECT_EQ(0x1234, in.read_u16());
         }},
        {"little-endian integers and fixed point",
         {0x01, 0x02, 0x03, 0x04, 0x00, 0x80, 0x01, 0x00},
         [](swf_stream& in) {
             EXPECT_EQ(0x04030201u, in.read_u32());
             // The bytes form 0x00018000, and the low 16 bits are the fraction: 1 + 0x8000 /
             // 0x10000.
             EXPECT_FLOAT_EQ(1.5f, in.read_fixed());
         }},
        {"variable count with the 255 escape",
         {0xFF, 0x34, 0x12, 0x07},
         [](swf_stream& in) {
             // 0xFF means the count follows as a u16; 0x07 is below the escape, so it is the count
             // itself.
             EXPECT_EQ(0x1234, in.read_variable_count());
             EXPECT_EQ(7, in.read_variable_count());
         }},
        {"string with length keeps a final zero",
         {3, 'a', 'b', 'c', 0},
         [](swf_stream& in) {
             std::string s = in.read_string_with_length();
             // The result is one longer than the length byte and ends in a zero, so c_str stops
             // after "abc".
             ASSERT_EQ(4u, s.size());
             EXPECT_EQ('\0', s[3]);
             EXPECT_EQ("abc", std::string(s.c_str()));
             EXPECT_EQ("", in.read_string_with_length());
         }},
        {"reads past the data yield 0",
         {0x01},
         [](swf_stream& in) {
             EXPECT_EQ(1u, in.read_u8());
             EXPECT_EQ(0u, in.read_u32());
             EXPECT_EQ("", in.read_string());
         }},
        {"short tag header",
         {0x45, 0x00, 'x', 'y', 'z', 'w', 'v'}, // type 1, length 5
         [](swf_stream& in) {
             // The header u16 is 0x0045: type 0x45 >> 6 = 1 and length 0x45 & 0x3F = 5, so the end
             // is 2 + 5 = 7.
             EXPECT_EQ(1, in.open_tag());
             EXPECT_EQ(7, in.get_tag_end_position());
             in.close_tag();
             EXPECT_EQ(7, in.get_position());
         }},
        {"length field 62 stays short, 63 reads 32 bits",
         {0xBE, 0x00, 0xBF, 0x00, 0x02, 0x00, 0x00, 0x00, 'a', 'b'},
         [](swf_stream& in) {
             in.open_tag();
             // 0xBE gives type 2 and length 62, so the end is 2 + 62 = 64 even though the data
             // holds only 10 bytes.
             EXPECT_EQ(64, in.get_tag_end_position());
             in.close_tag();
             in.set_position(2);
             // 0xBF has length field 63, so a u32 length of 2 follows; 2 + 6 header bytes + 2
             // gives an end of 10.
             EXPECT_EQ(2, in.open_tag());
             EXPECT_EQ(10, in.get_tag_end_position());
             in.close_tag();
         }},
        {"strings and reads stop at the innermost tag end",
         {0x43, 0x00, 'a', 'b', 'c', 'd', 'e', 0}, // tag of 3 bytes, then more text
         [](swf_stream& in) {
             in.open_tag();
             EXPECT_EQ("abc", in.read_string());
             EXPECT_EQ(0u, in.read_u8());
             in.close_tag();
             EXPECT_EQ(5, in.get_position());
         }},
        {"tag length of 2^31 fails the stream without a negative end",
         {0x3F, 0x00, 0x00, 0x00, 0x00, 0x80},
         [](swf_stream& in) {
             // Type 0 with length field 63 is followed by u32 0x80000000. No tag stays open, so
             // the depth is still 0 after close_tag.
             EXPECT_EQ(-1, in.open_tag());
             EXPECT_TRUE(in.is_failed());
             in.close_tag();
             EXPECT_EQ(0, in.get_tag_depth());
         }},
        {"nested tag beyond its parent fails, positions outside are refused",
         {0x44, 0x00, 0x45, 0x00, 0, 0}, // outer length 4, inner length 5
         [](swf_stream& in) {
             EXPECT_EQ(1, in.open_tag());
             EXPECT_FALSE(in.set_position(7));
             EXPECT_FALSE(in.set_position(-1));
             EXPECT_TRUE(in.set_position(6));
             EXPECT_TRUE(in.set_position(2));
             // The outer tag ends at 6, but the inner header at 2 claims 5 bytes, which would end
             // at 9, past its parent.
             EXPECT_EQ(-1, in.open_tag());
             EXPECT_TRUE(in.is_failed());
             in.close_tag();
             in.close_tag();
             EXPECT_EQ(6, in.get_position());
         }},
        {"header cut short",
         {0x45},
         [](swf_stream& in) {
             // One byte cannot hold the two-byte header; close_tag after the failed open is
             // exercised as well.
             EXPECT_EQ(-1, in.open_tag());
             in.close_tag();
         }},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A mutable copy of the const case bytes backs the pu_file for this case only.
        std::vector<unsigned char> bytes = c.bytes;
        pu_file file(pu_file::memory_buffer, static_cast<int>(bytes.size()), bytes.data());
        swf_stream in(&file);
        c.check(in);
    }
}

} // namespace swf_stream_test
