/*
 * Writes log lines to an installed sink or, by default, to standard error with a local time stamp
 * to the millisecond. One mutex guards the sink and is held while each line is written.
 */
#include "os/log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <sys/time.h>

namespace os {
namespace {

// Function-local statics are made on first use, so logging works even during other files' static
// initialisation.
std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

LogSink& sinkSlot() {
    static LogSink sink;
    return sink;
}

} // namespace

LogSink setLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(sinkMutex());
    LogSink previous = std::move(sinkSlot());
    sinkSlot() = std::move(sink);
    return previous;
}

void log(const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    // Formatted before locking; longer texts are cut to 4095 bytes.
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);

    // Held across the write; a sink must not call log or setLogSink, which take this lock again.
    std::lock_guard<std::mutex> lock(sinkMutex());
    if (sinkSlot()) {
        sinkSlot()(text);
        return;
    }
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    localtime_r(&tv.tv_sec, &local);
    fprintf(stderr, "[%04d-%02d-%02d %02d:%02d:%02d.%03d] %s\n", local.tm_year + 1900, local.tm_mon + 1,
            local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(tv.tv_usec / 1000),
            text);
}

} // namespace os
