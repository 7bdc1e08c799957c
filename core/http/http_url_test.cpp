/*
 * Checks CHttpUrl parsing against a table of accepted and refused URLs. It also checks that the
 * cached text forms follow later changes of host, port and path.
 */
#include "core/http/http_url.h"

#include <gtest/gtest.h>

TEST(HttpUrlTest, ParseTable) {
    struct Case {
        const char* url;
        bool ok;
        const char* scheme;
        const char* host;
        int port;
        const char* path;
        const char* expectedSpec;
    } cases[] = {
        {"http://h", true, "http", "h", 80, "/", "http://h/"},
        {"HTTPS://h:8443/a?b=1", true, "https", "h", 8443, "/a?b=1", "https://h:8443/a?b=1"},
        {"  http://h:/x", true, "http", "h", 80, "/x", "http://h/x"},
        {"http://h?q=1", true, "http", "h", 80, "/?q=1", "http://h/?q=1"},
        {"http://h#f", true, "http", "h", 80, "/#f", "http://h/#f"},
        {"http://[::1]:8080/p", true, "http", "::1", 8080, "/p", "http://[::1]:8080/p"},
        {"file:///tmp/a.flv", true, "file", "", 0, "/tmp/a.flv", nullptr},
        {"http://h:0/", false, "", "", 0, "", nullptr},
        {"http://h:65536/", false, "", "", 0, "", nullptr},
        {"http://h:65616/", false, "", "", 0, "", nullptr},
        {"http://h:8x/", false, "", "", 0, "", nullptr},
        {"http://user:pw@h/", false, "", "", 0, "", nullptr},
        {"http://good.com@evil.com/", false, "", "", 0, "", nullptr},
        {"http://h/a b", false, "", "", 0, "", nullptr},
        {"http://h/a\r\nX: y", false, "", "", 0, "", nullptr},
        {"http:///x", false, "", "", 0, "", nullptr},
        {"ftp://h/", false, "", "", 0, "", nullptr},
        {"ws://h/", false, "", "", 0, "", nullptr},
        {"", false, "", "", 0, "", nullptr},
        {"    ", false, "", "", 0, "", nullptr},
    };
    // Each case uses a fresh object, so nothing from an earlier parse carries over. For refused
    // URLs only the return value is checked.
    for (const Case& c : cases) {
        CHttpUrl url;
        ASSERT_EQ(!!url.Initialize(c.url), c.ok) << c.url;
        if (!c.ok)
            continue;
        EXPECT_EQ(url.GetScheme(), c.scheme) << c.url;
        EXPECT_EQ(url.GetHostName(), c.host) << c.url;
        EXPECT_EQ(url.GetPort(), c.port) << c.url;
        EXPECT_EQ(url.GetPath(), c.path) << c.url;
        // The spec is compared only where one is given, which leaves out the file URL.
        if (c.expectedSpec) {
            EXPECT_EQ(url.GetAsciiSpec(), c.expectedSpec) << c.url;
        }
    }
}

TEST(HttpUrlTest, CachesFollowChanges) {
    CHttpUrl url;
    ASSERT_TRUE(url.Initialize("http://a/x"));
    EXPECT_EQ(url.GetNameAndPort(1), "a:80");
    EXPECT_EQ(url.GetAsciiSpecNoPath(), "http://a");
    EXPECT_EQ(url.GetAsciiSpec(), "http://a/x");
    ASSERT_TRUE(url.SetNameAndPort("b:81"));
    ASSERT_TRUE(url.SetPath("/y"));
    EXPECT_EQ(url.GetAsciiSpecNoPath(), "http://b:81");
    EXPECT_EQ(url.GetAsciiSpec(), "http://b:81/y");
    EXPECT_FALSE(url.SetPath("/y z"));
}
