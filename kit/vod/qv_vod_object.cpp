/*
 * Stores each setting in a member and passes some on at once, to the player if it exists or to the
 * process-wide VodGlobaleConfig. request runs a web lookup and turns a successful answer into a
 * downItem, optionally fetching more information before completing. createVodPlayerWithDownItem
 * makes the multi-instance player on first use and copies the stored settings into it, so settings
 * given earlier still apply. destroyVodPlayer cancels any lookup and destroys the player, and the
 * destructor runs it too.
 */
#include "kit/vod/qv_vod_object.h"

#include <chrono>

#include "kit/common/qvp_log.h"
#include "kit/common/text/qv_secret_redaction.h"
#include "kit/vod/records/vod_globale_config.h"
#include "os/audio/audio_session.h"
#include "os/log.h"
#include "os/paths.h"

namespace {
// Wall-clock seconds as a double, used to stamp the lookup's start and end on the item.
double vodObjectNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}
} // namespace

std::shared_ptr<QVVodObject> QVVodObject::init() {
    std::shared_ptr<QVVodObject> object(new QVVodObject());
    QVP_LOG("%p", static_cast<const void*>(object.get()));
    object->cacheNum_Max = 10;
    return object;
}

QVVodObject::~QVVodObject() {
    QVP_LOG("%p", static_cast<const void*>(this));
    destroyVodPlayer();
}

void QVVodObject::setIsFlv(bool flv) {
    m_isFlv = flv;
    if (m_player) {
        m_player->flvEnabled = flv;
    }
}

void QVVodObject::setIsHttps(bool https) {
    m_isHttps = https;
    // httpMode is the inverse of https.
    VodGlobaleConfig::sharedInstance().httpMode = !https;
}

void QVVodObject::setHardwareAccelerate(bool on) {
    m_hardwareAccelerate = on;
    VodGlobaleConfig::sharedInstance().hardwareAccelerate = on;
}

void QVVodObject::setAutoRequestMore(bool more) {
    m_isAutoRequestMore = more;
    VodGlobaleConfig::sharedInstance().vodTimeFlag = more;
}

void QVVodObject::setSessionCategoryOption(uint64_t option) {
    m_sessionCategoryOption = option;
    if (m_player) {
        m_player->setSessionCategoryOption(static_cast<unsigned long>(option));
    }
}

void QVVodObject::request(const std::shared_ptr<QVConnectInfo>& param, Completion completion) {
    // A null param is replaced by an empty record, so the log line and the lookup always have one.
    const std::shared_ptr<QVConnectInfo> record = param ? param : std::make_shared<QVConnectInfo>();
    QVP_LOG("%p %s", static_cast<const void*>(this), record->roomNumber().value_or("(null)").c_str());
    if (!m_webaccess) {
        // The web access is made once and reused. Its https choice is set again on every request.
        m_webaccess = QVWebAccess::create();
    }
    const double start = vodObjectNow();
    m_webaccess->setHttpsAPI(m_isHttps);
    // Only a weak pointer is captured, so a pending lookup does not keep the object alive. If the
    // object is gone when the answer comes, the completion gets null and 2.
    std::weak_ptr<QVVodObject> weak = weak_from_this();
    m_webaccess->accessWithParam(record, false,
                                 [weak, record, start, completion](const nlohmann::json& answer,
                                                                   const std::optional<os::URLError>& error) {
                                     auto self = weak.lock();
                                     if (!self) {
                                         if (completion) {
                                             completion(nullptr, 2);
                                         }
                                         return;
                                     }
                                     // The answer is logged with its secrets redacted.
                                     os::log("resultDic%s", QVRedactJsonSecrets(answer).dump().c_str());
                                     // The code comes from the answer and the error together.
                                     // Anything but 1 ends the request with null and that code.
                                     const unsigned long code = QVVodManager::lookupCode(answer, error);
                                     if (code != 1) {
                                         if (completion) {
                                             completion(nullptr, code);
                                         }
                                         return;
                                     }
                                     auto item = QVVodManager::itemFromAnswer(answer, *record);
                                     item->requestStartTime = start;
                                     item->requestEndTime = vodObjectNow();
                                     QVVodManager::writeLoginDefaults(*record, *item);
                                     // With auto request more, the completion waits for
                                     // requestMoreInfo and ignores its result, still giving the
                                     // item and 1. The lambda's copy of item keeps it alive until
                                     // then.
                                     if (self->m_isAutoRequestMore) {
                                         item->requestMoreInfo([item, completion](bool, const QVVodText&,
                                                                                  const QVVodText&,
                                                                                  const QVVodText&) {
                                             if (completion) {
                                                 completion(item, 1);
                                             }
                                         });
                                         return;
                                     }
                                     if (completion) {
                                         completion(item, 1);
                                     }
                                 });
}

void QVVodObject::createVodPlayerWithDownItem(const std::shared_ptr<downItem>& item,
                                              std::weak_ptr<VodPlayDelegate> vodPlayDelegate) {
    if (!m_player) {
        m_player = VodPlayer::initMultInst();
        // cacheNum_Max below 1 gives 10: 0 or -1 give 10, and 3 gives 3.
        m_player->cacheNum = cacheNum_Max < 1 ? 10 : cacheNum_Max;
        m_player->flvEnabled = m_isFlv;
        m_player->setHardwareAccelerate(m_hardwareAccelerate);
        // The stored option reaches a new player here.
        m_player->setSessionCategoryOption(static_cast<unsigned long>(m_sessionCategoryOption));
    }
    // The delegate is replaced on every call, even when the player already exists.
    m_player->delegate = std::move(vodPlayDelegate);
    // A null item leaves playItem as it is. A new item replaces the previous one on the same
    // player.
    if (item) {
        m_player->playItem = item;
        m_player->OnlinePlay(false, false);
    }
}

void QVVodObject::destroyVodPlayer() {
    QVP_LOG("%p", static_cast<const void*>(this));
    if (m_webaccess) {
        m_webaccess->cancel();
    }
    if (m_player) {
        // destroy runs before the last reference here is dropped.
        m_player->destroy();
        m_player.reset();
    }
}

std::string QVVodObject::getVodOnlineFilesPath() {
    return os::paths::documentsDirectory() + "/onLine/";
}

bool QVVodObject::vodSetDefaultAudioSessionCategory() {
    os::AudioSession& session = os::AudioSession::sharedInstance();
    // Each failing step is only logged and the next still runs. Only the setActive result decides
    // the return value.
    if (int error = session.setCategory(os::AVAudioSessionCategoryPlayback, 13)) {
        os::log("setPlayCategory: setCategory error :%d", error);
    }
    if (int error = session.setMode(os::AVAudioSessionModeDefault)) {
        os::log("setPlayCategory: setMode error :%d", error);
    }
    const int active = session.setActive(true);
    if (active != 0) {
        os::log("setPlayCategory: setActive true error :%d", active);
    }
    os::log("setPlayCategory session %s %s %lu m_option = %lu", session.mode().c_str(),
            session.category().c_str(), session.categoryOptions(), 13UL);
    return active == 0;
}
