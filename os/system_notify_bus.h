// System-wide notifications between processes of one user (the role of the
// platform's Darwin notify center): a name posted by one process reaches, at
// once, every process of the same user that observes it; nothing travels
// with the name. Each observing bus binds one Unix datagram socket in a
// per-user folder of mode 0700; a post sends the name to every socket there
// that the user owns and skips any other (a socket of another owner, a file
// that is no socket). Receivers drop datagrams whose sender the kernel says
// is another user.
//
// Threads: every method may be called from any thread. Handlers run on the
// bus's own thread, started with the first observer; once removeObserver
// returns (on any other thread) no handler of that observer runs any more.
// Held through std::shared_ptr; the process-wide bus lives until exit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace os {

class SystemNotifyBus {
public:
    using Handler = std::function<void(const std::string& name)>;

    // Names longer than this are refused by post and never delivered.
    static constexpr size_t kMaxNameLength = 255;

    // The process-wide bus in defaultFolder().
    static std::shared_ptr<SystemNotifyBus> shared();
    // A bus in its own folder (tests, or an application that chooses one);
    // the folder is made with mode 0700 when missing.
    static std::shared_ptr<SystemNotifyBus> create(const std::string& folder);
    // "$XDG_RUNTIME_DIR/quorvane-notify" when that variable names an absolute
    // folder, else "/tmp/quorvane-notify-<uid>".
    static std::string defaultFolder();

    ~SystemNotifyBus();
    SystemNotifyBus(const SystemNotifyBus&) = delete;
    SystemNotifyBus& operator=(const SystemNotifyBus&) = delete;

    const std::string& folder() const { return m_folder; }

    // Registers handler for the name; false (with a log line) when the folder
    // is unusable or the bus's socket cannot be made.
    bool addObserver(const void* observer, const std::string& name, Handler handler);
    void removeObserver(const void* observer, const std::string& name);
    // Every registration of the observer.
    void removeObserver(const void* observer);

    // Sends the name to every observing process of this user (this one
    // included). Answers how many sockets took it, or -1 when the folder is
    // unusable or the name empty or too long. Sockets whose process is gone
    // are removed on the way.
    int postNotification(const std::string& name);

    // The path of this bus's socket; empty before the first observer.
    std::string socketPath() const;

private:
    struct Entry {
        const void* observer;
        std::string name;
        std::shared_ptr<Handler> handler;
    };

    explicit SystemNotifyBus(std::string folder) : m_folder(std::move(folder)) {}
    // Makes the folder when missing; false unless it is a real folder of
    // this user without group or other permissions.
    bool checkFolder(bool create) const;
    bool startReceiving(); // m_mutex held
    void receiveLoop();
    void dispatch(const std::string& name);
    void waitForDispatch();

    const std::string m_folder;

    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries; // guarded by m_mutex
    std::string m_socketPath;     // guarded by m_mutex
    int m_socket = -1;            // guarded by m_mutex; read by the bus thread once started
    int m_wake[2] = {-1, -1};     // guarded by m_mutex; the bus thread polls m_wake[0]
    std::thread m_thread;         // guarded by m_mutex
    std::atomic<bool> m_stopping{false};

    // A dispatch round runs under this lock, so that a removal on another
    // thread can wait for the round that may still hold its handler.
    std::mutex m_dispatchMutex;

    std::mutex m_sendMutex;
    int m_sendSocket = -1; // guarded by m_sendMutex
};

} // namespace os
