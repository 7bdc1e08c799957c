// A network namespace of the test's own ("ip netns add", which needs root or
// the right to make namespaces), deleted by the destructor. Commands run
// inside it through "ip -n"; a thread entered into it (setns moves only the
// calling thread) makes the sockets that must belong to it.
// Header only; used on the test's own thread.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace qvtest {

class NetNamespace {
public:
    NetNamespace() : m_name("qvns" + std::to_string(getpid())) {}
    ~NetNamespace() {
        if (m_made) {
            Shell("ip netns del " + m_name);
        }
    }
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    // False where namespaces cannot be made (the caller skips).
    bool Make() {
        m_made = Shell("ip netns add " + m_name + " 2>/dev/null") && Ip("link set lo up");
        return m_made;
    }
    const std::string& Name() const { return m_name; }
    // "ip -n <name> <args>"; true on success.
    bool Ip(const std::string& args) const { return Shell("ip -n " + m_name + " " + args); }
    // Runs fn on a thread inside the namespace and waits for it; false when
    // the thread could not enter.
    bool Inside(const std::function<void()>& fn) const {
        bool entered = false;
        std::thread t([&] {
            const int fd = open(("/var/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                return;
            }
            entered = setns(fd, CLONE_NEWNET) == 0;
            close(fd);
            if (entered) {
                fn();
            }
        });
        t.join();
        return entered;
    }

private:
    static bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

    const std::string m_name;
    bool m_made = false;
};

} // namespace qvtest
