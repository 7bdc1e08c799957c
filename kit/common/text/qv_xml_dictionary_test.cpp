/*
 * Table-driven checks of qvXmlDictionary. Each case pairs an XML text with the JSON it should read
 * as, or with an empty string when no dictionary may come back. Results are compared as parsed
 * JSON, so key order does not matter. A separate test feeds a very deep document.
 */
#include "kit/common/text/qv_xml_dictionary.h"

#include <gtest/gtest.h>

namespace xml_dictionary_test {

TEST(QVXmlDictionaryTest, ReadsDocumentsIntoDictionaries) {
    const struct {
        const char* xml;
        const char* json; // empty: not read
    } cases[] = {
        {"<conf storage=\"123\" starttime=\"2020-01-01 10:00:00\"/>",
         R"({"conf":{"starttime":"2020-01-01 10:00:00","storage":"123"}})"},
        {"<root><ems type=\"a\">  hi  </ems></root>", R"({"root":{"ems":{"text":"hi","type":"a"}}})"},
        {"<root><ems>1</ems><ems/><ems>3</ems></root>", R"({"root":{"ems":[{"text":"1"},{},{"text":"3"}]}})"},
        {"<root><ems/><ems/></root>", R"({"root":{"ems":[{},{}]}})"},
        {"<r a=\"x\"><a>y</a></r>", R"({"r":{"a":["x",{"text":"y"}]}})"},
        {"<r>&lt;b&gt; &#x4E2D;</r>", R"({"r":{"text":"<b> 中"}})"},
        {"", ""},
        {"<root><ems>", ""},
        {"not xml", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        auto got = qvXmlDictionary(c.xml);
        if (*c.json == '\0') {
            EXPECT_FALSE(got.has_value());
        } else {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, nlohmann::json::parse(c.json));
        }
    }
}

// Ten thousand `<a>` elements are opened and none is closed. The document is both very deep and
// unclosed, and either one gives no dictionary.
TEST(QVXmlDictionaryTest, VeryDeepDocumentIsRefused) {
    std::string xml;
    for (int i = 0; i < 10000; ++i) {
        xml += "<a>";
    }
    EXPECT_FALSE(qvXmlDictionary(xml).has_value());
}

} // namespace xml_dictionary_test
