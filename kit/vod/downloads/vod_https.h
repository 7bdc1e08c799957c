// The URL-session set-up every request of the recorded-session layer shares:
// certificates and host names are always verified, against the system's
// anchors plus the bundled CA "RapidSSL SHA256 CA - G3.cer" when the
// application ships it; completions run on the main queue. A failed check
// ends the request with an error, so the caller's failure path runs.
#pragma once

#include "os/url_session.h"

// A configuration with that trust and the idle time-out in seconds.
os::URLSessionConfiguration qvVodSessionConfiguration(double timeoutSeconds);

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

// The outcome of one blocking request.
struct QVVodFetchResult {
    std::vector<uint8_t> data;
    std::optional<os::URLResponse> response;
    std::optional<os::URLError> error;
};

// Sends the request and waits for its end on the calling thread (a worker
// thread: never the main thread, whose queue the answer does not need). The
// wait ends early with URLErrorCancelled when `cancelled` turns true.
QVVodFetchResult qvVodBlockingFetch(os::URLRequest request, double timeoutSeconds,
                                    const std::shared_ptr<std::atomic<bool>>& cancelled);
