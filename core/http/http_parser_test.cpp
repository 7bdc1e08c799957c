/*
 * Tests drive CHttpParserT the way a connection does: each receive is fed to Analyse while the
 * package holds unread bytes, a finished message has its body taken with GetContent and the parser
 * is cleared before the same package is parsed on. Response streams are split at every byte and
 * fed in both modes, whole-message and part callback, and must give the same bodies. Malformed
 * input, cut messages and head limits are checked across read boundaries. The last tests check
 * that part callback hands on whole received blocks without copying them, and that the body size
 * limit applies to those blocks too.
 */
#include "core/http/http_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Counts OnResponseFinished calls, so a test can check that each message is reported complete once
// and a cut one never is.
struct Owner {
    int finished = 0;
    void OnResponseFinished() { ++finished; }
};

// Drives a response parser as a connection does and collects the messages.
struct Feeder {
    Owner owner;
    CHttpResponseHeaderMgr head;
    CHttpParserT<CHttpResponseHeaderMgr, Owner> parser{head, &owner};
    std::vector<std::string> bodies;
    std::vector<int> statuses;
    std::string current; // part-callback bytes of the message in progress
    int error = 0;

    // Without part callback, Feed calls this only after a finished message, because an unfinished
    // one makes Analyse return RV_ERROR_PARTIAL_DATA. Any earlier call would fail the assert on
    // RV_ERROR_NOT_INITIALIZED.
    void TakeBody() {
        CDataPackage* out = nullptr;
        ASSERT_EQ(parser.GetContent(out), 0);
        if (out) {
            current += out->FlattenPackage();
            out->DestroyPackage();
        }
    }
    // The status is read before Clear, which resets the head. Clear lets the next message start on
    // the bytes still unread in the package.
    void Done() {
        TakeBody();
        bodies.push_back(current);
        statuses.push_back(head.GetStatus());
        current.clear();
        parser.Clear();
    }
    // An error sticks, so once a message is malformed, later receives are ignored. An empty piece
    // never enters the loop.
    void Feed(const std::string& bytes) {
        if (error)
            return;
        CDataPackage pkg(static_cast<DWORD>(bytes.size()), bytes.data(), CDataPackage::DONT_DELETE,
                         static_cast<DWORD>(bytes.size()));
        // One receive may hold several pipelined messages, so parsing goes on until the package
        // has no unread bytes.
        while (pkg.GetPackageLength() > 0) {
            int rv = parser.Analyse(pkg);
            if (rv == RV_ERROR_PARTIAL_DATA)
                return;
            if (rv != 0) {
                error = rv;
                return;
            }
            // A 0 result without a finished message only comes with part callback; the body
            // received so far is taken now.
            if (!parser.IsFinished()) {
                TakeBody();
                return;
            }
            Done();
        }
    }
    // Done runs only when this close ended the message. Close-delimited bodies are finished here
    // and never by Feed.
    int Close() {
        int rv = parser.HandleConnectionClosed();
        if (rv == 0 && parser.IsFinished())
            Done();
        return rv;
    }
};

// bodies lists one expected body per message; needsClose marks a stream whose last body ends only
// at the connection close.
struct Wire {
    const char* name;
    std::string bytes;
    std::vector<std::string> bodies;
    bool needsClose;
};

// The 204 in "pipelined" gives an empty body, and the next head follows at once. In "gzip then
// chunked" the last coding decides the framing, and the body bytes come out as sent.
std::vector<Wire> Responses() {
    return {
        {"length", "HTTP/1.1 200 OK\r\nServer: nginx\r\nContent-Length: 5\r\n\r\nhello", {"hello"}, false},
        {"chunked with extensions and trailers",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5;name=value\r\nhello\r\n1A ; a=\"b\"\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nX-T: 1\r\nX-U: "
         "2\r\n\r\n",
         {"helloabcdefghijklmnopqrstuvwxyz"},
         false},
        {"pipelined",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabHTTP/1.1 204 No Content\r\n\r\n"
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nxyz\r\n0\r\n\r\n"
         "HTTP/1.1 404 Not Found\r\nContent-Length: 1\r\n\r\nz",
         {"ab", "", "xyz", "z"},
         false},
        {"close delimited",
         "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\n\r\nFLV\x01 stream bytes",
         {"FLV\x01 stream bytes"},
         true},
        {"gzip then chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n2\r\nzz\r\n0\r\n\r\n",
         {"zz"},
         false},
    };
}

} // namespace

TEST(HttpParserTest, SplitAtEveryByteGivesSameMessages) {
    for (const Wire& w : Responses()) {
        for (bool part : {false, true}) {
            // cut runs up to size inclusive, so both ends also feed an empty piece, which must
            // change nothing.
            for (size_t cut = 0; cut <= w.bytes.size(); ++cut) {
                Feeder f;
                f.parser.SetPartCallback(part);
                f.Feed(w.bytes.substr(0, cut));
                f.Feed(w.bytes.substr(cut));
                if (w.needsClose) {
                    EXPECT_EQ(f.Close(), 0);
                }
                EXPECT_EQ(f.error, 0) << w.name << " cut " << cut;
                EXPECT_EQ(f.bodies, w.bodies) << w.name << " cut " << cut << " part " << part;
                // OnResponseFinished fires once per message, so its count equals the number of
                // expected bodies.
                EXPECT_EQ(f.owner.finished, static_cast<int>(w.bodies.size())) << w.name;
            }
            Feeder one; // one byte per receive
            one.parser.SetPartCallback(part);
            for (char c : w.bytes)
                one.Feed(std::string(1, c));
            if (w.needsClose)
                one.Close();
            EXPECT_EQ(one.bodies, w.bodies) << w.name << " bytewise";
        }
    }
}

// Each case must end in RV_ERROR_FAILURE before any body is delivered. For example, 9000 bytes of
// value exceed the 8192-byte MAX_LINE, and 0x100000001 does not fit 32 bits.
TEST(HttpParserTest, MalformedAndHostileInputFails) {
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"bare line feed in head", "HTTP/1.1 200 OK\nContent-Length: 0\r\n\r\n"},
        {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
        {"empty chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\nabc"},
        {"chunk size junk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1x\r\n"},
        {"chunk size wraps 32 bits",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000001\r\nab\r\n"},
        {"chunk size of 64 bits",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n"},
        {"chunk data without CRLF", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\naXY"},
        {"bad content length", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello"},
        {"negative content length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nhello"},
        {"conflicting content lengths",
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"},
        {"over-long head line", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n"},
        {"over-long line never ended", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(9000, 'a')},
        {"over-long head", "HTTP/1.1 200 OK\r\n" +
                               [] {
                                   // Each line is about 44 bytes, so the 101st field line passes
                                   // MAX_FIELDS at roughly 4.4 KiB, long before the 64 KiB head
                                   // limit.
                                   std::string s;
                                   for (int i = 0; i < 2000; ++i)
                                       s += "X-H" + std::to_string(i) +
                                            ": 0123456789012345678901234567890123\r\n";
                                   return s;
                               }()},
        {"over-long chunk line",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(9000, 'e')},
        {"over-long trailers", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" +
                                   [] {
                                       std::string s;
                                       for (int i = 0; i < 3000; ++i)
                                           s += "X-T: 01234567890123456789012345\r\n";
                                       return s;
                                   }()},
    };
    // The count is taken before the cases, so header names a peer sends can be shown not to add
    // entries.
    size_t atomsBefore = CHttpAtomList::Instance()->GetCreatedCount();
    for (const Case& c : cases) {
        Feeder f;
        // Delivered in pieces so that limits are checked across receives too.
        for (size_t pos = 0; pos < c.bytes.size(); pos += 1000)
            f.Feed(c.bytes.substr(pos, 1000));
        EXPECT_EQ(f.error, RV_ERROR_FAILURE) << c.name;
        EXPECT_TRUE(f.bodies.empty()) << c.name;
    }
    // Thousands of header names from a peer did not grow the process-wide table.
    EXPECT_EQ(CHttpAtomList::Instance()->GetCreatedCount(), atomsBefore);
}

// A 0x80000-byte (524288) chunk fits the 1 MiB limit. With part callback, its first 1000 bytes
// come out before the chunk is complete.
TEST(HttpParserTest, HugeAnnouncedChunkIsStreamedNotBuffered) {
    Feeder f;
    f.parser.SetPartCallback(true);
    f.parser.SetMaxBodySize(1 << 20);
    f.Feed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000\r\n");
    f.Feed(std::string(1000, 'a'));
    EXPECT_EQ(f.error, 0);
    EXPECT_EQ(f.current.size(), 1000u); // delivered before the chunk is complete
    Feeder g;
    g.parser.SetMaxBodySize(1 << 20);
    // 0x100001 is 1048577, one byte over 1 << 20. The announced size alone fails, and no chunk
    // data is needed for the failure.
    g.Feed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100001\r\n");
    EXPECT_EQ(g.error, RV_ERROR_FAILURE);
}

// These cases show which close result ends a message. A partial head line is held in the line
// buffer, so "head only half" is cut, not empty. The HTTP/1.0 head with neither length nor coding
// leaves a close-delimited body that the close finishes with 0 bytes.
TEST(HttpParserTest, CutMessagesAreNotReportedComplete) {
    struct Case {
        const char* name;
        std::string bytes;
        int closeResult;
    } cases[] = {
        {"short content length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", RV_ERROR_PARTIAL_DATA},
        {"chunked without last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n",
         RV_ERROR_PARTIAL_DATA},
        {"head only half", "HTTP/1.1 200 OK\r\nContent-Le", RV_ERROR_PARTIAL_DATA},
        {"nothing", "", RV_ERROR_NOT_INITIALIZED},
        {"close-delimited empty", "HTTP/1.0 200 OK\r\n\r\n", 0},
    };
    for (const Case& c : cases) {
        Feeder f;
        f.Feed(c.bytes);
        EXPECT_EQ(f.Close(), c.closeResult) << c.name;
        // The message counts as finished only when HandleConnectionClosed returned 0.
        EXPECT_EQ(f.owner.finished, c.closeResult == 0 ? 1 : 0) << c.name;
    }
}

// A length of 10 is collected as shared blocks; the failed early GetContent leaves "abc" in place,
// so the whole body comes out once complete.
TEST(HttpParserTest, GetContentBeforeTheEndNeedsPartCallback) {
    Feeder f;
    f.Feed("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    CDataPackage* out = nullptr;
    EXPECT_EQ(f.parser.GetContent(out), RV_ERROR_NOT_INITIALIZED);
    f.Feed("defghij");
    ASSERT_EQ(f.bodies.size(), 1u);
    EXPECT_EQ(f.bodies[0], "abcdefghij");
}

// Both requests arrive in one package. The first Analyse stops after the first head, and after
// Clear the unread bytes are parsed as the second request.
TEST(HttpParserTest, RequestsWithoutLengthHaveNoBody) {
    Owner owner;
    CHttpRequestHeaderMgr head;
    CHttpParserT<CHttpRequestHeaderMgr, Owner> parser(head, &owner);
    std::string bytes = "GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\n\r\n";
    CDataPackage pkg(static_cast<DWORD>(bytes.size()), bytes.data(), CDataPackage::DONT_DELETE,
                     static_cast<DWORD>(bytes.size()));
    ASSERT_EQ(parser.Analyse(pkg), 0);
    EXPECT_EQ(head.GetPath(), "/a");
    parser.Clear();
    ASSERT_EQ(parser.Analyse(pkg), 0); // the second request is not body of the first
    EXPECT_EQ(head.GetPath(), "/b");
    EXPECT_EQ(owner.finished, 2);
}

namespace http_parser_head_limits {

// Feeds a head line by line, each line feed in a read of its own (or one byte
// per read), as a hostile peer may; returns the first failure, else 0 once
// the head is complete.
template <class Head> int FeedHead(const std::string& firstLine, int fields, size_t valueLen, bool bytewise) {
    Owner owner;
    Head head;
    CHttpParserT<Head, Owner> parser(head, &owner);
    std::vector<std::string> reads;
    std::vector<std::string> lines = {firstLine};
    for (int i = 0; i < fields; ++i)
        lines.push_back("X-H" + std::to_string(i) + ": " + std::string(valueLen, 'v') + "\r\n");
    lines.push_back("\r\n");
    for (const std::string& line : lines) {
        if (bytewise) {
            for (char c : line)
                reads.emplace_back(1, c);
        } else {
            // The line without its line feed is held in the line buffer and counted at once, and
            // the lone "\n" then completes it. This checks that the limits hold whatever the read
            // boundaries.
            reads.push_back(line.substr(0, line.size() - 1));
            reads.push_back("\n");
        }
    }
    for (const std::string& r : reads) {
        CDataPackage pkg(static_cast<DWORD>(r.size()), r.data(), CDataPackage::DONT_DELETE,
                         static_cast<DWORD>(r.size()));
        int rv = parser.Analyse(pkg);
        if (rv != 0 && rv != RV_ERROR_PARTIAL_DATA)
            return rv;
    }
    // When the reads run out before the blank line, the head is reported as incomplete.
    return head.HaveAllHeaders() ? 0 : RV_ERROR_PARTIAL_DATA;
}

} // namespace http_parser_head_limits

// Field lines with a 700-byte value take 708 or 709 bytes. 90 of them plus the 17-byte status line
// and the blank line make 63819 bytes, under 65536. With 93 field lines, the 65536-byte limit is
// passed before the blank line (about 65.9 KiB). Short lines fail on the count: the 101st field
// line passes MAX_FIELDS.
TEST(HttpParserTest, HeadLimitsHoldWhateverTheReadBoundaries) {
    using http_parser_head_limits::FeedHead;
    struct Case {
        const char* name;
        int fields;
        size_t valueLen;
        int rv;
    } cases[] = {
        {"head just under the size limit", 90, 700, 0},               // about 63.9 KiB
        {"head just over the size limit", 93, 700, RV_ERROR_FAILURE}, // about 64.5 KiB
        {"as many header lines as allowed", 100, 2, 0},
        {"one header line too many", 101, 2, RV_ERROR_FAILURE},
        {"thousands of short lines", 5000, 0, RV_ERROR_FAILURE},
    };
    for (const Case& c : cases) {
        for (bool bytewise : {false, true}) {
            EXPECT_EQ(c.rv,
                      FeedHead<CHttpResponseHeaderMgr>("HTTP/1.1 200 OK\r\n", c.fields, c.valueLen, bytewise))
                << c.name << " response, bytewise " << bytewise;
            EXPECT_EQ(c.rv,
                      FeedHead<CHttpRequestHeaderMgr>("GET / HTTP/1.1\r\n", c.fields, c.valueLen, bytewise))
                << c.name << " request, bytewise " << bytewise;
        }
    }
}

namespace http_parser_pass_on {

// Each position gets a byte from a shifted alphabet cycle, so lost, repeated or reordered bytes
// change the result.
std::string Pattern(size_t size, size_t seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
    return s;
}

// A received piece: a level over a block of its own, as the TCP transport and
// the thread proxy hand on a large read, or borrowed bytes.
CDataPackage* Piece(const std::string& bytes, bool block) {
    // A block piece owns its own data block, so a level handed on uncopied can be recognised by
    // that block. A borrowed piece points into the string.
    const auto len = static_cast<DWORD>(bytes.size());
    auto* level = new CDataPackage(len, bytes.data(),
                                   block ? CDataPackage::ALLOC_BLOCK : CDataPackage::DONT_DELETE, len);
    level->SetFlag(CDataPackage::DUPLICATED); // freed with DestroyPackage
    return level;
}

} // namespace http_parser_pass_on

// With part callback, a received block that holds only body bytes is handed
// on as it is; whatever mix of blocks, borrowed bytes and a piece running into
// the next response arrives, the bytes come out whole and in order, and the
// next response starts where the body ended.
TEST(HttpParserTest, PartCallbackPassesWholeBlocksOnUncopied) {
    using http_parser_pass_on::Pattern;
    using http_parser_pass_on::Piece;
    struct Step {
        size_t size;
        bool block;
    };
    struct Case {
        const char* name;
        bool lengthKnown; // else the body runs to the close
        std::vector<Step> steps;
    } cases[] = {
        {"blocks only", true, {{100000, true}, {65536, true}, {9000, true}}},
        {"blocks only, to the close", false, {{100000, true}, {65536, true}}},
        {"small block, borrowed, then blocks",
         true,
         {{100, true}, {20000, false}, {90000, true}, {30000, true}}},
        {"block, then a trickle", true, {{50000, true}, {10, false}, {3, true}, {8192, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t total = 0;
        for (const Step& s : c.steps)
            total += s.size;
        const std::string body = Pattern(total, 3);
        const std::string next = "HTTP/1.1 204 No Content\r\n\r\n";
        Owner owner;
        CHttpResponseHeaderMgr head;
        CHttpParserT<CHttpResponseHeaderMgr, Owner> parser(head, &owner);
        parser.SetPartCallback(true);
        std::string got;
        std::vector<std::string> messages;
        size_t passedOn = 0;
        // GetContent is called after every Analyse; a level of its output that shares the received
        // piece's data block was passed on without a copy.
        auto feed = [&](CDataPackage& data) {
            while (data.GetPackageLength() > 0) {
                const int rv = parser.Analyse(data);
                ASSERT_TRUE(rv == 0 || rv == RV_ERROR_PARTIAL_DATA) << rv;
                CDataPackage* out = nullptr;
                ASSERT_EQ(parser.GetContent(out), 0);
                if (out) {
                    for (const CDataPackage* level = out; level; level = level->GetNext())
                        if (level->GetDataBlock() && level->GetDataBlock() == data.GetDataBlock())
                            ++passedOn;
                    got += out->FlattenPackage();
                    out->DestroyPackage();
                }
                // An unfinished message waits for the next receive; a finished one is recorded and
                // the rest of the package starts the next message.
                if (!parser.IsFinished())
                    return;
                messages.push_back(got);
                got.clear();
                parser.Clear();
            }
        };
        const std::string start =
            c.lengthKnown ? "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n"
                          : std::string("HTTP/1.0 200 OK\r\n\r\n");
        CDataPackage* first = Piece(start, false);
        feed(*first);
        first->DestroyPackage();
        size_t at = 0;
        size_t wholeBlocks = 0;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            std::string bytes = body.substr(at, s.size);
            at += s.size;
            // Only a whole block of at least kShareFrom bytes that holds nothing but body is
            // expected to be passed on.
            const bool last = i + 1 == c.steps.size();
            if (last && c.lengthKnown)
                bytes += next; // runs into the next response: copied, the rest stays
            else if (s.block && s.size >= CHttpBodyChain::kShareFrom)
                ++wholeBlocks;
            CDataPackage* data = Piece(bytes, s.block);
            feed(*data);
            data->DestroyPackage();
        }
        // The body runs to the close and was already taken piece by piece. HandleConnectionClosed
        // only marks it finished, and got holds the whole body.
        if (!c.lengthKnown) {
            EXPECT_EQ(parser.HandleConnectionClosed(), 0);
            messages.push_back(got);
        }
        // With a length, the 204 behind the body is a message of its own.
        const std::vector<std::string> expected =
            c.lengthKnown ? std::vector<std::string>{body, ""} : std::vector<std::string>{body};
        EXPECT_TRUE(messages == expected);
        // Every expected block was passed on and nothing else, so a copied piece or a missed block
        // changes this count.
        EXPECT_EQ(passedOn, wholeBlocks);
    }
}

// The per-receive limit of part callback holds for blocks passed on too.
TEST(HttpParserTest, PartCallbackLimitCoversPassedOnBlocks) {
    // With part callback, the 1000000-byte Content-Length is not checked against the 50000 limit
    // at the head. The limit applies per receive, because GetContent drops the bytes it hands
    // over.
    Owner owner;
    CHttpResponseHeaderMgr head;
    CHttpParserT<CHttpResponseHeaderMgr, Owner> parser(head, &owner);
    parser.SetPartCallback(true);
    parser.SetMaxBodySize(50000);
    const std::string start = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n";
    CDataPackage headPiece(static_cast<DWORD>(start.size()), start.data(), CDataPackage::DONT_DELETE,
                           static_cast<DWORD>(start.size()));
    ASSERT_EQ(parser.Analyse(headPiece), 0);
    // The 40000-byte block is taken and drained. The 60000-byte block, passed on whole, alone
    // exceeds 50000, so Analyse fails.
    for (size_t size : {40000u, 60000u}) {
        CDataPackage* data = http_parser_pass_on::Piece(http_parser_pass_on::Pattern(size, 1), true);
        const int rv = parser.Analyse(*data);
        data->DestroyPackage();
        if (size < 50000) {
            EXPECT_EQ(rv, 0);
            CDataPackage* out = nullptr;
            ASSERT_EQ(parser.GetContent(out), 0);
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out->GetPackageLength(), size);
            out->DestroyPackage();
        } else {
            EXPECT_EQ(rv, RV_ERROR_FAILURE);
        }
    }
}
