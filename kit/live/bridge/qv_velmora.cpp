/*
 * Bridges callers to the core live-player API by turning each request into a one-shot heartbeat
 * task. Every core call and every change to the player, publisher and speaker-sink fields
 * therefore runs in order on the tick thread. Most tasks hold the bridge weakly and report back
 * through blocks, mostly posted to the main queue. A periodic callback drives the core heartbeat
 * while a player sink exists. The sink pointer is also touched off the tick thread and is kept
 * under m_sinkMutex.
 */
#include "kit/live/bridge/qv_velmora.h"

#include <utility>

#include "kit/common/qv_dispatch_queue.h"
#include "kit/common/qvp_log.h"
#include "kit/common/text/qv_text_codec.h"
#include "kit/heartbeat/qv_heartbeat.h"
#include "kit/live/bridge/qvp_rtmp_sink.h"
#include "kit/live/qvp_player_manager.h"
#include "kit/live/speaker/qvp_quick_speaker_sink.h"

#pragma GCC visibility push(hidden)
#include "core/api/live_entry_points.h"
#pragma GCC visibility pop

namespace {

// Posts fn to the main dispatch queue; results leave the tick thread through here.
void onMain(std::function<void()> fn) {
    QVDispatchMainQueue::sharedDispatchMainQueue().dispatchMainQueue(std::move(fn));
}

} // namespace

// The body of a task that needs the bridge and its player: `self` and
// `player` are in scope after it, or the task has logged and returned.
#define QVP_BRIDGE_TASK_PROLOGUE(weakSelf, onMissing)                                                        \
    auto self = (weakSelf).lock();                                                                           \
    IRtmpPlayer* player = self ? self->m_rtmpPlayer : nullptr;                                               \
    if (!player) {                                                                                           \
        QVP_LOG("rtmpPlayer is NULL");                                                                       \
        onMissing;                                                                                           \
        return;                                                                                              \
    }

std::shared_ptr<QVVelmora> QVVelmora::create() {
    return create(nullptr);
}

// The heartbeat callback is registered only after construction, because weak_from_this is empty
// until a shared_ptr owns the object.
std::shared_ptr<QVVelmora> QVVelmora::create(std::shared_ptr<QVHeartbeatDelegate> source) {
    std::shared_ptr<QVVelmora> bridge(new QVVelmora(std::move(source)));
    bridge->startHeartBeating();
    return bridge;
}

// Each bridge gets its own facade; with no source given, that facade uses the process-wide one,
// which every such bridge then shares.
QVVelmora::QVVelmora(std::shared_ptr<QVHeartbeatDelegate> source)
    : m_heartbeat(source ? std::make_shared<QVHeartbeat>(std::move(source))
                         : std::make_shared<QVHeartbeat>()) {}

QVVelmora::~QVVelmora() {
    QVP_LOG("QVVelmora dealloc");
    // Takes this bridge's block out of the shared callback list, since the list holds the block
    // itself.
    removeHeartBeating();
    // The manager destroys the player first; a sink left without a player (a
    // bridge dropped before the main-thread step of destroyRtmpPlayer ran) is
    // freed here. One still held by a player is left to it: freeing it could
    // leave the player calling freed memory.
    if (!m_rtmpPlayer) {
        if (void* sink = takeRtmpSink()) {
            QVPRtmpSinkDelete(static_cast<IRtmpPlayerSink*>(sink));
        }
        // The speaker sink is freed here only when no publisher was created on it.
        if (m_quickSpeakerSink && !m_rtmpPublisher) {
            QVPQuickSpeakerSinkDelete(static_cast<IQvRtmpPublishSink*>(m_quickSpeakerSink));
        }
    }
}

void QVVelmora::startHeartBeating() {
    // Keeps a second call from registering a second block.
    if (m_heartBeatBlock) {
        return;
    }
    QVP_LOG("");
    m_heartbeat->startHeartbeat();
    // The block holds the bridge only weakly, so the source's callback list does not keep the
    // bridge alive. Once the bridge is gone, the block does nothing until it is removed.
    std::weak_ptr<QVVelmora> weak = weak_from_this();
    m_heartBeatBlock = QVMakeHeartbeatBlock([weak] {
        if (auto self = weak.lock()) {
            self->heartBeat();
        }
    });
    m_heartbeat->setCastHeartbeat(m_heartBeatBlock);
}

void QVVelmora::heartBeat() {
    // Ticks before the first join, or after the sink was taken, skip the core heartbeat.
    if (hasRtmpSink()) {
        OPHeartBeat();
    }
}

void QVVelmora::removeHeartBeating() {
    if (m_heartBeatBlock) {
        // The same block object must be passed, since callbacks are found by identity.
        m_heartbeat->removeCastHeartbeat(m_heartBeatBlock);
        m_heartBeatBlock.reset();
    }
    os::log("destory 删除心跳 vodimpl %p", static_cast<void*>(this));
}

bool QVVelmora::hasRtmpSink() const {
    // The sink is read on the tick thread and taken on the main thread and in the destructor, so
    // every access locks.
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    return m_rtmpSink != nullptr;
}

void QVVelmora::setRtmpSink(void* sink) {
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    m_rtmpSink = sink;
}

void* QVVelmora::takeRtmpSink() {
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    // Whoever takes the sink owns it; the field is left null, so other takers get nothing.
    return std::exchange(m_rtmpSink, nullptr);
}

void QVVelmora::queue(std::function<void()> task) {
    // Refused while the heartbeat is stopped; the task is then dropped, and no block it carries is
    // ever called.
    if (!m_heartbeat->addTask(std::move(task))) {
        QVP_LOG("heartbeat refused the task");
    }
}

void QVVelmora::initOfflinePlayEnv(bool hardwareDecode, int32_t serviceType, int32_t deviceType,
                                   int64_t pixelFormat) {
    queue([=] {
        // Example: hardwareDecode true gives H264 whatever the pixel format; otherwise pixelFormat
        // 1 gives RGB24, and any other value gives RGB32.
        VideoRawType form =
            hardwareDecode ? VIDEO_RAW_H264 : (pixelFormat == 1 ? VIDEO_RAW_RGB24 : VIDEO_RAW_RGB32);
        QVP_LOG("%s", form == VIDEO_RAW_H264 ? "qvH264" : (form == VIDEO_RAW_RGB24 ? "qvRGB24" : "qvRGB32"));
        InitOfflinePlayEnv(TRUE, form, serviceType, AUDIO_16K_MONO, TRUE, static_cast<DWORD>(deviceType));
    });
}

bool QVVelmora::createRtmpPlayer(int64_t siteID, int64_t userID, const std::string& userName,
                                 const std::string& albAddress, const std::string& cacheDir,
                                 const std::string& reportUrl, bool docByData, bool supportMultiInst,
                                 BoolBlock block) {
    // Answers true at once; whether a player was made reaches block later on the main queue.
    std::weak_ptr<QVVelmora> weak = weak_from_this();
    queue([=] {
        auto self = weak.lock();
        if (self && self->m_rtmpPlayer) {
            QVP_LOG("创建之前rtmpPlayer != nil");
            // The player would close its publisher while capture threads may
            // still send to it: the speaker goes first, holders cleared.
            self->tearDownSpeaker(true);
            DestroyRtmpPlayer(self->m_rtmpPlayer);
            self->m_rtmpPlayer = nullptr;
        }
        // With the bridge gone, no player is made and block gets false.
        if (self) {
            self->m_rtmpPlayer = CreateRtmpPlayer(siteID, userID, userName, albAddress, cacheDir, reportUrl,
                                                  docByData ? TRUE : FALSE, supportMultiInst ? TRUE : FALSE);
        }
        // Decided here, where the player field lives, and carried over.
        const bool created = self && self->m_rtmpPlayer;
        if (block) {
            onMain([block, created] { block(created); });
        }
    });
    return true;
}

bool QVVelmora::join(std::function<int(IRtmpPlayer*, void*)> call, std::weak_ptr<QVPPlayerManager> manager,
                     BoolBlock block, const char* function) {
    // Shared by both join flavours. call makes the core join with the player and a fresh sink, and
    // a result of 0 counts as success for block, which is answered on the main queue. function
    // only names the caller in the log.
    std::weak_ptr<QVVelmora> weak = weak_from_this();
    queue([=] {
        auto answer = [block](bool ok) {
            if (block) {
                onMain([block, ok] { block(ok); });
            }
        };
        auto self = weak.lock();
        IRtmpPlayer* player = self ? self->m_rtmpPlayer : nullptr;
        if (!player) {
            os::log("Velmora : %s [Line %d] rtmpPlayer is NULL", function, __LINE__);
            answer(false);
            return;
        }
        if (void* old = self->takeRtmpSink()) {
            // A rejoin on the same player: leave first, after which the
            // player calls the old sink no more, then free it.
            player->Leave(0);
            QVPRtmpSinkDelete(static_cast<IRtmpPlayerSink*>(old));
        }
        // A new sink for every join, built from the weak manager reference.
        IRtmpPlayerSink* sink = QVPRtmpSinkCreate(manager);
        // Stored before the call and kept whatever the call returns, so from this tick on
        // heartBeat calls OPHeartBeat.
        self->setRtmpSink(sink);
        const int result = call(player, sink);
        os::log("Velmora : %s [Line %d] result :%d", function, __LINE__, result);
        answer(result == 0);
    });
    return true;
}

bool QVVelmora::joinWithServiceType(int32_t serviceType, const std::string& confID, const std::string& name,
                                    const std::string& userAppData, bool useHttp, bool forceFlv,
                                    std::weak_ptr<QVPPlayerManager> manager, BoolBlock block) {
    return join(
        [=](IRtmpPlayer* player, void* sink) {
            // The int arguments go to the core's enum types by plain casts.
            return player->Join(static_cast<IRtmpPlayerSink*>(sink), static_cast<ServiceType>(serviceType),
                                confID, name, userAppData, useHttp ? TRUE : FALSE, IRtmpPlayer::RATE_NORMAL,
                                forceFlv ? TRUE : FALSE);
        },
        std::move(manager), std::move(block), __PRETTY_FUNCTION__);
}

bool QVVelmora::dtJoinWithServiceType(int32_t serviceType, const std::string& mainConfID,
                                      const std::string& mainConfName, const std::string& subConfID,
                                      const std::string& subConfName, int32_t doubleTeacherStatus,
                                      const std::string& groupID, const std::string& groupName,
                                      const std::string& userAppData, bool useHttp, bool forceFlv,
                                      std::weak_ptr<QVPPlayerManager> manager, BoolBlock block) {
    return join(
        [=](IRtmpPlayer* player, void* sink) {
            DoubleTeacherStatus status;
            // Only the status field of DoubleTeacherStatus is set from the argument.
            status.status = static_cast<DWORD>(doubleTeacherStatus);
            return player->DTJoin(static_cast<IRtmpPlayerSink*>(sink), static_cast<ServiceType>(serviceType),
                                  mainConfID, mainConfName, subConfID, subConfName, status, groupID,
                                  groupName, userAppData, useHttp ? TRUE : FALSE, IRtmpPlayer::RATE_NORMAL,
                                  forceFlv ? TRUE : FALSE);
        },
        std::move(manager), std::move(block), __PRETTY_FUNCTION__);
}

bool QVVelmora::switchRate(int32_t rate) {
    std::weak_ptr<QVVelmora> weak = weak_from_this();
    queue([=] {
        // Logs and returns when the bridge or its player is gone; the tasks below use the same
        // guard.
        QVP_BRIDGE_TASK_PROLOGUE(weak, (void)0);
        const int result = player->SwitchRate(static_cast<IRtmpPlayer::RateValue>(rate));
        QVP_LOG("result :%d rate:%d", result, rate);
    });
    return true;
}

bool QVVelmora::leave() {
    // Unlike most tasks here, this one holds a strong reference, so the leave still runs after the
    // caller drops the bridge, and the bridge lives at least until the task ends.
    std::shared_ptr<QVVelmora> strong = shared_from_this();
    queue([strong] {
        if (!strong->m_rtmpPlayer) {
            QVP_LOG("rtmpPlayer is NULL");
            return;
        }
        const int result = strong->m_rtmpPlayer->Leave(0);
        QVP_LOG("Leave result :%d", result);
    });
    return true;
}

bool QVVelmora::chatToAll(const std::string& content, const std::string& richText, const std::string& msgID,
                          const std::string& toSubclass, const std::string& toGroup) {
    std::weak_ptr<QVVelmora> weak = weak_from_this();
    queue([=] {
        QVP_BRIDGE_TASK_PROLOGUE(weak, (void)0);
        const int result = player->ChatToAll(content, richText, msgID, toSubclass, toGroup);
        os::log("result :%d strContent:%s strRichtext:%s strId:%s toSubclass:%s toGroup:%s", result,
                content.c_str(), richText.c_str(), msgID.c_str(), toSubclass.c_str(), toGroup.c_str());
    });
    return true;
}

bool QVVelmora::chat(const std::string& content, const std::string& richText, const std::string& msgID,
                     int32_t receiverChatID, const std::string& toSubClass, const std::string& toGroup) {
    std::weak_ptr<QVVelmora> weak = weak_from_this();
    queue([=] {
        QVP_BRIDGE_TASK_PROLOGUE(weak, (void)0);
        const int result =
            player->Chat(content, richText, msgID, static_cast<DWORD>(receiverChatID), toSubClass, toGroup);
        QVP_LOG("result :%d strContent:%s strRichtext:%s strId:%s dwReceiverId:%d ", result, content.c_str(),
                richText.c_str(), msgID.c_str(), receiverChatID);
    });
    return true;
}

bool QVVelmora::question(const std::string& questionID, const std::string& content) {
    std::weak_ptr<QVVelmora> weak = weak_from_this();
    queue([=] {
        QVP_BRIDGE_TASK_PROLOGUE(weak, (void)0);
        const int result = player->Question(questionID, content);
        QVP_LOG("result :%d strId:%s strContent:%s", result, questionID.c_str(), content.c_str());
    });
    return true;
}

bool QVVelmora::sameQuestion(const std::string& questionID) {
    std::weak_ptr<QVVelmora> weak = weak_from_this();
    queue([=] {
        QVP_BRIDGE_TASK_PROLOGUE(weak, (void)0);
        const int result = player->SameQuestion(questionID);
        QVP_LOG("result :%d strId:%s", result, questionID.c_str());
    });
    return true;
}

bool QVVelmora::voteSubmit(const std::string& xml) {
    std::weak_ptr<QVVelmora> weak = weak_from_this();
    queue([=] {
        QVP_BRIDGE_TASK_PROLOGUE(weak, (void)0);
        const int result = player->VoteSubmit(xml);
        QVP_LOG("result :%d inves:%s", result, xml.c_str());
    });
    return true;
}

bool QVVelmora::closeAudio(bool close) {
    std::weak_ptr<QVVelmora> weak = weak_from_this();
    queue([=] {
        QVP_BRIDGE_TASK_PROLOGUE(weak, (void)0);
        const int result = player->CloseAudio(close ? TRUE : FALSE);
        QVP_LOG("result :%d bClose:%d", result, close ? 1 : 0);
    });
    return true;
}

bool QVVelmora::closeVideo(bool close) {
    std::weak_ptr<QVVelmora> weak = weak_from_this();
    queue([=] {
        QVP_BRIDGE_TASK_PROLOGUE(weak, (void)0);
        const int result = player->CloseVideo(close ? TRUE : FALSE);
        QVP_LOG("result :%d bClose:%d", result, close ? 1 : 0);
    });
    return true;
}

void QVVelmora::pauseStream() {
    std::weak_ptr<QVVelmora> weak = weak_from_this();
    queue([=] {
        QVP_BRIDGE_TASK_PROLOGUE(weak, (void)0);
        player->Pause();
        QVP_LOG("pauseStream");
    });
}

void QVVelmora::resumeStream() {
    std::weak_ptr<QVVelmora> weak = weak_from_this();
    queue([=] {
        QVP_BRIDGE_TASK_PROLOGUE(weak, (void)0);
        player->Resume();
        QVP_LOG("resumeStream");
    });
}

void QVVelmora::pauseStreamStatus(BoolBlock block) {
    std::weak_ptr<QVVelmora> weak = weak_from_this();
    queue([=] {
        // With no player, block is still answered with false; this block is called on the tick
        // thread, not posted to the main queue.
        QVP_BRIDGE_TASK_PROLOGUE(weak, if (block) block(false));
        const bool paused = player->IsPause() != FALSE;
        if (block) {
            block(paused);
        }
        QVP_LOG("pauseStreamStatus %d", paused ? 1 : 0);
    });
}

bool QVVelmora::requestPagePngFile() {
    std::weak_ptr<QVVelmora> weak = weak_from_this();
    queue([=] {
        QVP_BRIDGE_TASK_PROLOGUE(weak, (void)0);
        const int result = player->RequestPagePngFile();
        QVP_LOG("result :%d", result);
    });
    return true;
}

bool QVVelmora::handleInvite(uint32_t type, bool accept) {
    std::weak_ptr<QVVelmora> weak = weak_from_this();
    queue([=] {
        QVP_BRIDGE_TASK_PROLOGUE(weak, (void)0);
        const int result = player->HandleInvite(type, accept ? TRUE : FALSE);
        QVP_LOG("result :%d nType:%d bIsAccept:%d", result, static_cast<int>(type), accept ? 1 : 0);
    });
    return true;
}

bool QVVelmora::handleRollCall(bool accept) {
    std::weak_ptr<QVVelmora> weak = weak_from_this();
    queue([=] {
        QVP_BRIDGE_TASK_PROLOGUE(weak, (void)0);
        const int result = player->HandleRollCall(accept ? TRUE : FALSE);
        QVP_LOG("result :%d bIsAccept:%d", result, accept ? 1 : 0);
    });
    return true;
}

bool QVVelmora::handUp(bool raised) {
    std::weak_ptr<QVVelmora> weak = weak_from_this();
    queue([=] {
        QVP_BRIDGE_TASK_PROLOGUE(weak, (void)0);
        const int result = player->HandUp(raised ? TRUE : FALSE);
        QVP_LOG("result :%d bIsHand:%d", result, raised ? 1 : 0);
    });
    return true;
}

bool QVVelmora::dlFileShare(const std::string& fileID, const std::string& savePath) {
    std::weak_ptr<QVVelmora> weak = weak_from_this();
    queue([=] {
        QVP_BRIDGE_TASK_PROLOGUE(weak, (void)0);
        const int result = player->DlFileShare(fileID, savePath);
        QVP_LOG("dlFileShare :%s strSavePath:%s result:%d", fileID.c_str(), savePath.c_str(), result);
    });
    return true;
}

bool QVVelmora::setIdcId(const std::string& idcID) {
    std::weak_ptr<QVVelmora> weak = weak_from_this();
    queue([=] {
        QVP_BRIDGE_TASK_PROLOGUE(weak, (void)0);
        const int result = player->SetIdcId(idcID);
        QVP_LOG("result :%d strIdcId:%s", result, idcID.c_str());
    });
    return true;
}

bool QVVelmora::setCDNLine(const std::string& line, ErrorBlock completion) {
    std::weak_ptr<QVVelmora> weak = weak_from_this();
    queue([=] {
        QVP_BRIDGE_TASK_PROLOGUE(weak, (void)0);
        const int result = player->SetCdnLine(line);
        QVP_LOG("result :%d strCdnId:%s", result, line.c_str());
        if (completion) {
            onMain([completion, result] {
                // On success, completion gets no code and an empty message; on failure, it gets
                // the core's result as the code.
                if (result == 0) {
                    completion(std::nullopt, "");
                } else {
                    completion(result, "操作失败");
                }
            });
        }
    });
    return true;
}

bool QVVelmora::getUserInfoById(const std::vector<int64_t>& userIDs) {
    std::weak_ptr<QVVelmora> weak = weak_from_this();
    queue([=] {
        QVP_BRIDGE_TASK_PROLOGUE(weak, (void)0);
        // Copied into the core's integer type for a pointer-and-count call; an empty list passes a
        // count of 0.
        std::vector<LONGLONG> ids(userIDs.begin(), userIDs.end());
        const int result = player->GetUserInfoById(ids.data(), static_cast<DWORD>(ids.size()));
        std::string text;
        // Example: ids 7, 8 and 9 are logged as 7,8,9.
        for (int64_t id : userIDs) {
            text += (text.empty() ? "" : ",") + std::to_string(id);
        }
        QVP_LOG("userID:%s result:%d", text.c_str(), result);
    });
    return true;
}

bool QVVelmora::changeUserName(const std::string& name) {
    std::weak_ptr<QVVelmora> weak = weak_from_this();
    queue([=] {
        QVP_BRIDGE_TASK_PROLOGUE(weak, (void)0);
        const int result = player->ChangeUserName(name);
        QVP_LOG("changeUserName, strUserName:%s result:%d", name.c_str(), result);
    });
    return true;
}

void QVVelmora::setPortConfig(uint16_t httpPort, uint16_t websocketPort) {
    std::weak_ptr<QVVelmora> weak = weak_from_this();
    queue([=] {
        auto self = weak.lock();
        if (!self || !self->m_rtmpPlayer) {
            return;
        }
        // Both ports share one 32-bit value, http in the low half and websocket in the high half:
        // http 80 and websocket 443 give 443 << 16 | 80 = 29032528.
        self->m_rtmpPlayer->m_portConfig =
            static_cast<DWORD>(httpPort) | (static_cast<DWORD>(websocketPort) << 16);
        QVP_LOG("SetPortConfig, httpPort:%u  websocketPort:%u", static_cast<unsigned>(httpPort),
                static_cast<unsigned>(websocketPort));
    });
}

void QVVelmora::getPortConfig(std::function<void(uint16_t, uint16_t)> /*completion*/) {}

void QVVelmora::createSensiviteTextFilter(const std::optional<std::string>& url) {
    std::weak_ptr<QVVelmora> weak = weak_from_this();
    queue([=] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // The url is stored even when it is null or empty, but only a non-empty url creates a
        // filter.
        self->m_sensitiveWordUrl = url;
        QVP_LOG("sensitiveWordUrl :%s", url ? url->c_str() : "(null)");
        if (url && !url->empty()) {
            CreateSensiviteTextFilter(*url);
        }
    });
}

void QVVelmora::destroySensiviteTextFilter() {
    std::weak_ptr<QVVelmora> weak = weak_from_this();
    queue([=] {
        auto self = weak.lock();
        // Destroys the filter only once create has stored a url value, including an empty one that
        // made no filter.
        if (self && self->m_sensitiveWordUrl) {
            DestroySensiviteTextFilter();
        }
    });
}

// Runs at once on the caller's thread rather than as a task, and calls block before returning.
void QVVelmora::filterText(const std::string& text, const std::function<void(const std::string&)>& block) {
    // The core reads its filter under its own lock, so this may race a
    // destroy on the heartbeat thread safely.
    std::string out;
    const int result = FilterText(text, out);
    if (!block) {
        return;
    }
    // Falls back to the input when the filter fails, returns nothing, or returns bytes that are
    // not valid UTF-8.
    if (result != 0 || out.empty() || !qvIsValidUTF8(out)) {
        block(text);
    } else {
        block(out);
    }
}

void QVVelmora::destroyRtmpPlayer(std::function<void()> afterDestroyed) {
    std::shared_ptr<QVVelmora> strong = shared_from_this();
    // The strong capture keeps the bridge alive through both the tick step and the main-queue
    // step.
    queue([strong, afterDestroyed] {
        if (strong->m_rtmpPlayer) {
            // The speaker goes first, without telling the manager (false), since the publisher was
            // created with this player's pointer.
            strong->tearDownSpeaker(false);
            DestroyRtmpPlayer(strong->m_rtmpPlayer);
            strong->m_rtmpPlayer = nullptr;
            QVP_LOG("sself->rtmpPlayer = NULL");
        }
        // afterDestroyed runs on the tick thread after the player is gone, and also when there was
        // no player.
        if (afterDestroyed) {
            afterDestroyed();
        }
        // The sink is freed only after DestroyRtmpPlayer has returned, one step later on the main
        // queue.
        onMain([strong] {
            if (void* sink = strong->takeRtmpSink()) {
                QVPRtmpSinkDelete(static_cast<IRtmpPlayerSink*>(sink));
            }
        });
    });
}

void QVVelmora::netChange() {
    std::weak_ptr<QVVelmora> weak = weak_from_this();
    queue([=] {
        // The player is only checked: NetChange is a global core call, made only while this bridge
        // has a player.
        QVP_BRIDGE_TASK_PROLOGUE(weak, (void)0);
        (void)player;
        NetChange();
        QVP_LOG("");
    });
}

void QVVelmora::createSpeakerQuick(int32_t pixelForm, uint32_t avType, const std::string& audioType,
                                   std::weak_ptr<QVPPlayerManager> manager, PublisherBlock block,
                                   std::function<void()> releaseHolders) {
    std::weak_ptr<QVVelmora> weak = weak_from_this();
    queue([=] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // When a publisher already exists, nothing is created and block gets the existing one.
        if (!self->m_rtmpPublisher) {
            // A sink left from an earlier attempt that made no publisher is freed before a new one
            // replaces it.
            if (self->m_quickSpeakerSink) {
                QVPQuickSpeakerSinkDelete(static_cast<IQvRtmpPublishSink*>(self->m_quickSpeakerSink));
            }
            IQvRtmpPublishSink* sink = QVPQuickSpeakerSinkCreate(manager);
            self->m_quickSpeakerSink = sink;
            // The player pointer travels to the core as a 64-bit integer and is null if no player
            // was created.
            self->m_rtmpPublisher =
                CreateSpeakerQuick(sink, static_cast<VideoRawType>(pixelForm), avType, audioType,
                                   static_cast<int64_t>(reinterpret_cast<intptr_t>(self->m_rtmpPlayer)));
            // The holder release and the manager are kept only on success, for tearDownSpeaker to
            // use.
            if (self->m_rtmpPublisher) {
                self->m_releaseSpeakerHolders = releaseHolders;
                self->m_speakerManager = manager;
            }
        }
        // block runs on the tick thread and receives null when creation failed.
        if (block) {
            block(self->m_rtmpPublisher);
        }
    });
}

void QVVelmora::destroySpeaker(std::function<void()> completion) {
    std::weak_ptr<QVVelmora> weak = weak_from_this();
    queue([=] {
        auto self = weak.lock();
        if (self && self->m_rtmpPublisher) {
            QVP_LOG("销毁推流 rtmpPublisher %p", self->m_rtmpPublisher);
        }
        // completion runs on the tick thread before the teardown, even with no publisher or no
        // bridge.
        if (completion) {
            completion();
        }
        if (self) {
            self->tearDownSpeaker(false);
        }
    });
}

// Called from tasks on the tick thread. The exchange runs the holder release exactly once, before
// DestroySpeaker. With managerLost, the manager's own speaker teardown is posted to the main
// queue, and the manager is held only weakly there.
void QVVelmora::tearDownSpeaker(bool managerLost) {
    if (m_rtmpPublisher) {
        if (auto release = std::exchange(m_releaseSpeakerHolders, nullptr)) {
            release();
        }
        DestroySpeaker(static_cast<IQvRtmpPublish*>(m_rtmpPublisher),
                       static_cast<int64_t>(reinterpret_cast<intptr_t>(m_rtmpPlayer)));
        m_rtmpPublisher = nullptr;
        if (managerLost) {
            std::weak_ptr<QVPPlayerManager> manager = m_speakerManager;
            onMain([manager] {
                if (auto m = manager.lock()) {
                    m->_destroySpeaker();
                }
            });
        }
    }
    // The manager reference and the sink are cleared even when no publisher existed, so a sink
    // from a failed creation is freed here as well.
    m_speakerManager.reset();
    if (m_quickSpeakerSink) {
        QVPQuickSpeakerSinkDelete(
            static_cast<IQvRtmpPublishSink*>(std::exchange(m_quickSpeakerSink, nullptr)));
    }
}
