/*
 * Checks the codec helpers against outside references and against fixed cases. The references are
 * md5sum, openssl, base64 and Python's quote_plus, each run through a shell. The fixture writes
 * random inputs of many lengths into a temporary directory, one file each, and keeps their quoted
 * paths in a single string. Each reference command processes every file in that order. Lines()
 * runs a command and returns one output line per input, so outputs line up by index with m_inputs.
 * Fixed seeds give the same inputs on every run.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/result_codes.h"
#include "core/base/util/util_api.h"
#include "core/base/util/util_test_util.h"
#include "testing/peer_process.h"

namespace {

using qvtest::RunCommand;
using qvtest::ShellQuote;

std::string Hex(const BYTE* bytes, size_t n) {
    std::string s;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(two, sizeof(two), "%02x", bytes[i]);
        s += two;
    }
    return s;
}

// Random inputs of every length 0..199 (every remainder modulo 3 and 64) and a
// few long ones, each in its own file for the reference tools.
class CodecTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = qvtest::MakeTempDir("qv_codec_");
        ASSERT_FALSE(m_dir.empty());
        // A fixed seed makes a failing length reproducible.
        std::mt19937 rng(7);
        std::vector<size_t> lengths;
        for (size_t n = 0; n < 200; ++n)
            lengths.push_back(n);
        // 4095 and 4096 sit on either side of a 4096-byte boundary; the other two add large
        // inputs.
        for (size_t n : {4095u, 4096u, 65537u, 1000003u})
            lengths.push_back(n);
        for (size_t i = 0; i < lengths.size(); ++i) {
            std::string bytes(lengths[i], '\0');
            for (char& c : bytes)
                c = static_cast<char>(rng());
            const std::string path = m_dir + "/in" + std::to_string(i);
            ASSERT_TRUE(qvtest::WriteWholeFile(path, bytes));
            m_inputs.push_back(bytes);
            // Each path is quoted so that it reaches the shell as a single word.
            m_paths += " " + ShellQuote(path);
        }
    }
    void TearDown() override { qvtest::RemoveTree(m_dir); }

    // One line of tool output per input, in order.
    std::vector<std::string> Lines(const std::string& command) {
        qvtest::CommandResult r = RunCommand(command);
        EXPECT_EQ(r.status, 0) << command;
        std::vector<std::string> lines;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        // A count mismatch means the lines no longer pair with inputs by index.
        EXPECT_EQ(lines.size(), m_inputs.size()) << command;
        return lines;
    }

    std::string m_dir;
    std::string m_paths;
    std::vector<std::string> m_inputs;
};

TEST_F(CodecTest, Md5MatchesMd5sumAndOpenssl) {
    const std::vector<std::string> md5sum = Lines("md5sum" + m_paths);
    const std::vector<std::string> openssl = Lines("openssl dgst -md5 -r" + m_paths);
    ASSERT_EQ(md5sum.size(), m_inputs.size());
    ASSERT_EQ(openssl.size(), m_inputs.size());
    std::mt19937 rng(8);
    for (size_t i = 0; i < m_inputs.size(); ++i) {
        const std::string& in = m_inputs[i];
        // md5sum prints the hash and then the file name, and openssl with -r prints the same form,
        // so the first 32 characters are the lower-case hex digest.
        const std::string expected = md5sum[i].substr(0, 32);
        EXPECT_EQ(openssl[i].substr(0, 32), expected);

        std::string hex;
        CUtilAPI::HexMD5(in.data(), static_cast<DWORD>(in.size()), hex);
        EXPECT_EQ(hex, expected) << "length " << in.size();

        BYTE digest[16];
        // Given a buffer, MD5 returns that same pointer.
        EXPECT_EQ(CUtilAPI::MD5(in.data(), static_cast<DWORD>(in.size()), digest), digest);
        EXPECT_EQ(Hex(digest, 16), expected);
        // With nullptr, the digest comes back in the function's own per-thread buffer.
        EXPECT_EQ(Hex(CUtilAPI::MD5(in.data(), static_cast<DWORD>(in.size()), nullptr), 16), expected);

        // The same digest fed in random pieces, with the classic bit count kept.
        CUtilAPI::MD5_CTX ctx;
        CUtilAPI::MD5Init(&ctx);
        size_t at = 0;
        while (at < in.size()) {
            // Pieces of 0 to 149 bytes; zero-length pieces exercise MD5Update's early return.
            const size_t n = std::min<size_t>(rng() % 150, in.size() - at);
            CUtilAPI::MD5Update(&ctx, in.data() + at, static_cast<DWORD>(n));
            at += n;
        }
        // The running bit count is checked before MD5Final, split into low and high words as
        // LoadMd5 and StoreMd5 expect.
        const uint64_t bits = static_cast<uint64_t>(in.size()) * 8;
        EXPECT_EQ(ctx.count[0], static_cast<DWORD>(bits));
        EXPECT_EQ(ctx.count[1], static_cast<DWORD>(bits >> 32));
        CUtilAPI::MD5Final(&ctx);
        EXPECT_EQ(Hex(ctx.digest, 16), expected) << "length " << in.size();
    }
}

TEST_F(CodecTest, Base64MatchesTheBase64Tool) {
    const std::vector<std::string> tool =
        Lines("for f in" + m_paths + "; do base64 -w0 \"$f\" || exit 1; echo; done");
    ASSERT_EQ(tool.size(), m_inputs.size());
    for (size_t i = 0; i < m_inputs.size(); ++i) {
        const std::string& in = m_inputs[i];
        // Starting from "stale" proves that the encoder and decoder replace out rather than
        // append.
        std::string encoded = "stale";
        CUtilAPI::Base64Encoder(in.data(), static_cast<DWORD>(in.size()), encoded);
        ASSERT_EQ(encoded, tool[i]) << "length " << in.size();
        std::string decoded = "stale";
        CUtilAPI::Base64Decoder(encoded.c_str(), decoded);
        ASSERT_EQ(decoded, in) << "length " << in.size();
    }
}

TEST(CodecCases, Base64DecoderStopsAtTheFirstByteOutsideTheAlphabet) {
    struct Case {
        const char* text;
        std::string bytes;
    };
    // "YWJjZ" drops a lone trailing character, "\nYWJj" is empty because only spaces and tabs are
    // skipped, and "AAA" decodes to two zero bytes.
    const Case cases[] = {
        {"YWJj", "abc"}, {" \t YWJj", "abc"}, {"YWJj\nYWJj", "abc"}, {"YWI=", "ab"},
        {"YWI", "ab"},   {"YQ==junk", "a"},   {"YQ", "a"},           {"YWJjZ", "abc"},
        {"", ""},        {"\nYWJj", ""},      {"YWJj YWJj", "abc"},  {"AAA", std::string(2, '\0')},
    };
    for (const Case& c : cases) {
        std::string out = "stale";
        CUtilAPI::Base64Decoder(c.text, out);
        EXPECT_EQ(out, c.bytes) << c.text;
    }
    std::string out = "stale";
    CUtilAPI::Base64Decoder(nullptr, out);
    EXPECT_EQ(out, "");
}

// Python's quote_plus is the reference; the two differences are pinned:
// '*' is kept here (Python escapes it) and '~' is escaped here (Python keeps it).
TEST(CodecCases, UrlEncodeMatchesPythonQuotePlus) {
    std::vector<std::string> inputs;
    for (int c = 1; c < 256; ++c)
        inputs.push_back(std::string(1, static_cast<char>(c)));
    // The single-byte loop starts at 1, so a NUL byte is covered here inside a two-byte string.
    inputs.push_back(std::string(1, '\0') + "x");
    std::mt19937 rng(9);
    for (int i = 0; i < 50; ++i) {
        std::string s(rng() % 40 + 1, '\0');
        for (char& c : s)
            c = static_cast<char>(rng());
        inputs.push_back(s);
    }
    std::string hexLines;
    for (const std::string& s : inputs)
        hexLines += Hex(reinterpret_cast<const BYTE*>(s.data()), s.size()) + "\n";
    const std::string script = "import sys, urllib.parse\n"
                               "for line in sys.stdin.read().split():\n"
                               "    print(urllib.parse.quote_plus(bytes.fromhex(line)))\n";
    const qvtest::CommandResult r =
        RunCommand("printf %s " + ShellQuote(hexLines) + " | /usr/bin/python3 -c " + ShellQuote(script));
    ASSERT_EQ(r.status, 0);
    std::istringstream lines(r.out);
    for (const std::string& in : inputs) {
        std::string python;
        ASSERT_TRUE(static_cast<bool>(std::getline(lines, python)));
        std::string expected;
        // This translates Python's output to this encoder's rules: '~' becomes "%7E" and "%2A"
        // becomes '*'.
        for (size_t i = 0; i < python.size(); ++i) {
            if (python[i] == '~') {
                expected += "%7E";
            } else if (python.compare(i, 3, "%2A") == 0) {
                expected += '*';
                i += 2;
            } else {
                expected += python[i];
            }
        }
        std::string encoded;
        ASSERT_EQ(CUtilAPI::URLEncode(in.data(), static_cast<DWORD>(in.size()), encoded), RV_OK);
        EXPECT_EQ(encoded, expected) << python;
        std::string decoded;
        ASSERT_EQ(CUtilAPI::URLDecode(encoded.c_str(), decoded), RV_OK);
        // Each encoded form must decode back to the exact input bytes.
        EXPECT_EQ(decoded, in);
    }
    std::string out = "kept";
    EXPECT_EQ(CUtilAPI::URLEncode("a b&c", 5, out), RV_OK);
    EXPECT_EQ(out, "kepta+b%26c"); // appends
    EXPECT_EQ(CUtilAPI::URLEncode("", 0, out), RV_ERROR_FAILURE);
    EXPECT_EQ(CUtilAPI::URLEncode(nullptr, 3, out), RV_ERROR_FAILURE);
    EXPECT_EQ(out, "kepta+b%26c");
}

TEST(CodecCases, UrlDecodeAndParameters) {
    struct Decode {
        const char* text;
        std::string out;
    };
    const Decode decodes[] = {
        {"a+b%2a%2A", "a b**"},
        {"50%", "50"},
        {"50%4", "50"},
        {"%zz1", "%zz1"},
        {"%41%4a", "AJ"},
        {"", ""},
        {"%00x", std::string(1, '\0') + "x"},
    };
    for (const Decode& d : decodes) {
        std::string out = "stale";
        EXPECT_EQ(CUtilAPI::URLDecode(d.text, out), RV_OK) << d.text;
        EXPECT_EQ(out, d.out) << d.text;
    }
    std::string out = "kept";
    EXPECT_EQ(CUtilAPI::URLDecode(nullptr, out), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(out, "kept");

    struct Param {
        const char* url;
        const char* name;
        int rv;
        const char* value;
    };
    // The cases cover a name that only appears inside a longer name, an empty value, a hit after
    // '/', and a value returned still escaped.
    const Param params[] = {
        {"/p?xid=1&id=2", "id", RV_OK, "2"},      {"a=1&b=", "b", RV_OK, ""},
        {"a=1", "c", RV_ERROR_NOT_FOUND, "kept"}, {"id=7&x=1", "id", RV_OK, "7"},
        {"http://h/id=5", "id", RV_OK, "5"},      {"xid=1", "id", RV_ERROR_NOT_FOUND, "kept"},
        {"a=%41&b=2", "a", RV_OK, "%41"},
    };
    for (const Param& p : params) {
        std::string value = "kept";
        EXPECT_EQ(CUtilAPI::GetURLParameter(p.url, p.name, value), p.rv) << p.url;
        EXPECT_EQ(value, p.value) << p.url;
    }
}

} // namespace
