/*
 * Runs the three notice parsers on an operation queue and checks their records. Vote and envelope
 * fields are compared against xmllint XPath readings of the same test files, or against literal
 * values. Further cases cover the command-type flags, attribute reading from the expat array
 * against a map, and malformed, stray-text and cancelled input. A seeded run of randomly truncated
 * and damaged notices checks only that parsing completes. Test files are found under
 * QV_SOURCE_DIR, or under the working directory when that variable is unset.
 */
#include "kit/live/records/qvp_notice_parse_operations.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <tuple>

namespace notice_parse_test {

std::string noticePath(const std::string& name) {
    const char* source = std::getenv("QV_SOURCE_DIR");
    return std::string(source ? source : ".") + "/kit/live/testdata/notices/" + name;
}

// Reads the whole file in binary, so the parsers see the bytes unchanged.
std::string noticeFile(const std::string& name) {
    std::ifstream in(noticePath(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The reference reading of the same file: xmllint's XPath string value,
// trimmed as the parsers trim element text.
std::string xpath(const std::string& name, const std::string& expression) {
    // normalize-space also collapses inner runs of blanks, which takeText keeps, so these
    // comparisons hold only for text without such runs. The path and the expression are wrapped in
    // single quotes for the shell.
    const std::string command =
        "xmllint --xpath 'normalize-space(" + expression + ")' '" + noticePath(name) + "'";
    // If popen fails, the loop does not run and the empty string makes the comparison fail rather
    // than crash.
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    while (pipe && fgets(buffer, sizeof buffer, pipe)) {
        out += buffer;
    }
    if (pipe) {
        pclose(pipe);
    }
    // xmllint ends its output with a newline, which the parsers' text never has.
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

template <class Op>
std::shared_ptr<Op> runNotice(const std::string& xml, std::vector<QVPXmlParseError>* errors = nullptr) {
    auto op = std::make_shared<Op>(xml);
    if (errors) {
        op->errorHandler = [errors](const QVPXmlParseError& e) { errors->push_back(e); };
    }
    os::OperationQueue queue("notice-test");
    queue.addOperation(op);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(op->isFinished());
    return op;
}

TEST(NoticeParseTest, VoteFieldsMatchTheReferenceReading) {
    auto op = runNotice<VoteXMLParseOperation>(noticeFile("vote.xml"));
    // The file holds three commands in two modules; the second command of the first module is
    // dropped because the investigation was cleared at the first command's end.
    ASSERT_EQ(op->resultInvestigations.size(), 2u) << "the second command of a module is ignored";
    const QVPInvestigation& v = *op->resultInvestigations[0];
    EXPECT_EQ(v.siteID, xpath("vote.xml", "//module[1]/@siteid"));
    EXPECT_EQ(v.configID, xpath("vote.xml", "//module[1]/@confid"));
    EXPECT_EQ(v.userID, xpath("vote.xml", "//module[1]/@userid"));
    // live and ver are compared with literals rather than XPath readings.
    EXPECT_EQ(v.live, "1");
    EXPECT_EQ(v.ver, "2");
    EXPECT_EQ(v.ID, xpath("vote.xml", "//module[1]/command[1]/@id"));
    EXPECT_EQ(v.theme, xpath("vote.xml", "//module[1]/command[1]/subject"));
    // Card, published and result-published together come only from type publish_cardresult, and
    // isForce needs skip="false".
    EXPECT_TRUE(v.isCard && v.isPublished && v.isResultPublished && v.isForce);
    EXPECT_FALSE(v.hasTerminated);
    EXPECT_EQ(v.total, 0) << "the last question's missing total replaces the command's";
    ASSERT_EQ(v.questions.size(), 3u);
    for (size_t qi = 0; qi < v.questions.size(); ++qi) {
        const auto& q = *v.questions[qi];
        const std::string qx = "//module[1]/command[1]/question[" + std::to_string(qi + 1) + "]";
        EXPECT_EQ(q.ID, xpath("vote.xml", qx + "/@id"));
        EXPECT_EQ(q.content, xpath("vote.xml", qx + "/subject"));
        // The option count must match the number of item children in the file.
        ASSERT_EQ(q.options.size(), std::stoul(xpath("vote.xml", "count(" + qx + "/item)")));
        for (size_t oi = 0; oi < q.options.size(); ++oi) {
            const std::string ox = qx + "/item[" + std::to_string(oi + 1) + "]";
            EXPECT_EQ(q.options[oi]->ID, xpath("vote.xml", ox + "/@id"));
            EXPECT_EQ(q.options[oi]->content, xpath("vote.xml", ox));
        }
    }
    EXPECT_EQ(v.questions[0]->questionType, 0u);
    EXPECT_EQ(v.questions[0]->totalSumOfUsers, 7u);
    EXPECT_EQ(v.questions[0]->score, 5u);
    // Expat delivers the text with entities already decoded.
    EXPECT_EQ(v.questions[0]->content, "Pick one & only one");
    EXPECT_TRUE(v.questions[0]->options[0]->isCorrectItem);
    EXPECT_FALSE(v.questions[0]->options[1]->isCorrectItem);
    EXPECT_EQ(v.questions[0]->options[0]->totalSumOfUsers, 4u);
    EXPECT_EQ(v.questions[1]->questionType, 1u);
    // A total that is not a number reads 0.
    EXPECT_EQ(v.questions[1]->options[0]->totalSumOfUsers, 0u) << "not a number reads 0";
    EXPECT_EQ(v.questions[2]->questionType, 2u);
    EXPECT_EQ(v.questions[2]->essayAnswer, "because");

    // The second investigation comes from a finish command with no subject or questions; its total
    // of 3 comes from the command's own attribute.
    const QVPInvestigation& finished = *op->resultInvestigations[1];
    EXPECT_TRUE(finished.hasTerminated);
    EXPECT_FALSE(finished.isPublished || finished.isResultPublished || finished.isCard || finished.isForce);
    EXPECT_EQ(finished.total, 3);
    EXPECT_TRUE(finished.questions.empty());
    EXPECT_TRUE(finished.theme.empty());
}

TEST(NoticeParseTest, CommandTypesSetTheVoteFlags) {
    struct Case {
        const char* type;
        bool published, resultPublished, terminated, card;
    };
    // Each row gives a type and the four flags the parser should set for it.
    const Case cases[] = {
        {"publish_cardresult", true, true, false, true},
        {"publish", true, true, false, false},
        {"question", true, false, false, false},
        {"publish_card", true, false, false, true},
        {"finish", false, false, true, false},
        {"Publish", false, false, false, false},
        {"", false, false, false, false},
    };
    for (const Case& c : cases) {
        // skip is "true" for the card rows and "false" otherwise, so isForce is expected to be the
        // opposite of card.
        const std::string xml = std::string("<module><command id=\"1\" type=\"") + c.type + "\" skip=\"" +
                                (c.card ? "true" : "false") + "\"/></module>";
        auto op = runNotice<VoteXMLParseOperation>(xml);
        ASSERT_EQ(op->resultInvestigations.size(), 1u) << c.type;
        const QVPInvestigation& v = *op->resultInvestigations[0];
        EXPECT_EQ(v.isPublished, c.published) << c.type;
        EXPECT_EQ(v.isResultPublished, c.resultPublished) << c.type;
        EXPECT_EQ(v.hasTerminated, c.terminated) << c.type;
        EXPECT_EQ(v.isCard, c.card) << c.type;
        EXPECT_EQ(v.isForce, !c.card) << c.type;
    }
    // With no skip attribute, isForce stays false.
    auto noSkip = runNotice<VoteXMLParseOperation>("<module><command type=\"publish\"/></module>");
    ASSERT_EQ(noSkip->resultInvestigations.size(), 1u);
    EXPECT_FALSE(noSkip->resultInvestigations[0]->isForce);
}

TEST(NoticeParseTest, RedEnvelopeTipAndPraiseRecords) {
    auto hongbao = runNotice<HongbaoXMLParseOperation>(noticeFile("hongbao.xml"));
    // Only the last hongbao element's attributes and child text survive.
    ASSERT_EQ(hongbao->resultArray.size(), 1u) << "two hongbao elements give one record, the last";
    const QVHongbao& h = *hongbao->resultArray[0];
    EXPECT_EQ(h.datatype, "hongbao");
    EXPECT_EQ(h.hongbaoEvent, xpath("hongbao.xml", "//hongbao[2]/@type"));
    EXPECT_EQ(h.userId, xpath("hongbao.xml", "//hongbao[2]/@userid"));
    EXPECT_EQ(h.amount, xpath("hongbao.xml", "//hongbao[2]/@amount"));
    EXPECT_EQ(h.Id, "h2");
    EXPECT_EQ(h.time, xpath("hongbao.xml", "//hongbao[2]/@time"));
    EXPECT_EQ(h.touser, "11");
    EXPECT_EQ(h.duration, "30");
    EXPECT_EQ(h.hongbaotype, "2");
    EXPECT_EQ(h.userName, xpath("hongbao.xml", "//hongbao[2]/username"));
    EXPECT_EQ(h.userName, "Grabber");
    EXPECT_EQ(h.touserName, "First");
    EXPECT_EQ(h.comment, "thanks");
    // total stays empty because the record reads no such attribute.
    EXPECT_TRUE(h.total.empty());

    auto tip = runNotice<HongbaoXMLParseOperation>(noticeFile("tip.xml"));
    ASSERT_EQ(tip->resultArray.size(), 1u);
    EXPECT_EQ(tip->resultArray[0]->datatype, "tip");
    EXPECT_EQ(tip->resultArray[0]->comment, xpath("tip.xml", "/tip/comment"));
    EXPECT_TRUE(tip->resultArray[0]->duration.empty());
    // A notice without tip or hongbao yields no record, since endDocument has nothing to add.
    EXPECT_TRUE(runNotice<HongbaoXMLParseOperation>("<notice><other/></notice>")->resultArray.empty());

    auto praise = runNotice<QVPraiseXMLParseOperation>(noticeFile("praise.xml"));
    ASSERT_EQ(praise->resultArray.size(), 1u);
    const QVPraiseMedalXmlData& p = *praise->resultArray[0];
    // 1 because the element was medal.
    EXPECT_EQ(p.strPraiseType, 1);
    EXPECT_EQ(p.time, std::stoll(xpath("praise.xml", "//medal/@time")));
    EXPECT_EQ(p.srcUserID, 31);
    EXPECT_EQ(p.toUserID, 32);
    EXPECT_EQ(p.srcUserInfo->userID, 31);
    EXPECT_EQ(p.srcUserInfo->m_dwRemain, 4u);
    EXPECT_EQ(p.srcUserInfo->m_dwSend, 6u);
    EXPECT_EQ(p.srcUserInfo->m_dwRecv, 1u);
    EXPECT_EQ(p.dstUserInfo->m_dwRemain, 9u);
    EXPECT_EQ(p.dstUserInfo->m_dwRecv, 17u);
    EXPECT_EQ(p.srcUserInfo->m_strUserName, xpath("praise.xml", "//medal/username"));
    EXPECT_EQ(p.dstUserInfo->m_strUserName, "Receiver");
    auto favour =
        runNotice<QVPraiseXMLParseOperation>("<favour userid=\"x\"><username>a</username></favour>");
    ASSERT_EQ(favour->resultArray.size(), 1u);
    EXPECT_EQ(favour->resultArray[0]->strPraiseType, 0);
    // A non-numeric userid reads 0.
    EXPECT_EQ(favour->resultArray[0]->srcUserID, 0);
}

// The parsers read attributes in place from the reader's array; callers with
// a map use the map readings. Both must give the same fields and numbers.
TEST(NoticeParseTest, AttributeListAndMapReadAlike) {
    // A null-terminated name/value array laid out the way expat passes attributes: 11 pairs with
    // distinct names.
    const char* pairs[] = {"type",
                           "grab",
                           "userid",
                           "7",
                           "amount",
                           "1.50",
                           "id",
                           "h9",
                           "time",
                           " -12",
                           "touser",
                           "x",
                           "duration",
                           "+30",
                           "senderremainnum",
                           "99999999999",
                           "receiverrecvnum",
                           "-99999999999",
                           "touserid",
                           "12abc",
                           "hongbaotype",
                           "",
                           nullptr};
    const QVPXmlAttributeList list(pairs);
    const QVPXmlAttributes map = list.toMap();
    ASSERT_EQ(map.size(), 11u);
    // "absent" checks that both forms agree on a missing name.
    for (const char* name : {"type", "userid", "time", "duration", "senderremainnum", "receiverrecvnum",
                             "touserid", "hongbaotype", "absent"}) {
        EXPECT_EQ(QVPXmlText(list, name), QVPXmlText(map, name)) << name;
        EXPECT_EQ(QVPXmlLongLong(list, name), QVPXmlLongLong(map, name)) << name;
        EXPECT_EQ(QVPXmlInt(list, name), QVPXmlInt(map, name)) << name;
    }
    // A leading blank and a sign are accepted: " -12" reads -12 and "+30" reads 30.
    EXPECT_EQ(QVPXmlLongLong(list, "time"), -12);
    EXPECT_EQ(QVPXmlInt(list, "duration"), 30);
    // Values outside int32 clamp to INT32_MAX or INT32_MIN.
    EXPECT_EQ(QVPXmlInt(list, "senderremainnum"), INT32_MAX);
    EXPECT_EQ(QVPXmlInt(list, "receiverrecvnum"), INT32_MIN);
    // Leading digits are read and the trailing letters ignored, so "12abc" reads 12.
    EXPECT_EQ(QVPXmlLongLong(list, "touserid"), 12);
    EXPECT_EQ(list.find("absent"), nullptr);
    // A name must match in full.
    EXPECT_EQ(list.find("typ"), nullptr) << "a prefix of a name is not the name";
    // A null array finds nothing.
    EXPECT_EQ(QVPXmlAttributeList(nullptr).find("type"), nullptr);

    auto fromList = QVHongbao::modelInfoWithDictionary(list);
    auto fromMap = QVHongbao::modelInfoWithDictionary(map);
    EXPECT_EQ(std::tie(fromList->hongbaoEvent, fromList->userId, fromList->amount, fromList->Id,
                       fromList->time, fromList->touser, fromList->duration, fromList->hongbaotype),
              std::tie(fromMap->hongbaoEvent, fromMap->userId, fromMap->amount, fromMap->Id, fromMap->time,
                       fromMap->touser, fromMap->duration, fromMap->hongbaotype));
    QVPraiseMedalXmlData praiseList, praiseMap;
    praiseList.initModelIndoWithDictionary(list, 1);
    praiseMap.initModelIndoWithDictionary(map, 1);
    for (auto* p : {&praiseList, &praiseMap}) {
        EXPECT_EQ(p->time, -12);
        EXPECT_EQ(p->srcUserID, 7);
        EXPECT_EQ(p->toUserID, 12);
        EXPECT_EQ(p->srcUserInfo->m_dwRemain, static_cast<uint32_t>(INT32_MAX));
        // INT32_MIN stored as uint32 becomes 2147483648.
        EXPECT_EQ(p->dstUserInfo->m_dwRecv, static_cast<uint32_t>(INT32_MIN));
        EXPECT_EQ(p->dstUserInfo->m_dwSend, 0u);
    }
}

TEST(NoticeParseTest, MalformedInputKeepsFinishedVotesAndNoEnvelopeOrPraise) {
    std::vector<QVPXmlParseError> errors;
    // The first module completes. </r> then fails to match the open question, giving one error and
    // keeping only vote "a".
    auto vote = runNotice<VoteXMLParseOperation>(
        "<r><module><command id=\"a\" type=\"publish\"/></module><module><command id=\"b\"><question></r>",
        &errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_FALSE(errors[0].message.empty());
    ASSERT_EQ(vote->resultInvestigations.size(), 1u);
    EXPECT_EQ(vote->resultInvestigations[0]->ID, "a");

    errors.clear();
    // The document ends with hongbao still open, so the final piece fails, endDocument is skipped
    // and no record is kept.
    auto hongbao = runNotice<HongbaoXMLParseOperation>("<hongbao id=\"1\"><username>x</username>", &errors);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(hongbao->resultArray.empty());
    errors.clear();
    // </medal> does not match <favour>.
    auto praise = runNotice<QVPraiseXMLParseOperation>("<favour userid=\"1\"></medal>", &errors);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(praise->resultArray.empty());

    // Text between elements belongs to no field.
    auto stray = runNotice<VoteXMLParseOperation>(
        "<module><command><question type=\"single\"><item id=\"1\">A</item> stray <item id=\"2\">B</item>"
        "</question></command></module>");
    ASSERT_EQ(stray->resultInvestigations.size(), 1u);
    ASSERT_EQ(stray->resultInvestigations[0]->questions[0]->options.size(), 2u);
    EXPECT_EQ(stray->resultInvestigations[0]->questions[0]->options[1]->content, "B");

    // A cancelled operation leaves its result empty.
    auto cancelled = std::make_shared<VoteXMLParseOperation>(noticeFile("vote.xml"));
    // Cancelled before it is queued. Whether or not main() runs, storeResult is skipped, so the
    // result stays empty.
    cancelled->cancel();
    os::OperationQueue queue("notice-cancel");
    queue.addOperation(cancelled);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(cancelled->resultInvestigations.empty());
}

TEST(NoticeParseTest, TruncatedAndMutatedNoticesNeverCrash) {
    // A fixed seed makes every run damage the notices the same way.
    std::mt19937 random(20260401);
    const std::string sources[] = {noticeFile("vote.xml"), noticeFile("hongbao.xml"),
                                   noticeFile("praise.xml")};
    size_t kept = 0;
    for (int round = 0; round < 300; ++round) {
        std::string xml = sources[round % 3];
        // The length is chosen from 0 to the full size, so both empty and complete documents
        // occur.
        xml.resize(random() % (xml.size() + 1));
        for (int m = 0; m < 3 && !xml.empty(); ++m) {
            // Up to three bytes are overwritten with any value from 0 to 255, including bytes that
            // are not valid UTF-8.
            xml[random() % xml.size()] = static_cast<char>(random() % 256);
        }
        // Every damaged notice goes through all three parsers. The number of records kept is only
        // reported, not checked.
        kept += runNotice<VoteXMLParseOperation>(xml)->resultInvestigations.size();
        kept += runNotice<HongbaoXMLParseOperation>(xml)->resultArray.size();
        kept += runNotice<QVPraiseXMLParseOperation>(xml)->resultArray.size();
    }
    SUCCEED() << kept << " records from damaged notices";
}

} // namespace notice_parse_test
