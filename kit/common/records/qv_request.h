// One HTTP request to a JSON service: sends a text body with the caller's
// headers (30 s time-out, no local cache) and hands the parsed JSON object or
// list to success, or the error to failure, always later on the main queue.
// The HTTP status is not examined: a JSON body is success; anything else,
// and a body nested deeper than 256 levels, is failure without an error. Server certificates are always
// verified; with isAlwaysTrustCertificate the bundled CA "RapidSSL SHA256 CA - G3.cer" is trusted beside the
// system's anchors. Secret fields never reach the log. Held through std::shared_ptr; a request stays alive
// until its task ends.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "os/url_session.h"

class QVRequest : public std::enable_shared_from_this<QVRequest> {
public:
    using Success = std::function<void(const nlohmann::json& responseObject)>;
    // No error: the server answered with something that is not JSON.
    using Failure = std::function<void(const std::optional<os::URLError>& error)>;
    using Headers = std::map<std::string, std::string>;

    static std::shared_ptr<QVRequest> create();

    // Starts the request and returns its task (cancel() it to give up).
    std::shared_ptr<os::URLSessionTask> HTTPMethod(const std::string& method, const std::string& URLString,
                                                   const std::optional<std::string>& parameters,
                                                   const Headers& headers, Success success, Failure failure);
    // The class form: a fresh request object for this one call.
    static std::shared_ptr<os::URLSessionTask> classHTTPMethod(const std::string& method,
                                                               const std::string& URLString,
                                                               const std::optional<std::string>& parameters,
                                                               const Headers& headers, Success success,
                                                               Failure failure);

    bool isAlwaysTrustCertificate() const { return m_isAlwaysTrustCertificate; }
    // Kept for callers; it adds the bundled CA but never turns verification off.
    void setIsAlwaysTrustCertificate(bool value) { m_isAlwaysTrustCertificate = value; }

    // The time-out of every request (30 s); tests shorten it.
    double timeoutInterval = 30;

private:
    QVRequest() = default;
    bool m_isAlwaysTrustCertificate = false;
};
