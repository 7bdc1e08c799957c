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

} // namespace secret_redaction_test
