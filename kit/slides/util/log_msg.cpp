/*
 * Formats each message and hands it to the one installed sink; while no sink is set, log_msg
 * returns before formatting anything.
 */
#include "kit/slides/util/log_msg.h"

#include <cstdarg>
#include <cstdio>

namespace {
log_msg_sink g_log_msg_sink = nullptr;
}

void log_msg(const char* format, ...) {
    if (!g_log_msg_sink) {
        return;
    }
    char line[1024];
    va_list args;
    va_start(args, format);
    // Longer text is truncated to fit.
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    g_log_msg_sink(line);
}

log_msg_sink set_log_msg_sink(log_msg_sink sink) {
    log_msg_sink previous = g_log_msg_sink;
    g_log_msg_sink = sink;
    return previous;
}
