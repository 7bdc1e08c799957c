// Posts the core's data-tracking reports (a report URL and a JSON text) in
// the background: one serial queue, "LogReportNetQueue", starts the requests
// in the order reported; nothing waits for an answer and nothing is retried.
// One per process; reportWithUrl may be called from any thread (the core's
// sinks call it on core threads). Answers only log, on the shared URL
// session's queue.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "os/dispatch_queue.h"

class LogReportNet {
public:
    static LogReportNet& sharedInstance();
    LogReportNet(const LogReportNet&) = delete;
    LogReportNet& operator=(const LogReportNet&) = delete;

    // Queues the post on the shared instance's queue and returns at once.
    static void reportWithUrl(const std::string& url, const std::string& param);
    // Starts one POST of the JSON text (15 s time-out) and returns.
    void postWithUrl(const std::string& url, const std::string& param);

    // Made on first use.
    std::shared_ptr<os::DispatchQueue> postQueue();
    void setPostQueue(std::shared_ptr<os::DispatchQueue> queue);

private:
    LogReportNet() = default;

    std::mutex m_mutex;
    std::shared_ptr<os::DispatchQueue> m_postQueue; // guarded by m_mutex
};
