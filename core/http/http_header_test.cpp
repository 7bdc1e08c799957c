/*
 * Unit tests for atom lookup and interning, header merge and removal, refusal of line breaks,
 * start-line parsing, and the bounded Content-Length that POST requests need. The atom table is a
 * process-wide singleton, so a name interned in one test, such as "X-Qv-Unit" or "Foo", stays
 * interned for later tests in the same run. Every other case builds a fresh header object.
 */
#include "core/http/http_header.h"

#include <gtest/gtest.h>

// Lookup ignores case and surrounding spaces, and the table spells ETag as "Etag".
TEST(HttpAtomTest, LookupIgnoresCaseAndSpacesAndInternsOnce) {
    CHttpAtomList* list = CHttpAtomList::Instance();
    for (const char* name : {"content-length", "CONTENT-LENGTH", "  Content-Length  "})
        EXPECT_EQ(list->ResolveAtom(name, FALSE), CHttpAtomList::Content_Length) << name;
    EXPECT_STREQ(CHttpAtomList::ETag.get(), "Etag");

    EXPECT_TRUE(list->ResolveAtom("X-Qv-Unit", FALSE).IsNull());
    // Interning with TRUE returns the same atom for later lookups in any case and keeps the first
    // spelling.
    CHttpAtom made = list->ResolveAtom("X-Qv-Unit", TRUE);
    ASSERT_FALSE(made.IsNull());
    EXPECT_EQ(list->ResolveAtom("x-qv-unit", TRUE), made);
    EXPECT_STREQ(made.get(), "X-Qv-Unit");
    // Names that would break a head line never become atoms.
    for (const char* bad : {"", "   ", "X-A\r\nEvil", "X:Y", "X Y"})
        EXPECT_TRUE(list->ResolveAtom(bad, TRUE).IsNull()) << bad;
}

TEST(HttpHeaderTest, MergeRulesAndRemoval) {
    CHttpResponseHeaderMgr h;
    struct {
        const char* line;
    } lines[] = {{"Accept: a"}, {"Accept: b"}, {"Set-Cookie: x=1"}, {"Set-Cookie: y=2"}, {"Host: one"},
                 {"Host: two"}, {"X-Foo: 1"},  {"X-Foo:"},          {"Foo bar"},         {"k=v"}};
    // The lines go straight to ParseHeaderLine, so no start line is needed. "X-Foo:" removes the
    // earlier "X-Foo: 1", "Foo bar" splits at the space, and "k=v" splits at '='.
    for (auto& l : lines)
        h.ParseHeaderLine(l.line);
    std::string v;
    EXPECT_TRUE(h.GetHeader(CHttpAtomList::Accept, v));
    EXPECT_EQ(v, "a, b");
    EXPECT_TRUE(h.GetHeader(CHttpAtomList::Set_Cookie, v));
    EXPECT_EQ(v, "x=1\ny=2");
    EXPECT_TRUE(h.GetHeader(CHttpAtomList::Host, v));
    EXPECT_EQ(v, "two");
    // Unknown received names are kept by spelling, found once our code interns them.
    EXPECT_TRUE(h.GetHeader(CHttpAtomList::Instance()->ResolveAtom("Foo", TRUE), v));
    EXPECT_EQ(v, "bar");
    EXPECT_FALSE(h.PeekHeader(CHttpAtomList::Instance()->ResolveAtom("X-Foo", TRUE)));

    // merge FALSE on an existing field succeeds but leaves the value alone.
    EXPECT_TRUE(h.SetHeader(CHttpAtomList::Host, "three", FALSE));
    h.GetHeader(CHttpAtomList::Host, v);
    EXPECT_EQ(v, "two");

    std::string flat;
    h.Flatten(flat);
    // The line-feed-merged Set-Cookie value comes out as two separate fields.
    EXPECT_NE(flat.find("Set-Cookie: x=1\r\nSet-Cookie: y=2\r\n"), std::string::npos);
    EXPECT_NE(flat.find("Accept: a, b\r\n"), std::string::npos);
}

TEST(HttpHeaderTest, ValuesWithLineBreaksAreRefused) {
    CHttpRequestHeaderMgr h;
    // Neither refused call stores anything, so Cookie stays absent.
    EXPECT_FALSE(h.SetHeader(CHttpAtomList::Cookie, "a=1\r\nX-Evil: 1", FALSE));
    EXPECT_FALSE(h.SetHeader(CHttpAtomList::Cookie, std::string("a\0b", 3), FALSE));
    EXPECT_FALSE(h.PeekHeader(CHttpAtomList::Cookie));
    EXPECT_FALSE(h.SetPath("/a\r\nHost: x"));
    EXPECT_FALSE(h.SetPath("/a b"));
    EXPECT_TRUE(h.SetPath("/a?b=1"));
    EXPECT_FALSE(h.SetMethod(CHttpAtomList::Host));
    EXPECT_TRUE(h.SetMethod(CHttpAtomList::Get));
    h.SetVersion(11);
    h.SetHeader(CHttpAtomList::Host, "h", FALSE);
    EXPECT_EQ(h.Flatten(), "GET /a?b=1 HTTP/1.1\r\nHost: h\r\n");
}

TEST(HttpHeaderTest, StartLines) {
    struct Case {
        const char* line;
        bool ok;
        int version;
        int status;
        const char* text;
    } cases[] = {
        {"HTTP/1.1 404 Not Found", true, 11, 404, "Not Found"},
        {"HTTP/1.1 200", true, 11, 200, "OK"},
        {"HTTP 200 OK", true, 10, 200, "OK"},
        {"HTTP/2.0 200 OK", false, 0, 0, ""},
        {"HTTP/1.1 abc", false, 0, 0, ""},
        {"HTTP/1.1 2000 X", false, 0, 0, ""},
        {"FTP/1.1 200 OK", false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        CHttpResponseHeaderMgr h;
        // ParseLine needs the "\r\n" terminator, and each head here has only its first line.
        EXPECT_EQ(!!h.ParseLine(std::string(c.line) + "\r\n"), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(h.GetVersion(), c.version) << c.line;
            EXPECT_EQ(h.GetStatus(), c.status) << c.line;
            EXPECT_EQ(h.GetStatusText(), c.text) << c.line;
        }
    }
    // Request lines split at the first and last space, so a space inside the path survives. An
    // unknown version falls back to 1.0 but still succeeds, while one space or a leading space
    // fails.
    struct Req {
        const char* line;
        bool ok;
        const char* path;
        int version;
    } reqs[] = {
        {"GET /a b HTTP/1.1", true, "/a b", 11},
        {"GET /a HTTP/2.0", true, "/a", 10},
        {"GET /a", false, "", 0},
        {" GET / HTTP/1.1", false, "", 0},
        {"BREW / HTTP/1.1", false, "", 0}, // unknown methods are not interned
    };
    for (const Req& r : reqs) {
        CHttpRequestHeaderMgr h;
        EXPECT_EQ(!!h.ParseLine(std::string(r.line) + "\r\n"), r.ok) << r.line;
        if (r.ok) {
            EXPECT_EQ(h.GetPath(), r.path);
            EXPECT_EQ(h.GetVersion(), r.version);
        }
    }
}

// Each head is cut at every '\n' with its terminator kept, and the closing "\r\n" triggers the
// POST length check. 2097153 is one above the 0x200000 default, "12x" is not decimal, and GET is
// never checked.
TEST(HttpHeaderTest, PostNeedsBoundedContentLength) {
    struct Case {
        const char* head;
        bool ok;
    } cases[] = {
        {"POST / HTTP/1.1\r\n", false},
        {"POST / HTTP/1.1\r\nContent-Length: 2097153\r\n", false},
        {"POST / HTTP/1.1\r\nContent-Length: 12x\r\n", false},
        {"POST / HTTP/1.1\r\nContent-Length: 10\r\n", true},
        {"GET / HTTP/1.1\r\n", true},
    };
    for (const Case& c : cases) {
        CHttpRequestHeaderMgr h;
        std::string head(c.head);
        bool ok = true;
        size_t pos = 0;
        while (pos < head.size()) {
            size_t lf = head.find('\n', pos);
            ok = ok && h.ParseLine(head.substr(pos, lf + 1 - pos));
            pos = lf + 1;
        }
        ok = ok && h.ParseLine("\r\n");
        EXPECT_EQ(ok, c.ok) << c.head;
    }
    CHttpResponseHeaderMgr r;
    // Status 204 forbids a body, so the stored Content-Length is overridden.
    r.SetStatus(204);
    r.SetHeader(CHttpAtomList::Content_Length, "10", FALSE);
    EXPECT_EQ(r.GetContentLength(), 0u);
}
