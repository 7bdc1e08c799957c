/*
 * Builds the URL-session configuration shared by recorded-session requests, and a blocking fetch
 * on top of it. The configuration sets the request time-out, delivers on the main queue and adds
 * the bundled CA file when that resource is found. The blocking fetch swaps in its own queue so
 * that its completion can run while the calling thread waits. It also checks the cancel flag every
 * 50 ms.
 */
#include "kit/vod/downloads/vod_https.h"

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

#include <chrono>
#include <condition_variable>
#include <mutex>

QVVodFetchResult qvVodBlockingFetch(os::URLRequest request, double timeoutSeconds,
                                    const std::shared_ptr<std::atomic<bool>>& cancelled) {
    // The completion lambda holds its own shared_ptr, so this state outlives the call if the
    // completion fires late.
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        QVVodFetchResult result;
    };
    auto shared = std::make_shared<Shared>();
    os::URLSessionConfiguration configuration = qvVodSessionConfiguration(timeoutSeconds);
    // A private queue delivers the completion instead of the main queue, so the answer does not
    // depend on the main thread while the caller waits.
    configuration.delegateQueue = os::DispatchQueue::create("vod.blockingfetch");
    auto session = os::URLSession::create(configuration);
    auto task = session->dataTask(std::move(request), [shared](std::vector<uint8_t> data,
                                                               std::optional<os::URLResponse> response,
                                                               std::optional<os::URLError> error) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->result = QVVodFetchResult{std::move(data), std::move(response), std::move(error)};
        shared->finished = true;
        shared->done.notify_all();
    });
    task->resume();
    std::unique_lock<std::mutex> lock(shared->mutex);
    while (!shared->finished) {
        if (cancelled && *cancelled) {
            // The lock is released around cancel so a completion delivered during it can take the
            // lock; the wait then lasts until finished is set, and the result is whatever the
            // completion stored.
            lock.unlock();
            task->cancel();
            lock.lock();
            shared->done.wait(lock, [&] { return shared->finished; });
            break;
        }
        // The 50 ms wait bounds how long a cancel goes unnoticed; a spurious wake just loops and
        // checks again.
        shared->done.wait_for(lock, std::chrono::milliseconds(50));
    }
    session->finishTasksAndInvalidate();
    return shared->result;
}
