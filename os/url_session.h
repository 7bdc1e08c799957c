// URL sessions (NSURLSession's role) over libcurl: data, upload and download
// tasks run on one process-wide network thread; each completion is queued on
// the session's delegate queue (the main queue by default). TLS certificates
// and host names are always verified, against the system's anchors plus an
// optional CA file. Nothing here logs a URL, a header or a body.
// Sessions and tasks are held through std::shared_ptr; methods may be called
// from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/dispatch_queue.h"
#include "os/url_body.h"

namespace os {

// Error codes of failed tasks, with the platform's values so that callers can
// keep the mappings they were written with.
enum URLErrorCode : long {
    URLErrorUnknown = -1,
    URLErrorCancelled = -999,
    URLErrorBadURL = -1000,
    URLErrorTimedOut = -1001,
    URLErrorUnsupportedURL = -1002,
    URLErrorCannotFindHost = -1003,
    URLErrorCannotConnectToHost = -1004,
    URLErrorNetworkConnectionLost = -1005,
    URLErrorBadServerResponse = -1011,
    URLErrorRequestBodyStreamExhausted = -1021,
    URLErrorDataLengthExceedsMaximum = -1103,
    URLErrorSecureConnectionFailed = -1200,
    URLErrorServerCertificateUntrusted = -1202,
    URLErrorCannotCreateFile = -3000,
    URLErrorCannotWriteToFile = -3003,
};

struct URLError {
    long code = URLErrorUnknown;
    std::string description;
};

using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;

struct URLRequest {
    std::string url;
    std::string httpMethod = "GET";
    HTTPHeaders headers;
    // A body sent without a Content-Type header goes out as
    // application/x-www-form-urlencoded, as on the platform.
    std::vector<uint8_t> httpBody;
    // Seconds without any progress (connecting, sending or receiving) after
    // which the task fails with URLErrorTimedOut; 0 or less: the session's.
    double timeoutInterval = 0;

    // Adds a value; a second value for a field already present joins the first
    // after ", ".
    void addValue(const std::string& value, const std::string& field);
    // Replaces every value of the field.
    void setValue(const std::string& value, const std::string& field);
    std::optional<std::string> valueForHTTPHeaderField(const std::string& field) const;
};

struct URLResponse {
    std::string url; // after redirects
    long statusCode = 0;
    HTTPHeaders headers;
    std::optional<std::string> valueForHTTPHeaderField(const std::string& field) const;
};

struct URLSessionConfiguration {
    double timeoutIntervalForRequest = 60; // idle time-out, seconds
    double timeoutIntervalForResource = 0; // whole-task limit, seconds; 0: none
    // The most response-body bytes a task accepts; a longer body (announced
    // or received) fails the task with URLErrorDataLengthExceedsMaximum.
    // 0: no limit.
    int64_t maximumBodySize = 0;
    // A CA certificate (PEM or DER) trusted beside the system's anchors.
    std::string caFile;
    // A proxy in curl's form ("http://host:port", "socks5h://host:port");
    // empty: the environment's proxy settings. The credentials are secret.
    std::string proxy;
    std::string proxyUserPassword;
    std::string noProxy;
    // Where completions run; null: the main queue.
    std::shared_ptr<DispatchQueue> delegateQueue;
};

class URLSessionTask {
public:
    enum class State { Suspended, Running, Canceling, Completed };
    ~URLSessionTask();
    // Starts a suspended task; does nothing otherwise.
    void resume();
    // Fails a task that has not completed with URLErrorCancelled.
    void cancel();
    State state() const;
    uint64_t taskIdentifier() const { return m_id; }

    // Transfer progress (the session delegate's didSendBodyData and
    // didWriteData role): bytes of the body sent and expected to send, bytes
    // received and expected (0 when unknown). Called on the session's delegate
    // queue whenever a count changed, before the completion; set it before
    // resume().
    using ProgressHandler = std::function<void(int64_t sent, int64_t expectedToSend, int64_t received,
                                               int64_t expectedToReceive)>;
    void setProgressHandler(ProgressHandler handler);

    struct Impl;

private:
    friend class URLSession;
    explicit URLSessionTask(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> m_impl;
    uint64_t m_id;
};

class URLSession : public std::enable_shared_from_this<URLSession> {
public:
    // Data and upload completion: the body (empty on failure), the response
    // (when one arrived) and the error (absent on success: any HTTP status).
    using DataCompletion = std::function<void(std::vector<uint8_t> data, std::optional<URLResponse> response,
                                              std::optional<URLError> error)>;
    // Download completion: the file holding the body, removed after the
    // completion returns (move it away to keep it).
    using DownloadCompletion =
        std::function<void(std::optional<std::string> location, std::optional<URLResponse> response,
                           std::optional<URLError> error)>;

    static std::shared_ptr<URLSession> create(URLSessionConfiguration configuration = {});
    // A process-wide session with the default configuration.
    static std::shared_ptr<URLSession> shared();
    ~URLSession();

    const URLSessionConfiguration& configuration() const { return m_config; }

    // Tasks start suspended: call resume().
    std::shared_ptr<URLSessionTask> dataTask(URLRequest request, DataCompletion completion);
    std::shared_ptr<URLSessionTask> uploadTask(URLRequest request, std::vector<uint8_t> body,
                                               DataCompletion completion);
    // The body read from `body` in pieces while it is sent, never joined into
    // one buffer; a body that fails to read fails the task with
    // URLErrorRequestBodyStreamExhausted. A null body is an empty one.
    std::shared_ptr<URLSessionTask> uploadTask(URLRequest request, std::shared_ptr<URLBodyStream> body,
                                               DataCompletion completion);
    std::shared_ptr<URLSessionTask> downloadTask(URLRequest request, DownloadCompletion completion);

    // Tasks made after either call fail at once with URLErrorCancelled.
    void finishTasksAndInvalidate();
    void invalidateAndCancel();

private:
    explicit URLSession(URLSessionConfiguration configuration);
    std::shared_ptr<URLSessionTask> makeTask(URLRequest request, int kind, DataCompletion data,
                                             DownloadCompletion download);

    const URLSessionConfiguration m_config;
    std::string m_caPem; // the CA file as PEM, read once
    mutable std::mutex m_mutex;
    bool m_invalidated = false;                               // guarded by m_mutex
    std::vector<std::weak_ptr<URLSessionTask::Impl>> m_tasks; // guarded by m_mutex
};

} // namespace os
