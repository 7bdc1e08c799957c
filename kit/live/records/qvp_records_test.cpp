/*
 * Exercises the live records' defaults and conversions. It checks the shared global config and its
 * link to the diagnosis HTTPS flag, the default values of the join, player, IDC and CDN records,
 * and the clamping of the IDC waiting values. It also checks the hex user-data decoding, how
 * roster users take their data and group code from JSON or plain text, and the 32-bit role round
 * trip. The global config is a singleton, so the first test switches its HTTP flag back off before
 * ending.
 */
#include <gtest/gtest.h>

#include "kit/common/diagnosis/qv_diagnosis_info.h"
#include "kit/live/records/qvp_cdn_config.h"
#include "kit/live/records/qvp_chat_records.h"
#include "kit/live/records/qvp_idc_config.h"
#include "kit/live/records/qvp_join_param.h"
#include "kit/live/records/qvp_live_global_config.h"
#include "kit/live/records/qvp_live_player_config.h"
#include "kit/live/records/qvp_user_info.h"
#include "kit/live/records/yuv_planar_frame.h"
#include "os/log.h"

namespace qvp_records_test {

// Turning HTTP APIs on must switch the diagnosis info off HTTPS, and turning them off must switch
// it back. The test ends with the flag off, so later code still sees the default.
TEST(QVPRecordsTest, OneGlobalConfigWhoseHttpSwitchFlipsDiagnosisHttps) {
    auto& config = QVPLiveGlobalConfig::sharedInstance();
    EXPECT_EQ(&config, &QVPLiveGlobalConfig::sharedInstance());
    EXPECT_FALSE(config.httpAPIEnabled());
    EXPECT_TRUE(QVDiagnosisInfo::shareInstance().useHttps());
    EXPECT_EQ(config.sessionCategoryOption(), 13u);
    EXPECT_EQ(config.pixelFormat(), 0);
    config.setHttpAPIEnabled(true);
    EXPECT_FALSE(QVDiagnosisInfo::shareInstance().useHttps());
    EXPECT_TRUE(QVPLiveGlobalConfig::sharedInstance().httpAPIEnabled());
    config.setHttpAPIEnabled(false);
    EXPECT_TRUE(QVDiagnosisInfo::shareInstance().useHttps());
}

TEST(QVPRecordsTest, NewRecordsStartWithTheirDefaults) {
    QVPJoinParam join;
    EXPECT_EQ(join.customUserID, std::numeric_limits<int64_t>::min());
    EXPECT_TRUE(join.thirdToken.empty() && join.loginName.empty() && join.loginPassword.empty() &&
                join.nickName.empty() && join.watchPassword.empty());
    auto copy = join.copy();
    EXPECT_EQ(copy->customUserID, join.customUserID);

    QVPLivePlayerConfig player;
    EXPECT_EQ(player.lastInviteType, 0);
    EXPECT_FALSE(player.isMicOpen || player.isCameraOpen || player.isReconnectResetNeeded);

    std::vector<std::string> lines;
    // The sink captures lines by reference, so it must be removed before the ASSERT below can
    // return early and leave it pointing at a dead local.
    auto previous = os::setLogSink([&](const std::string& l) { lines.push_back(l); });
    QVPIDCConfig idc;
    EXPECT_FALSE(idc.enableAutoChangeIDC());
    EXPECT_FALSE(idc.enableUploadLog());
    EXPECT_EQ(idc.waitingTimes(), 60);
    EXPECT_EQ(idc.waitingNumber(), 60);
    EXPECT_FALSE(idc.overseasIDCList.has_value());
    // Zero and negative values must be rejected, so the waiting values stay at 60 after each one.
    for (int64_t value : {0LL, -5LL}) {
        idc.setWaitingTimes(value);
        idc.setWaitingNumber(value);
        EXPECT_EQ(idc.waitingTimes(), 60);
        EXPECT_EQ(idc.waitingNumber(), 60);
    }
    idc.setWaitingTimes(15);
    EXPECT_EQ(idc.waitingTimes(), 15);
    idc.setEnableUploadLog(true);
    os::setLogSink(previous);
    ASSERT_FALSE(lines.empty());
    // Enabling log upload is expected to log a line containing YES.
    EXPECT_NE(lines.back().find("YES"), std::string::npos);

    QVPCDNConfig cdn;
    EXPECT_FALSE(cdn.isUseCdn);
}

TEST(QVPRecordsTest, UserDataDecodingAndRosterUsers) {
    struct Convert {
        std::string hex;
        std::optional<std::string> text;
    };
    // A few traced cases. "6162636" drops its odd last digit. "61006263" stops at the zero byte,
    // giving "a". "zz61" stops at once because a non-hex pair counts as zero. "ff61" yields a 0xFF
    // byte, which is not UTF-8, so the result is nothing.
    const Convert converts[] = {
        {"616263", "abc"}, {"6162636", "abc"},     {"61006263", "a"}, {"", ""},       {"6", ""},
        {"e69db1", "東"},  {"ff61", std::nullopt}, {"zz61", ""},      {"4A4b", "JK"},
    };
    for (const Convert& c : converts) {
        EXPECT_EQ(QVPUserInfo::convertUserData(c.hex), c.text) << c.hex;
    }

    struct Roster {
        std::string userData;
        std::optional<std::string> groupArg;
        std::string expectedData;
        std::optional<std::string> expectedGroup;
    };
    // The first case shows a JSON group code winning over the argument. Without one, the argument
    // is used. Plain text is decoded directly. An originfo that is not a string is ignored, which
    // leaves userData empty.
    const Roster rosters[] = {
        {R"({"originfo":"616263","dblteacher":"g1"})", "arg", "abc", "g1"},
        {R"({"originfo":"616263"})", "arg", "abc", "arg"},
        {"616263", "arg", "abc", "arg"},
        {"616263", std::nullopt, "abc", std::nullopt},
        {"", "arg", "", "arg"},
        {R"({"originfo":7,"dblteacher":null})", std::nullopt, "", std::nullopt},
        // Nested past the bound: taken as plain text, which is no hex.
        {R"({"originfo":"616263","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}", "arg",
         "", "arg"},
    };
    for (const Roster& r : rosters) {
        // 0x100000007 keeps only its low 32 bits as the chat id, which is 7.
        auto info = QVPUserInfo::infoWithUsername("Ann", 42, 0x100000007LL, 8, r.userData, r.groupArg);
        EXPECT_EQ(info->userData, r.expectedData) << r.userData;
        EXPECT_EQ(info->groupCode, r.expectedGroup) << r.userData;
        EXPECT_EQ(info->userName, "Ann");
        EXPECT_EQ(info->userID, 42);
        EXPECT_EQ(info->chatID, 7u) << "the low 32 bits";
        EXPECT_EQ(info->userRole, 8);
        EXPECT_EQ(info->role(), 8);
    }
    QVPUserInfo user;
    QVUserInfo& base = user;
    // The role goes through 32 bits both ways, so 0xFFFFFFFF is stored as -1 and read back as
    // 4294967295.
    base.setRole(0xFFFFFFFFu);
    EXPECT_EQ(user.role(), 0xFFFFFFFFLL);
    EXPECT_EQ(user.userRole, -1);
}

} // namespace qvp_records_test
