// The sensitive-word filter: list splitting, the masking examples, long
// candidates, lists served by nginx (and a 404), and readers on four threads
// while the main task thread rebuilds and destroys the filter.
#include "core/live/key_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/api/live_entry_points.h"
#include "core/base/result_codes.h"
#include "testing/nginx_peer.h"
#include "testing/thread_test_util.h"

namespace key_text_test {

using SensiviteTextFilter::CKeyText;

std::string Filtered(CKeyText& filter, const std::string& text) {
    std::string out = "untouched";
    filter.Filter(text, out);
    return out;
}

struct MaskCase {
    const char* list;
    const char* text;
    const char* expected;
};

TEST(KeyText, MasksListedWordsAsTheExamplesSay) {
    const std::vector<MaskCase> cases = {
        {"bad\nword\n", "a BAD word", "a *** ****"},
        {"ab\nabcd\n", "abcx", "**cx"},
        {"ab\nabcd\n", "abcd", "****"},
        {"abc\n", "a b-c!", "* *-*!"},
        {"abc\n", "ab.c", "ab.c"},
        {"abc\n", "xabc", "x***"},
        {"ab\nbc\n", "abc", "**c"},
        {"abc", "abc", "***"}, // the last line without a line end is listed
        {"\xEF\xBB\xBF"
         "abc\n",
         "abc", "***"},                           // the byte-order mark is not part of the word
        {"abc\r\nxyz\r\n", "xyz abc", "*** ***"}, // CRLF
        {"abc\rxyz\r", "xyz", "***"},             // CR only
        {"\n\n\nabc\n\n", "abc", "***"},          // empty lines skipped
        {"abc\n",
         "a\xEF\xBC\x83"
         "bc",
         "*\xEF\xBC\x83**"}, // U+FF03 inside a word is a separator
        {"abc\n", "\xEF\xBD\x81\xEF\xBD\x82\xEF\xBD\x83",
         "\xEF\xBD\x81\xEF\xBD\x82\xEF\xBD\x83"},                                                 // fullwidth
        {"\xE5\x9D\x8F\xE4\xBA\xBA\n", "\xE6\x9C\x89\xE5\x9D\x8F\xE4\xBA\xBA", "\xE6\x9C\x89**"}, // CJK
        {"a\n", "banana", "b*n*n*"},      // one-letter word
        {"ab c\n", "ab c ab", "** * ab"}, // blanks inside a listed line belong to the word
        // A word that starts inside a failed partial match (across a separator) is still found.
        {"lzanxkoop\nzwmpigpni\n", "l zwmpigpni", "l *********"},
        {"abx\nbc\n", "abc", "a**"},
        {"abcd\nbc\n", "abc", "a**"}, // the input ends inside the longer word
        // Words that start outside the Basic Multilingual Plane, and children
        // listed out of order, are found as the others.
        {"\xF0\x9F\x98\x80x\n", "a\xF0\x9F\x98\x80x\xF0\x9F\x98\x80", "a**\xF0\x9F\x98\x80"},
        {"azz\naby\nabx\nam\naa\n", "abx aby am aa azz ab", "*** *** ** ** *** ab"},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.text);
        CKeyText filter("");
        filter.Rebuild(c.list);
        EXPECT_EQ(Filtered(filter, c.text), c.expected);
    }
}

// The prefilter only rules out places where no walk can mask, so the result
// is the same with it and without it: words that begin or end with
// separators, a separator listed inside one word and skipped in another,
// case, CJK and fullwidth separators, words of separators only, texts that
// are not valid UTF-8 (they take the full walk).
TEST(KeyText, PrefilterGivesTheResultOfTheWalkFromEveryCodePoint) {
    const std::vector<MaskCase> cases = {
        {"-ab\n", "x-ab --ab", "x-** --**"},
        {"ab-\n", "ab- ab", "**- ab"},
        {"ab\na-c\n", "a-b ab a-c a b", "a-b ** *-* * *"},
        {"-\nab\n", "a-b", "*-*"}, // a word of separators only: no place is ruled out
        {"BaD\n", "B a D bad", "* * * ***"},
        {"\xE4\xB8\xAD\xE6\x96\x87\n", "\xE4\xB8\xAD\xE3\x80\x80\xE6\x96\x87\xE4\xB8\xAD",
         "*\xE3\x80\x80*\xE4\xB8\xAD"},
        // Not valid UTF-8: the walk's own reading (a lead byte takes the
        // bytes after it; an overlong form is its code point).
        {"ab\n",
         "\xE4"
         "ab ab",
         "\xE4\xA1\xA2 **"},
        {"ab\n",
         "\xC0\xAF"
         "ab",
         "/**"},
        {"aaa\naa\n", "aaaaa", "*****"},
        {"abcd\nbc\ncd\n", "abce bcd", "a**e **d"},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.text);
        CKeyText filter("");
        filter.Rebuild(c.list);
        const std::string fast = Filtered(filter, c.text);
        filter.UsePrefilter(false);
        EXPECT_EQ(Filtered(filter, c.text), fast);
        EXPECT_EQ(fast, c.expected);
    }
    // Random lists and texts over a few letters, separators, CJK, an emoji
    // and a stray byte, where words overlap and share separators often.
    const std::vector<std::string> pieces = {"a",
                                             "b",
                                             "c",
                                             "A",
                                             "-",
                                             " ",
                                             "!",
                                             "\xE4\xB8\xAD",
                                             "\xE6\x96\x87",
                                             "\xEF\xBC\x83",
                                             "\xE3\x80\x80",
                                             "\xF0\x9F\x98\x80",
                                             "\xE4"};
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 300; ++round) {
        std::string list;
        for (uint32_t w = 0, words = 1 + next(6); w < words; ++w) {
            for (uint32_t k = 0, length = 1 + next(4); k < length; ++k)
                list += pieces[next(static_cast<uint32_t>(pieces.size() - 1))];
            list += "\n";
        }
        std::string text;
        for (uint32_t k = 0, length = next(40); k < length; ++k)
            text += pieces[next(static_cast<uint32_t>(pieces.size()))];
        SCOPED_TRACE(list + " / " + text);
        CKeyText filter("");
        filter.Rebuild(list);
        const std::string fast = Filtered(filter, text);
        filter.UsePrefilter(false);
        ASSERT_EQ(Filtered(filter, text), fast);
    }
}

TEST(KeyText, UnlistedCharactersOfEveryEncodedLengthPassUnchanged) {
    CKeyText filter("");
    filter.Rebuild("ab\n");
    // The first and last code point of each UTF-8 length, beside a masked word.
    for (const char* text : {"\x7F", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xEF\xBF\xBF",
                             "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Filtered(filter, std::string(text) + "ab" + text), std::string(text) + "**" + text);
    }
}

TEST(KeyText, EmptyInputLeavesOutputAndNoListCopiesInput) {
    CKeyText filter("");
    EXPECT_EQ(Filtered(filter, ""), "untouched");
    EXPECT_EQ(Filtered(filter, "bad"), "bad");
    filter.Rebuild("x");
    EXPECT_EQ(Filtered(filter, "x"), "x"); // a one-byte list yields no words
}

TEST(KeyText, LongCandidateOfSeparatorsGrowsWithoutLimit) {
    CKeyText filter("");
    filter.Rebuild("ab\n");
    const std::string blanks(300, ' ');
    EXPECT_EQ(Filtered(filter, "a" + blanks), "a" + blanks);
    EXPECT_EQ(Filtered(filter, "a" + blanks + "b"), "*" + blanks + "*");
    EXPECT_EQ(Filtered(filter, "a" + blanks + "x"), "a" + blanks + "x");
    const std::string dashes(5000, '-');
    EXPECT_EQ(Filtered(filter, "A" + dashes + "B!"), "*" + dashes + "*!");
}

TEST(KeyText, SeparatorsAreTheListedAsciiMarksAndTheirFullwidthForms) {
    for (char c : std::string(" !#$%&+-/=@\\^_|~"))
        EXPECT_TRUE(CKeyText::IsSkip(static_cast<unsigned char>(c))) << c;
    for (char c : std::string("\"'()*,.:;?<>[]{}`09azAZ\t\n"))
        EXPECT_FALSE(CKeyText::IsSkip(static_cast<unsigned char>(c))) << c;
    EXPECT_TRUE(CKeyText::IsSkip(0x2014));
    EXPECT_TRUE(CKeyText::IsSkip(0xFF01));
    EXPECT_TRUE(CKeyText::IsSkip(0xFFE5));
    EXPECT_TRUE(CKeyText::IsSkip(0x3000));
    EXPECT_TRUE(CKeyText::IsSkip(0xFF03));
    EXPECT_FALSE(CKeyText::IsSkip(0xFF0E)); // fullwidth full stop
    EXPECT_FALSE(CKeyText::IsSkip(0xFF41)); // fullwidth a
    EXPECT_FALSE(CKeyText::IsSkip(0));
}

// Lists served by nginx, fetched through the entry points.
class KeyTextDownloadTest : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        ASSERT_TRUE(m_nginx.Start(""));
    }
    void TearDown() override {
        DestroySensiviteTextFilter();
        // Released connections are deleted on a later pass of their threads.
        Pump([] { return false; }, 50);
        ThreadManagerFixture::TearDown();
    }
    void Serve(const std::string& name, const std::string& bytes) {
        std::ofstream(m_nginx.Root() + "/" + name, std::ios::binary) << bytes;
    }
    // Filters until the list is in (or the wait ends) and answers the last output.
    std::string FilterWhenBuilt(const std::string& text, const std::string& expected) {
        std::string out;
        Pump(
            [&] {
                out.clear();
                FilterText(text, out);
                return out == expected;
            },
            10000, 5);
        return out;
    }
    qvtest::NginxPeer m_nginx;
};

TEST_F(KeyTextDownloadTest, ListsFromTheServerAreBuiltWhateverTheirLineEnds) {
    struct ListCase {
        const char* name;
        std::string bytes;
    };
    const std::vector<ListCase> lists = {
        {"bom.txt", "\xEF\xBB\xBF"
                    "bad\nword\n"},
        {"crlf.txt", "bad\r\nword\r\n"},
        {"cr.txt", "bad\rword\r"},
        {"nofinal.txt", "bad\nword"},
    };
    std::string out;
    EXPECT_EQ(FilterText("bad", out), RV_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(out, "");
    for (const ListCase& l : lists) {
        SCOPED_TRACE(l.name);
        Serve(l.name, l.bytes);
        CreateSensiviteTextFilter(m_nginx.Url(std::string("/") + l.name));
        EXPECT_EQ(FilterWhenBuilt("a BAD word!", "a *** ****!"), "a *** ****!");
        DestroySensiviteTextFilter();
    }
}

TEST_F(KeyTextDownloadTest, EmptyListAsksAgainAndA404LeavesTextsUnchanged) {
    Serve("empty.txt", "\n\n");
    CreateSensiviteTextFilter(m_nginx.Url("/empty.txt"));
    // No words: every call copies the text and asks the main task thread
    // for the list again; once it is there, it is used.
    std::string out;
    Pump([] { return false; }, 300, 5);
    EXPECT_EQ(FilterText("bad", out), 0);
    EXPECT_EQ(out, "bad");
    Serve("empty.txt", "bad\n");
    EXPECT_EQ(FilterWhenBuilt("bad", "***"), "***");
    DestroySensiviteTextFilter();

    CreateSensiviteTextFilter(m_nginx.Url("/missing.txt"));
    Pump([] { return false; }, 300, 5);
    Serve("missing.txt", "bad\n"); // too late: a 404 leaves the filter stuck
    for (int i = 0; i < 5; ++i) {
        out.clear();
        EXPECT_EQ(FilterText("bad", out), 0);
        EXPECT_EQ(out, "bad");
        Pump([] { return false; }, 50, 5);
    }
}

TEST_F(KeyTextDownloadTest, ReadersOnFourThreadsWhileTheListIsRebuiltAndDestroyed) {
    Serve("words.txt", "bad\nword\n");
    CreateSensiviteTextFilter(m_nginx.Url("/words.txt"));
    ASSERT_EQ(FilterWhenBuilt("bad", "***"), "***");
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                std::string out;
                int rv = FilterText("a bad word", out);
                if (rv == 0)
                    EXPECT_TRUE(out == "a *** ****" || out == "a bad word" || out == "a *** word") << out;
                else
                    EXPECT_EQ(rv, RV_ERROR_NOT_INITIALIZED);
                ++calls;
            }
        });
    }
    for (int round = 0; round < 20; ++round) {
        // The rebuild a finished download makes, on the main task thread.
        s_word_filter->Rebuild(round % 2 ? "bad\nword\n" : "bad\n");
        Pump([] { return false; }, 2, 1);
    }
    DestroySensiviteTextFilter();
    Pump([] { return false; }, 20, 2);
    stop = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_GT(calls.load(), 0);
}

} // namespace key_text_test
