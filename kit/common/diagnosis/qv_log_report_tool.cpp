/*
 * Collects event records and posts them in batches as JSON to <domain>/client-lua. A reporter
 * built with an empty or missing domain stays closed, runs no timer and drops every event. Events
 * are added on the reporter's own dispatch queue into m_logsArray, where the oldest are dropped
 * past kMaxQueuedEvents. A timer on the same queue swaps out the pending batch and posts it as
 * {"msg": [...]}. A failed request puts the batch back, a rate of -1 in the answer closes the
 * reporter and stops its timer, and any other answer counts as delivered. m_mutex guards only the
 * lazily created queue and the timer pointer.
 */
#include "kit/common/diagnosis/qv_log_report_tool.h"
#include "kit/common/text/qv_json_depth.h"

#include <cmath>

#include "os/log.h"
#include "os/url_session.h"

namespace {

// The report interval in nanoseconds, 10 s by default. It is atomic so the testing setter may
// change it from any thread, and it is read each time a timer starts.
std::atomic<int64_t> g_intervalNs{10'000'000'000};

// Stands in for absent fields in the log line only.
const char* orNull(const std::optional<std::string>& value) {
    return value ? value->c_str() : "(null)";
}

// The value under "rate" as the platform would print it.
std::string rateText(const nlohmann::json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
            return std::to_string(static_cast<long long>(d));
        }
    }
    return value.dump();
}

} // namespace

// The timer handler needs shared_from_this, so the timer starts only once the shared_ptr owns the
// tool.
std::shared_ptr<QVLogReportTool> QVLogReportTool::initWithDomain(const std::optional<std::string>& domain) {
    auto tool = std::shared_ptr<QVLogReportTool>(new QVLogReportTool());
    if (domain && !domain->empty()) {
        os::log("QVLogReportTool initWithDomain %s", domain->c_str());
        tool->m_isOpen = true;
        tool->m_reportUrl = *domain + "/client-lua";
        tool->startLogReprtTimer();
    }
    return tool;
}

QVLogReportTool::~QVLogReportTool() {
    os::log("QVLogReportTool dealloc");
    stopLogReprtTimer();
}

// Creates the queue once under the mutex. Every later call returns the same queue.
std::shared_ptr<os::DispatchQueue> QVLogReportTool::reportQueue() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_reportQueue) {
        m_reportQueue = os::DispatchQueue::create("QVLogReportTool_ReportQueue");
    }
    return m_reportQueue;
}

// The block holds the tool until it runs. m_isOpen is read on the report queue, where it is also
// cleared. Missing fields are sent as empty strings.
void QVLogReportTool::addLogMessageWith(const QVLogReportParam& param) {
    auto self = shared_from_this();
    reportQueue()->async([self, param] {
        if (!self->m_isOpen) {
            return;
        }
        os::log("QVLogReportTool addLogMessage Time:%s Code:%s LiveId:%s userId:%s userName:%s Text:%s ",
                orNull(param.time), orNull(param.code), orNull(param.confId), orNull(param.userId),
                orNull(param.userName), orNull(param.text));
        auto text = [](const std::optional<std::string>& v) { return v.value_or(""); };
        self->enqueue({nlohmann::json{{"appName", text(param.appName)},
                                      {"confId", text(param.confId)},
                                      {"text", text(param.text)},
                                      {"time", text(param.time)},
                                      {"type", text(param.type)},
                                      {"userId", text(param.userId)},
                                      {"userName", text(param.userName)},
                                      {"code", text(param.code)}}});
    });
}

// Callers run this on the report queue. Past the cap, the oldest entries go first: with the cap
// plus 3 entries, the first 3 are erased.
void QVLogReportTool::enqueue(std::vector<nlohmann::json> events) {
    for (auto& e : events) {
        m_logsArray.push_back(std::move(e));
    }
    if (m_logsArray.size() > kMaxQueuedEvents) {
        size_t drop = m_logsArray.size() - kMaxQueuedEvents;
        m_logsArray.erase(m_logsArray.begin(), m_logsArray.begin() + static_cast<std::ptrdiff_t>(drop));
        os::log("QVLogReportTool queue full, dropped %zu oldest events", drop);
    }
}

void QVLogReportTool::sendQueued() {
    if (m_logsArray.empty()) {
        return;
    }
    std::vector<nlohmann::json> batch;
    // The swap leaves m_logsArray empty, so events added during the request start a new batch.
    batch.swap(m_logsArray);
    requestLogReportWithReportArray(batch);
}

// Any earlier timer is cancelled first. The first firing comes one interval after the start, and
// then one every interval.
void QVLogReportTool::startLogReprtTimer() {
    stopLogReprtTimer();
    auto timer = os::DispatchTimer::create(reportQueue());
    auto interval = std::chrono::nanoseconds(g_intervalNs.load());
    timer->setTimer(interval, interval);
    // The handler holds the reporter until the timer is cancelled.
    auto self = shared_from_this();
    timer->setEventHandler([self] { self->sendQueued(); });
    timer->resume();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reportTimer = std::move(timer);
}

// The timer is taken out under the lock but cancelled outside it.
void QVLogReportTool::stopLogReprtTimer() {
    std::shared_ptr<os::DispatchTimer> timer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        timer = std::move(m_reportTimer);
    }
    if (timer) {
        os::log("QVLogReportTool stopLogReprtTimer");
        timer->cancel(); // releases the handler and so the reporter
    }
}

// Holds the tool only weakly. If it is gone when the block runs, nothing is sent.
void QVLogReportTool::stopLogReprtTimerAndUploadLog() {
    std::weak_ptr<QVLogReportTool> weak = shared_from_this();
    reportQueue()->async([weak] {
        if (auto self = weak.lock()) {
            self->stopLogReprtTimer();
            self->sendQueued();
        }
    });
}

void QVLogReportTool::requestLogReportWithReportArray(const std::vector<nlohmann::json>& reportArray) {
    if (!m_isOpen) {
        os::log("QVLogReportTool requestLogReport isOpen == NO");
        return;
    }
    if (reportArray.empty()) {
        os::log("QVLogReportTool requestLogReport logsArray.count == 0");
        return;
    }
    if (m_reportUrl.empty()) {
        os::log("QVLogReportTool requestLogReport reportUrl.length == 0");
        return;
    }
    std::string body =
        nlohmann::json{{"msg", reportArray}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    os::log("QVLogReportTool reportArray.count = %ld", static_cast<long>(reportArray.size()));
    os::URLRequest request;
    request.url = m_reportUrl;
    request.httpMethod = "POST";
    request.timeoutInterval = 15;
    request.setValue("application/json", "Content-Type");
    request.httpBody.assign(body.begin(), body.end());
    // The request holds the tool weakly, so an answer that comes after the tool is gone is only
    // logged.
    std::weak_ptr<QVLogReportTool> weak = weak_from_this();
    size_t count = reportArray.size();
    os::URLSession::shared()
        ->dataTask(
            std::move(request),
            [weak, count, batch = reportArray](std::vector<uint8_t> data, std::optional<os::URLResponse>,
                                               std::optional<os::URLError> error) {
                auto self = weak.lock();
                if (!self) {
                    os::log("QVLogReportTool strongSelf == nil");
                    return;
                }
                self->handleAnswer(count, batch, data,
                                   error ? std::optional<std::string>(error->description) : std::nullopt);
            })
        ->resume();
}

void QVLogReportTool::handleAnswer(size_t count, const std::vector<nlohmann::json>& batch,
                                   const std::vector<uint8_t>& data,
                                   const std::optional<std::string>& error) {
    auto self = shared_from_this();
    if (error) {
        os::log("QVLogReportTool ERROR:%s", error->c_str());
        testMessageNoti("日志上传失败，下次重新上传");
        // Behind the events added meanwhile; the next firing sends them all.
        reportQueue()->async([self, batch] { self->enqueue(batch); });
    } else {
        // Its dump below recurses once per level: a deep answer is as any
        // other answer without a rate.
        const std::string text(data.begin(), data.end());
        // A too-deeply nested answer, or text that does not parse, is treated as an answer without
        // a rate.
        auto answer =
            QVJsonNestedDeeperThan(text) ? nlohmann::json() : nlohmann::json::parse(text, nullptr, false);
        if (answer.is_object() && answer.contains("rate")) {
            if (rateText(answer["rate"]) == "-1") {
                os::log("QVLogReportTool stop Log Reprt reason:rate = -1");
                testMessageNoti("服务器返回停止日志上传");
                // m_isOpen is cleared and the timer stopped on the report queue, where events are
                // checked and batches taken.
                reportQueue()->async([self] {
                    self->m_isOpen = false;
                    self->stopLogReprtTimer();
                });
            } else {
                os::log("QVLogReportTool Success %s",
                        answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
                testMessageNoti("日志上传成功,共" + std::to_string(count) + "条");
            }
        }
        // Any other answer ends the batch: it counts as delivered.
    }
    // Posted after the branch's own queue work, so a count read on the queue follows that work.
    reportQueue()->async([self] { self->m_answersHandled.fetch_add(1); });
}

void QVLogReportTool::testMessageNoti(const std::string& status) {
    if (onTestMessage) {
        onTestMessage(status);
    }
}

// Affects only timers started after the call.
void QVLogReportTool::setReportIntervalForTesting(std::chrono::nanoseconds interval) {
    g_intervalNs.store(interval.count());
}

size_t QVLogReportTool::queuedCountForTesting() {
    size_t count = 0;
    // Reads the count on the report queue, where m_logsArray is changed.
    reportQueue()->sync([&] { count = m_logsArray.size(); });
    return count;
}

bool QVLogReportTool::timerRunningForTesting() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reportTimer != nullptr;
}
