#include "kit/vod/vod_https.h"

#include "os/dispatch_queue.h"
#include "os/paths.h"

os::URLSessionConfiguration qvVodSessionConfiguration(double timeoutSeconds) {
    os::URLSessionConfiguration configuration;
    configuration.timeoutIntervalForRequest = timeoutSeconds;
    configuration.delegateQueue = os::DispatchQueue::main();
    if (auto ca = os::paths::resourcePath("RapidSSL SHA256 CA - G3", "cer")) {
        configuration.caFile = *ca;
    }
    return configuration;
}
