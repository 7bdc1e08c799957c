/*
 * Each case checks the escaped output. Multi-byte UTF-8 passes through unchanged, and an existing
 * entity is escaped again, since the function never looks for entities already present.
 */
#include "kit/common/text/qv_xml_escape.h"

#include <gtest/gtest.h>

TEST(QVXmlEscapeTest, SpecialCharactersBecomeEntitiesAndOthersStay) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"plain 123", "plain 123"},
        {"a&b", "a&amp;b"},
        {"<item/>", "&lt;item/&gt;"},
        {"say \"hi\" 'you'", "say &quot;hi&quot; &apos;you&apos;"},
        {"\xe4\xbd\xa0\xe5\xa5\xbd & more", "\xe4\xbd\xa0\xe5\xa5\xbd &amp; more"},
        {"&amp;", "&amp;amp;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QVEscapeXMLAttribute(c.in), c.out) << c.in;
    }
}
