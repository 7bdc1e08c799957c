// The sink's interaction: roster, chat, questions, votes and notices,
// invitations, broadcast and command messages, user information, diagnosis
// and data tracking.
#include "kit/live/bridge/qvp_rtmp_sink_internal.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "kit/common/diagnosis/qv_diagnosis_info.h"
#include "kit/common/qv_media_author.h"
#include "kit/common/qv_param_keys.h"
#include "kit/common/qvp_log.h"
#include "kit/common/records/qv_user_manager.h"
#include "kit/live/bridge/qvp_sink_filters.h"
#include "kit/live/log_report_net.h"
#include "kit/live/records/qvp_notice_parse_operations.h"
#include "os/user_defaults.h"

using namespace qvp_sink;

// ---- Roster ----

void QVPRtmpSink::OnRoster(LONGLONG userId, const std::string& strName, DWORD action, DWORD chatId,
                           DWORD role, const std::string& strUserData, const std::string& strGroupCode,
                           const std::string&) {
    // Each core string goes through text() once here, and the copies serve both the log and the
    // user record.
    const std::string group = text(strGroupCode);
    const std::string userData = text(strUserData);
    const std::string name = text(strName);
    QVP_LOG("userId:%lld userName:%s userData:%s groupCode:%s", static_cast<long long>(userId), name.c_str(),
            userData.c_str(), group.c_str());
    auto manager = m_playerManager.lock();
    if (!manager) {
        return;
    }
    // The filter runs before the action is checked, so a filtered user never reaches the
    // process-wide roster. In a grouped class, the tests show attendees of other groups hidden
    // while role 1 from another group still passes.
    if (isUserFilter(role, group, manager->dtJoinParams())) {
        return;
    }
    // The actions are 0 join, 1 leave and 2 update. Anything larger, such as the 7 the tests send,
    // is dropped here, which also keeps the three-entry selector table below in bounds.
    if (action > 2) {
        return;
    }
    // The process-wide roster follows every change, whichever callbacks the
    // application's delegate has; the delegate is asked only for its own.
    auto user = QVPUserInfo::infoWithUsername(name, userId, chatId, role, userData, group);
    auto& users = QVUserManager::sharedInstance();
    if (action == 0) {
        users.addUser(user);
    } else if (action == 1) {
        users.removeUser(user);
    } else {
        users.updateUser(user);
    }
    using Call = QVPDelegateCall<const std::shared_ptr<QVPUserInfo>&>;
    // The table is indexed by action, so its order must stay join, leave, status change to match
    // the branches above.
    Call QVPPlayerManagerDelegate::*const selectors[] = {&QVPPlayerManagerDelegate::didUserJoin,
                                                         &QVPPlayerManagerDelegate::didUserLeave,
                                                         &QVPPlayerManagerDelegate::didUserStatusChange};
    const auto selector = selectors[action];
    // When the delegate lacks the member for this action, nothing is posted, but the roster has
    // already been updated above.
    if (!takes(*manager, selector)) {
        return;
    }
    onManager(manager, [user, selector](QVPPlayerManager& m) {
        // Asked on the core thread; sent without asking again.
        callDelegate(m, selector, user);
    });
}

void QVPRtmpSink::OnRosterTotal(DWORD total) {
    notifyDelegate(m_playerManager, &QVPPlayerManagerDelegate::onlineNum, total);
}

// ---- Chat ----

namespace {

// Builds the record used by both chat kinds; chatType is 1 from OnChat and 0 from OnGroupChat.
std::shared_ptr<QVPChatMessage> chatMessage(int64_t chatType, LONGLONG senderId, const std::string& sender,
                                            LONGLONG sendTime, DWORD role, const std::string& content,
                                            const std::string& richText, DWORD chatId,
                                            const std::string& msgId) {
    auto message = std::make_shared<QVPChatMessage>();
    message->text = htmlReplaceFilter(text(content));
    // Emptiness is checked after HTML filtering, and an empty text becomes a single space, so a
    // record never carries empty text.
    if (message->text.empty()) {
        message->text = " ";
    }
    message->richText = htmlReplaceFilter(text(richText));
    message->senderUserID = senderId;
    // The sender name is filtered for emoji before text() is applied. The tests expect a trailing
    // emoji in the name to come out as '*'.
    message->senderName = text(emotionFilter(sender));
    message->chatType = chatType;
    // A send time below 1 is replaced by the local clock in seconds: 0 gives the current
    // time(nullptr), while 77 is kept as 77.
    message->receiveTime = sendTime >= 1 ? sendTime : static_cast<int64_t>(std::time(nullptr));
    message->senderChatID = chatId;
    message->role = role;
    message->msgID = text(msgId);
    return message;
}

// The chat view gets the message before the delegate, both inside the one posted call.
void deliverChat(const ManagerRef& weak, const std::shared_ptr<QVPChatMessage>& message) {
    onManager(weak, [message](QVPPlayerManager& m) {
        if (auto view = m.chatView()) {
            view->receiveMessage(message);
        }
        callDelegate(m, &QVPPlayerManagerDelegate::didReceiveChatMessage, message);
    });
}

// The server's echo of the viewer's own public message.
bool isOwnEcho(const QVPPlayerManager& manager, LONGLONG senderId) {
    // A sendUserId of 0 or less means the viewer has nothing to compare against, so no message
    // counts as an echo. A positive id equal to the sender drops the message and logs it.
    const int64_t own = manager.sendUserId();
    if (own > 0 && own == senderId) {
        QVP_LOG("Receive duplicate message senderId=%lld", static_cast<long long>(senderId));
        return true;
    }
    return false;
}

} // namespace

void QVPRtmpSink::OnChat(LONGLONG senderId, const std::string& sender, LONGLONG sendTime, DWORD role,
                         const std::string& content, const std::string& richText, DWORD chatId,
                         const std::string& msgId, std::string, std::string) {
    auto manager = m_playerManager.lock();
    // The echo check applies to private messages too, and a manager that has gone drops the
    // message silently.
    if (!manager || isOwnEcho(*manager, senderId)) {
        return;
    }
    auto message = chatMessage(1, senderId, sender, sendTime, role, content, richText, chatId, msgId);
    // A private message is addressed to the viewer. With no self user info, the target fields keep
    // their defaults.
    if (auto self = manager->selfUserInfo()) {
        message->targetUserID = self->userID;
        message->targetUserName = self->userName;
    }
    deliverChat(manager, message);
}

void QVPRtmpSink::OnGroupChat(LONGLONG senderId, const std::string& sender, LONGLONG sendTime, DWORD role,
                              const std::string& content, const std::string& richText, DWORD chatId,
                              const std::string& msgId, std::string toSubclass, std::string toGroup) {
    auto manager = m_playerManager.lock();
    // The group filter runs before the echo check, so a message for another group is dropped
    // without the duplicate log line.
    if (!manager || isChatMsgFilter(text(toSubclass), text(toGroup), manager->dtJoinParams())) {
        return;
    }
    if (isOwnEcho(*manager, senderId)) {
        return;
    }
    // The log prints the core's strings as received, before text() or any filter.
    QVP_LOG("senderId=%lld,strSender=%s,sendTime=%lld,senderRole=%u,strContent=%s,ddwChatId : %u,strMsgId=%s",
            static_cast<long long>(senderId), sender.c_str(), static_cast<long long>(sendTime),
            static_cast<unsigned>(role), content.c_str(), static_cast<unsigned>(chatId), msgId.c_str());
    deliverChat(manager, chatMessage(0, senderId, sender, sendTime, role, content, richText, chatId, msgId));
}

void QVPRtmpSink::OnChatcensor(const std::string& strType, const std::string& strMsgId) {
    const std::string type = text(strType);
    const std::string msgId = text(strMsgId);
    QVP_LOG("strType:%s strMsgId:%s", type.c_str(), msgId.c_str());
    onManager(m_playerManager, [type, msgId](QVPPlayerManager& m) {
        // The delegate hears of the censored message before the chat view does.
        callDelegate(m, &QVPPlayerManagerDelegate::OnChatcensor, type, msgId);
        if (auto view = m.chatView()) {
            view->chatSensor(type, msgId);
        }
    });
}

void QVPRtmpSink::OnChatEnable(BOOL enable) {
    QVP_LOG("bEnable : %d", enable ? 1 : 0);
    notifyDelegate(m_playerManager, &QVPPlayerManagerDelegate::didSetChatEnable, enable != FALSE);
}

void QVPRtmpSink::OnQaEnable(BOOL enable) {
    QVP_LOG("bEnable : %d", enable ? 1 : 0);
    notifyDelegate(m_playerManager, &QVPPlayerManagerDelegate::didSetQaEnable, enable != FALSE);
}

void QVPRtmpSink::OnMute(BOOL mute) {
    QVP_LOG("bIsMute : %d", mute ? 1 : 0);
    auto weak = m_playerManager;
    const bool muted = mute != FALSE;
    // Muting disables both the QA view and the chat view, then tells the delegate. A view that is
    // not set is skipped.
    onManager(weak, [muted](QVPPlayerManager& m) {
        if (auto qa = m.qaView()) {
            qa->setIsQaEnabled(!muted);
        }
        if (auto chat = m.chatView()) {
            chat->setIsChatEnabled(!muted);
        }
        callDelegate(m, &QVPPlayerManagerDelegate::isSelfMute, muted);
    });
}

// ---- Questions ----

void QVPRtmpSink::OnQA(const std::string& strQuestionId, const std::string& strQuestion,
                       const std::string& strQuestioner, const std::string& strAnswerId,
                       const std::string& strAnswer, const std::string& strAnswerer, DWORD questionTime,
                       DWORD answerTime, LONGLONG questionerId, BOOL cancelled) {
    const std::string question = text(strQuestion);
    // An empty question is dropped unless it is a cancellation, which is delivered with empty
    // content.
    if (question.empty() && !cancelled) {
        return;
    }
    const std::string questionId = text(strQuestionId);
    const std::string questioner = text(strQuestioner);
    const std::string answerer = text(strAnswerer);
    // One wall-clock stamp, in microseconds since the epoch, is shared by every record built for
    // this call.
    const int64_t receiveFlag = std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
    // The builder captures by reference and runs only before onManager, which gets the finished
    // records by value. Times go from seconds to microseconds, so 100 becomes 100000000.
    auto record = [&](const std::string& content, const std::string& owner, DWORD seconds, bool isQuestion) {
        auto r = std::make_shared<QVPQaData>();
        r->questionID = questionId;
        r->content = content;
        r->ownerName = owner;
        r->time = static_cast<int64_t>(seconds) * 1000000;
        r->receiveFlag = receiveFlag;
        r->ownnerID = questionerId;
        r->isQuestion = isQuestion;
        r->isCanceled = cancelled != FALSE;
        return r;
    };
    // Whether the question counts as answered depends only on a non-empty answerer, not on the
    // answer text.
    const bool answered = !answerer.empty();
    // The combined record carries both halves and counts as a question only while it is
    // unanswered.
    auto combined = record(question, questioner, questionTime, !answered);
    combined->questionContent = question;
    combined->questionOwnerName = questioner;
    combined->questionTime = questionTime;
    // The list always starts with the question record, and an answered question adds a reply
    // record, so it holds one or two entries.
    std::vector<std::shared_ptr<QVPQaData>> records{record(question, questioner, questionTime, true)};
    if (answered) {
        const std::string answerId = text(strAnswerId);
        const std::string answer = text(strAnswer);
        combined->answerID = answerId;
        combined->answerContent = answer;
        combined->answerOwnerName = answerer;
        combined->answerTime = answerTime;
        auto reply = record(answer, answerer, answerTime, false);
        reply->answerID = answerId;
        records.push_back(reply);
    }
    // The view and didReceiveQaData get the list, while didReceiveNewQaData gets a one-entry list
    // holding the combined record.
    onManager(m_playerManager, [records, combined](QVPPlayerManager& m) {
        if (auto qa = m.qaView()) {
            qa->receiveQuestion(records);
        }
        auto d = delegateOf(m);
        if (d && d->didReceiveQaData) {
            d->didReceiveQaData(m, records);
        }
        if (d && d->didReceiveNewQaData) {
            d->didReceiveNewQaData(m, {combined});
        }
    });
}

// ---- Votes and notices ----

void QVPRtmpSink::OnVote(const std::string& strVote) {
    const std::string vote = text(strVote);
    auto manager = m_playerManager.lock();
    if (vote.empty() || !manager) {
        return;
    }
    // Parsing is skipped when neither the delegate member nor an investigation view is there to
    // receive the result. This check is made before parsing, on the calling thread.
    if (!takes(*manager, &QVPPlayerManagerDelegate::didReceiveInvestigation) &&
        !manager->investigationView()) {
        return;
    }
    auto operation = std::make_shared<VoteXMLParseOperation>(vote);
    // A parse failure is only logged; the tests expect no vote from text that is not XML.
    operation->errorHandler = [](const QVPXmlParseError&) { QVP_LOG("OnVote vote xml string parse failed"); };
    // Votes are parsed on the manager's vote queue, so they keep their arrival order. The results
    // reach the manager only if it still exists.
    parseNoticeThenOnMain(
        m_playerManager, manager->m_voteParseQueue, operation, &VoteXMLParseOperation::resultInvestigations,
        [vote](QVPPlayerManager& m, const std::vector<std::shared_ptr<QVPInvestigation>>& results) {
            // An empty result is logged with the raw vote and reaches neither the view nor the
            // delegate.
            if (results.empty()) {
                QVP_LOG("vote parse empty strVote :%s", vote.c_str());
                return;
            }
            if (auto view = m.investigationView()) {
                view->receiveVote(results);
            }
            if (auto delegate = delegateOf(m); delegate && delegate->didReceiveInvestigation) {
                delegate->didReceiveInvestigation(m, results);
            }
        });
}

void QVPRtmpSink::OnOpenUrl(const std::string& strUrl) {
    const std::string url = text(strUrl);
    QVP_LOG("strUrl : %s", url.c_str());
    // An empty URL is logged and then dropped.
    if (!url.empty()) {
        notifyDelegate(m_playerManager, &QVPPlayerManagerDelegate::onThirdVoteUrl, url);
    }
}

namespace {

// The platform's numeric value of a text: leading digits (after blanks and a
// sign), 0 when there are none.
int64_t numberOf(const std::string& s) {
    // Only space, tab and newline are skipped before the sign, so "  -42x" gives -42 and "abc"
    // gives 0.
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        negative = s[i] == '-';
        ++i;
    }
    uint64_t value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        // Accumulation stops once another digit could overflow 64 bits, and the result is then
        // capped at INT64_MAX. A very long run of digits therefore yields INT64_MAX or its
        // negative instead of wrapping.
        if (value > (UINT64_MAX - 9) / 10) {
            break;
        }
        value = value * 10 + static_cast<uint64_t>(s[i] - '0');
    }
    const auto limited = static_cast<int64_t>(std::min<uint64_t>(value, INT64_MAX));
    return negative ? -limited : limited;
}

} // namespace

void QVPRtmpSink::OnHongBaoTipNotify(const std::string& strNotice) {
    const std::string notice = text(strNotice);
    auto manager = m_playerManager.lock();
    if (notice.empty() || !manager) {
        return;
    }
    QVP_LOG("OnHongBaoTipNotify hongbaoString :%s", notice.c_str());
    // Only the first parsed entry decides the kind of notice. For a tip the whole list is passed
    // on; for a hongbao only the first entry is used.
    auto deliver = [](QVPPlayerManager& m, const std::vector<std::shared_ptr<QVHongbao>>& results) {
        if (results.empty() || !results.front()) {
            return;
        }
        const QVHongbao& first = *results.front();
        if (first.datatype == "tip") {
            callDelegate(m, &QVPPlayerManagerDelegate::didReceiveRewardTip, results);
        } else if (first.datatype == "hongbao" && first.hongbaoEvent == "create") {
            auto info = std::make_shared<QVHongbaoInfo>();
            info->hongbaoID = first.Id;
            info->userID = numberOf(first.userId);
            info->userName = first.userName;
            info->timeLimit = static_cast<int32_t>(numberOf(first.duration));
            // Numbers pass through int32_t before uint32_t, so a text of "-1" gives 4294967295.
            info->type = static_cast<uint32_t>(static_cast<int32_t>(numberOf(first.hongbaotype)));
            info->comment = first.comment;
            info->toUser = numberOf(first.touser);
            info->toUserName = first.touserName;
            // These notices go to the manager's hongbao delegate, not the player delegate. With no
            // such delegate, or without the member, they are dropped.
            if (auto d = m.hongbaoDelegate(); d && d->onHongbaoComingNotify) {
                d->onHongbaoComingNotify(info);
            }
        } else if (first.datatype == "hongbao" && first.hongbaoEvent == "grab") {
            auto grab = std::make_shared<QVGrabInfo>();
            grab->llUserID = numberOf(first.userId);
            grab->username = first.userName;
            grab->grabTime = static_cast<int32_t>(numberOf(first.time));
            grab->money = static_cast<uint32_t>(static_cast<int32_t>(numberOf(first.amount)));
            if (auto d = m.hongbaoDelegate(); d && d->onHongbaoGrabbedNotify) {
                d->onHongbaoGrabbedNotify(
                    first.Id, grab, static_cast<uint32_t>(static_cast<int32_t>(numberOf(first.hongbaotype))));
            }
        }
    };
    // Hongbao notices use their own parse queue, separate from the vote and praise queues, so each
    // kind keeps its own order.
    parseNoticeThenOnMain(m_playerManager, manager->m_hongbaoParseQueue,
                          std::make_shared<HongbaoXMLParseOperation>(notice),
                          &HongbaoXMLParseOperation::resultArray, deliver);
}

void QVPRtmpSink::OnPraiseMedalNotify(const std::string& strNotice) {
    const std::string notice = text(strNotice);
    auto manager = m_playerManager.lock();
    if (notice.empty() || !manager) {
        return;
    }
    QVP_LOG("OnPraiseMedalTipNotify praisemedalString :%s", notice.c_str());
    auto operation = std::make_shared<QVPraiseXMLParseOperation>(notice);
    parseNoticeThenOnMain(
        m_playerManager, manager->m_praiseParseQueue, operation, &QVPraiseXMLParseOperation::resultArray,
        [](QVPPlayerManager& m, const auto& praises) {
            for (const auto& praise : praises) {
                // The delegate is fetched again for each entry; a null entry or a missing member
                // skips only that entry.
                auto d = m.praiseMedalDelegate();
                if (praise && d && d->OnSendPraiseNotify) {
                    d->OnSendPraiseNotify(praise->strPraiseType, praise->srcUserID, praise->toUserID,
                                          static_cast<uint32_t>(praise->time), praise->srcUserInfo,
                                          praise->dstUserInfo);
                }
            }
        });
}

// ---- Invitations and the viewer's state ----

void QVPRtmpSink::OnInvite(DWORD type, BOOL open) {
    const bool isOpen = open != FALSE;
    // An invitation equal to the last stored pair, in both type and open flag, is dropped as a
    // repeat. The pair is stored after posting, whether or not the manager still exists or
    // declines the invitation.
    if (static_cast<int64_t>(m_livePlayerConfig->lastInviteType.load()) == static_cast<int64_t>(type) &&
        m_livePlayerConfig->lastIsOpen.load() == isOpen) {
        return;
    }
    QVP_LOG("nType : %u, bIsOpen : %d", static_cast<unsigned>(type), isOpen ? 1 : 0);
    auto weak = m_playerManager;
    // The lambda captures weak again to hand it to the permission answer. That answer runs later
    // and must not keep the manager alive.
    onManager(weak, [weak, type, isOpen](QVPPlayerManager& m) {
        // While a live-on-demand stream plays, the manager declines the
        // invitation itself.
        if (m.onInvite(static_cast<int32_t>(type), isOpen)) {
            QVP_LOG("Lod is playing, so filert!");
            return;
        }
        auto d = delegateOf(m);
        if (!d || !d->didReceiveMediaInvitation) {
            return;
        }
        // A closing invitation is reported straight away with false, without asking for
        // permission.
        if (!isOpen) {
            d->didReceiveMediaInvitation(m, type, false);
            return;
        }
        // The answer reports the invitation as open whatever granted is; granted is only logged.
        // So a denied microphone still reaches the delegate, as the tests check.
        auto answer = [weak, type](bool granted) {
            os::DispatchQueue::main()->async([weak, type, granted] {
                QVP_LOG("main thread %d, granted %d", os::RunLoop::main().isCurrent() ? 1 : 0,
                        granted ? 1 : 0);
                if (auto manager = weak.lock()) {
                    callDelegate(*manager, &QVPPlayerManagerDelegate::didReceiveMediaInvitation, type, true);
                }
            });
        };
        // Type 1 asks for the microphone, and every other type asks for the camera.
        if (type == 1) {
            QVMediaAuthor::authorMicphone(answer);
        } else {
            QVMediaAuthor::authorCamera(answer);
        }
    });
    m_livePlayerConfig->lastInviteType.store(static_cast<int>(type));
    m_livePlayerConfig->lastIsOpen.store(isOpen);
}

void QVPRtmpSink::OnLiveDemand(BOOL open) {
    QVP_LOG("bIsOpen:%d", open ? 1 : 0);
    auto weak = m_playerManager;
    const bool isOpen = open != FALSE;
    onManager(weak, [isOpen](QVPPlayerManager& m) {
        // The manager's own state is updated before the delegate hears of it.
        m.onLodOpen(isOpen);
        callDelegate(m, &QVPPlayerManagerDelegate::isLodOpen, isOpen);
    });
}

void QVPRtmpSink::OnModuleFocus(DWORD focus) {
    QVP_LOG("focus : %u", static_cast<unsigned>(focus));
    notifyDelegate(m_playerManager, &QVPPlayerManagerDelegate::didReceiveMediaModuleFocus, focus);
}

void QVPRtmpSink::OnScreenStatus(BOOL open) {
    QVP_LOG("bIsOpen : %d", open ? 1 : 0);
    notifyDelegate(m_playerManager, &QVPPlayerManagerDelegate::didReceiveMediaScreenStatus, open != FALSE);
}

// ---- Broadcast and command messages ----

void QVPRtmpSink::OnPublicMsg(LONGLONG senderId, BroadCastMsg msg) {
    auto record = std::make_shared<QVPBroadcastMsg>();
    record->msg = text(msg.text);
    record->sendTime = msg.sendTime;
    notifyDelegate(m_playerManager, &QVPPlayerManagerDelegate::didReceiveBroadcastMessage, record,
                   static_cast<int64_t>(senderId));
}

void QVPRtmpSink::OnLiveText(const std::string& strLanguage, const std::string& strLiveText) {
    const std::string language = text(strLanguage);
    const std::string liveText = text(strLiveText);
    QVP_LOG("strLanguage : %s strLiveText:%s", language.c_str(), liveText.c_str());
    notifyDelegate(m_playerManager, &QVPPlayerManagerDelegate::didReceiveLiveText, liveText, language);
}

void QVPRtmpSink::OnRollCall(DWORD value) {
    QVP_LOG("OnRollCall : %d", static_cast<int>(value));
    notifyDelegate(m_playerManager, &QVPPlayerManagerDelegate::didReceiveRollCall, value);
}

void QVPRtmpSink::OnLottery(DWORD type, const std::string& strInfo) {
    const std::string info = text(strInfo);
    QVP_LOG("dwCmdType:%d strLotteryInfo : %s", static_cast<int>(type), info.c_str());
    notifyDelegate(m_playerManager, &QVPPlayerManagerDelegate::didReceiveLottryInfo, info, type);
}

void QVPRtmpSink::OnCommonBroadMessage(const std::string& strCommand) {
    const std::string command = text(strCommand);
    QVP_LOG("strMsgXml:%s", command.c_str());
    // The command text is passed unparsed to the event handler. Without a handler, or without its
    // member, the command is dropped.
    onManager(m_playerManager, [command](QVPPlayerManager& m) {
        if (auto handler = m.eventHandleProtocol(); handler && handler->parseQVEventCommandMsg) {
            handler->parseQVEventCommandMsg(command);
        }
    });
}

// ---- User information, diagnosis, data tracking, double teacher ----

void QVPRtmpSink::OnGetUserInfoById(CUserInfo* users, DWORD count) {
    std::vector<std::shared_ptr<QVPUserInfo>> infos;
    // A null array yields an empty list, but count is still passed on as given.
    for (DWORD i = 0; users && i < count; ++i) {
        auto info = std::make_shared<QVPUserInfo>();
        info->resultCode = users[i].result;
        info->userID = users[i].userId;
        info->userName = text(users[i].name);
        // A failed conversion leaves userData empty.
        info->userData = QVPUserInfo::convertUserData(text(users[i].appData)).value_or("");
        info->setRole(static_cast<uint32_t>(users[i].role));
        infos.push_back(info);
    }
    notifyDelegate(m_playerManager, &QVPPlayerManagerDelegate::userInfo, infos, count);
}

void QVPRtmpSink::OnLogNotice(const LONGLONG, const std::string& strTarget) {
    const std::string target = text(strTarget);
    auto& defaults = os::UserDefaults::standard();
    // Stored values may be text or numbers. A number becomes its JSON text, so 22 gives "22", and
    // any other kind gives an empty string.
    auto stored = [&](const char* key) {
        const nlohmann::json value = defaults.objectForKey(key);
        if (value.is_string()) {
            return value.get<std::string>();
        }
        return value.is_number() ? value.dump() : std::string();
    };
    const std::string myID = stored(QVParamUserID);
    const std::string myName = stored(QVParamUsername);
    QVP_LOG("str : %s,my : %s , %s", target.c_str(), myID.c_str(), myName.c_str());
    // The empty checks stop a target from matching an unset id or name.
    if ((!myID.empty() && target == myID) || (!myName.empty() && target == myName)) {
        QVP_LOG("ReportDiagonseEx");
        QVDiagnosisInfo::shareInstance().ReportDiagonseEx();
    }
}

void QVPRtmpSink::OnReportDataTracking(const std::string& url, const std::string& param) {
    LogReportNet::reportWithUrl(text(url), text(param));
}

void QVPRtmpSink::OnDoubleTeacherStatusChange(const DoubleTeacherStatus& dtStatus) {
    const int64_t status = dtStatus.status;
    QVP_LOG("status:%d", static_cast<int>(status));
    onManager(m_playerManager, [status](QVPPlayerManager& m) {
        // The manager updates its own state first, and then the delegate is told.
        m.onDoubleTeacherStatusChange(status);
        auto d = delegateOf(m);
        if (d && d->onDoubleTeacherStatusChange) {
            d->onDoubleTeacherStatusChange(m, status);
        }
        auto dt = m.dtJoinParams();
        if (d && d->didReceiveSubjectInfo && dt && dt->isGroups && dt->dtGroupInfo) {
            // Status 1 shows the master subject. Any other status shows the group's class name, or
            // empty text when it has none. This is sent only for a grouped class with group info.
            const std::string subject =
                status == 1 ? dt->masterSubject : dt->dtGroupInfo->clazzName.value_or("");
            d->didReceiveSubjectInfo(m, subject);
        }
    });
}
