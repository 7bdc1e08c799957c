/*
 * Tests the UTF-8 helpers of CUtilAPI against outside references and hand-made edge cases. Code
 * points are encoded and compared with the hex that python3 prints for the same numbers, then
 * decoded back one by one and as one text. Tables of byte strings then go through the legality
 * check, the XML blanking and the U+FFFD repair. The last test cleans random bytes, escapes them
 * and has xmllint parse the result, so python3 and xmllint must be installed.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/util/util_api.h"
#include "core/base/util/util_test_util.h"
#include "testing/peer_process.h"

namespace {

// GetUTF8Len gives -1 only for 0x80..0xBF, and it still gives 6 for 0xFE and 0xFF.
TEST(Utf8Test, LeadLengths) {
    const struct {
        BYTE lead;
        int len;
    } cases[] = {{0x00, 1}, {0x7F, 1}, {0x80, -1}, {0xBF, -1}, {0xC0, 2}, {0xDF, 2}, {0xE0, 3},
                 {0xEF, 3}, {0xF0, 4}, {0xF7, 4},  {0xF8, 5},  {0xFB, 5}, {0xFC, 6}, {0xFF, 6}};
    for (const auto& c : cases)
        EXPECT_EQ(CUtilAPI::GetUTF8Len(c.lead), c.len) << static_cast<int>(c.lead);
}

// Python's UTF-8 codec is the reference for the code points it accepts.
TEST(Utf8Test, CodePointsMatchPythonAndRoundTrip) {
    // Values on both sides of each encoding-length boundary and of the surrogate block, plus the
    // highest code point Python accepts.
    std::vector<DWORD> codes = {0,      0x41,   0x7F,   0x80,   0x7FF,   0x800,
                                0xD7FF, 0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF};
    std::mt19937 rng(12);
    while (codes.size() < 300) {
        const DWORD c = rng() % 0x110000;
        // Surrogates are skipped because Python's strict UTF-8 encoder raises on them and would
        // print no line.
        if (c < 0xD800 || c > 0xDFFF)
            codes.push_back(c);
    }
    std::string list;
    for (DWORD c : codes)
        list += std::to_string(c) + " ";
    // Python prints one lowercase hex line per number, in input order, and the loop below reads
    // them back line by line.
    const qvtest::CommandResult r =
        qvtest::RunCommand("echo " + list +
                           " | /usr/bin/python3 -c 'import sys\nfor n in sys.stdin.read().split(): "
                           "print(chr(int(n)).encode(\"utf-8\").hex())'");
    ASSERT_EQ(r.status, 0);
    std::istringstream lines(r.out);
    std::string all;
    for (DWORD c : codes) {
        std::string hex;
        ASSERT_TRUE(static_cast<bool>(std::getline(lines, hex)));
        BYTE buf[6];
        int size = sizeof(buf);
        CUtilAPI::Unicode2UTF8(c, buf, size);
        std::string mine;
        char two[3];
        for (int i = 0; i < size; ++i) {
            snprintf(two, sizeof(two), "%02x", buf[i]);
            mine += two;
        }
        EXPECT_EQ(mine, hex) << c;
        DWORD back = 0;
        CUtilAPI::UTF82Unicode(buf, size, back);
        EXPECT_EQ(back, c);
        all.append(reinterpret_cast<const char*>(buf), size);
    }
    std::vector<DWORD> decoded(codes.size() + 5);
    // With a null buffer the call only counts; the five spare slots below show that the count
    // comes from the text, not from the capacity.
    EXPECT_EQ(CUtilAPI::UTF82Unicode(all, nullptr, 0), static_cast<int>(codes.size()));
    ASSERT_EQ(CUtilAPI::UTF82Unicode(all, decoded.data(), static_cast<int>(decoded.size())),
              static_cast<int>(codes.size()));
    decoded.resize(codes.size());
    EXPECT_EQ(decoded, codes);
    std::string again;
    EXPECT_EQ(CUtilAPI::Unicode2UTF8(codes.data(), static_cast<int>(codes.size()), again), TRUE);
    EXPECT_EQ(again, all);
    EXPECT_TRUE(CUtilAPI::IsLegalUTF8(all, FALSE));
}

TEST(Utf8Test, ConversionEdges) {
    BYTE buf[6];
    int size = sizeof(buf);
    // The largest 31-bit value takes all six bytes and decodes back unchanged; at 0x80000000 and
    // above the size is 0.
    CUtilAPI::Unicode2UTF8(0x7FFFFFFF, buf, size);
    EXPECT_EQ(size, 6);
    DWORD back = 0;
    CUtilAPI::UTF82Unicode(buf, 6, back);
    EXPECT_EQ(back, 0x7FFFFFFFu);
    size = sizeof(buf);
    CUtilAPI::Unicode2UTF8(0x80000000u, buf, size);
    EXPECT_EQ(size, 0);
    // Unicode2UTF8 wants six bytes of room whatever the code point, so 5 is refused even for
    // ASCII.
    size = 5;
    CUtilAPI::Unicode2UTF8(0x41, buf, size); // too small a buffer is refused
    EXPECT_EQ(size, 0);
    CUtilAPI::UTF82Unicode(buf, 7, back);
    EXPECT_EQ(back, 0u);

    std::string out = "x";
    const DWORD codes[] = {0x41, 0x80000000u, 0x42};
    // Output is appended after "x"; 0x80000000 gives size 0 and is skipped, and the call still
    // returns TRUE.
    EXPECT_EQ(CUtilAPI::Unicode2UTF8(codes, 3, out), TRUE);
    EXPECT_EQ(out, "xAB"); // appended; the code point without an encoding skipped
    EXPECT_EQ(CUtilAPI::Unicode2UTF8(nullptr, 3, out), FALSE);
    EXPECT_EQ(CUtilAPI::Unicode2UTF8(codes, 0, out), FALSE);
    // A negative count passes the zero check, so the loop runs no times.
    EXPECT_EQ(CUtilAPI::Unicode2UTF8(codes, -1, out), TRUE);

    // A stray continuation byte and a cut last sequence each stand for one U+FFFD.
    DWORD decoded[8];
    // The literal is split so that 'b' is not read as another hex digit of the escape. Trace: 0x80
    // has length -1 and gives one U+FFFD; 0xE2 needs three bytes but only two are left, so one
    // U+FFFD ends the text, for a count of 4.
    EXPECT_EQ(CUtilAPI::UTF82Unicode("a\x80"
                                     "b\xE2\x82",
                                     decoded, 8),
              4);
    EXPECT_EQ(decoded[0], 0x61u);
    EXPECT_EQ(decoded[1], 0xFFFDu);
    EXPECT_EQ(decoded[2], 0x62u);
    EXPECT_EQ(decoded[3], 0xFFFDu);
    EXPECT_EQ(CUtilAPI::UTF82Unicode("a\x80"
                                     "b\xE2\x82",
                                     nullptr, 0),
              4);
    EXPECT_EQ(CUtilAPI::UTF82Unicode("abc", decoded, 2), 2);
    EXPECT_EQ(CUtilAPI::UTF82Unicode("abc", decoded, 0), 0);
    EXPECT_EQ(CUtilAPI::UTF82Unicode("", decoded, 8), 0);
}

// Only LF and CR pass below 0x20 (tab fails), and 0x7F is not a control. A five-byte sequence with
// lead 0xF8 is legal, but a six-byte one with lead 0xFC is not.
TEST(Utf8Test, LegalUtf8) {
    struct Case {
        std::string text;
        BOOL checkControls;
        BOOL legal;
    };
    const Case cases[] = {
        {"", TRUE, TRUE},
        {"\xC3\xA9", FALSE, TRUE},
        {"\x80", FALSE, FALSE},
        {"a\tb", FALSE, TRUE},
        {"a\tb", TRUE, FALSE},
        {"a\r\nb\x7F", TRUE, TRUE},
        {"\xE2\x82", FALSE, FALSE},
        {"\xE2\x82\xAC", FALSE, TRUE},
        {"\xF8\x88\x80\x80\x80", FALSE, TRUE},
        {"\xFC\x84\x80\x80\x80\x80", FALSE, FALSE},
        {"\xC3\x41", FALSE, FALSE},
        {"\xF0\x9F\x98\x80", TRUE, TRUE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CUtilAPI::IsLegalUTF8(c.text, c.checkControls), c.legal) << c.text;
    // A bad byte at every position of a longer ASCII text (the 8-byte fast path).
    for (size_t at = 0; at < 24; ++at) {
        // 24 bytes are three full 8-byte words, so the bad byte lands in every lane of the word
        // check, and the byte path must then give the same verdict.
        std::string text(24, 'x');
        text[at] = '\x01';
        EXPECT_FALSE(CUtilAPI::IsLegalUTF8(text, TRUE)) << at;
        EXPECT_TRUE(CUtilAPI::IsLegalUTF8(text, FALSE)) << at;
        text[at] = '\x80';
        EXPECT_FALSE(CUtilAPI::IsLegalUTF8(text, FALSE)) << at;
    }
}

// Ends of emoji ranges and the first code point past them, the control, surrogate and 0xFFFE gaps,
// and the edges of the XML range.
TEST(Utf8Test, ValidXmlCharsAndEmoji) {
    const struct {
        DWORD code;
        BOOL emoji;
        BOOL xml;
    } cases[] = {
        {0x09, FALSE, TRUE},    {0x01, FALSE, FALSE},   {0x20, FALSE, TRUE},     {0x2194, TRUE, FALSE},
        {0x2199, TRUE, FALSE},  {0x219A, FALSE, TRUE},  {0x24C2, TRUE, FALSE},   {0xD800, FALSE, FALSE},
        {0xDFFF, FALSE, FALSE}, {0xE000, FALSE, TRUE},  {0xFFFE, FALSE, FALSE},  {0x1F600, TRUE, FALSE},
        {0x1F64F, TRUE, FALSE}, {0x1F650, FALSE, TRUE}, {0x10FFFF, FALSE, TRUE}, {0x110000, FALSE, FALSE},
        {0x1F6C5, TRUE, FALSE}, {0x1F6C6, FALSE, TRUE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CUtilAPI::IsEmoji(c.code), c.emoji) << std::hex << c.code;
        EXPECT_EQ(CUtilAPI::IsValidXMLChar(c.code), c.xml) << std::hex << c.code;
    }
}

// A byte that starts no well-formed sequence is blanked alone: the valid
// characters after a stray continuation byte survive.
TEST(Utf8Test, UnLegalXmlBytesBecomeBlanks) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Each bad byte becomes one space, so the length never changes. 0xC0 0x80 decodes to 0, whose
    // shortest form is one byte, so it is blanked as over-long. 0xED 0xA0 0x80 gives 0xD800, and
    // the five-byte sequence gives 0x200000; IsValidXMLChar refuses both.
    const Case cases[] = {
        {"a\xF0\x9F\x98\x80z", "a    z"},
        {"a\x01z", "a z"},
        {"\x80\xC3\xA9\xE4\xB8\xAD", " \xC3\xA9\xE4\xB8\xAD"},
        {"\xBF\xBF"
         "abc",
         "  abc"},
        {"\xC3"
         "A",
         " A"},
        {"ab\xE2\x82", "ab  "},
        {"\xC0\x80", "  "},
        {"\xC1\xBF", "  "},
        {"\xED\xA0\x80", "   "},
        {"\xEF\xBF\xBE", "   "},
        {"\xF8\x88\x80\x80\x80", "     "},
        {"\xFE\xFF", "  "},
        {"tab\tcr\rlf\n", "tab\tcr\rlf\n"},
        {"0123456789abcdef\x1F"
         "0123456789",
         "0123456789abcdef 0123456789"},
        {"\xE4\xB8\xAD\xF0\x90\x80\x80", "\xE4\xB8\xAD\xF0\x90\x80\x80"},
    };
    // The 0x1F sits at index 16, in the third 8-byte word. The fast path passes that word to the
    // byte path, which blanks only the control, while tab, CR and LF stay.
    for (const Case& c : cases) {
        std::string text = c.in;
        CUtilAPI::UnLegalXMLUTF82Space(text);
        EXPECT_EQ(text, c.out) << c.in;
    }
}

// Unlike the blanking, the repair rejects the leads 0xC0, 0xC1 and 0xF5..0xFF outright. Each
// rejected byte becomes one U+FFFD, so 0xC0 0x80 gives two replacements.
TEST(Utf8Test, WholeUtf8KeepsWholeSequencesAndReplacesTheRest) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain <a b='c'/>", "plain <a b='c'/>"},
        {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
        {"ab\xC9", "ab" + fffd}, // cut at the end: the case that overran
        {"ab\xE2\x82", "ab" + fffd + fffd},
        {"\xF0\x9F\x98", fffd + fffd + fffd},
        {"\x80x", fffd + "x"},
        {"\xC0\x80", fffd + fffd},
        {"\xF5\x80\x80\x80", fffd + fffd + fffd + fffd},
        {"\xFF\xFF\xFF"
         "a",
         fffd + fffd + fffd + "a"},
        {"\xC3"
         "A",
         fffd + "A"},
    };
    for (const Case& c : cases) {
        std::string repaired = "left over";
        const char* out = CUtilAPI::WholeUTF8(c.in, repaired);
        EXPECT_EQ(std::string(out), c.out) << c.in;
        // Pointer equality shows that a whole text is returned as is, and repaired is then left
        // alone.
        if (c.in == c.out) {
            EXPECT_EQ(out, c.in.c_str()) << "a whole text is not copied";
        }
    }
}

// Random bytes, once cleaned and escaped, always make a document xmllint reads.
TEST(Utf8Test, CleanedRandomBytesParseWithXmllint) {
    const std::string dir = qvtest::MakeTempDir("qv_utf8_");
    ASSERT_FALSE(dir.empty());
    std::mt19937 rng(13);
    std::string doc = "<d>";
    for (int i = 0; i < 40; ++i) {
        std::string text(200, '\0');
        for (char& c : text) {
            // Mostly sequence-shaped bytes, so both good and bad sequences occur.
            const unsigned r = rng() % 4;
            // A quarter ASCII with controls, a quarter lone continuation bytes, and half any byte.
            c = static_cast<char>(r == 0 ? rng() % 0x80 : r == 1 ? 0x80 + rng() % 0x40 : rng() % 256);
        }
        CUtilAPI::UnLegalXMLUTF82Space(text);
        ASSERT_EQ(text.size(), 200u);
        // What survives is ASCII or a shortest-form sequence of a code point up to 0x10FFFF, so at
        // most four bytes, which IsLegalUTF8 accepts.
        EXPECT_TRUE(CUtilAPI::IsLegalUTF8(text, FALSE));
        std::string encoded;
        CUtilAPI::XMLSCEncode(text, encoded);
        doc += "<r>" + encoded + "</r>";
    }
    doc += "</d>";
    ASSERT_TRUE(qvtest::WriteWholeFile(dir + "/doc.xml", doc));
    // xmllint exits with 0 only when the document parses, and its messages land in r.out.
    const qvtest::CommandResult r =
        qvtest::RunCommand("xmllint --noout " + qvtest::ShellQuote(dir + "/doc.xml") + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    qvtest::RemoveTree(dir);
}

} // namespace
