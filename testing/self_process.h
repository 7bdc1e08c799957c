// The running test binary started again as a second process, for tests
// whose subject spans two processes (system-wide notifications, a process
// that ends itself). The child runs one suite, chosen by --gtest_filter,
// which skips itself unless the environment variable the parent adds is
// set. Killed and reaped by the destructor when still running.
// Header only; used on the test's own thread.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qvtest {

class SelfProcess {
public:
    SelfProcess() = default;
    ~SelfProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    SelfProcess(const SelfProcess&) = delete;
    SelfProcess& operator=(const SelfProcess&) = delete;

    // Runs "<this binary> --gtest_filter=<filter>" with `extraEnv`
    // ("NAME=value") added; its output goes to logPath (appended).
    bool Start(const std::string& filter, const std::vector<std::string>& extraEnv,
               const std::string& logPath) {
        const std::string exe = SelfPath();
        if (exe.empty())
            return false;
        return Spawn({exe, "--gtest_filter=" + filter}, extraEnv, logPath);
    }

    // The same, with the child's standard input, output and error on a
    // pseudo-terminal ("script -qec"); what it writes there goes to logPath.
    bool StartInTerminal(const std::string& filter, const std::vector<std::string>& extraEnv,
                         const std::string& logPath) {
        const std::string exe = SelfPath();
        if (exe.empty())
            return false;
        return Spawn(
            {"/usr/bin/script", "-qec", "'" + exe + "' '--gtest_filter=" + filter + "'", "/dev/null"},
            extraEnv, logPath);
    }

private:
    static std::string SelfPath() {
        char exe[4096];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
        return n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
    }

    bool Spawn(std::vector<std::string> args, const std::vector<std::string>& extraEnv,
               const std::string& logPath) {
        if (m_pid > 0)
            return false;
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (char** e = environ; *e; ++e)
            envp.push_back(*e);
        for (const auto& e : extraEnv)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            m_pid = -1;
        return rc == 0;
    }

public:
    // Waits up to timeoutMs for the child to end by itself: its exit
    // status, 128 + the signal that ended it, or -1 on time-out.
    int Wait(int timeoutMs) {
        if (m_pid <= 0)
            return -1;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        do {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < end);
        return -1;
    }

    bool Running() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// Environment entries that make a child started by SelfProcess resolve host
// names from hostsFile alone, through nss_wrapper (Debian's libnss-wrapper):
// "NSS_WRAPPER_HOSTS" and an "LD_PRELOAD" that keeps the sanitizer runtime
// this process runs with in front (ASan insists on coming first) and what
// the parent preloads already. Empty when that cannot work: the library is
// missing, or ThreadSanitizer runs (nss_wrapper loads libc with
// RTLD_DEEPBIND, which it refuses).
inline std::vector<std::string> NssWrapperHostsEnv(const std::string& hostsFile) {
    const char* const dirs[] = {"/usr/lib/x86_64-linux-gnu/", "/usr/lib/aarch64-linux-gnu/", "/usr/lib/",
                                "/lib/"};
    std::string wrapper;
    for (const char* dir : dirs) {
        if (access((std::string(dir) + "libnss_wrapper.so").c_str(), R_OK) == 0) {
            wrapper = std::string(dir) + "libnss_wrapper.so";
            break;
        }
    }
    if (wrapper.empty())
        return {};
    std::string runtime;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; runtime.empty() && std::getline(maps, line);) {
        if (line.find("libtsan.so") != std::string::npos)
            return {};
        if (line.find("libasan.so") != std::string::npos && line.find('/') != std::string::npos)
            runtime = line.substr(line.find('/'));
    }
    std::string preload = runtime;
    const char* inherited = getenv("LD_PRELOAD");
    if (inherited && *inherited)
        preload += (preload.empty() ? "" : ":") + std::string(inherited);
    preload += (preload.empty() ? "" : ":") + wrapper;
    return {"LD_PRELOAD=" + preload, "NSS_WRAPPER_HOSTS=" + hostsFile};
}

} // namespace qvtest
