/*
 * Tests the percent encoders, the decoder, the punctuation cleaner and the address check with
 * fixed cases. It also runs a Python script as a child process and compares both encoders with
 * urllib.parse.quote on the same texts.
 */
#include "kit/common/text/qv_url_encode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "testing/peer_process.h"

namespace {

// Each pair is checked both ways: encoding the input, and decoding the encoding back to the input.
struct Case {
    std::string input;
    std::string encoded;
};

TEST(QVURLEncode, EncodesQueryValues) {
    const std::vector<Case> cases = {
        {"a b&c=d/e?f", "a%20b%26c%3Dd/e?f"},
        {"é", "%C3%A9"},
        {"@:", "%40%3A"},
        {"~-._", "~-._"},
        {"+%#[]!$'()*,;", "%2B%25%23%5B%5D%21%24%27%28%29%2A%2C%3B"},
        {"😀", "%F0%9F%98%80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(URLEncode(c.input), c.encoded) << c.input;
        EXPECT_EQ(URLDecode(c.encoded), c.input) << c.encoded;
    }
}

TEST(QVURLEncode, DecodeRefusesMalformedInput) {
    // '+' is not turned into a space.
    EXPECT_EQ(URLDecode("a%20b+c"), "a b+c");
    EXPECT_FALSE(URLDecode("%zz").has_value());
    EXPECT_FALSE(URLDecode("abc%4").has_value());
    EXPECT_FALSE(URLDecode("%C3").has_value());    // a cut UTF-8 sequence
    EXPECT_FALSE(URLDecode("%C0%AF").has_value()); // an overlong form
}

TEST(QVURLEncode, EncodingUsingAnEncodingKeepsOnlyLettersDigitsAndThreeMarks) {
    // '~' is escaped here, although URLEncode keeps it.
    EXPECT_EQ(urlEncodeUsingEncoding("a-b_c.d~e"), "a-b_c.d%7Ee");
    // "é" is the single byte E9 in ISO-8859-1.
    EXPECT_EQ(urlEncodeUsingEncoding("é", "ISO-8859-1"), "%E9");
    // "€" has no ISO-8859-1 form, so iconv fails and nothing is returned.
    EXPECT_FALSE(urlEncodeUsingEncoding("€", "ISO-8859-1").has_value());
    // A lone 0xFF is not UTF-8 and is refused before any conversion.
    EXPECT_FALSE(urlEncodeUsingEncoding("\xff").has_value());
}

// The encoders against Python's urllib.parse on the same texts: URLEncode is
// quote(s, safe="/?"); urlEncodeUsingEncoding differs from quote(s, safe="")
// only in escaping "~".
TEST(QVURLEncode, AgreesWithPythonUrllib) {
    // Samples hold tabs, newlines, spaces, '%' and multi-byte text, so they cannot be written to
    // the script as plain lines.
    const std::vector<std::string> samples = {"plain",      "a b&c=d/e?f", "é ü 中文", "~!*'();:@&=+$,/?%#[]",
                                              "tab\tnl\nx", "100%",        "a+b c~d",  "日本語テキスト😀"};
    std::string dir = qvtest::MakeTempDir("qv-urlenc");
    {
        std::ofstream in(dir + "/in.txt", std::ios::binary);
        for (const auto& s : samples) {
            for (unsigned char c : s) {
                char hex[3];
                // Two hex digits per byte, one sample per line, which bytes.fromhex reads back
                // exactly.
                snprintf(hex, sizeof(hex), "%02x", c);
                in << hex;
            }
            in << "\n";
        }
    }
    // Each output line is quote(s, safe='/?') and quote(s, safe='') joined by one space. quote
    // escapes spaces as %20, so that joining space is the only one on the line.
    std::string script =
        "import sys, urllib.parse\n"
        "for line in open(sys.argv[1]):\n"
        "    s = bytes.fromhex(line.strip()).decode('utf-8')\n"
        "    print(urllib.parse.quote(s, safe='/?') + ' ' + urllib.parse.quote(s, safe=''))\n";
    std::ofstream(dir + "/enc.py") << script;
    // The test needs python3 at /usr/bin/python3; the paths are quoted for the shell.
    std::string command = "/usr/bin/python3 '" + dir + "/enc.py' '" + dir + "/in.txt'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> lines;
    char buffer[4096];
    while (fgets(buffer, sizeof(buffer), pipe)) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    // A nonzero status means the script failed, so its lines are not compared.
    ASSERT_EQ(pclose(pipe), 0);
    qvtest::RemoveTree(dir);
    ASSERT_EQ(lines.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        std::string python = lines[i];
        // The split is at the single space the script put between the two forms.
        size_t space = python.find(' ');
        std::string quoted = python.substr(0, space);
        std::string strict = python.substr(space + 1);
        EXPECT_EQ(URLEncode(samples[i]), quoted) << samples[i];
        std::string pinned; // the one pinned difference: "~" is escaped
        // quote with safe='' keeps '~', while urlEncodeUsingEncoding escapes it, so the Python
        // output is adjusted to %7E before comparing.
        for (char c : strict) {
            pinned += c == '~' ? std::string("%7E") : std::string(1, c);
        }
        EXPECT_EQ(urlEncodeUsingEncoding(samples[i]), pinned) << samples[i];
    }
}

TEST(QVURLEncode, TrimmingRemovesTheCleaningSet) {
    // ',', ' ', '!' and the line feed are in the set.
    EXPECT_EQ(URLTrimming("Hello, world!\n"), "Helloworld");
    // '-' is not in the set and stays; '_', '\\', '|', the tab, the full-width brackets, the
    // full-width comma and the full stop are removed.
    EXPECT_EQ(URLTrimming("a-b_c\\d|e\tf【g】h，i。"), "a-bcdefghi");
    // Only the control characters are in the set, not the letters t, r and n.
    EXPECT_EQ(URLTrimming("no trn here"), "notrnhere");
}

TEST(QVURLEncode, WebAddressShape) {
    // The unescaped dot after "www" in the pattern matches any character, as the third case shows.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"http://192.168.1.10:8080/path/x.html?a=1", true},
        {"https://www.example.com/a", true},
        {"http://wwwxexample.com", true}, // any one character after the three w's
        {"", false},
        {"http://example.com/", false},
        {"ftp://www.example.com", false},
        {"https://www.example.com/a b", false},
    };
    for (const auto& [url, valid] : cases) {
        EXPECT_EQ(isValidateUrlString(url), valid) << url;
    }
}

} // namespace
