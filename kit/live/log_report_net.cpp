/*
 * Singleton that posts tracking reports: reportWithUrl hops onto a lazily made serial queue, which
 * starts one JSON POST per report on the shared URL session and logs the outcome.
 */
#include "kit/live/log_report_net.h"

#include "os/log.h"
#include "os/url_session.h"

LogReportNet& LogReportNet::sharedInstance() {
    // Never deleted, because queued posts hold a reference to it and may run during exit.
    static LogReportNet* instance = new LogReportNet(); // lives until exit
    return *instance;
}

void LogReportNet::reportWithUrl(const std::string& url, const std::string& param) {
    LogReportNet& net = sharedInstance();
    // url and param are copied into the closure, since the caller's strings may be gone when the
    // queue runs it.
    net.postQueue()->async([&net, url, param] { net.postWithUrl(url, param); });
}

void LogReportNet::postWithUrl(const std::string& url, const std::string& param) {
    os::URLRequest request;
    request.url = url;
    request.httpMethod = "POST";
    request.timeoutInterval = 15;
    request.setValue("application/json", "Content-Type");
    request.httpBody.assign(param.begin(), param.end());
    // The answer's status and body do not matter: only a transport error
    // is a failure, and it is not retried.
    os::URLSession::shared()
        ->dataTask(
            std::move(request),
            [param](std::vector<uint8_t>, std::optional<os::URLResponse>, std::optional<os::URLError> error) {
                if (error) {
                    os::log("Velmora : %s [Line %d] %s LogReportNet ERROR:%s", "postWithUrl", __LINE__,
                            param.c_str(), error->description.c_str());
                } else {
                    os::log("Velmora : %s [Line %d] %s LogReportNet Success", "postWithUrl", __LINE__,
                            param.c_str());
                }
            })
        ->resume();
}

std::shared_ptr<os::DispatchQueue> LogReportNet::postQueue() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Created under the lock, so concurrent first callers share one queue.
    if (!m_postQueue) {
        m_postQueue = os::DispatchQueue::create("LogReportNetQueue");
    }
    return m_postQueue;
}

// Posts already queued stay on the old queue; later reports use the new one, since reportWithUrl
// asks for the queue on each call.
void LogReportNet::setPostQueue(std::shared_ptr<os::DispatchQueue> queue) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_postQueue = std::move(queue);
}
