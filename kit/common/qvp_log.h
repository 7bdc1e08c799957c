// The platform layers' log line: "Velmora : <function signature> [Line <n>] "
// and the message, through the platform log.
#pragma once

#include "os/log.h"

#define QVP_LOG(format, ...)                                                                                 \
    os::log("Velmora : %s [Line %d] " format, __PRETTY_FUNCTION__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
