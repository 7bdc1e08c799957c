/*
 * Table-driven checks of the four sink filters. Each case names itself in the failure message, and
 * Grouped builds the viewer's class record from the split flag, own group code and optional
 * sub-class.
 */
#include "kit/live/bridge/qvp_sink_filters.h"

#include <gtest/gtest.h>

#include "kit/common/records/qv_double_teacher.h"

namespace {

// Each call makes a fresh record, so cases never share state.
std::shared_ptr<QVDTJoinParams> Grouped(bool groups, const std::string& group,
                                        std::optional<std::string> sub) {
    auto dt = std::make_shared<QVDTJoinParams>();
    dt->isGroups = groups;
    dt->groupCode = group;
    dt->subClassId = std::move(sub);
    return dt;
}

// Role 8 has none of bits 0-2, so it stands for an attendee; 1 and 4|8 carry a privileged bit and
// stay shown across groups. Group codes compare exactly, so "a" differs from "A".
TEST(QVPSinkFiltersTest, RosterChangesOfOtherGroupsAreHiddenOnlyInGroupedClasses) {
    const struct {
        const char* name;
        std::shared_ptr<QVDTJoinParams> dt;
        uint32_t role;
        std::optional<std::string> group;
        bool hidden;
    } cases[] = {
        {"no class record", nullptr, 8, "B", false},
        {"class not split", Grouped(false, "A", std::nullopt), 8, "B", false},
        {"attendee of another group", Grouped(true, "A", std::nullopt), 8, "B", true},
        {"organizer of another group", Grouped(true, "A", std::nullopt), 1, "B", false},
        {"panelist of another group", Grouped(true, "A", std::nullopt), 4 | 8, "B", false},
        {"attendee of the viewer's group", Grouped(true, "A", std::nullopt), 8, "A", false},
        {"attendee without a group", Grouped(true, "A", std::nullopt), 8, std::nullopt, true},
        {"letter case counts", Grouped(true, "A", std::nullopt), 8, "a", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isUserFilter(c.role, c.group, c.dt), c.hidden) << c.name;
    }
}

// isGroups plays no part here: the unsplit record with sub-class s1 still hides a message for s2,
// and a missing record hides any named target.
TEST(QVPSinkFiltersTest, PublicMessagesForAnotherGroupOrSubClassAreHidden) {
    const struct {
        const char* name;
        std::shared_ptr<QVDTJoinParams> dt;
        const char* toSubclass;
        const char* toGroup;
        bool hidden;
    } cases[] = {
        {"no targets", Grouped(true, "A", "s1"), "", "", false},
        {"the viewer's group and sub-class", Grouped(true, "A", "s1"), "s1", "A", false},
        {"another group", Grouped(true, "A", "s1"), "", "B", true},
        {"the viewer's group, another sub-class", Grouped(true, "A", "s1"), "s2", "A", true},
        {"class not split, another sub-class", Grouped(false, "", "s1"), "s2", "", true},
        {"no class record, a group", nullptr, "", "A", true},
        {"no class record, a sub-class", nullptr, "s1", "", true},
        {"viewer without sub-class", Grouped(true, "A", std::nullopt), "s1", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isChatMsgFilter(c.toSubclass, c.toGroup, c.dt), c.hidden) << c.name;
    }
}

// "&amp;amp;" loses only one level because each pair is applied once, and "<BR>" stays because
// matching is case-sensitive.
TEST(QVPSinkFiltersTest, EntitiesAreReplacedOneAfterAnother) {
    // The table size is pinned so that adding or dropping a pair fails here before the replacement
    // cases run.
    ASSERT_EQ(htmlFilters().size(), 9u);
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a&amp;b&nbsp;c&#47;d&#92;e&#39;f&quot;g&gt;h&lt;i", "a&b c/d\\e'f\"g>h<i"},
        {"&amp;lt;", "<"},
        {"&amp;amp;", "&amp;"},
        {"&amp;nbsp;", " "},
        {"&lt;br&gt;", "<br>"},
        {"one<br>two", "one \r\ntwo"},
        {"one<BR>two", "one<BR>two"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(htmlReplaceFilter(c.in), c.out) << c.in;
    }
}

// Hangul syllables share the ED lead byte with surrogate halves, but their second byte (95, 9E)
// lies below A0, so they are copied. A truncated four-byte tail and a lone high half are copied
// byte for byte.
TEST(QVPSinkFiltersTest, EmojiInNamesBecomeOneStarAndOtherCharactersStayWhole) {
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "Ann", "Ann"},
        {"Hangul syllable U+D55C",
         "\xED\x95\x9C"
         "A",
         "\xED\x95\x9C"
         "A"},
        {"Hangul at the end", "A\xED\x9E\xA3", "A\xED\x9E\xA3"},
        {"four-byte emoji",
         "A\xF0\x9F\x98\x80"
         "B",
         "A*B"},
        {"surrogate pair in three-byte forms",
         "A\xED\xA0\xBD\xED\xB8\x80"
         "B",
         "A*B"},
        {"two emoji", "\xF0\x9F\x98\x80\xF0\x9F\x98\x81", "**"},
        {"cut four-byte tail", "A\xF0\x9F\x98", "A\xF0\x9F\x98"},
        {"lone surrogate half", "A\xED\xA0\xBD", "A\xED\xA0\xBD"},
        {"CJK kept", "\xE4\xBD\xA0\xE5\xA5\xBD", "\xE4\xBD\xA0\xE5\xA5\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(emotionFilter(c.in), c.out) << c.name;
    }
}

} // namespace
