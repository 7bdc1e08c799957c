// Stream authentication: credentials in the tcUrl, the refusal parser and the
// two challenge responses. Expected digests were computed independently with
// Python's hashlib and base64.
#include "core/media/rtmp/rtmp_auth.h"

#include <gtest/gtest.h>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"

namespace {

RtmpNonceSource FixedNonce(unsigned int aValue) {
    return [aValue](unsigned int& aOut) {
        aOut = aValue;
        return TRUE;
    };
}

struct CredentialCase {
    const char* tcUrl;
    BOOL found;
    const char* stripped;
    const char* user;
    const char* password;
};

TEST(RtmpAuthTest, CredentialsAreTakenOnlyFromTheAuthority) {
    const CredentialCase cases[] = {
        {"rtmp://host/live", FALSE, "rtmp://host/live", "", ""},
        {"rtmp://alice:secret@host:1940/live?x=1", TRUE, "rtmp://host:1940/live?x=1", "alice", "secret"},
        {"rtmp://alice@host/app/s", TRUE, "rtmp://host/app/s", "", ""},
        // An '@' in the query (an e-mail as nick name) is not a credentials block.
        {"rtmp://host/live?nick=a@b.example&new=true", FALSE, "rtmp://host/live?nick=a@b.example&new=true",
         "", ""},
        {"rtmp://u:p@host/live?mail=a@b", TRUE, "rtmp://host/live?mail=a@b", "u", "p"},
        // A password that itself holds an '@': the host follows the last one.
        {"rtmp://u:p@ss@host/live", TRUE, "rtmp://host/live", "u", "p@ss"},
        {"u:p@host/live", TRUE, "host/live", "u", "p"},
        {"rtmp://host", FALSE, "rtmp://host", "", ""},
    };
    for (const CredentialCase& c : cases) {
        std::string stripped, user, password;
        EXPECT_EQ(c.found, ExtractRtmpCredentials(c.tcUrl, stripped, user, password)) << c.tcUrl;
        EXPECT_EQ(c.stripped, stripped) << c.tcUrl;
        EXPECT_EQ(c.user, user) << c.tcUrl;
        EXPECT_EQ(c.password, password) << c.tcUrl;
    }
}

TEST(RtmpAuthTest, PairsStoreKnownKeysAndSkipBadOnes) {
    CRtmpAuthValues values;
    testing::internal::CaptureStderr();
    ParseRtmpAuthPairs("reason=needauth&user=alice&salt=s1&broken&challenge=c&opaque=&nonce=n&salt=s2",
                       values);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ("alice", values.user);
    EXPECT_EQ("s2", values.salt); // a later pair overwrites
    EXPECT_EQ("c", values.challenge);
    EXPECT_EQ("", values.opaque); // empty value: nothing stored
    EXPECT_EQ("n", values.nonce);
    EXPECT_NE(std::string::npos, log.find("Ignoring unsupported var key=reason,value=needauth"));
    EXPECT_NE(std::string::npos, log.find("Parse param error,param=broken"));
    EXPECT_NE(std::string::npos, log.find("Variable key=opaque have NULL value."));
}

TEST(RtmpAuthTest, ResponsesMatchKnownVectors) {
    EXPECT_EQ("iEQ4ispBLSKysgN260zDCQ==",
              RtmpAdobeResponse("alice", "s4lt", "secret", "op1", "ch1", "0000002a"));
    EXPECT_EQ("XN0HOBrRJEa0dIaEENNgLg==",
              RtmpAdobeResponse("alice", "s4lt", "secret", "", "ch1", "deadbeef"));
    EXPECT_EQ("publish:/live/_definst_", RtmpLlnwDigestPath("live"));
    EXPECT_EQ("publish:/app/inst", RtmpLlnwDigestPath("app/inst"));
    EXPECT_EQ("4fb48bc4179ab41dcbdca650f487575a", RtmpLlnwResponse("bob", "pw", "live", "n0nce", "0000002a"));
    EXPECT_EQ("e6dcdf7aab24f0bc33278f7342f33bf1",
              RtmpLlnwResponse("bob", "pw", "app/inst", "n0nce", "0000002a"));
}

struct RefusalCase {
    const char* description;
    const char* user;
    const char* password;
    int result;
    const char* params;  // expected GetParams() on success
    const char* logPart; // expected in the WARN/INFO output
};

TEST(RtmpAuthTest, RefusalsDecideReconnectOrFailure) {
    const RefusalCase cases[] = {
        {"[ AccessManager.Reject ] : [ code=403 need auth; authmod=adobe ] : ", "alice", "secret", RV_OK,
         "?authmod=adobe&user=alice", "auth_params=?authmod=adobe&user=alice"},
        {"[ AccessManager.Reject ] : [ authmod=adobe ] : "
         "?reason=needauth&user=alice&salt=s4lt&challenge=ch1&opaque=op1",
         "alice", "secret", RV_OK,
         "?authmod=adobe&user=alice&challenge=0000002a&response=iEQ4ispBLSKysgN260zDCQ==&opaque=op1",
         "Ignoring unsupported var key=reason"},
        {"[ AccessManager.Reject ] : [ authmod=llnw ] : ?reason=needauth&user=bob&nonce=n0nce", "bob", "pw",
         RV_OK,
         "?authmod=llnw&user=bob&nonce=n0nce&cnonce=0000002a&nc=00000001&response="
         "4fb48bc4179ab41dcbdca650f487575a",
         "auth_params=?authmod=llnw"},
        {"NetConnection.Connect.Rejected", "alice", "secret", RV_ERROR_FAILURE, "",
         "Unknown connect error (unsupported authentication method?)."},
        {"[ code=403 need auth; authmod=adobe ]", "", "", RV_ERROR_FAILURE, "", "No credentials set."},
        {"authmod=adobe ?reason=authfailed", "alice", "secret", RV_ERROR_FAILURE, "",
         "Incorrect username/password."},
        {"authmod=llnw ?reason=nosuchuser", "alice", "secret", RV_ERROR_FAILURE, "", "Incorrect username."},
        {"authmod=adobe but nothing else", "alice", "secret", RV_ERROR_FAILURE, "",
         "No auth parameters found."},
        {"authmod=adobex ?reason=needauth&salt=1", "alice", "secret", RV_ERROR_FAILURE, "",
         "Unknown connect error"},
    };
    for (const RefusalCase& c : cases) {
        CRtmpAuth auth;
        auth.SetNonceSource(FixedNonce(42));
        auth.SetCredentials(c.user, c.password);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.result, auth.HandleRefusal("NetConnection.Connect.Rejected", c.description, "live"))
            << c.description;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.params, auth.GetParams()) << c.description;
        EXPECT_NE(std::string::npos, log.find(c.logPart)) << c.description << "\n" << log;
        // Neither the password nor a computed response reaches the log.
        if (*c.password) {
            EXPECT_EQ(std::string::npos, log.find(std::string("=") + c.password)) << log;
        }
        EXPECT_EQ(std::string::npos, log.find("iEQ4ispBLSKysgN260zDCQ==")) << log;
        EXPECT_EQ(std::string::npos, log.find("4fb48bc4179ab41dcbdca650f487575a")) << log;
    }
}

TEST(RtmpAuthTest, ThreeStepAdobeLoginAnswersOneChallengeOnly) {
    CRtmpAuth auth;
    auth.SetNonceSource(FixedNonce(0xdeadbeef));
    auth.SetCredentials("alice", "secret");
    ASSERT_EQ(RV_OK, auth.HandleRefusal("", "[ code=403 need auth; authmod=adobe ]", "live"));
    EXPECT_FALSE(auth.IsTried());
    auth.OnReconnect();
    EXPECT_TRUE(auth.IsReconnected());
    EXPECT_TRUE(auth.IsPending());
    ASSERT_EQ(RV_OK, auth.HandleRefusal(
                         "", "authmod=adobe ?reason=needauth&user=alice&salt=s4lt&challenge=ch1", "live"));
    EXPECT_TRUE(auth.IsTried());
    EXPECT_EQ("?authmod=adobe&user=alice&challenge=deadbeef&response=XN0HOBrRJEa0dIaEENNgLg==&opaque=",
              auth.GetParams());
    auth.OnConnectSuccess();
    EXPECT_FALSE(auth.IsPending());
    EXPECT_TRUE(auth.IsReconnected());
    testing::internal::CaptureStderr();
    EXPECT_EQ(
        RV_ERROR_FAILURE,
        auth.HandleRefusal("", "authmod=adobe ?reason=needauth&user=alice&salt=s4lt&challenge=ch2", "live"));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("Authentication failed."));
}

TEST(RtmpAuthTest, ClientNonceComesFromTheRandomSource) {
    CRtmpAuth failing;
    failing.SetCredentials("bob", "pw");
    failing.SetNonceSource([](unsigned int&) { return FALSE; });
    EXPECT_EQ(RV_ERROR_FAILURE, failing.HandleRefusal("", "authmod=llnw ?reason=needauth&nonce=n", "live"));
    EXPECT_FALSE(failing.IsTried());

    // The default source: eight lower-case hex digits, different across sessions.
    std::string cnonces[2];
    for (std::string& cnonce : cnonces) {
        CRtmpAuth auth;
        auth.SetCredentials("bob", "pw");
        ASSERT_EQ(RV_OK, auth.HandleRefusal("", "authmod=llnw ?reason=needauth&user=bob&nonce=n", "live"));
        const std::string& params = auth.GetParams();
        const size_t pos = params.find("&cnonce=");
        ASSERT_NE(std::string::npos, pos) << params;
        cnonce = params.substr(pos + 8, 9);
        ASSERT_EQ('&', cnonce[8]) << params;
        cnonce.resize(8);
        EXPECT_EQ(std::string::npos, cnonce.find_first_not_of("0123456789abcdef")) << params;
    }
    // 2^-32 chance of a false failure.
    EXPECT_NE(cnonces[0], cnonces[1]);
}

} // namespace
