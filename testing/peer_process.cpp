/*
 * Implements the test helpers for peer processes and loopback networking. PeerProcess forks a
 * child into a process group of its own, with stdout and stderr sent to a log; Stop and Exited
 * reap the child and kill whatever is left of its group. The free-port and free-address searches
 * bind a probe socket and close it again, so what they return is only free at the moment of the
 * call. WaitForAddress polls by connecting. Temporary folders, tree removal, a PATH lookup and a
 * run-and-capture helper complete the set.
 */
#include "testing/peer_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

namespace qvtest {

PeerProcess::~PeerProcess() {
    Stop();
}

// Refuses an empty argv, and refuses a second Start while a child is still tracked. The argv
// pointers are built before the fork, so the child does not need to allocate.
bool PeerProcess::Start(const std::vector<std::string>& argv, const std::string& logPath) {
    if (argv.empty() || m_pid > 0) {
        return false;
    }
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        // The child leads a new process group, so kill(-pid) in Stop and Exited also reaches every
        // process it spawned.
        setpgid(0, 0);
        // The log is appended to, never truncated, and is created with mode 0600; an empty logPath
        // sends the output to /dev/null.
        int out = open(logPath.empty() ? "/dev/null" : logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
            close(out);
        }
        int in = open("/dev/null", O_RDONLY);
        if (in >= 0) {
            dup2(in, 0);
            close(in);
        }
        // If exec fails, the child exits with 127 through _exit, skipping the parent's atexit
        // handlers. Start has already returned true by then, so the failure only shows up later,
        // through Exited.
        execvp(args[0], args.data());
        _exit(127);
    }
    m_pid = pid;
    return true;
}

void PeerProcess::Stop() {
    if (m_pid <= 0) {
        return;
    }
    // The direct kill also reaches a child that has not yet run setpgid, because its group does
    // not exist yet.
    kill(-m_pid, SIGTERM);
    kill(m_pid, SIGTERM);
    // Waits up to 200 × 10 ms, about 2 s, for the child to exit after SIGTERM.
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            kill(-m_pid, SIGKILL); // stragglers of its process group
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // After SIGKILL, the blocking waitpid reaps the child, so it is never left as a zombie.
    kill(-m_pid, SIGKILL);
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

bool PeerProcess::Exited() {
    if (m_pid <= 0) {
        return false;
    }
    // This check does not block. Once the child is reaped, m_pid becomes -1, so a later Stop
    // returns at once.
    if (waitpid(m_pid, nullptr, WNOHANG) != m_pid) {
        return false;
    }
    kill(-m_pid, SIGKILL); // stragglers of its process group
    m_pid = -1;
    return true;
}

bool PeerProcess::WaitUntil(const std::function<bool()>& ready, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // ready is tested before the exit and the deadline, so a condition that already holds succeeds
    // even if the child has exited.
    while (!ready()) {
        if (Exited() || std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void PrintFile(const std::string& path, const std::string& prefix) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::fprintf(stderr, "%s%s\n", prefix.c_str(), line.c_str());
    }
}

// Binding port 0 lets the kernel choose a port. The socket is then closed, so another process can
// take the port before the caller binds it. Returns -1 for an unparsable host or a failed bind.
int FreeLoopbackPort(const std::string& host) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        return -1;
    }
    addr.sin_port = 0;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int port = -1;
    socklen_t len = sizeof(addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    close(fd);
    return port;
}

std::string FreeLoopbackAddress(int port) {
    // Spread the search by process so that tests started side by side by
    // ctest rarely try the same addresses.
    const uint32_t start = static_cast<uint32_t>(getpid()) * 7919u;
    // Each call starts one step further, so two calls of one test (a live
    // server's address and a dead one's) never get the same address.
    static std::atomic<uint32_t> s_calls{0};
    const uint32_t first = s_calls.fetch_add(1);
    for (uint32_t i = 0; i < 4096; ++i) {
        const uint32_t host = 0x7F000000u | (((start + (first + i) * 613u) % 0xFFFFFDu) + 2u);
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return std::string();
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(host);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        // A successful bind shows that nothing holds this address and port right now. Closing the
        // socket gives the pair up again.
        const bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        close(fd);
        if (free) {
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text));
            return text;
        }
    }
    return std::string();
}

bool WaitForPort(int port, int timeoutMs) {
    return WaitForAddress("127.0.0.1", port, timeoutMs);
}

bool WaitForAddress(const std::string& host, int port, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        // A successful connect is a real connection that the peer sees and may serve.
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        close(fd);
        if (ok) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string MakeTempDir(const std::string& prefix) {
    const char* base = getenv("TMPDIR");
    // Uses TMPDIR when it is set and non-empty, otherwise /tmp. mkdtemp fills in the six X's, and
    // an empty return string means failure.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        return "";
    }
    return std::string(buf.data());
}

namespace {
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}
} // namespace

void RemoveTree(const std::string& path) {
    if (path.empty() || path == "/") {
        return;
    }
    // FTW_DEPTH removes the contents of a folder before the folder itself. FTW_PHYS keeps nftw
    // from following symlinks, so a link is removed without touching its target.
    nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string FindProgram(const std::string& name) {
    const char* path = getenv("PATH");
    std::string dirs = std::string(path ? path : "") + ":/usr/sbin:/sbin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        // The end > start test skips empty segments: in "a::b" the middle entry is ignored rather
        // than read as "/name".
        if (end > start && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return "";
}

int RunProgram(const std::vector<std::string>& argv, std::string* output) {
    if (argv.empty()) {
        return -1;
    }
    // Built before the fork: the child of a threaded process may only make
    // async-signal-safe calls, and an allocation there can wait forever on an
    // allocator lock another thread held at the fork.
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        // stdout and stderr share the pipe. The parent closes its write end so that read reaches
        // EOF once the child and its descendants have closed theirs.
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    // Reads until EOF and retries on EINTR; any other read error ends the capture early.
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
        }
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output) {
        *output = out;
    }
    // Returns the exit code, which is 127 when exec failed, or -1 when the child died from a
    // signal or the setup failed.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace qvtest
