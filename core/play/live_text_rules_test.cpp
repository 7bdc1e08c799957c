// The emoji and name rules, the user status word, the data-tracking JSON
// (checked by Python's strict json and UTF-8 decoders), the ping address and
// the PingResult reader.
#include "core/play/live_text_rules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/play/live_types.h"
#include "testing/peer_process.h"

namespace live_text_rules_test {

// Returns the QV_SOURCE_DIR environment variable, or "." when it is unset; RunPython looks for the
// checker script under this directory.
std::string SourceDir() {
    const char* dir = std::getenv("QV_SOURCE_DIR");
    return dir ? dir : ".";
}

// The temporary stream writes the bytes unchanged in binary mode and is closed at the end of the
// statement, so the file is complete before the checker runs.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs the checker through the shell and returns std::system's status, which the tests require to
// be 0; each path is single-quoted so a directory with blanks still forms one argument.
int RunPython(const std::string& args) {
    std::string cmd = "/usr/bin/python3 '" + SourceDir() + "/testing/strict_text_check.py' " + args;
    return std::system(cmd.c_str());
}

// One input together with the output expected from each of the two rules.
struct EmojiCase {
    const char* name;
    std::string in;
    std::string text; // after the emoji rule
    std::string nick; // after the name rule
};

TEST(LiveTextRules, SurrogateHalvesAreReplacedAndWellFormedTextIsKept) {
    const std::string pair = "\xED\xA0\xBD\xED\xB8\x80"; // U+1F600 written as two halves
    const std::string hangul = "\xED\x95\x9C";           // U+D55C, a Hangul syllable
    const std::string emoji4 = "\xF0\x9F\x98\x80";       // U+1F600 as UTF-8
    // A whole pair of halves becomes one token, so "two pairs" gives two tokens, not four. A cut
    // or lone half also becomes one token: the text rule writes "[Emoji]" and the name rule writes
    // "*". Well-formed sequences and stray bytes pass through unchanged.
    const std::vector<EmojiCase> cases = {
        {"pair mid-text", "ab" + pair + "c", "ab[Emoji]c", "ab*c"},
        {"cut half at the end", "ab\xED\xA0", "ab[Emoji]", "ab*"},
        {"lone ED at the end", "ab\xED", "ab[Emoji]", "ab*"},
        {"lone high half", "a\xED\xA0\xBDz", "a[Emoji]z", "a*z"},
        {"lone low half", "a\xED\xB8\x80z", "a[Emoji]z", "a*z"},
        {"two pairs", pair + pair, "[Emoji][Emoji]", "**"},
        {"Hangul kept", "x" + hangul + "y", "x" + hangul + "y", "x" + hangul + "y"},
        {"Hangul beside a pair", hangul + pair + hangul, hangul + "[Emoji]" + hangul, hangul + "*" + hangul},
        {"four-byte emoji kept", "a" + emoji4, "a" + emoji4, "a" + emoji4},
        {"stray bytes copied",
         "a\x80\xFF"
         "b",
         "a\x80\xFF"
         "b",
         "a\x80\xFF"
         "b"},
        {"ED before ASCII copied",
         "a\xED"
         "Az",
         "a\xED"
         "Az",
         "a\xED"
         "Az"},
        {"empty", "", "", ""},
    };
    // Every output gets its own file in this directory, so a single Python run checks all of them.
    const std::string dir = qvtest::MakeTempDir("qv-emoji");
    std::string files;
    int n = 0;
    for (const EmojiCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = TextStripSpecialEmoji(c.in);
        std::string nick = NameStripSpecialEmoji(c.in);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(nick, c.nick);
        // Inputs that already hold invalid bytes are left out of the UTF-8 check, because both
        // rules copy those bytes and the output cannot be valid. Such cases are picked by the
        // substrings "stray" and "ASCII" in their names, so renaming a case changes what is
        // checked.
        if (std::string(c.name).find("stray") == std::string::npos &&
            std::string(c.name).find("ASCII") == std::string::npos) {
            for (const std::string& out : {text, nick}) {
                // n keeps counting across cases, so each case's two outputs get file names no
                // other output uses.
                std::string path = dir + "/out" + std::to_string(n++);
                WriteFile(path, out);
                files += " '" + path + "'";
            }
        }
    }
    // Every output of the rules from text without stray bytes is valid UTF-8.
    EXPECT_EQ(RunPython("utf8" + files), 0);
    qvtest::RemoveTree(dir);
}

// Example: base 0x200 plus handUp (0x8000) plus audioAccepted (0x1000) gives 0x9200.
TEST(LiveTextRules, UserStatusWordAddsFlagBitsAndKeepsBaseBits) {
    UserStatus s;
    s.base = 0x200;
    s.handUp = 1;
    s.audioAccepted = 1;
    EXPECT_EQ(s.Get(), 0x9200u);
    UserStatus muted;
    // Base 0x80 with muted clear stays 0x80: a base bit survives even when it equals a flag's own
    // bit.
    muted.base = 0x80;
    EXPECT_EQ(muted.Get(), 0x80u);
    UserStatus all;
    all.muted = all.handUp = all.audioInvited = all.audioAccepted = 1;
    all.videoInvited = all.videoAccepted = all.seventh = 1;
    // With base 0 and all seven flags set, the word is exactly the OR of the seven flag bits.
    EXPECT_EQ(all.Get(), 0x80u | 0x8000 | 0x800 | 0x1000 | 0x10000 | 0x20000 | 0x2000);
}

TEST(LiveTextRules, DataTrackingKeepsLayoutAndEscapesEveryString) {
    CDataTrackingFields f;
    f.type = "userJoin";
    f.webcastId = "w1";
    f.userId = 22;
    f.timestampMs = 1700000000123ULL;
    f.id = "t1";
    f.nickName = "nick";
    f.userData = "data";
    // The expected string pins the exact layout, including the missing blank after the colon of
    // "timestamp" and "id"; any change to spacing fails here.
    EXPECT_EQ(FormatDataTracking(f), "{\"type\": \"userJoin\", \"webcastId\": \"w1\", \"userId\": 22, "
                                     "\"timestamp\":1700000000123, \"id\":\"t1\", \"nickName\": \"nick\", "
                                     "\"userData\": \"data\"}");

    struct Case {
        const char* name;
        std::string nick;
        std::string data;
    };
    // Each case attacks the escaping differently: quotes that would close the string and add a
    // key, backslashes, control characters, non-ASCII text, and 2000-character fields.
    const std::vector<Case> cases = {
        {"quotes", "a\"b\"", "\",\"injected\": \"x"},
        {"backslashes", "a\\b\\", "\\\"\\"},
        {"controls", "a\tb\nc\x01\x1f", "\r\b\f"},
        {"non-ASCII", "\xE5\x90\x8D\xE5\xAD\x97 \xED\x95\x9C", "\xF0\x9F\x98\x80"},
        {"long", std::string(2000, 'n'), std::string(2000, '"')},
    };
    const std::string dir = qvtest::MakeTempDir("qv-report");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.nickName = c.nick;
        f.userData = c.data;
        std::string json = FormatDataTracking(f);
        // A newline in the input must come out escaped, so the report never holds a raw line
        // break.
        EXPECT_EQ(json.find('\n'), std::string::npos);
        WriteFile(dir + "/report", json);
        WriteFile(dir + "/nick", c.nick);
        WriteFile(dir + "/data", c.data);
        // The report file is overwritten for each case. The checker receives it, the expected
        // type, and the raw nick and data bytes, and must exit with 0; on failure the first 300
        // characters of the JSON are shown.
        EXPECT_EQ(RunPython("report '" + dir + "/report' userJoin '" + dir + "/nick' '" + dir + "/data'"), 0)
            << json.substr(0, 300);
    }
    qvtest::RemoveTree(dir);
}

} // namespace live_text_rules_test
