// The depth bound of command documents against TinyXML itself: whatever the
// scan accepts, TinyXML never builds a deeper tree, also where markup hides
// tags (quoted values, comments, CDATA, declarations, unknown markup).
#include "core/play/live_xml_guard.h"
#include "core/play/tinyxml_tree_depth_test_util.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

namespace live_xml_guard_test {

// The deepest element of what TinyXML parsed, walked without recursion. The
// callers parse in UTF-8 (commands, recordings) or let TinyXML choose from a
// byte order mark or the declaration (slides).
int TinyXmlDepth(const std::string& text, TiXmlEncoding encoding = TIXML_ENCODING_UTF8) {
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, encoding);
    return qvtest::TinyXmlTreeDepth(doc);
}

std::string Repeat(const std::string& part, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += part;
    return out;
}

TEST(LiveXmlGuardTest, AcceptedDocumentsAreNoDeeperForTinyXml) {
    const int limit = 8;
    const std::string deep = Repeat("<a>", 12);
    const struct {
        const char* name;
        std::string text;
        int depth; // the scan's answer; above limit: refused
    } cases[] = {
        {"flat", "<a/><b x='1'/>", 1},
        {"declared", "<?xml version=\"1.0\" encoding=\"utf-8\"?><m><e/></m>", 2},
        {"exactly the limit", Repeat("<a>", limit) + Repeat("</a>", limit), limit},
        {"self-closing at the limit", Repeat("<a>", limit - 1) + "<b/>" + Repeat("</a>", limit - 1), limit},
        {"one past", Repeat("<a>", limit + 1), limit + 1},
        {"closes quoted in values", Repeat("<a x=\"/>\" y='</a>'>", 12), limit + 1},
        {"tags in comments and CDATA", "<a><!--<b><b><b>--><![CDATA[<c><c><c>]]></a>", 1},
        {"a comment opened in a value", "<a x=\"<!--\">" + deep, limit + 1},
        {"CDATA opened in a value", "<a x='<![CDATA['>" + deep, limit + 1},
        {"declaration value with '>'", "<a><?xml version=\"></a>\"?>" + deep, limit + 1},
        {"unknown markup ends at '>'", "<a><!DOCTYPE x \"></a>\">" + deep, limit + 1},
        {"end tags in text", "<a>" + Repeat("</a><a>", 20) + "</a>", 1},
        {"unquoted value", "<a x=1><b y=2/></a>", 2},
        {"attribute without value", "<a x>" + deep, limit + 1},
        {"unclosed quote", "<a x='" + deep, limit + 1},
        // TinyXML takes every byte from 0x7F up as a letter.
        {"name starting with 0x7F", Repeat("<\x7F>", 12), limit + 1},
        {"name holding 0x7F", "<a\x7F b\x7F='1'/>", 1},
        // Declaration quotes count only after version, encoding and
        // standalone; anything else is read up to a blank or '>'.
        {"quote after another declaration name", "<?xml a=\" version='\"?><![CDATA['>" + deep, limit + 1},
        {"declaration quote after a name prefix", "<?xml versions='1' encodingX=\"u\"?><a/>", 1},
        {"byte order mark before a declaration name", "<?xml \xEF\xBB\xBFversion=\"a><!--\"?>" + deep + "-->",
         limit + 1},
        // A comment's end is looked for after its "<!--".
        {"comment end overlapping its start", "<!--><![CDATA[-->" + deep, limit + 1},
        {"comment end overlapping its start, 2", "<!---><![CDATA[-->" + deep, limit + 1},
        // TinyXML reads "&#...;" up to the next ';' wherever it is.
        {"entity over a comment start", "<r>&#x<!--x;" + deep + "-->", limit + 1},
        {"entity past a closing quote", "<r x=\"&#x\" y='x;\">" + deep + "'>", limit + 1},
        {"decimal entity past a closing quote", "<r x=\"&#\" y='#1;\">" + deep + "'>", limit + 1},
        {"entity without ';'", "<r>&#12 x</r>", limit + 1},
        {"entities", "<a t=\"&#20320;&#x597D;&amp;\">&#65;&lt;&#x;<b/></a>", 2},
        // In UTF-8 TinyXML steps over a lead byte's whole sequence.
        {"cut sequence before a comment", "<r>\xC3<!--" + deep + "-->", limit + 1},
        {"cut sequence before a quote", "<r x='\xE4\xB8' y='>" + deep + "'/>", limit + 1},
        {"whole sequences", "<r x='\xE4\xB8\xAD'>\xF0\x9F\x98\x80<b\xC3\xA9/></r>", 2},
        {"cut sequence in a comment", "<!--\xC3--><a/>", 1},
        // TinyXML reads a text up to its first NUL.
        {"after a NUL", std::string("<a/>\0", 5) + deep, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int scanned = XmlDepth(c.text, limit);
        EXPECT_EQ(scanned, c.depth);
        if (scanned <= limit) {
            EXPECT_LE(TinyXmlDepth(c.text), scanned) << c.text;
            EXPECT_LE(TinyXmlDepth(c.text, TIXML_DEFAULT_ENCODING), scanned) << c.text;
            EXPECT_TRUE(XmlDepthWithin(c.text, limit));
        } else {
            EXPECT_FALSE(XmlDepthWithin(c.text, limit));
        }
    }
}

TEST(LiveXmlGuardTest, ParseRefusesDeepDocumentsUnread) {
    TiXmlDocument doc;
    EXPECT_FALSE(LiveParseCommandXml(doc, Repeat("<a>", 200000)));
    EXPECT_EQ(doc.FirstChildElement(), nullptr);
    EXPECT_FALSE(LiveParseCommandXml(doc, Repeat("<\x7F>", 200000)));
    EXPECT_EQ(doc.FirstChildElement(), nullptr);
    EXPECT_TRUE(LiveParseCommandXml(doc, "<ems type=\"chat\">hi</ems>"));
    ASSERT_NE(doc.FirstChildElement("ems"), nullptr);
    EXPECT_FALSE(doc.Error());
}

// The text measured is the one parsed: broken UTF-8 is repaired first, so a
// cut sequence in a chat line neither hides markup nor costs the message.
TEST(LiveXmlGuardTest, MeasuresTheRepairedText) {
    TiXmlDocument doc;
    ASSERT_TRUE(LiveParseCommandXml(doc, "<ems type=\"chat\">a\xC3 b<i x='\xE4\xB8'/></ems>"));
    ASSERT_NE(doc.FirstChildElement("ems"), nullptr);
    EXPECT_NE(doc.FirstChildElement("ems")->FirstChildElement("i"), nullptr);
    EXPECT_FALSE(doc.Error());
}

} // namespace live_xml_guard_test
