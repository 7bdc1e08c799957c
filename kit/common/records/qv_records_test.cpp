/*
 * Unit tests for the plain record types and the media-permission helper. QVConnectInfo is checked
 * for its defaults, for trimming in its string setters, for a full copy and for a description that
 * leaves out its passwords and token. The double-teacher and addon records are built from JSON
 * dictionaries, where a value of the wrong kind leaves its field alone. QVMediaAuthor is driven
 * through os::setAuthorizationStatus, which is process-wide state, so that test resets both media
 * types to nullopt at its end.
 */
#include <gtest/gtest.h>

#include "kit/common/qv_media_author.h"
#include "kit/common/records/qv_addon_records.h"
#include "kit/common/records/qv_api_records.h"
#include "kit/common/records/qv_connect_info.h"
#include "kit/common/records/qv_double_teacher.h"
#include "os/media_authorization.h"

namespace {

TEST(QVConnectInfo, StartsWithItsDefaults) {
    QVConnectInfo info;
    // An untouched record holds INT64_MIN, not zero, so a test against 0 would not tell a default
    // from a real id.
    EXPECT_EQ(info.customUserID, INT64_MIN);
    EXPECT_TRUE(info.needsValidateCustomUserID);
    EXPECT_EQ(info.nickName, "");
    EXPECT_FALSE(info.domain().has_value());
    EXPECT_FALSE(info.oldVersion);
}

TEST(QVConnectInfo, TrimsSpacesAndTabsAtBothEndsOnly) {
    QVConnectInfo info;
    // Only spaces and tabs are trimmed, and only at the ends: " \tsite.example.com:8080 x\t" keeps
    // its inner space and becomes "site.example.com:8080 x".
    info.setDomain(std::string(" \tsite.example.com:8080 x\t"));
    info.setWebcastID(std::string("\t12 34 "));
    // The trailing newline is not trimmed, so " 99\n" loses only its leading space and stays
    // "99\n".
    info.setRoomNumber(std::string(" 99\n"));
    EXPECT_EQ(info.domain(), "site.example.com:8080 x");
    EXPECT_EQ(info.webcastID(), "12 34");
    EXPECT_EQ(info.roomNumber(), "99\n");
    // Passing nullopt clears the value instead of storing an empty string.
    info.setDomain(std::nullopt);
    EXPECT_FALSE(info.domain().has_value());
}

TEST(QVConnectInfo, CopyCarriesEveryFieldAndDescriptionHidesSecrets) {
    QVConnectInfo info;
    info.setDomain(std::string("d"));
    info.serviceType = 1;
    info.customUserID = 7;
    info.oldVersion = true;
    info.needsValidateCustomUserID = false;
    info.loginPassword = "hunter2";
    info.watchPassword = "w-secret";
    info.thirdToken = "tok-secret";
    info.nickName = "Ann";
    auto copy = info.copy();
    EXPECT_EQ(copy->domain(), "d");
    EXPECT_EQ(copy->serviceType, 1);
    EXPECT_EQ(copy->customUserID, 7);
    EXPECT_TRUE(copy->oldVersion);
    EXPECT_FALSE(copy->needsValidateCustomUserID);
    EXPECT_EQ(copy->loginPassword, "hunter2");
    EXPECT_EQ(copy->nickName, "Ann");
    std::string text = info.description();
    // rfind with start position 0 can only match at the front, so this checks that the text starts
    // with the prefix.
    EXPECT_EQ(text.rfind("<QVConnectInfo: 0x", 0), 0u);
    // Unset optional strings are printed as "(null)", and the fields come in this fixed order.
    EXPECT_NE(text.find(" domain:d webcastID:(null) roomNumber:(null) serviceType:1 nickName:Ann"),
              std::string::npos);
    EXPECT_NE(text.find(" customUserID:7 joinPermission:0 oldVersion:1"), std::string::npos);
    for (const char* secret : {"hunter2", "w-secret", "tok-secret"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

// Only scenes 5 and 6 count as double-teacher; the neighbours 4 and 7 are there to show the range
// is that narrow.
TEST(QVDTRecords, DoubleTeacherScenesAndBuildingByKey) {
    QVDTJoinParams p;
    for (auto [scene, yes] :
         std::vector<std::pair<int64_t, bool>>{{4, false}, {5, true}, {6, true}, {7, false}}) {
        p.scene = scene;
        EXPECT_EQ(p.isDoubleTeacher(), yes) << scene;
    }
    // The numeric "id" becomes roomId as text ("1234"), and the dictionary's own "roomId" is
    // ignored. The string "3" becomes the number 3, and the unknown key "x" is skipped.
    QVDTSubClass withId = QVDTSubClass::initWithDictionary({{"id", 1234},
                                                            {"subject", "Maths"},
                                                            {"roomId", "ignored"},
                                                            {"runStatus", "3"},
                                                            {"opened", true},
                                                            {"x", 1}});
    EXPECT_EQ(withId.roomId, "1234");
    EXPECT_EQ(withId.subject, "Maths");
    EXPECT_EQ(withId.runStatus, 3);
    EXPECT_TRUE(withId.opened);
    // Without "id", roomId stays unset even though a "roomId" key is present.
    QVDTSubClass withoutId = QVDTSubClass::initWithDictionary({{"subject", "Art"}, {"roomId", "r"}});
    EXPECT_FALSE(withoutId.roomId.has_value());
    // Each conversion goes the other way here: the string "77" becomes the number 77, and the
    // number 5 becomes the string "5".
    QVDTGroupInfo g =
        QVDTGroupInfo::initWithDictionary({{"groupCode", "A1"}, {"siteId", "77"}, {"roomId", 5}});
    EXPECT_EQ(g.groupCode, "A1");
    EXPECT_EQ(g.siteId, 77);
    EXPECT_EQ(g.roomId, "5");
    // Wrong kinds leave fields alone instead of failing.
    QVDTGroupInfo odd = QVDTGroupInfo::initWithDictionary({{"groupCode", {1, 2}}, {"siteId", nullptr}});
    EXPECT_FALSE(odd.groupCode.has_value());
    EXPECT_EQ(odd.siteId, 0);
}

// bhvUploadUrl is set but must be missing from the description, which lists only the seven fields
// in the expected text.
TEST(QVAddonRecords, DescriptionsAndAnswerKeys) {
    QVLoginParams p;
    p.strAddress = "https://hb";
    p.strConfID = "c";
    p.llSiteID = 3;
    p.llUserID = -4;
    p.nType = 1;
    p.strAlb = "alb";
    p.strUserName = "u";
    p.bhvUploadUrl = "hidden";
    EXPECT_EQ(p.description(),
              "strAddress:https://hb strConfID:c llSiteID:3 llUserID:-4 nType:1 strAlb:alb strUserName:u");
    // Short keys map onto the record's fields ("userid" to userID, "remain" to m_dwRemain), and
    // the description begins with a space.
    QVPraiseUserInfo praise = QVPraiseUserInfo::fromDictionary(
        {{"userid", "12"}, {"username", "Bo"}, {"remain", 5}, {"send", 6}, {"recv", 7}});
    EXPECT_EQ(praise.description(), " userID:12 m_strUserName:Bo m_dwRemain:5 m_dwSend:6 m_dwRecv:7");
    // The string amount "250" becomes the unsigned 250, and best 1 becomes true.
    QVGrabInfo grab = QVGrabInfo::fromDictionary({{"userid", 9}, {"amount", "250"}, {"best", 1}});
    EXPECT_EQ(grab.llUserID, 9);
    EXPECT_EQ(grab.money, 250u);
    EXPECT_TRUE(grab.bBest);
    QVExtraInitParam extra;
    extra.videoMaxFps = 15;
    EXPECT_NE(extra.description().find(" videoMaxFps : 15,"), std::string::npos);
}

// Video and audio get the same status in each case. Authorized calls each callback once with true,
// Denied once with false, and Restricted calls neither, so calls stays 0 and granted keeps its
// false start.
TEST(QVMediaAuthor, AnswersByAuthorisationState) {
    struct Case {
        os::AuthorizationStatus status;
        int calls;
        bool granted;
    };
    for (const Case& c :
         {Case{os::AuthorizationStatus::Authorized, 1, true}, Case{os::AuthorizationStatus::Denied, 1, false},
          Case{os::AuthorizationStatus::Restricted, 0, false}}) {
        os::setAuthorizationStatus(os::MediaType::Video, c.status);
        os::setAuthorizationStatus(os::MediaType::Audio, c.status);
        int calls = 0;
        bool granted = false;
        QVMediaAuthor::authorCamera([&](bool g) {
            ++calls;
            granted = g;
        });
        QVMediaAuthor::authorMicphone([&](bool g) {
            ++calls;
            // The result is combined with the camera's answer, so it is true only when both
            // callbacks said yes.
            granted = granted && g;
        });
        EXPECT_EQ(calls, 2 * c.calls);
        EXPECT_EQ(granted, c.granted);
    }
    // nullopt removes the stub so that later tests see the platform's own answer.
    os::setAuthorizationStatus(os::MediaType::Video, std::nullopt);
    os::setAuthorizationStatus(os::MediaType::Audio, std::nullopt);
    QVMediaAuthor::authorCamera(nullptr); // no callback: nothing to call
}

} // namespace
