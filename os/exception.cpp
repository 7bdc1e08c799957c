/*
 * Throws the thread error exception when called off the main run loop's thread.
 */
#include "os/exception.h"

#include "os/run_loop.h"

namespace os {

void requireMainThread(const std::string& reason) {
    if (!RunLoop::main().isCurrent()) {
        throw Exception(kThreadErrorException, reason);
    }
}

} // namespace os
