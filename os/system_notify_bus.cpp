/*
 * Carries notification names between processes of one user over Unix datagram sockets kept in a
 * private folder. The first addObserver() checks or makes the folder and binds a socket named by
 * pid and sequence number. It also opens a wake pipe and starts a thread that polls both, passing
 * each datagram from a same-uid sender to the handlers registered for that name.
 * postNotification() sends the name to each *.sock file in the folder owned by this user. m_mutex
 * guards registrations and receive state, m_dispatchMutex spans a whole dispatch round, and
 * m_sendMutex guards the shared send socket.
 */
#include "os/system_notify_bus.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "os/log.h"

namespace os {
namespace {

// Shared by every bus of the process, so two buses, or a bus made after another was destroyed,
// never bind the same path.
std::atomic<unsigned> g_notifyBusSequence{0};

bool busFillSocketAddress(const std::string& path, sockaddr_un& address) {
    // Zero-filling first means a path shorter than sun_path is always followed by a terminating
    // zero.
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

bool busEndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

std::shared_ptr<SystemNotifyBus> SystemNotifyBus::shared() {
    // Never destroyed: handlers may still run while the process exits, and
    // an observing process that is gone leaves a socket the next post removes.
    static auto* bus = new std::shared_ptr<SystemNotifyBus>(create(defaultFolder()));
    return *bus;
}

std::shared_ptr<SystemNotifyBus> SystemNotifyBus::create(const std::string& folder) {
    return std::shared_ptr<SystemNotifyBus>(new SystemNotifyBus(folder));
}

std::string SystemNotifyBus::defaultFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + "/quorvane-notify";
    return "/tmp/quorvane-notify-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

// Sets m_stopping and writes a byte to the wake pipe, so the bus thread's poll returns and the
// thread ends before the sockets it reads are closed. The thread is moved out so the join happens
// without holding m_mutex.
SystemNotifyBus::~SystemNotifyBus() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        if (m_wake[1] >= 0) {
            const char byte = 1;
            (void)!write(m_wake[1], &byte, 1);
        }
        thread = std::move(m_thread);
    }
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach(); // the last reference went in one of our own handlers
        else
            thread.join();
    }
    if (m_socket >= 0) {
        // Only our own socket: a newer bus of the same process may have the
        // path otherwise, but the sequence number keeps paths apart.
        unlink(m_socketPath.c_str());
        close(m_socket);
    }
    for (int fd : m_wake)
        if (fd >= 0)
            close(fd);
    if (m_sendSocket >= 0)
        close(m_sendSocket);
}

// lstat, not stat, so a symlink in the folder's place fails S_ISDIR instead of being followed.
// EEXIST from mkdir is tolerated because another process may make the folder in between; the
// second lstat checks whatever is there.
bool SystemNotifyBus::checkFolder(bool create) const {
    struct stat st;
    if (lstat(m_folder.c_str(), &st) != 0) {
        if (errno != ENOENT || !create)
            return false;
        if (mkdir(m_folder.c_str(), 0700) != 0 && errno != EEXIST) {
            os::log("[SystemNotifyBus] cannot make %s: %s", m_folder.c_str(), std::strerror(errno));
            return false;
        }
        if (lstat(m_folder.c_str(), &st) != 0)
            return false;
    }
    // A folder someone else made (or opened up) could let that someone read
    // or plant sockets: /tmp is shared by every user.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        os::log("[SystemNotifyBus] %s is not a private folder of this user; notifications off",
                m_folder.c_str());
        return false;
    }
    return true;
}

// Adding the same observer and name twice keeps two entries, so the handler runs once per entry.
// Each handler is held in a shared_ptr, so a dispatch round already under way keeps it alive after
// its entry is erased.
bool SystemNotifyBus::addObserver(const void* observer, const std::string& name, Handler handler) {
    if (name.empty() || name.size() > kMaxNameLength || !handler)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_socket < 0 && !startReceiving())
        return false;
    m_entries.push_back(Entry{observer, name, std::make_shared<Handler>(std::move(handler))});
    return true;
}

bool SystemNotifyBus::startReceiving() {
    if (!checkFolder(true))
        return false;
    const std::string path = m_folder + "/" + std::to_string(static_cast<long>(getpid())) + "-" +
                             std::to_string(g_notifyBusSequence.fetch_add(1)) + ".sock";
    sockaddr_un address;
    if (!busFillSocketAddress(path, address)) {
        os::log("[SystemNotifyBus] socket path too long: %s", path.c_str());
        return false;
    }
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    // Makes the kernel attach each sender's credentials, which receiveLoop checks against this
    // user's uid.
    setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
    unlink(path.c_str()); // left by an earlier process with our pid
    // chmod to 0600 limits the socket file to its owner; if bind or chmod fails, the file is
    // removed again.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        chmod(path.c_str(), 0600) != 0) {
        os::log("[SystemNotifyBus] cannot bind %s: %s", path.c_str(), std::strerror(errno));
        unlink(path.c_str());
        close(fd);
        return false;
    }
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        unlink(path.c_str());
        close(fd);
        return false;
    }
    m_socket = fd;
    m_socketPath = path;
    // Started last, after m_socket and m_wake are set under the held m_mutex; receiveLoop reads
    // them under that same lock, so it sees both.
    m_thread = std::thread([this] { receiveLoop(); });
    return true;
}

void SystemNotifyBus::receiveLoop() {
    pthread_setname_np(pthread_self(), "qv-notify-bus");
    int fd, wake;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        fd = m_socket;
        wake = m_wake[0];
    }
    char buffer[kMaxNameLength + 1];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    // poll has no time-out; m_stopping is checked again after each wake, so the destructor's pipe
    // byte ends the loop.
    while (!m_stopping) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            os::log("[SystemNotifyBus] poll failed: %s", std::strerror(errno));
            return;
        }
        if (m_stopping)
            return;
        // Drains every queued datagram before polling again; recvmsg with MSG_DONTWAIT fails once
        // the queue is empty, which ends the drain.
        for (;;) {
            iovec io{buffer, sizeof(buffer)};
            msghdr message{};
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof(control);
            const ssize_t n = recvmsg(fd, &message, MSG_DONTWAIT);
            if (n < 0)
                break;
            const ucred* sender = nullptr;
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS)
                    sender = reinterpret_cast<const ucred*>(CMSG_DATA(c));
            if (!sender || sender->uid != geteuid()) {
                os::log("[SystemNotifyBus] dropped a notification from another user");
                continue;
            }
            if (n == 0 || (message.msg_flags & MSG_TRUNC))
                continue; // no name, or longer than any name we accept
            dispatch(std::string(buffer, static_cast<size_t>(n)));
        }
    }
}

// Copies the matching handlers under m_mutex and calls them after releasing it, so a handler may
// add or remove observers. m_dispatchMutex stays held for the whole round; that is what
// waitForDispatch() blocks on.
void SystemNotifyBus::dispatch(const std::string& name) {
    std::lock_guard<std::mutex> round(m_dispatchMutex);
    std::vector<std::shared_ptr<Handler>> handlers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Entry& e : m_entries)
            if (e.name == name)
                handlers.push_back(e.handler);
    }
    for (const auto& h : handlers)
        (*h)(name);
}

void SystemNotifyBus::waitForDispatch() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id())
            return; // a handler removing itself (or another) must not wait for its own round
    }
    // Taking the lock waits out any round in progress. The entries were already erased, so no
    // later round can pick up the removed handler.
    std::lock_guard<std::mutex> round(m_dispatchMutex);
}

void SystemNotifyBus::removeObserver(const void* observer, const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::erase_if(m_entries, [&](const Entry& e) { return e.observer == observer && e.name == name; });
    }
    waitForDispatch();
}

void SystemNotifyBus::removeObserver(const void* observer) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::erase_if(m_entries, [&](const Entry& e) { return e.observer == observer; });
    }
    waitForDispatch();
}

std::string SystemNotifyBus::socketPath() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_socketPath;
}

int SystemNotifyBus::postNotification(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameLength)
        return -1;
    struct stat folder;
    // With no folder, no bus has ever observed here, so the post reaches 0 sockets instead of
    // failing.
    if (lstat(m_folder.c_str(), &folder) != 0 && errno == ENOENT)
        return 0; // no folder yet: nobody observes
    if (!checkFolder(false))
        return -1;
    DIR* dir = opendir(m_folder.c_str());
    if (!dir)
        return -1;
    std::vector<std::string> targets;
    while (dirent* entry = readdir(dir)) {
        const std::string file = entry->d_name;
        if (busEndsWith(file, ".sock"))
            targets.push_back(m_folder + "/" + file);
    }
    closedir(dir);

    // One unbound send socket is made on first use and reused by later posts; the lock keeps
    // concurrent posts from making two.
    std::lock_guard<std::mutex> lock(m_sendMutex);
    if (m_sendSocket < 0)
        m_sendSocket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_sendSocket < 0)
        return -1;
    int reached = 0;
    for (const std::string& path : targets) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        // lstat looks at the path itself, so a symlink named *.sock fails S_ISSOCK and is never
        // followed.
        if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
            os::log("[SystemNotifyBus] %s is not a socket of this user; not posted to", path.c_str());
            continue;
        }
        sockaddr_un address;
        if (!busFillSocketAddress(path, address))
            continue;
        const ssize_t n = sendto(m_sendSocket, name.data(), name.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                 reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        if (n == static_cast<ssize_t>(name.size())) {
            ++reached;
        } else if (errno == ECONNREFUSED) {
            // ECONNREFUSED on a Unix datagram send means nothing is bound at that path any more.
            unlink(path.c_str()); // its process is gone
        } else {
            os::log("[SystemNotifyBus] %s not reached: %s", path.c_str(), std::strerror(errno));
        }
    }
    // Counts only sends that took the whole name; this process's own socket is among them when it
    // observes.
    return reached;
}

} // namespace os
