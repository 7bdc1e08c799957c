// Add-on forwarding of QVPPlayerManager: the red-envelope and praise clients
// of quenli and the reward order of pomaro are found by class name, never
// linked. A missing add-on gives each call its absent answer; a missing
// red-envelope add-on answers false, since nothing was sent.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kit/addons/qv_hongbao_interface.h"
#include "kit/addons/qv_praise_medal_interface.h"
#include "kit/addons/qv_reward_interface.h"
#include "kit/common/qv_dictionary.h"
#include "kit/common/qvp_log.h"
#include "kit/common/text/qv_url_encode.h"
#include "kit/live/qvp_player_manager.h"
#include "os/class_registry.h"

namespace {

// The reward overlay reaches the shared manager by name.
const os::ClassRegistration g_playerManagerClass("QVPPlayerManager", [] {
    // The factory upcasts the shared manager to IQVPPlayerManagerReward before erasing it to void,
    // so the stored pointer addresses that interface's subobject and only a cast back to
    // IQVPPlayerManagerReward yields a usable object.
    return std::static_pointer_cast<void>(
        std::shared_ptr<IQVPPlayerManagerReward>(QVPPlayerManager::sharedManager()));
});

template <typename T> std::shared_ptr<T> instanceOf(const char* className) {
    // The registry is asked again on every call, and a null result means no class of that name is
    // registered. The factory's void pointer is static-cast to T unchecked, so the registration
    // must have erased exactly a T pointer.
    auto factory = os::ClassRegistry::shared().classNamed(className);
    return factory ? std::static_pointer_cast<T>(factory()) : nullptr;
}

// The integer value of a kept decimal text: leading blanks, a sign, digits;
// 0 when there are none, clamped to 32 bits.
int64_t leadingInteger(const std::string& text) {
    size_t i = 0;
    // Leading blanks are skipped, so " 42" reads as 42.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    // At most one sign is taken, so "--5" stops after the first '-' and yields 0.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t n = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // The cap of INT32_MAX + 1 lets "-2147483648" negate to exactly INT32_MIN and keeps long
        // digit runs from overflowing 64 bits. For example, "99999999999" stops growing at
        // 2147483648.
        n = std::min<int64_t>(n * 10 + (text[i] - '0'), int64_t{INT32_MAX} + 1);
    }
    // Reading stops at the first non-digit, so " -12abc" gives -12 and "abc" gives 0.
    return negative ? -n : n;
}

int32_t intOfText(const std::string& text, int32_t absent) {
    // Only empty text gets the absent value; non-empty text without digits, such as "x", reads as
    // 0.
    if (text.empty()) {
        return absent;
    }
    // A positive value capped at INT32_MAX + 1 is clamped down here. For example, "2147483648"
    // becomes 2147483647.
    return static_cast<int32_t>(std::clamp<int64_t>(leadingInteger(text), INT32_MIN, INT32_MAX));
}

bool boolOfText(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    // The first non-blank character decides first: any text starting with Y, y, T or t is true,
    // such as "yes" or "True". Anything else is true only for a non-zero leading integer, so "no",
    // "" and "0" are false and " 2" is true.
    if (i < text.size() && std::strchr("YyTt", text[i]) != nullptr) {
        return true;
    }
    return leadingInteger(text) != 0;
}

// The add-on's praise kind: 0 praise, anything else a medal, in 32 bits.
int32_t praiseKind(int64_t type) {
    // Out-of-range kinds map to 1 rather than being truncated, so a value such as 4294967296,
    // which would truncate to 0 and become praise, still counts as a medal.
    if (type >= INT32_MIN && type <= INT32_MAX) {
        return static_cast<int32_t>(type);
    }
    return 1;
}

// The service address of the login answer with its trailing "/"; empty when
// there is none.
std::string serviceAddress(const nlohmann::json& answer) {
    std::string address;
    QVTakeValue(answer, "redPacketApi", address);
    if (!address.empty() && address.back() != '/') {
        address += '/';
    }
    return address;
}

} // namespace

std::shared_ptr<IQVHongbaoImpl> QVPPlayerManager::hongbaoImplObject() {
    // The add-on is resolved on first use and cached. While it is absent the member stays null, so
    // every later call repeats the lookup.
    if (!m_hongbaoImplObject) {
        m_hongbaoImplObject = instanceOf<IQVHongbaoImpl>("QVHongbaoImpl");
    }
    return m_hongbaoImplObject;
}

std::shared_ptr<IQVPraiseMedalImpl> QVPPlayerManager::praiseMedalImplObject() {
    if (!m_praiseMedalImplObject) {
        m_praiseMedalImplObject = instanceOf<IQVPraiseMedalImpl>("QVPraiseMedalImpl");
    }
    return m_praiseMedalImplObject;
}

void QVPPlayerManager::setHongbaoDelegate(std::weak_ptr<QVHongbaoImplDelegate> delegate) {
    m_hongbaoDelegate = std::move(delegate);
    // If initRedPacket already enabled red envelopes, a delegate set afterwards still receives the
    // enable notice, so the two calls may come in either order. Only true is ever reported.
    if (auto d = m_hongbaoDelegate.lock(); d && d->onHongbaoEnable && m_isHongbaoEnable) {
        d->onHongbaoEnable(true);
    }
}

// Both services' address record, filled alike.
template <typename Params>
static Params addonParams(const QVPPlayerManager& manager, const nlohmann::json& answer,
                          const std::string& alb, const std::string& address, int64_t siteId, int64_t userID,
                          int64_t serviceType) {
    // The nick name and alb are URL-encoded. The conference ID is taken from webcastId unless a
    // double-teacher join with dtStatus 1 supplies its master room ID instead.
    Params params;
    std::string nickName;
    QVTakeValue(answer, "nickName", nickName);
    params.strUserName = URLEncode(nickName);
    params.strAlb = URLEncode(alb);
    QVTakeValue(answer, "webcastId", params.strConfID);
    if (auto dt = manager.dtJoinParams(); dt && dt->isDoubleTeacher() && dt->dtStatus == 1) {
        params.strConfID = dt->masterRoomId;
    }
    params.strAddress = address;
    params.llSiteID = siteId;
    params.llUserID = userID;
    params.nType = serviceType;
    return params;
}

void QVPPlayerManager::initRedPacket(const nlohmann::json& answer, const std::string& alb, int64_t siteId,
                                     int64_t userID, int64_t serviceType) {
    const std::string address = serviceAddress(answer);
    // Without a service address nothing happens: the enable flag stays unset, no delegate is told,
    // and the add-on is not resolved.
    if (address.empty()) {
        return;
    }
    // The flag is set before notifying so that a delegate installed later through
    // setHongbaoDelegate gets the same notice.
    m_isHongbaoEnable = true;
    if (auto d = hongbaoDelegate(); d && d->onHongbaoEnable) {
        d->onHongbaoEnable(true);
    }
    if (auto hongbao = hongbaoImplObject()) {
        // The delegate is handed over as a weak pointer, so the add-on does not keep it alive.
        hongbao->handleHongbaoParams(
            addonParams<QVHongbaoImplParams>(*this, answer, alb, address, siteId, userID, serviceType),
            m_hongbaoDelegate);
    }
}

void QVPPlayerManager::iniPraiseMedal(const nlohmann::json& answer, const std::string& alb, int64_t siteId,
                                      int64_t userID, int64_t serviceType) {
    bool enabled = false;
    // Each flag changes only when its key is present; otherwise the earlier stored value stands.
    if (QVTakeValue(answer, "praiseEnabled", enabled)) {
        setPraiseEnabled(enabled);
        QVP_LOG("praiseEnabled:%d", enabled ? 1 : 0);
    }
    enabled = false;
    if (QVTakeValue(answer, "medalEnabled", enabled)) {
        setMedalEnabled(enabled);
        QVP_LOG("medalEnabled:%d", enabled ? 1 : 0);
    }
    // Support is reported before the address check, so the delegate hears about praise and medal
    // even when no praise service address is given.
    if (auto d = delegate(); d && d->didSupportPraise) {
        d->didSupportPraise(*this, praiseEnabled(), medalEnabled());
    }
    const std::string address = serviceAddress(answer);
    if (address.empty()) {
        return;
    }
    if (auto praise = praiseMedalImplObject()) {
        praise->handlePraiseMedalParams(
            addonParams<QVPraiseMedalParams>(*this, answer, alb, address, siteId, userID, serviceType),
            m_praiseMedalDelegate);
    }
}

// The conference ID is only forwarded, not stored, so it is lost when the add-on is absent.
void QVPPlayerManager::updateRedPacketconfiID(const std::string& confID) {
    if (auto hongbao = hongbaoImplObject()) {
        hongbao->updateHongbaoConfiID(confID);
    }
}

std::string QVPPlayerManager::createRandomHongbao(uint32_t sum, uint32_t count, uint32_t timeLimit,
                                                  bool fixed, const std::string& comment) {
    auto hongbao = hongbaoImplObject();
    // An empty ID is returned when the add-on is absent.
    return hongbao ? hongbao->createRandomHongbao(sum, count, timeLimit, fixed, comment) : std::string();
}

std::string QVPPlayerManager::createHongbaoForSomeBody(uint32_t sum, uint32_t timeLimit,
                                                       int64_t receiveUserID,
                                                       const std::string& receiveUserName,
                                                       const std::string& comment) {
    auto hongbao = hongbaoImplObject();
    return hongbao
               ? hongbao->createHongbaoForSomeBody(sum, timeLimit, receiveUserID, receiveUserName, comment)
               : std::string();
}

bool QVPPlayerManager::grabHongbao(const std::string& hongbaoID) {
    auto hongbao = hongbaoImplObject();
    // False covers both an absent add-on and a false answer from it; callers cannot tell the two
    // apart. The same holds for the query methods below.
    return hongbao && hongbao->grabHongbao(hongbaoID);
}

bool QVPPlayerManager::queryHongbaoList() {
    auto hongbao = hongbaoImplObject();
    return hongbao && hongbao->queryHongbaoList();
}

bool QVPPlayerManager::querySelfGrabList() {
    auto hongbao = hongbaoImplObject();
    return hongbao && hongbao->querySelfGrabList();
}

bool QVPPlayerManager::queryBalance() {
    auto hongbao = hongbaoImplObject();
    return hongbao && hongbao->queryBalance();
}

bool QVPPlayerManager::queryHongbaoGrabList(const std::string& hongbaoID) {
    auto hongbao = hongbaoImplObject();
    return hongbao && hongbao->queryHongbaoGrabList(hongbaoID);
}

bool QVPPlayerManager::GetPraiseInfo(int64_t type, int64_t llUserID) {
    auto praise = praiseMedalImplObject();
    // The 64-bit kind is narrowed through praiseKind before reaching the add-on, which takes 32
    // bits.
    return praise && praise->GetPraiseInfo(praiseKind(type), llUserID);
}

bool QVPPlayerManager::SetPraiseInfo(int64_t type, uint32_t total) {
    auto praise = praiseMedalImplObject();
    // The total is capped to fit a signed 32-bit value, so 3000000000 is sent as 2147483647.
    return praise && praise->SetPraiseInfo(praiseKind(type),
                                           static_cast<int32_t>(std::min<uint32_t>(total, INT32_MAX)));
}

bool QVPPlayerManager::SendPraise(int64_t type, int64_t userID, const std::string& strToUserName,
                                  const std::string& strComment) {
    auto praise = praiseMedalImplObject();
    return praise && praise->SendPraise(praiseKind(type), userID, strToUserName, strComment);
}

bool QVPPlayerManager::GetPraiseTotal(int64_t type) {
    auto praise = praiseMedalImplObject();
    return praise && praise->GetPraiseTotal(praiseKind(type));
}

bool QVPPlayerManager::GetPraiseRecvList(int64_t type, uint32_t dwMaxUser) {
    auto praise = praiseMedalImplObject();
    return praise && praise->GetPraiseRecvList(praiseKind(type), dwMaxUser);
}

int32_t QVPPlayerManager::favour() const {
    // The value is kept as text and reads as -1 while that text is empty.
    return intOfText(m_favourText, -1);
}

void QVPPlayerManager::setFavour(int32_t favour) {
    // The text is stored even when the add-on is absent, so favour() reflects the last value set
    // either way.
    m_favourText = std::to_string(favour);
    if (auto praise = praiseMedalImplObject()) {
        praise->updateFavorValue(favour);
    }
}

int32_t QVPPlayerManager::medal() const {
    return intOfText(m_medalText, -1);
}

void QVPPlayerManager::setMedal(int32_t medal) {
    // As with favour, the stored text changes first and the add-on, if present, is told
    // afterwards.
    m_medalText = std::to_string(medal);
    if (auto praise = praiseMedalImplObject()) {
        praise->updateMedalValue(medal);
    }
}

bool QVPPlayerManager::praiseEnabled() const {
    // Empty text reads as false, so praise stays off until setPraiseEnabled or a praiseEnabled key
    // sets it.
    return boolOfText(m_praiseEnabledText);
}

void QVPPlayerManager::setPraiseEnabled(bool enabled) {
    m_praiseEnabledText = enabled ? "1" : "0";
}

bool QVPPlayerManager::medalEnabled() const {
    return boolOfText(m_medalEnabledText);
}

void QVPPlayerManager::setMedalEnabled(bool enabled) {
    m_medalEnabledText = enabled ? "1" : "0";
}

void QVPPlayerManager::reward(uint32_t count, const std::string& comment, int32_t type, uint64_t expireTime,
                              const std::optional<std::string>& extra) {
    // A fresh order object is resolved for each reward and never cached. Without the add-on the
    // call does nothing and the delegate receives no answer.
    auto order = instanceOf<IQVReward>("QVReward");
    if (!order) {
        return;
    }
    // A null parameter dictionary is passed as no value rather than as JSON null.
    order->setParamDic(m_paramDic.is_null() ? std::nullopt : std::optional<nlohmann::json>(m_paramDic));
    order->setCount(count);
    order->setComment(comment);
    order->setType(type);
    order->setExpireTime(expireTime);
    order->setExtra(extra);
    // The completion holds only a weak pointer, so a pending order does not keep the manager
    // alive. Its answer is dropped if the manager is gone.
    std::weak_ptr<QVPPlayerManager> weak = weak_from_this();
    order->rewardWithCompletion([weak](const std::optional<nlohmann::json>& answer) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        if (auto d = self->delegate(); d && d->didReceiveRewardDic) {
            // A missing answer reaches the delegate as null JSON, and the third argument is always
            // empty.
            d->didReceiveRewardDic(*self, answer.value_or(nlohmann::json()), std::nullopt);
        }
    });
}
