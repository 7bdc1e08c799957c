/*
 * Tests the XML escaping and text-search helpers. The fixture writes a document into a fresh
 * temporary directory and asks xmllint for an XPath string, so escaped text is checked against a
 * real parser. The table tests trace decoding failures, the offset walk of XMLGetElement and the
 * whole-word matching of XMLGetAttribute, including what each leaves in its outputs on failure.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/base/result_codes.h"
#include "core/base/util/util_api.h"
#include "core/base/util/util_test_util.h"
#include "testing/peer_process.h"

namespace {

class XmlToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = qvtest::MakeTempDir("qv_xml_");
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override { qvtest::RemoveTree(m_dir); }

    // xmllint's result for the document, and what the XPath expression gives.
    qvtest::CommandResult Lint(const std::string& doc, const std::string& xpath) {
        // Each call overwrites the same file with the new document.
        const std::string path = m_dir + "/doc.xml";
        EXPECT_TRUE(qvtest::WriteWholeFile(path, doc));
        return qvtest::RunCommand("xmllint --xpath " + qvtest::ShellQuote(xpath) + " " +
                                  qvtest::ShellQuote(path) + " 2>&1");
    }

    std::string m_dir;
};

// Escaped text placed in an element and in an attribute reads back unchanged.
TEST_F(XmlToolTest, EncodedTextParsesWithXmllint) {
    std::mt19937 rng(11);
    // The pieces cover the five escaped characters, an entity that must read back as literal text,
    // "]]>", multi-byte UTF-8 and markup that must stay text.
    const std::string pieces[] = {"&", "<", ">", "'", "\"", "&amp;", "]]>",
                                  "a", "Z", " ", "é", "中", "😀",     "<r>"};
    for (int round = 0; round < 12; ++round) {
        std::string text;
        for (int i = 0; i < 30; ++i)
            text += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
        std::string encoded;
        ASSERT_EQ(CUtilAPI::XMLSCEncode(text, encoded), RV_OK);
        // The same encoding goes into a double-quoted attribute, a single-quoted attribute and the
        // content. Both quote kinds are escaped, so it is legal in all three places.
        const std::string doc = "<r a=\"" + encoded + "\" b='" + encoded + "'>" + encoded + "</r>";
        for (const char* xpath : {"string(/r)", "string(/r/@a)", "string(/r/@b)"}) {
            const qvtest::CommandResult r = Lint(doc, xpath);
            ASSERT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(r.out, text + "\n") << xpath; // xmllint ends the string with a line break
        }
        std::string decoded;
        ASSERT_EQ(CUtilAPI::XMLSCDecode(encoded, decoded), RV_OK);
        EXPECT_EQ(decoded, text);
    }
}

TEST(XmlCases, EncodeAndDecode) {
    // Prefilled to show that the output is replaced, not appended to.
    std::string out = "stale";
    EXPECT_EQ(CUtilAPI::XMLSCEncode("a<b>&'\"c", out), RV_OK);
    EXPECT_EQ(out, "a&lt;b&gt;&amp;&apos;&quot;c");
    struct Case {
        const char* text;
        int rv;
        const char* out;
    };
    // On failure out keeps what was decoded before the bad '&', so "x&#38;y" gives "x". Entity
    // names are case-sensitive, so "&AMP;" fails as well.
    const Case cases[] = {
        {"a&lt;b&amp;c", RV_OK, "a<b&c"},    {"&gt;&lt;&amp;&apos;&quot;", RV_OK, "><&'\""},
        {"plain", RV_OK, "plain"},           {"", RV_OK, ""},
        {"x&#38;y", RV_ERROR_NOT_OPEN, "x"}, {"x&AMP;y", RV_ERROR_NOT_OPEN, "x"},
        {"ab&", RV_ERROR_NOT_OPEN, "ab"},    {"ab&l", RV_ERROR_NOT_OPEN, "ab"},
        {"ab&lt", RV_ERROR_NOT_OPEN, "ab"},
    };
    for (const Case& c : cases) {
        out = "stale";
        EXPECT_EQ(CUtilAPI::XMLSCDecode(c.text, out), c.rv) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
    }
}

// A name matches only whole: "<Page" is not "<PageInfo".
TEST(XmlCases, GetElementWalksElementsOfOneName) {
    // "<a x='1'>" spans 0..8, "t" is at 9 and "</a>" ends at 13, so the first call sets offset 14.
    // "<a/>" then spans 14..17, giving 18. The third call finds nothing and leaves out and offset
    // alone.
    const std::string xml = "<a x='1'>t</a><a/>";
    DWORD offset = 0;
    std::string out;
    ASSERT_EQ(CUtilAPI::XMLGetElement(xml, offset, "a", out, FALSE), RV_OK);
    EXPECT_EQ(out, "t");
    EXPECT_EQ(offset, 14u);
    ASSERT_EQ(CUtilAPI::XMLGetElement(xml, offset, "a", out, FALSE), RV_OK);
    EXPECT_EQ(out, "<a/>");
    EXPECT_EQ(offset, 18u);
    EXPECT_EQ(CUtilAPI::XMLGetElement(xml, offset, "a", out, FALSE), RV_ERROR_FAILURE);
    EXPECT_EQ(out, "<a/>");
    EXPECT_EQ(offset, 18u);

    struct Case {
        const char* xml;
        const char* name;
        BOOL whole;
        int rv;
        const char* out;
        DWORD offset;
    };
    // The offset lands one past the closing tag: 22 bytes of PageInfo plus 20 of Page give 42.
    // "Res" fails because a letter follows "<Res". The quoted '>' is stepped over when the tag end
    // is searched.
    const Case cases[] = {
        {"<PageInfo>i</PageInfo><Page n=\"1\">p</Page>", "Page", FALSE, RV_OK, "p", 42},
        {"<PageInfo>i</PageInfo><Page n=\"1\">p</Page>", "Page", TRUE, RV_OK, "<Page n=\"1\">p</Page>", 42},
        {"<ResourceInfo>z</ResourceInfo>", "Res", FALSE, RV_ERROR_FAILURE, "kept", 0},
        {"<Page\n n='2'>q</Page>", "Page", FALSE, RV_OK, "q", 21},
        {"<Page>a<Page>b</Page>c</Page>", "Page", FALSE, RV_OK, "a<Page>b", 21},
        {"<m t=\"a>b\">x</m>", "m", FALSE, RV_OK, "x", 16},
        {"<m t='1'/>", "m", TRUE, RV_OK, "<m t='1'/>", 10},
        {"<m>open", "m", FALSE, RV_ERROR_FAILURE, "kept", 0},
        {"<m", "m", FALSE, RV_ERROR_FAILURE, "kept", 0},
        {"<m x='1'", "m", FALSE, RV_ERROR_FAILURE, "kept", 0},
        {"<m/>", "", FALSE, RV_ERROR_FAILURE, "kept", 0},
    };
    for (const Case& c : cases) {
        DWORD at = 0;
        std::string got = "kept";
        EXPECT_EQ(CUtilAPI::XMLGetElement(c.xml, at, c.name, got, c.whole), c.rv) << c.xml;
        EXPECT_EQ(got, c.out) << c.xml;
        EXPECT_EQ(at, c.offset) << c.xml;
    }
    // An offset past the end of the text fails before any search.
    DWORD past = 5;
    EXPECT_EQ(CUtilAPI::XMLGetElement("<a/>", past, "a", out, FALSE), RV_ERROR_FAILURE);
}

// The value ends at the quote that opened it, whichever kind that is.
TEST(XmlCases, GetAttributeTakesTheQuoteAfterTheEqualsSign) {
    struct Case {
        const char* element;
        const char* name;
        int rv;
        const char* value;
    };
    // "xname" is skipped because a letter precedes "name". The "a" inside the value of t is
    // followed by "=1" with no quote, so it is skipped too. "<r a/>" has no '=' after the name.
    const Case cases[] = {
        {"<r a='1' b=\"2\"/>", "a", RV_OK, "1"},
        {"<r a='1' b=\"2\"/>", "b", RV_OK, "2"},
        {"<r name=\"x\" value='y'/>", "value", RV_OK, "y"},
        {"<r xname=\"1\" name=\"2\">", "name", RV_OK, "2"},
        {"<r name=\"x", "name", RV_ERROR_NOT_FOUND, "kept"},
        {"<r name = 'it\"s'>", "name", RV_OK, "it\"s"},
        {"<r\tname=\"tab\"/>", "name", RV_OK, "tab"},
        {"<r t=\" a=1\" a=\"2\"/>", "a", RV_OK, "2"},
        {"<r a=\"\"/>", "a", RV_OK, ""},
        {"<r a=\"&amp;\"/>", "a", RV_OK, "&amp;"},
        {"<r a/>", "a", RV_ERROR_NOT_FOUND, "kept"},
        {"<r b='1'/>", "a", RV_ERROR_NOT_FOUND, "kept"},
        {"<r a='1'/>", "", RV_ERROR_NOT_FOUND, "kept"},
    };
    for (const Case& c : cases) {
        std::string value = "kept";
        EXPECT_EQ(CUtilAPI::XMLGetAttribute(c.element, c.name, value), c.rv) << c.element;
        EXPECT_EQ(value, c.value) << c.element;
    }
}

} // namespace
