// The session calls of QVPPlayerManager: chat, questions, votes, media
// switches, the PCM player, invitations, leave and invalidate.
#include <filesystem>

#include "kit/av/audio/qv_audio_player.h"
#include "kit/common/diagnosis/qv_log_report_tool.h"
#include "kit/common/qv_notification_manager.h"
#include "kit/common/qvp_log.h"
#include "kit/common/records/qv_user_manager.h"
#include "kit/common/records/qv_web_access.h"
#include "kit/common/text/qv_chat_content_parse.h"
#include "kit/common/text/qv_sensitive_word.h"
#include "kit/common/text/qv_xml_escape.h"
#include "kit/live/bridge/qv_velmora.h"
#include "kit/live/qvp_player_manager.h"
#include "os/dispatch_timer.h"

namespace {

// Wraps plain text in a SPAN with a fixed font style. It is used as the rich text when the caller
// gave none and the text carries no SPAN of its own.
std::string wrappedInSpan(const std::string& text) {
    return std::string("<SPAN style=\"FONT-SIZE: 10pt; FONT-WEIGHT: normal; FONT-STYLE: normal\">") + text +
           "</SPAN>";
}

} // namespace

// An empty text is refused before the msgID check, so it fails without the log line. On success
// the own user id is stored in m_sendUserId before the bridge call, and the call returns true
// without waiting for any answer.
bool QVPPlayerManager::chatWithAll(const QVPChatMessage& message) {
    if (message.text.empty()) {
        return false;
    }
    if (message.msgID.empty()) {
        QVP_LOG("Error: 请设置msgID");
        return false;
    }
    std::string richText = message.richText;
    if (richText.empty() && !QVChatContentParse::containsSPANElement(message.text)) {
        richText = wrappedInSpan(message.text);
    }
    if (auto self = selfUserInfo()) {
        m_sendUserId.store(self->userID);
    }
    std::string subclass;
    std::string group;
    if (auto dt = dtJoinParams()) {
        // The sub-class id is sent only while dtStatus is 1 and is empty otherwise; the group code
        // is always sent. Without double-teacher parameters both are empty.
        subclass = dt->dtStatus == 1 ? dt->subClassId.value_or("") : std::string();
        group = dt->groupCode;
    }
    QVP_LOG("发送消息");
    m_bridge->chatToAll(message.text, richText, message.msgID, subclass, group);
    return true;
}

// Unlike chatWithAll there is no empty-text check and m_sendUserId is left untouched; only a
// missing msgID is refused.
bool QVPPlayerManager::chatWithUser(uint32_t receiverChatID, const QVPChatMessage& message) {
    // The record's texts are never absent here, so an empty text is sent.
    if (message.msgID.empty()) {
        QVP_LOG("Error: 请设置msgID");
        return false;
    }
    // Only a missing rich text is made; with plain strings an empty one stands
    // for it, as in the public chat.
    std::string richText = message.richText;
    if (richText.empty() && !QVChatContentParse::containsSPANElement(message.text)) {
        richText = wrappedInSpan(message.text);
    }
    m_bridge->chat(message.text, richText, message.msgID, static_cast<int32_t>(receiverChatID), "", "");
    return true;
}

// This and the following forwarding calls return true once the bridge was called; whatever the
// core does with them is not reported here.
bool QVPPlayerManager::askQuestion(const std::string& questionID, const std::string& content) {
    m_bridge->question(questionID, content);
    return true;
}

bool QVPPlayerManager::sameQuestion(const std::string& questionID) {
    m_bridge->sameQuestion(questionID);
    return true;
}

bool QVPPlayerManager::handup(bool raised) {
    m_bridge->handUp(raised);
    return true;
}

bool QVPPlayerManager::replyRollCall(bool accept) {
    m_bridge->handleRollCall(accept);
    return true;
}

bool QVPPlayerManager::submitInvestigation(const QVPInvestigation& investigation) {
    m_bridge->voteSubmit(convertFromInvestigation(investigation));
    return true;
}

// For question type 2, the essay answer goes into a single item with idx 0. For other types, each
// selected option gives an item whose idx is its position in the options vector, null entries
// included. Type 0 stops after the first selected option. Example: options [A off, B on, C on]
// give only idx 1 for type 0, and idx 1 and 2 for any other non-essay type.
std::string QVPPlayerManager::convertFromInvestigation(const QVPInvestigation& investigation) const {
    // Every value is escaped: essay answers and user names are typed by
    // people and would otherwise end an attribute or open an element.
    auto esc = QVEscapeXMLAttribute;
    auto self = selfUserInfo();
    // Before a join, or after invalidate, there is no self info, so the user id is "0" and the
    // name is empty. The id is digits only, which is why it is not escaped.
    const std::string userID = std::to_string(self ? self->userID : 0);
    const std::string userName = self ? self->userName : std::string();
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";
    xml += "<module name=\"vote\" siteid=\"" + esc(investigation.siteID) + "\" confid=\"" +
           esc(investigation.configID) + "\" userid=\"" + userID + "\" username=\"" + esc(userName) +
           "\" live=\"" + esc(investigation.live) + "\" ver=\"" + esc(investigation.ver) +
           "\"><command id=\"" + esc(investigation.ID) + "\" type=\"" +
           (investigation.isCard ? "submit_card" : "submit") + "\" userid = \"" + userID + "\">";
    for (const auto& question : investigation.questions) {
        if (!question) {
            continue;
        }
        if (question->questionType == 2) {
            xml += "<question id=\"" + esc(question->ID) + "\"><item idx=\"0\">" +
                   esc(question->essayAnswer) + "</item></question>";
            continue;
        }
        xml += "<question id=\"" + esc(question->ID) + "\">";
        for (size_t i = 0; i < question->options.size(); ++i) {
            const auto& option = question->options[i];
            if (!option || !option->isSelected) {
                continue;
            }
            xml += "<item idx=\"" + std::to_string(i) + "\" id=\"" + esc(option->ID) + "\"/>";
            if (question->questionType == 0) {
                break;
            }
        }
        xml += "</question>";
    }
    xml += "</command></module>";
    return xml;
}

// An empty name is refused without reaching the bridge.
bool QVPPlayerManager::changeuserName(const std::string& name) {
    if (name.empty()) {
        return false;
    }
    m_bridge->changeUserName(name);
    return true;
}

// Returns whatever the bridge's callback stored by the time filterText returns. If the callback
// has not run by then, the result is empty.
std::string QVPPlayerManager::textFilter(const std::string& text) {
    std::string result;
    m_bridge->filterText(text, [&result](const std::string& filtered) { result = filtered; });
    return result;
}

// Goes to the sensitive-word filter directly, not through the bridge. A null block is allowed; the
// filtered text is then dropped.
void QVPPlayerManager::classTextFilter(const std::string& text,
                                       std::function<void(const std::string&)> block) {
    QVSensitiveWord::textFilter(text, [block](const std::string& shown) {
        if (block) {
            block(shown);
        }
    });
}

// Inverted because the bridge takes a close flag; enableVideo does the same.
bool QVPPlayerManager::enableAudio(bool enable) {
    m_bridge->closeAudio(!enable);
    return true;
}

bool QVPPlayerManager::enableVideo(bool enable) {
    m_bridge->closeVideo(!enable);
    return true;
}

bool QVPPlayerManager::swfitchRate(int64_t rate) {
    m_bridge->switchRate(static_cast<int32_t>(rate));
    return true;
}

void QVPPlayerManager::pauseStream() {
    m_bridge->pauseStream();
}

void QVPPlayerManager::resumeStream() {
    m_bridge->resumeStream();
}

void QVPPlayerManager::pauseStreamStatus(std::function<void(bool)> block) {
    m_bridge->pauseStreamStatus(std::move(block));
}

bool QVPPlayerManager::getUserInfoById(const std::vector<int64_t>& userIDs) {
    m_bridge->getUserInfoById(userIDs);
    return true;
}

// With no audio helper (before a join or after leave), PCM is dropped. adjustSpeakerVolumeTo then
// returns false and currentSpeakerVolume reports 1.0.
void QVPPlayerManager::playAudio(const uint8_t* pcm, uint32_t length, uint64_t timestamp) {
    if (auto helper = audioHelper()) {
        helper->insertPCMDataToQueue(pcm, length, timestamp);
    }
}

bool QVPPlayerManager::adjustSpeakerVolumeTo(float volume) {
    auto helper = audioHelper();
    return helper ? helper->adjustSpeakerVolumeTo(volume) : false;
}

float QVPPlayerManager::currentSpeakerVolume() {
    auto helper = audioHelper();
    return helper ? helper->currentSpeakerVolume() : 1.0f;
}

// Type 1 touches only the microphone and type 2 only the camera; any other type switches both. The
// last-invitation state is then reset before the core is answered with the original type.
void QVPPlayerManager::acceptMediaInvitation(bool accept, int64_t type) {
    if (type == 1) {
        activateMicrophone(accept);
    } else if (type == 2) {
        activateCamera(accept);
    } else {
        activateMicrophone(accept);
        activateCamera(accept);
    }
    m_livePlayerConfig->lastIsOpen.store(false);
    m_livePlayerConfig->lastInviteType.store(-1);
    m_bridge->handleInvite(static_cast<uint32_t>(type), accept);
}

// Always returns true. m_isCancel makes afterConfigJson and joinCompletion stop, so a join still
// in flight goes no further. The web access is cancelled and dropped only when its sdk() is 1;
// otherwise it is kept for the next join. For multi-instance managers the audio helper's play
// category is set before it is stopped and destroyed.
bool QVPPlayerManager::leave() {
    QVP_LOG("直播离开 %p", static_cast<void*>(this));
    testMessageNoti("调用离开直播", 2);
    leaveClearIDCAndReport();
    m_loginParams.reset();
    setSwfPageData(nullptr);
    m_isCancel = true;
    m_isHongbaoEnable = false;
    m_isLodOpen = false;
    if (m_webaccess && m_webaccess->sdk() == 1) {
        m_webaccess->cancel();
        m_webaccess->setCompletion(nullptr);
        m_webaccess.reset();
    }
    activateCamera(false);
    activateMicrophone(false);
    m_notificationManager->removeAllObservers(this);
    _stopNetworkObserver();
    m_livePlayerConfig->isReconnectResetNeeded = false;
    if (auto helper = audioHelper()) {
        if (m_isMultiInst) {
            helper->setPlayCategory();
        }
        helper->setRunning(false);
        helper->destroy();
        setAudioHelper(nullptr);
    }
    // The shared user manager is cleared, not a per-manager copy, so other managers in the process
    // see an empty roster too.
    QVUserManager::sharedInstance().clear();
    m_bridge->leave();
    m_idcRetryArray.clear();
    m_hasIdcRetryArray = false;
    m_livePlayerConfig->isMicOpenBefreReconnect = false;
    audioSendEngineStopWithRtmpPublish();
    setCameraOrientation(false);
    m_sendUserId.store(0);
    return true;
}

// Clears the automatic line-change flags, timers and data, then stops the log report tool, which
// uploads the log, and drops it. joinWithParam stops the tool the same way before a new join.
void QVPPlayerManager::leaveClearIDCAndReport() {
    m_joinErrorStartAutoChangedIdc = false;
    m_isAutoChangeIDC = false;
    m_livePlayStatus = false;
    cleanAutoChangedICDTimerAndData();
    clearChangedIDCDates();
    if (m_logReportTool) {
        m_logReportTool->stopLogReprtTimerAndUploadLog();
        m_logReportTool.reset();
    }
}

void QVPPlayerManager::invalidate() {
    _destroySpeaker();
    m_bridge->destroySensiviteTextFilter();
    std::function<void()> afterDestroyed;
    // Only a multi-instance session has a folder of its own to delete. Clearing m_cacheDirectory
    // keeps a second invalidate from queueing another removal.
    if (m_isMultiInst && !m_cacheDirectory.empty()) {
        // The session's own cache folder goes once the player that wrote
        // into it is gone; the shared "SimpleInst" folder stays.
        afterDestroyed = [dir = m_cacheDirectory] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        };
        m_cacheDirectory.clear();
    }
    // The removal runs only after the core has destroyed the player, so the folder is not deleted
    // while still written to.
    m_bridge->destroyRtmpPlayer(std::move(afterDestroyed));
    m_sendUserId.store(0);
    // Self info is reset under m_mutex, the lock joinCompletion takes when it writes it.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_selfUserInfo.reset();
}
