#include "kit/common/text/qv_text_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Outside XML goes to a parser that trusts lead bytes: a text cut inside a
// sequence must reach it with that sequence replaced, never as it came.
TEST(QVTextCodecTest, WholeUtf8KeepsValidTextAndReplacesBrokenBytes) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"<p a='1'>x</p>", "<p a='1'>x</p>"},
        {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
        {"ab\xC9", "ab" + fffd},
        {"ab\xE2\x82", "ab" + fffd + fffd},
        {"\x80x", fffd + "x"},
        {"\xC0\xAF", fffd + fffd},            // overlong
        {"\xED\xA0\x80", fffd + fffd + fffd}, // surrogate
        {"\xFF\xFE"
         "a",
         fffd + fffd + "a"},
    };
    for (const Case& c : cases) {
        std::string repaired;
        const char* out = qvWholeUTF8(c.in, repaired);
        EXPECT_EQ(std::string(out), c.out) << c.in;
        EXPECT_TRUE(qvIsValidUTF8(out)) << c.in;
    }
    const std::string whole = "caf\xC3\xA9";
    std::string unused;
    EXPECT_EQ(qvWholeUTF8(whole, unused), whole.c_str()); // not copied
}

} // namespace
