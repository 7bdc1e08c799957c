#include "kit/common/text/qv_secret_redaction.h"

#include <gtest/gtest.h>

namespace secret_redaction_test {

TEST(QVSecretRedactionTest, SecretFieldsAndTheTokenFieldKAreHidden) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"login=a&password=p%26q&watchword=w&k=tok&nickName=Ann&kk=1",
         "login=a&password=***&watchword=***&k=***&nickName=Ann&kk=1"},
        {"phoneNumber=1&passcode=9&&role=8", "phoneNumber=1&passcode=***&&role=8"},
        {"http://h/p?K=tok&thirdToken=t&name=x", "http://h/p?K=***&thirdToken=***&name=x"},
        {"http://h/site/loginVod", "http://h/site/loginVod"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QVRedactFormSecrets(c.in), c.out);
    }
    EXPECT_EQ(QVRedactJsonSecrets({{"k", "t"}, {"nickName", "Ann"}}),
              nlohmann::json({{"k", "***"}, {"nickName", "Ann"}}));
}

// An answer from a peer may nest far deeper than any real one: the log's
// clean-up must neither overflow the stack on it nor hand back something
// that overflows when dumped.
TEST(QVSecretRedactionTest, DeepNestingIsCutNotWalked) {
    constexpr int kLevels = 100000;
    std::string deep = std::string(kLevels, '[') + "{\"token\":\"t\"}" + std::string(kLevels, ']');
    std::string redacted = QVRedactBodySecrets(deep);
    EXPECT_NE(redacted.find("(nested too deep)"), std::string::npos);
    EXPECT_EQ(redacted.find("\"t\""), std::string::npos);
    EXPECT_LT(redacted.size(), 1000u);

    nlohmann::json parsed = nlohmann::json::parse(deep);
    EXPECT_LT(QVRedactJsonSecrets(parsed).dump().size(), 1000u);

    // Shallow values keep their shape; the secret below a few levels is hidden.
    std::string shallow = R"({"a":[{"b":{"password":"p","n":1}}]})";
    EXPECT_EQ(QVRedactBodySecrets(shallow), R"({"a":[{"b":{"n":1,"password":"***"}}]})");
}

} // namespace secret_redaction_test
