// The renderer's diagnostic hook. Every line of the engine goes through
// log_msg, which discards it unless a sink is installed (tests install one to
// see why a load stopped). Main thread only, like the rest of the engine.
#pragma once

// A sink receives each formatted line, texts as the engine gives them.
typedef void (*log_msg_sink)(const char* line);

void log_msg(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Installs a sink (null restores discarding); returns the previous one.
log_msg_sink set_log_msg_sink(log_msg_sink sink);
