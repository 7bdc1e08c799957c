// Client of the service's site web API: turns a join record into a login
// form, posts it, maps every failure to a web-access result code, retries the
// old login with other roles, keeps the last answer in the user defaults
// under the QVParam… keys and builds the join text from it. Also logs in to
// recorded sessions and by SMS code.
//
// Threads: the main thread only. Callers call from it and every completion
// runs on it (QVRequest delivers answers on the main queue). No locks.
// Held through std::shared_ptr (create()); a request in flight keeps it alive.
//
// Web-access result codes given to Completion: 0 success (the answer
// follows); 1 any other failure, a non-JSON or empty answer; 2 room-number
// lookup failed or login "result" 0; 3-18 site refusals (see resultCode);
// 5 also a granted role other than the one asked for; 6 host unknown or
// unreachable, unsupported URL; 8 any other "result"; 10 the session admits
// no mobile clients; 20 time-out. A cancelled request completes with nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kit/common/records/qv_api_records.h"
#include "kit/common/records/qv_connect_info.h"
#include "kit/common/records/qv_request.h"
#include "os/url_session.h"

class QVWebAccess : public std::enable_shared_from_this<QVWebAccess> {
public:
    // Code and the site's answer (null when there is none).
    using Completion = std::function<void(unsigned long code, const nlohmann::json& answer)>;
    // Recorded sessions: the answer (or a local check dictionary), or the
    // transport error; neither for an answer that is not JSON.
    using VodCompletion =
        std::function<void(const nlohmann::json& answer, const std::optional<os::URLError>& error)>;
    using SMSCallback = std::function<void(int code)>;

    static std::shared_ptr<QVWebAccess> create();
    QVWebAccess(const QVWebAccess&) = delete;
    QVWebAccess& operator=(const QVWebAccess&) = delete;

    const std::string& systemName() const { return m_systemName; }
    const std::string& systemVersion() const { return m_systemVersion; }

    // false (the default for a client the application makes): plain http.
    // The live and recorded-session managers always set it (https unless the
    // application enabled http).
    bool httpsAPI() const { return m_httpsAPI; }
    void setHttpsAPI(bool value) { m_httpsAPI = value; }
    bool isAlwaysTrustCertificate() const { return m_isAlwaysTrustCertificate; }
    // Passed on to the client's request object (which only adds its bundled CA).
    void setIsAlwaysTrustCertificate(bool value);

    // The live login; returns at once, the completion runs once later (never
    // for a cancelled request).
    void accessWithParam(const std::shared_ptr<QVConnectInfo>& param, int64_t sdkType, Completion completion);
    // A room-number lookup alone: 0 and the answer when its "result" is 1,
    // else 2; transport failures are mapped. Touches no state of the client.
    void accessInfoByNumber(const std::shared_ptr<QVConnectInfo>& param, Completion completion);
    // Stops the live request in flight.
    void cancel();
    // The join text of the last successful live login.
    std::string getParamString() const;

    // Recorded-session login (old API: lookup then loginVod; enhanced API:
    // loginVodEnhanced after the local checks).
    void accessWithParam(const std::shared_ptr<QVConnectInfo>& param, bool download,
                         VodCompletion completion);
    void accessVodInfo(const std::shared_ptr<QVConnectInfo>& param, VodCompletion completion);
    void accessLoginVod(const std::shared_ptr<QVConnectInfo>& param, VodCompletion completion);

    // Asks the site to send a login code: success(0) when sent, failure with
    // the site's "code", or 99999 when the request failed.
    void accessSMSCode(const std::string& phoneNumber, const std::string& domain, int64_t serviceType,
                       SMSCallback success, SMSCallback failure);
    // Logs in with the phone number and the code; answered like a live login.
    // Domain and service type kept afterwards are the record's own.
    void accessWithSMSCodeInfo(const QVSMSCodeInfo& info, Completion completion);

    int32_t repeatCount() const { return m_repeatCount; }
    void setRepeatCount(int32_t value) { m_repeatCount = value; }
    int32_t fetchRole() const { return m_fetchRole; }
    void setFetchRole(int32_t value) { m_fetchRole = value; }
    int64_t sdk() const { return m_sdk; }
    const Completion& completion() const { return m_completion; }
    void setCompletion(Completion value) { m_completion = std::move(value); }
    const std::shared_ptr<QVConnectInfo>& param() const { return m_param; }
    void setParam(std::shared_ptr<QVConnectInfo> value) { m_param = std::move(value); }
    const nlohmann::json& responseDic() const { return m_responseDic; }
    void setResponseDic(nlohmann::json value) { m_responseDic = std::move(value); }
    std::shared_ptr<os::URLSessionTask> task() const { return m_task; }
    const std::shared_ptr<QVRequest>& request() const { return m_request; }

    // The user id sent with a login: a custom id of 1000000001 or more, or
    // one derived from the device and the room (9700000000 + a stable hash
    // masked with 0x5F5E0FF); with validation off the custom id as set.
    static int64_t verifyUserId(const QVConnectInfo* param);
    // The site "result" of a refused login to its web-access code.
    static unsigned long resultCode(int result, const nlohmann::json& answer);
    // A transport failure to its code; nothing for a cancelled request.
    static std::optional<unsigned long> failureCode(const std::optional<os::URLError>& error);

private:
    // What one login request needs beyond its form, for the answer handler
    // and the role retry.
    struct LoginContext {
        std::string url;
        QVRequest::Headers headers;
        int64_t userId = 0;
        bool oldVersion = false;
        std::optional<std::string> domain;
        int64_t serviceType = 0;
        uint64_t generation = 0;
    };

    QVWebAccess();
    std::string scheme() const;
    QVRequest::Headers liveHeaders(double version) const;
    void webaccess(const LoginContext& context, const std::string& form);
    void handleLoginAnswer(const LoginContext& context, const std::string& form,
                           const nlohmann::json& answer);
    void handleAccessFailure(const std::optional<os::URLError>& error, const Completion& action);
    void finish(unsigned long code, const nlohmann::json& answer);
    void storeAnswer(const LoginContext& context, const nlohmann::json& answer,
                     const std::optional<std::string>& roleText);
    void lookupRoom(const LoginContext& context, const std::string& roleText);
    void postVod(const std::string& url, const std::string& form, VodCompletion completion) const;

    std::string m_systemName;
    std::string m_systemVersion;
    bool m_httpsAPI = false;
    bool m_isAlwaysTrustCertificate = true;
    int32_t m_repeatCount = 0;
    int32_t m_fetchRole = 0;
    int64_t m_sdk = 0;
    Completion m_completion;
    std::shared_ptr<QVConnectInfo> m_param;
    nlohmann::json m_responseDic; // null before the first success
    // The handle of the last live request (cancelling a finished one does nothing).
    std::shared_ptr<os::URLSessionTask> m_task;
    std::shared_ptr<QVRequest> m_request;
    // Bumped by every live login: answers of a superseded login are dropped.
    uint64_t m_generation = 0;
};

// The category word of a service type: "training" for 1, else "webcast".
std::string QVWebAccessCategory(int64_t serviceType);
// The host part of a domain ("host:port" gives "host").
std::string QVWebAccessHost(const std::string& domain);
