// Online log events of a live session: events are queued on the serial queue
// "QVLogReportTool_ReportQueue" and posted as one JSON batch to
// "<domain>/client-lua" every 10 s and once more at the final flush, until
// the server answers {"rate": -1}. Created, started and dropped on the
// owner's thread (the main thread); events may be added from any thread;
// answers are handled on the shared URL session's queue (the main queue).
// While its timer runs the reporter keeps itself alive, so a flush asked for
// just before the owner lets go is still carried out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "os/dispatch_queue.h"
#include "os/dispatch_timer.h"

// One event; a missing value is sent as the empty text.
struct QVLogReportParam {
    std::optional<std::string> appName, confId, text, time, type, userId, userName, code;
};

class QVLogReportTool : public std::enable_shared_from_this<QVLogReportTool> {
public:
    // At most this many events wait; beyond it the oldest are dropped (the
    // server may stay down for a whole session).
    static constexpr size_t kMaxQueuedEvents = 1000;

    // With a domain: open, "<domain>/client-lua", timer started. Without one:
    // closed for good, no timer.
    static std::shared_ptr<QVLogReportTool> initWithDomain(const std::optional<std::string>& domain);
    ~QVLogReportTool();
    QVLogReportTool(const QVLogReportTool&) = delete;
    QVLogReportTool& operator=(const QVLogReportTool&) = delete;

    bool isOpen() const { return m_isOpen.load(); }
    const std::string& reportUrl() const { return m_reportUrl; }
    std::shared_ptr<os::DispatchQueue> reportQueue();

    // Queues the event (dropped while closed); returns at once.
    void addLogMessageWith(const QVLogReportParam& param);
    void startLogReprtTimer();
    void stopLogReprtTimer();
    // Stops the timer and sends what is queued, on the report queue.
    void stopLogReprtTimerAndUploadLog();
    // Sends one batch {"msg": [...]}.
    void requestLogReportWithReportArray(const std::vector<nlohmann::json>& reportArray);
    // Status notices of the batches; calls onTestMessage when set.
    void testMessageNoti(const std::string& status);
    std::function<void(const std::string& status)> onTestMessage;

    // Tests: the batch period of timers started afterwards (10 s otherwise),
    // the events waiting, whether the timer runs, and the answers handled.
    static void setReportIntervalForTesting(std::chrono::nanoseconds interval);
    size_t queuedCountForTesting();
    bool timerRunningForTesting() const;
    int answersHandledForTesting() const { return m_answersHandled.load(); }

private:
    QVLogReportTool() = default;
    // Report queue only: takes the queued events and sends them.
    void sendQueued();
    // Report queue only: appends, dropping the oldest beyond the cap.
    void enqueue(std::vector<nlohmann::json> events);
    void handleAnswer(size_t count, const std::vector<nlohmann::json>& batch,
                      const std::vector<uint8_t>& data, const std::optional<std::string>& error);

    std::atomic<bool> m_isOpen{false};
    std::string m_reportUrl;                 // set at creation only
    std::vector<nlohmann::json> m_logsArray; // report queue only
    mutable std::mutex m_mutex;
    std::shared_ptr<os::DispatchQueue> m_reportQueue; // guarded by m_mutex
    std::shared_ptr<os::DispatchTimer> m_reportTimer; // guarded by m_mutex
    std::atomic<int> m_answersHandled{0};
};
