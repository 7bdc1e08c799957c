// The platform log line (NSLog's role): a time stamp and a printf-style text
// written to standard error, or to a sink installed by a test.
// Callable from any thread; lines are written whole.
#pragma once

#include <functional>
#include <string>

namespace os {

void log(const char* format, ...) __attribute__((format(printf, 1, 2)));

using LogSink = std::function<void(const std::string& line)>;

// Replaces where log lines go (an empty sink restores standard error) and
// returns the previous sink. Lines handed to a sink carry no time stamp.
LogSink setLogSink(LogSink sink);

} // namespace os
