/*
 * Client of the site's praise service for two kinds: favour (kind 0) and medal (any other kind).
 * It builds GET URLs from the kept record, sends them through QVRequest and logs every answer with
 * hongbaoLogText. While the client and delegate live, answers are reported as rc, kind and the
 * decoded response, except when GetPraiseInfo finds the viewer has no account and seeds one
 * instead. Failed requests are not reported, and without a record each call returns true and sends
 * nothing. The favour and medal counts set by the application are kept for that seeding.
 */
#include "kit/addons/hongbao/qv_praise_medal_impl.h"

#include "kit/addons/hongbao/qv_hongbao_impl.h"

#include "kit/common/qv_dictionary.h"
#include "kit/common/records/qv_request.h"
#include "kit/common/text/qv_url_encode.h"
#include "os/class_registry.h"
#include "os/log.h"

namespace {

const char* const kPraiseClass = "QVPraiseMedalImpl";
// The service's answer to an account that does not exist yet.
constexpr int32_t kPraiseNoAccount = 10304;

int32_t praiseResult(const nlohmann::json& answer) {
    int32_t rc = 0;
    QVTakeValue(answer, "rc", rc);
    return rc;
}

// When the answer is not an object or has no response, this returns a reference to one shared null
// value, so callers can read the result without checks.
const nlohmann::json& praiseResponse(const nlohmann::json& answer) {
    static const nlohmann::json none;
    if (answer.is_object()) {
        auto it = answer.find("response");
        if (it != answer.end()) {
            return *it;
        }
    }
    return none;
}

} // namespace

std::shared_ptr<QVPraiseMedalImpl> QVPraiseMedalImpl::instancePraiseMedalImpl() {
    return std::shared_ptr<QVPraiseMedalImpl>(new QVPraiseMedalImpl());
}

std::string QVPraiseMedalImpl::getPraiseType(int32_t kind) {
    // Any non-zero kind maps to medal, so 2 and -1 both do.
    return kind != 0 ? "medal" : "favour";
}

void QVPraiseMedalImpl::handlePraiseMedalParams(const QVPraiseMedalParams& params,
                                                const std::weak_ptr<QVBroadcastPraiseDelegate>& delegate) {
    m_params = params;
    m_delegate = delegate;
    os::log("%s %s [Line %d] params:%s", kPraiseClass, __func__, __LINE__, params.description().c_str());
}

void QVPraiseMedalImpl::updateFavorValue(int32_t favour) {
    // Only stored here, to seed the viewer's favour account when GetPraiseInfo finds none.
    m_favour = favour;
    os::log("%s %s [Line %d] favour:%d", kPraiseClass, __func__, __LINE__, favour);
}

void QVPraiseMedalImpl::updateMedalValue(int32_t medal) {
    m_medal = medal;
    os::log("%s %s [Line %d] medal:%d", kPraiseClass, __func__, __LINE__, medal);
}

std::string QVPraiseMedalImpl::commonQuery(int32_t kind) const {
    // Dereferences the record unchecked, so each caller must test m_params first.
    const QVPraiseMedalParams& p = *m_params;
    return "siteid=" + std::to_string(p.llSiteID) + "&confid=" + p.strConfID +
           "&servicetype=" + std::to_string(p.nType) + "&alb=" + p.strAlb +
           "&praisetype=" + getPraiseType(kind);
}

void QVPraiseMedalImpl::send(const char* operation, const std::string& url,
                             std::function<void(const nlohmann::json&)> success) {
    if (!m_params) {
        os::log("%s %s [Line %d] no service address yet", kPraiseClass, operation, __LINE__);
        return;
    }
    std::string op = operation;
    // The failure callback ignores the error, so the delegate never learns that a praise request
    // failed.
    QVRequest::classHTTPMethod(
        "GET", url, std::nullopt, {},
        [op, success = std::move(success)](const nlohmann::json& answer) {
            os::log("%s %s [Line %d] responseObject:%s", kPraiseClass, op.c_str(), __LINE__,
                    hongbaoLogText(answer).c_str());
            success(answer);
        },
        [](const std::optional<os::URLError>&) {});
}

void QVPraiseMedalImpl::reportPraiseInfo(int32_t kind, const nlohmann::json& answer) {
    auto d = delegate();
    if (d && d->OnPraiseInfo) {
        // The response is decoded even for a non-zero rc, so the delegate gets a record built from
        // whatever the answer held, or from null when it held none.
        d->OnPraiseInfo(praiseResult(answer), kind, QVPraiseUserInfo::fromDictionary(praiseResponse(answer)));
    }
}

bool QVPraiseMedalImpl::GetPraiseInfo(int32_t kind, int64_t llUserID) {
    if (!m_params) {
        return true;
    }
    const std::string url =
        m_params->strAddress + "getPraiseInfo?" + commonQuery(kind) + "&userid=" + std::to_string(llUserID);
    std::weak_ptr<QVPraiseMedalImpl> weak = weak_from_this();
    send(__func__, url, [weak, kind, llUserID](const nlohmann::json& answer) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // Seeding applies only to the viewer's own account, and for any other user the 10304
        // answer is reported as is. SetPraiseInfo's answer then reaches OnPraiseInfo, so the
        // caller still hears once.
        if (praiseResult(answer) == kPraiseNoAccount && self->m_params &&
            llUserID == self->m_params->llUserID) {
            // The viewer has no account yet: seed it with the count the
            // application gave (-1 when it gave none; the service's to judge).
            self->SetPraiseInfo(kind != 0 ? 1 : 0, kind != 0 ? self->m_medal : self->m_favour);
            return;
        }
        self->reportPraiseInfo(kind, answer);
    });
    return true;
}

bool QVPraiseMedalImpl::SetPraiseInfo(int32_t kind, int32_t total) {
    if (!m_params) {
        return true;
    }
    // The viewer's name is sent as held, already encoded, whereas SendPraise encodes it again.
    const std::string url = m_params->strAddress + "setPraiseInfo?" + commonQuery(kind) +
                            "&userid=" + std::to_string(m_params->llUserID) +
                            "&username=" + m_params->strUserName + "&total=" + std::to_string(total);
    std::weak_ptr<QVPraiseMedalImpl> weak = weak_from_this();
    send(__func__, url, [weak, kind](const nlohmann::json& answer) {
        if (auto self = weak.lock()) {
            self->reportPraiseInfo(kind, answer);
        }
    });
    return true;
}

bool QVPraiseMedalImpl::SendPraise(int32_t kind, int64_t userID, const std::string& strToUserName,
                                   const std::string& strComment) {
    if (!m_params) {
        return true;
    }
    // The viewer's name is held encoded already and is encoded once more:
    // the service decodes it twice, as it always has.
    const std::string url = m_params->strAddress + "sendPraise?" + commonQuery(kind) +
                            "&userid=" + std::to_string(m_params->llUserID) +
                            "&username=" + URLEncode(m_params->strUserName) +
                            "&touserid=" + std::to_string(userID) +
                            "&tousername=" + URLEncode(strToUserName) + "&comment=" + URLEncode(strComment);
    std::weak_ptr<QVPraiseMedalImpl> weak = weak_from_this();
    send(__func__, url, [weak, kind](const nlohmann::json& answer) {
        if (auto self = weak.lock()) {
            self->reportPraiseInfo(kind, answer);
        }
    });
    return true;
}

bool QVPraiseMedalImpl::GetPraiseTotal(int32_t kind) {
    if (!m_params) {
        return true;
    }
    const std::string url = m_params->strAddress + "getPraiseTotal?" + commonQuery(kind);
    std::weak_ptr<QVPraiseMedalImpl> weak = weak_from_this();
    send(__func__, url, [weak, kind](const nlohmann::json& answer) {
        auto self = weak.lock();
        auto d = self ? self->delegate() : nullptr;
        if (d && d->OnGetPraiseTotal) {
            uint32_t total = 0;
            // A missing response or total leaves total at 0.
            QVTakeValue(praiseResponse(answer), "total", total);
            d->OnGetPraiseTotal(praiseResult(answer), kind, total);
        }
    });
    return true;
}

bool QVPraiseMedalImpl::GetPraiseRecvList(int32_t kind, uint32_t dwMaxUser) {
    if (!m_params) {
        return true;
    }
    // The unsigned count is sent as signed, so 4294967295 goes out as maxnbr=-1.
    const std::string url = m_params->strAddress + "getPraiseRecvList?" + commonQuery(kind) +
                            "&maxnbr=" + std::to_string(static_cast<int32_t>(dwMaxUser));
    std::weak_ptr<QVPraiseMedalImpl> weak = weak_from_this();
    send(__func__, url, [weak, kind](const nlohmann::json& answer) {
        auto self = weak.lock();
        auto d = self ? self->delegate() : nullptr;
        if (!d || !d->OnGetPraiseRecvList) {
            return;
        }
        std::vector<QVPraiseInfo> praises;
        const nlohmann::json& response = praiseResponse(answer);
        // Items are decoded without checking their type. A response that is not an array gives an
        // empty list, which is still reported.
        if (response.is_array()) {
            for (const nlohmann::json& item : response) {
                praises.push_back(QVPraiseInfo::fromDictionary(item));
            }
        }
        d->OnGetPraiseRecvList(praiseResult(answer), kind, praises);
    });
    return true;
}

namespace {
// Registers the class when the plug-in is loaded.
const os::ClassRegistration g_praiseRegistration(kPraiseClass, [] {
    // Each factory call makes a new client and returns it as void through IQVPraiseMedalImpl.
    return std::static_pointer_cast<void>(
        std::shared_ptr<IQVPraiseMedalImpl>(QVPraiseMedalImpl::instancePraiseMedalImpl()));
});
} // namespace
