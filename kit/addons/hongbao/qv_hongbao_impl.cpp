/*
 * Builds GET URLs for the red-envelope service from the kept params record and sends each one
 * through send, which logs the answer and passes it to a callback for that operation. Create and
 * grab callbacks turn the answer's rc into a delegate report, and a failed request reports -1. The
 * grab-list queries report only lists from answers with rc 0, and the room list and balance
 * answers are only logged. Callbacks hold weak pointers to the client and to the delegate, so a
 * client or delegate released before the answer arrives hears nothing. Until handleHongbaoParams
 * has run there is no record, so calls send nothing, and create and grab still take their failure
 * path later.
 */
#include "kit/addons/hongbao/qv_hongbao_impl.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "kit/common/qv_dictionary.h"
#include "kit/common/records/qv_request.h"
#include "kit/common/text/qv_url_encode.h"
#include "os/class_registry.h"
#include "os/dispatch_queue.h"
#include "os/log.h"

namespace {

const char* const kHongbaoClass = "QVHongbaoImpl";

// The answer's "rc" as an integer; a missing one reads as 0.
int32_t hongbaoResult(const nlohmann::json& answer) {
    // QVTakeValue leaves this 0 in place when the key is missing, so an answer without rc counts
    // as success.
    int32_t rc = 0;
    QVTakeValue(answer, "rc", rc);
    return rc;
}

} // namespace

std::string hongbaoLogText(const nlohmann::json& answer) {
    // Walks the answer with an explicit stack, not recursion, so each nesting level costs heap
    // rather than call stack. dump runs only after every value has been seen within the limit. The
    // root counts as depth 1 and each child as one more, so a number inside 64 nested arrays sits
    // at depth 65 and the answer is refused.
    constexpr size_t kMaxDepth = 64;
    std::vector<std::pair<const nlohmann::json*, size_t>> pending{{&answer, 1}};
    while (!pending.empty()) {
        auto [value, depth] = pending.back();
        pending.pop_back();
        if (depth > kMaxDepth) {
            return "(an answer nested deeper than 64 levels)";
        }
        // Only arrays and objects have children, and iterating an object yields its values, which
        // are what nests.
        if (value->is_structured()) {
            for (const auto& item : *value) {
                pending.emplace_back(&item, depth + 1);
            }
        }
    }
    return answer.dump();
}

std::shared_ptr<QVHongbaoImpl> QVHongbaoImpl::instanceHongbaoImpl() {
    // The constructor is private, so every client is made here and owned by a shared_ptr, which
    // the weak_from_this calls in the request callbacks need.
    return std::shared_ptr<QVHongbaoImpl>(new QVHongbaoImpl());
}

void QVHongbaoImpl::handleHongbaoParams(const QVHongbaoImplParams& params,
                                        const std::weak_ptr<QVHongbaoImplDelegate>& delegate) {
    // Replaces any earlier record and delegate. From here on the record supplies every URL, and
    // send makes requests instead of failing.
    m_params = params;
    m_delegate = delegate;
    os::log("%s %s [Line %d] params:%s", kHongbaoClass, __func__, __LINE__, params.description().c_str());
}

void QVHongbaoImpl::updateHongbaoConfiID(const std::string& confID) {
    // Without a record the new id is dropped, since nothing holds it until the first join.
    if (m_params) {
        m_params->strConfID = confID;
    }
}

std::string QVHongbaoImpl::newHongbaoID() const {
    // The id is the rounded millisecond count since the epoch followed directly by the site id and
    // the user id, with no separator. For example, site 7001 and user 42 give an id ending in
    // 700142.
    const double ms = std::round(
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    char stamp[32];
    // %.0f prints the rounded double as a whole number, with no fraction or exponent.
    std::snprintf(stamp, sizeof stamp, "%.0f", ms);
    // Without a record both ids read as 0, so the id ends in "00".
    const int64_t site = m_params ? m_params->llSiteID : 0;
    const int64_t user = m_params ? m_params->llUserID : 0;
    return stamp + std::to_string(site) + std::to_string(user);
}

void QVHongbaoImpl::send(const char* operation, const std::string& url,
                         std::function<void(const nlohmann::json&)> success, std::function<void()> failure) {
    if (!m_params) {
        // No service address before the first join: nothing to call, and the
        // caller still hears of the failure, later, as after a request.
        os::log("%s %s [Line %d] no service address yet", kHongbaoClass, operation, __LINE__);
        // Posting rather than calling directly puts the failure after the caller has returned, as
        // a real request's failure would be. The create methods have therefore returned their id
        // before any report arrives.
        os::DispatchQueue::main()->async(std::move(failure));
        return;
    }
    // The callback keeps its own copy of the operation name for the log line it writes when the
    // answer arrives.
    std::string op = operation;
    // The failure callback drops the URLError, so callers learn only that the request failed,
    // which create and grab report as -1.
    QVRequest::classHTTPMethod(
        "GET", url, std::nullopt, {},
        [op, success = std::move(success)](const nlohmann::json& answer) {
            os::log("%s %s [Line %d] responseObject:%s", kHongbaoClass, op.c_str(), __LINE__,
                    hongbaoLogText(answer).c_str());
            success(answer);
        },
        [failure = std::move(failure)](const std::optional<os::URLError>&) { failure(); });
}

void QVHongbaoImpl::reportCreate(int32_t result, const std::string& hongbaoID) {
    // The delegate is locked at report time, so a delegate released since the join gets nothing.
    auto delegate = m_delegate.lock();
    if (delegate && delegate->onHongbaoCreate) {
        delegate->onHongbaoCreate(result, hongbaoID);
    }
}

// The part of a create request both kinds of envelope share.
std::string QVHongbaoImpl::createUrlHead(const QVHongbaoImplParams& p, const std::string& id) {
    // strAlb and strUserName are appended as held, already encoded, and strConfID is appended
    // unencoded. Only the comment and the recipient name are encoded, by the callers.
    return p.strAddress + "createHongbao?id=" + id + "&siteid=" + std::to_string(p.llSiteID) +
           "&confid=" + p.strConfID + "&servicetype=" + std::to_string(p.nType) + "&alb=" + p.strAlb +
           "&userid=" + std::to_string(p.llUserID) + "&username=" + p.strUserName;
}

void QVHongbaoImpl::sendCreate(const char* operation, const std::string& url, const std::string& id) {
    // Both callbacks hold only a weak pointer, so a pending request does not keep the client
    // alive. Both report the same id the caller was given.
    std::weak_ptr<QVHongbaoImpl> weak = weak_from_this();
    send(
        operation, url,
        [weak, id](const nlohmann::json& answer) {
            if (auto self = weak.lock()) {
                // rc is passed on exactly as the service gave it: 0, or the service's own code.
                self->reportCreate(hongbaoResult(answer), id);
            }
        },
        [weak, id] {
            if (auto self = weak.lock()) {
                self->reportCreate(-1, id);
            }
        });
}

std::string QVHongbaoImpl::createRandomHongbao(int64_t sum, int64_t hongbaoCount, int64_t timeLimit,
                                               bool fixed, const std::string& comment) {
    // The id is made before the URL and is returned whatever happens to the request, so the caller
    // can match it to the later onHongbaoCreate report. With no record the URL stays empty and
    // send takes its failure path.
    const std::string id = newHongbaoID();
    std::string url;
    if (m_params) {
        const QVHongbaoImplParams& p = *m_params;
        // type is 1 for a fixed split and 0 otherwise, and a zero timeLimit is sent as 0.
        url = createUrlHead(p, id) + "&sum=" + std::to_string(sum) +
              "&count=" + std::to_string(hongbaoCount) + "&type=" + (fixed ? "1" : "0") +
              "&timelimit=" + std::to_string(timeLimit);
        if (!comment.empty()) {
            url += "&comment=" + URLEncode(comment);
        }
    }
    sendCreate(__func__, url, id);
    return id;
}

std::string QVHongbaoImpl::createHongbaoForSomeBody(int64_t sum, int64_t timeLimit, int64_t recvUserId,
                                                    const std::string& recvUserName,
                                                    const std::string& comment) {
    const std::string id = newHongbaoID();
    std::string url;
    if (m_params) {
        const QVHongbaoImplParams& p = *m_params;
        // A directed envelope always has count 1. Type 3 means a timeLimit of 0 and type 2 any
        // other value, so 60 gives type 2. An empty recipient name is sent as "any".
        url = createUrlHead(p, id) + "&sum=" + std::to_string(sum) + "&count=1" +
              "&type=" + (timeLimit == 0 ? "3" : "2") + "&timelimit=" + std::to_string(timeLimit) +
              "&touserid=" + std::to_string(recvUserId) +
              "&tousername=" + (recvUserName.empty() ? std::string("any") : URLEncode(recvUserName));
        if (!comment.empty()) {
            url += "&comment=" + URLEncode(comment);
        }
    }
    sendCreate(__func__, url, id);
    return id;
}

bool QVHongbaoImpl::grabHongbao(const std::string& hongbaoID) {
    // An empty id returns false at once, before any request or report.
    if (hongbaoID.empty()) {
        return false;
    }
    std::string url;
    if (m_params) {
        url = m_params->strAddress + "grabHongbao?hongbaoid=" + hongbaoID +
              "&userid=" + std::to_string(m_params->llUserID) + "&username=" + m_params->strUserName;
    }
    std::weak_ptr<QVHongbaoImpl> weak = weak_from_this();
    // Both paths share this lambda, and a failed request reports -1 with 0 money. The delegate is
    // reached through the client, so a released client or delegate silences the report.
    auto report = [weak, hongbaoID](int32_t result, int32_t money) {
        auto self = weak.lock();
        auto delegate = self ? self->m_delegate.lock() : nullptr;
        if (delegate && delegate->onHongbaoGrabHongbao) {
            delegate->onHongbaoGrabHongbao(result, hongbaoID, money);
        }
    };
    send(
        __func__, url,
        [report](const nlohmann::json& answer) {
            const int32_t rc = hongbaoResult(answer);
            int32_t money = 0;
            // The amount is read only for rc 0 with an object response, so an error answer that
            // still carries an amount reports 0 money.
            if (rc == 0 && answer.is_object() && answer.contains("response") &&
                answer["response"].is_object()) {
                QVTakeValue(answer["response"], "amount", money);
            }
            report(rc, money);
        },
        [report] { report(-1, 0); });
    return true;
}

bool QVHongbaoImpl::queryHongbaoList() {
    std::string url;
    if (m_params) {
        const QVHongbaoImplParams& p = *m_params;
        url = p.strAddress + "getHongbaoList?siteid=" + std::to_string(p.llSiteID) +
              "&confid=" + p.strConfID + "&servicetype=" + std::to_string(p.nType) + "&alb=" + p.strAlb;
    }
    // The answer is only logged, by send's wrapper, and a failure is not reported.
    send(
        __func__, url, [](const nlohmann::json&) {}, [] {});
    return true;
}

bool QVHongbaoImpl::queryBalance() {
    std::string url;
    if (m_params) {
        const QVHongbaoImplParams& p = *m_params;
        url = p.strAddress + "getConfBalance?siteid=" + std::to_string(p.llSiteID) +
              "&confid=" + p.strConfID + "&servicetype=" + std::to_string(p.nType) + "&alb=" + p.strAlb;
    }
    // As with the room list, the answer is only logged.
    send(
        __func__, url, [](const nlohmann::json&) {}, [] {});
    return true;
}

namespace {

// The object items of a list answer with result 0; none for another result.
template <typename Record> std::optional<std::vector<Record>> hongbaoGrabList(const nlohmann::json& answer) {
    // A non-zero rc yields no list, so the delegate is not called at all.
    if (hongbaoResult(answer) != 0) {
        return std::nullopt;
    }
    std::vector<Record> list;
    // With rc 0 and a response that is not an array, the list is empty but is still reported.
    // Items that are not objects are skipped, so [{..},3,"x",{..}] gives two records.
    if (answer.is_object() && answer.contains("response") && answer["response"].is_array()) {
        for (const nlohmann::json& item : answer["response"]) {
            if (item.is_object()) {
                list.push_back(Record::fromDictionary(item));
            }
        }
    }
    return list;
}

} // namespace

bool QVHongbaoImpl::querySelfGrabList() {
    std::string url;
    if (m_params) {
        const QVHongbaoImplParams& p = *m_params;
        url = p.strAddress + "getUserGrabLog?userid=" + std::to_string(p.llUserID) +
              "&siteid=" + std::to_string(p.llSiteID) + "&confid=" + p.strConfID +
              "&servicetype=" + std::to_string(p.nType) + "&alb=" + p.strAlb;
    }
    std::weak_ptr<QVHongbaoImpl> weak = weak_from_this();
    send(
        __func__, url,
        [weak](const nlohmann::json& answer) {
            auto list = hongbaoGrabList<QVUserGrabInfo>(answer);
            auto self = weak.lock();
            auto delegate = self ? self->m_delegate.lock() : nullptr;
            // The failure callback is empty, so neither a failed request nor a non-zero rc reaches
            // onHongbaoQuerySelfGrabList.
            if (list && delegate && delegate->onHongbaoQuerySelfGrabList) {
                delegate->onHongbaoQuerySelfGrabList(*list);
            }
        },
        [] {});
    return true;
}

bool QVHongbaoImpl::queryHongbaoGrabList(const std::string& hongbaoID) {
    if (hongbaoID.empty()) {
        return false;
    }
    std::string url;
    if (m_params) {
        url = m_params->strAddress + "getHongbaoGrabLog?hongbaoid=" + hongbaoID;
    }
    std::weak_ptr<QVHongbaoImpl> weak = weak_from_this();
    send(
        __func__, url,
        [weak, hongbaoID](const nlohmann::json& answer) {
            auto list = hongbaoGrabList<QVGrabInfo>(answer);
            auto self = weak.lock();
            auto delegate = self ? self->m_delegate.lock() : nullptr;
            if (list && delegate && delegate->onHongbaoQueryHongbaoGrabList) {
                // The id the caller asked about is passed back with its list.
                delegate->onHongbaoQueryHongbaoGrabList(*list, hongbaoID);
            }
        },
        [] {});
    return true;
}

namespace {
// Registers the class when the plug-in is loaded.
const os::ClassRegistration g_hongbaoRegistration(kHongbaoClass, [] {
    // Each factory call makes a new client and returns it as void through IQVHongbaoImpl, so
    // callers cast it back to that interface.
    return std::static_pointer_cast<void>(
        std::shared_ptr<IQVHongbaoImpl>(QVHongbaoImpl::instanceHongbaoImpl()));
});
} // namespace
