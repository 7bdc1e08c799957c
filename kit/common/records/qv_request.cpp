/*
 * Sends one HTTP request through a new os::URLSession and reports its outcome as exactly one
 * success or failure call posted to the main queue. The completion closure holds a shared_ptr to
 * the request, so the object lives until the answer is handled even when the caller drops it. A
 * transport error goes to failure with that error. A body that parses to a JSON object or array
 * goes to success. Anything else goes to failure with no error. URLs, bodies and parsed answers
 * pass through the QVRedact helpers before they are logged.
 */
#include "kit/common/records/qv_request.h"

#include "kit/common/text/qv_json_depth.h"
#include "kit/common/text/qv_secret_redaction.h"
#include "os/dispatch_queue.h"
#include "os/log.h"
#include "os/paths.h"

// The constructor is private, which std::make_shared cannot reach, so plain new is used. Every
// instance is therefore owned by a shared_ptr, which shared_from_this requires.
std::shared_ptr<QVRequest> QVRequest::create() {
    return std::shared_ptr<QVRequest>(new QVRequest());
}

// The local request goes out of scope when this returns; only the closure's captured self keeps it
// alive.
std::shared_ptr<os::URLSessionTask> QVRequest::classHTTPMethod(const std::string& method,
                                                               const std::string& URLString,
                                                               const std::optional<std::string>& parameters,
                                                               const Headers& headers, Success success,
                                                               Failure failure) {
    auto request = create();
    os::log("[QVRequest] begin request : %p", static_cast<const void*>(request.get()));
    return request->HTTPMethod(method, URLString, parameters, headers, std::move(success),
                               std::move(failure));
}

std::shared_ptr<os::URLSessionTask> QVRequest::HTTPMethod(const std::string& method,
                                                          const std::string& URLString,
                                                          const std::optional<std::string>& parameters,
                                                          const Headers& headers, Success success,
                                                          Failure failure) {
    // The URL is logged only after form-style secrets in it are masked.
    os::log("[QVRequest] request url : %s", QVRedactFormSecrets(URLString).c_str());
    os::URLRequest request;
    request.url = URLString;
    request.httpMethod = method;
    if (parameters) {
        // The body is copied byte for byte; with nullopt no body is set.
        request.httpBody.assign(parameters->begin(), parameters->end());
        os::log("[QVRequest] request param : %s", QVRedactBodySecrets(*parameters).c_str());
    }
    // The value is read when the request is sent, so changing it later does not affect a request
    // already started.
    request.timeoutInterval = timeoutInterval;
    for (const auto& [field, value] : headers) {
        request.addValue(value, field);
    }

    os::URLSessionConfiguration config;
    config.delegateQueue = os::DispatchQueue::main();
    // If the flag is set but the resource is missing, caFile stays unset and only the default
    // anchors apply.
    if (m_isAlwaysTrustCertificate) {
        // The bundled CA is an extra anchor; the certificate is still checked.
        if (auto ca = os::paths::resourcePath("RapidSSL SHA256 CA - G3", "cer")) {
            config.caFile = *ca;
        }
    }
    auto session = os::URLSession::create(config);
    // This capture keeps the request alive until the completion has run. Without the ownership
    // that create() gives, shared_from_this would throw.
    auto self = shared_from_this(); // alive until the completion has run
    auto task = session->dataTask(
        std::move(request), [self, success = std::move(success), failure = std::move(failure)](
                                std::vector<uint8_t> data, std::optional<os::URLResponse> response,
                                std::optional<os::URLError> error) {
            auto main = os::DispatchQueue::main();
            // A cancelled task arrives here too, so it is reported through failure with its error
            // code.
            if (error) {
                os::log("[QVRequest] request error info : %s (%ld)", error->description.c_str(), error->code);
                // The callbacks are posted, never called directly, so they always run later on the
                // main queue.
                main->async([failure, error] {
                    if (failure) {
                        failure(error);
                    }
                });
                return;
            }
            std::string body(data.begin(), data.end());
            // An answer nested deeper than any service's is refused before it
            // is parsed: its copies would overflow the stack.
            const bool tooDeep = QVJsonNestedDeeperThan(body);
            nlohmann::json parsed =
                tooDeep ? nlohmann::json() : nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
            // A valid scalar such as 42 or "ok" also fails; only objects and arrays count as
            // success.
            if (tooDeep || parsed.is_discarded() || !(parsed.is_object() || parsed.is_array())) {
                // The reason picks the first that applies: an empty body gives "no data", then the
                // depth check, then the rest. The status is logged as 0 when there is no response.
                os::log("[QVRequest] request NSJSONSerialization error : %s status:%d",
                        body.empty() ? "no data"
                        : tooDeep    ? "nested too deep"
                                     : "not a JSON object or list",
                        static_cast<int>(response ? response->statusCode : 0));
                main->async([failure] {
                    if (failure) {
                        failure(std::nullopt);
                    }
                });
                return;
            }
            // The replace handler keeps invalid UTF-8 in the answer from throwing during dump.
            os::log("[QVRequest] request NSJSONSerialization success info : %s",
                    QVRedactJsonSecrets(parsed)
                        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                        .c_str());
            // The parsed value is moved into the posted closure rather than copied a second time.
            main->async([success, parsed = std::move(parsed)] {
                if (success) {
                    success(parsed);
                }
            });
        });
    session->finishTasksAndInvalidate();
    // The task is started only after it is fully set up; the caller can cancel it through the
    // returned handle.
    task->resume();
    return task;
}
