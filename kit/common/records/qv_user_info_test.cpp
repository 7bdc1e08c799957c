/*
 * Pins which QVUserInfo questions answer yes for given status, role, type and privilege words. It
 * also checks how QVUserManager keys, replaces, removes and looks up records, on a local instance
 * and on the shared one under concurrent use.
 */
#include "kit/common/records/qv_user_info.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kit/common/records/qv_user_manager.h"

namespace {

// Every question by name, so that one table pins which ones answer yes.
std::set<std::string> yesAnswers(const QVUserInfo& u) {
    std::set<std::string> yes;
// QV_ASK expands once per entry of each question list, so a question added to a list is checked by
// every case here without edits; the two questions after the lists are asked separately.
#define QV_ASK(name, ...)                                                                                    \
    if (u.name()) {                                                                                          \
        yes.insert(#name);                                                                                   \
    }
    QV_USER_STATUS_QUESTIONS(QV_ASK)
    QV_USER_ROLE_QUESTIONS(QV_ASK)
    QV_USER_PRIVILEGE_QUESTIONS(QV_ASK)
    QV_USER_CLIENT_QUESTIONS(QV_ASK)
#undef QV_ASK
    if (u.isMiniClassTeacher()) {
        yes.insert("isMiniClassTeacher");
    }
    if (u.isCanVoiceChat()) {
        yes.insert("isCanVoiceChat");
    }
    return yes;
}

// One row: the four input words of a record and the exact set of question names expected to answer
// yes for them.
struct BitCase {
    uint32_t status;
    int32_t role;
    int64_t type;
    int64_t pri;
    std::set<std::string> yes;
};

TEST(QVUserInfo, QuestionsReadOnlyTheirBits) {
    // userType -1 answers no client question, so the other columns stand alone.
    const std::vector<BitCase> cases = {
        {0x8000, 0, -1, 0, {"isHandup"}},
        {0x80, 0, -1, 0, {"isChatForbidden"}},
        {0x100, 0, -1, 0, {}},
        {1u << 18, 0, -1, 0, {"isAnnotation"}},
        {0, 4, -1, 0, {"isPanelist", "isMiniClassTeacher"}},
        {0, 8, -1, 0, {"isAttendee"}},
        {0, 1, -1, 0, {"isOrganizer", "isMiniClassTeacher"}},
        {0, 0x20, -1, 0, {"isLodUser"}},
        {0, 0, 0, 0, {"isPcClient"}},
        {0, 0, 2, 0, {"isWebHttpClient", "isWebClient"}},
        {0, 0, 17, 0, {"isWebClient", "isPlaySDK"}},
        {0, 0, 18, 0, {"isPlaySDK"}},
        {0, 0, 19, 0, {"isPexipClient"}},
        {0, 0, 22, 0, {"isWebClient"}},
        {0, 0, 12, 0, {}},
        {0, 0, -1, 1 << 27, {"isCanGlobalLottery"}},
        {0, 0, -1, 0x80000000LL, {"isCanVoiceChat"}},
    };
    // Each case starts from a default record and sets only these four words; the failure message
    // prints status and role in hex and type and privilege in decimal.
    for (const auto& c : cases) {
        QVUserInfo u;
        u.status = c.status;
        u.userRole = c.role;
        u.userType = c.type;
        u.pri = c.pri;
        EXPECT_EQ(yesAnswers(u), c.yes) << std::hex << "status " << c.status << " role " << c.role << std::dec
                                        << " type " << c.type << " pri " << c.pri;
    }
}

// With the low 31 privilege bits set and userType -1, exactly 31 questions answer yes. Bit 31
// alone drives isCanVoiceChat, so it stays false until pri is -1, whose sign-extended word sets
// every bit.
TEST(QVUserInfo, PrivilegeEdgesAndNegativeWords) {
    QVUserInfo u;
    u.userType = -1;
    u.pri = 0x7FFFFFFF;
    std::set<std::string> yes = yesAnswers(u);
    EXPECT_EQ(yes.size(), 31u);
    EXPECT_FALSE(u.isCanVoiceChat());
    u.pri = -1;
    EXPECT_TRUE(u.isCanVoiceChat());
    EXPECT_TRUE(u.isCanDocChangePage());
}

// The setters are expected to leave the bit-derived answers untouched, so a default record still
// answers no after each one is called.
TEST(QVUserInfo, FlagSettersNeverChangeTheAnswers) {
    QVUserInfo u;
    u.setIsHandup(true);
    u.setIsOrganizer(true);
    u.setIsMiniClassTeacher(true);
    EXPECT_FALSE(u.isHandup());
    EXPECT_FALSE(u.isOrganizer());
    EXPECT_FALSE(u.isMiniClassTeacher());
}

// Walks the key rule: entries sit under getStrUserId text, a second record with id 42 replaces the
// first, and removal matches by id, not by pointer.
TEST(QVUserManager, KeysByIdTextAndReplacesByIdAlone) {
    QVUserManager m;
    EXPECT_EQ(QVUserManager::getStrUserId(-1), "-1");
    auto first = std::make_shared<QVUserInfo>();
    first->userID = 42;
    first->groupCode = "g1";
    auto second = std::make_shared<QVUserInfo>();
    second->userID = 42;
    m.addUser(first);
    EXPECT_EQ(m.userGroupCode(42), "g1");
    m.addUser(second);
    EXPECT_EQ(m.users().size(), 1u);
    EXPECT_EQ(m.users().at("42"), second);
    EXPECT_FALSE(m.userGroupCode(42).has_value()); // a known user without a group code
    EXPECT_FALSE(m.userGroupCode(7).has_value());
    auto other = std::make_shared<QVUserInfo>();
    other->userID = 7;
    m.removeUser(other); // unknown: nothing changes
    EXPECT_EQ(m.users().size(), 1u);
    auto sameId = std::make_shared<QVUserInfo>();
    sameId->userID = 42;
    m.removeUser(sameId); // not the stored record, same id
    EXPECT_TRUE(m.users().empty());
    m.updateUser(other); // update of an unknown id adds it
    EXPECT_EQ(m.users().count("7"), 1u);
    m.clear();
    EXPECT_TRUE(m.users().empty());
}

// Four workers each own ids t*1000 to t*1000+49 and write only their own group code, so any code a
// lookup returns must be that thread's. A fifth thread clears the map underneath them.
TEST(QVUserManager, ConcurrentAddUpdateRemoveAndLookups) {
    QVUserManager& m = QVUserManager::sharedInstance();
    EXPECT_EQ(&m, &QVUserManager::sharedInstance());
    m.clear();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&m, t] {
            for (int i = 0; i < 300; ++i) {
                auto u = std::make_shared<QVUserInfo>();
                u->userID = t * 1000 + i % 50;
                u->groupCode = "g" + std::to_string(t);
                if (i % 3 == 0) {
                    m.addUser(u);
                } else if (i % 3 == 1) {
                    m.updateUser(u);
                } else {
                    m.removeUser(u);
                }
                auto code = m.userGroupCode(u->userID);
                EXPECT_TRUE(!code || *code == "g" + std::to_string(t));
                (void)m.users();
            }
        });
    }
    threads.emplace_back([&m] {
        for (int i = 0; i < 50; ++i) {
            m.clear();
        }
    });
    for (auto& th : threads) {
        th.join();
    }
    // After all joins, every surviving entry must still sit under the text of its own userID.
    for (const auto& [key, user] : m.users()) {
        EXPECT_EQ(key, QVUserManager::getStrUserId(user->userID));
    }
    m.clear();
}

} // namespace
