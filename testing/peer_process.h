// A child process started by a test as a real peer (nginx, ffmpeg, a proxy,
// a WebSocket server). The process is killed and reaped when the object is
// destroyed, so a failing test never leaves a peer behind.
// Used on the test's own thread only.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace qvtest {

class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Starts argv[0] (looked up on PATH) with the arguments; standard output
    // and error go to logPath when it is not empty. Returns false when the
    // process could not be started.
    bool Start(const std::vector<std::string>& argv, const std::string& logPath = "");
    // Sends SIGTERM, waits up to two seconds, then SIGKILL; reaps the child.
    void Stop();
    bool Running() const { return m_pid > 0; }
    // True once the process has ended by itself (it is reaped then), e.g. a
    // server that could not bind its port.
    bool Exited();
    // Polls `ready` until it holds (true), the process ends first or
    // timeoutMs pass (false): a peer's own word that it came up.
    bool WaitUntil(const std::function<bool()>& ready, int timeoutMs);
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// A TCP port on a loopback address (127.0.0.1 by default) that was free a
// moment ago (bound with port 0 and released). Good enough for a peer
// started right after on that address. Ask on the address the peer will
// listen on: a port in use there only (a test's other peer on its own
// address) is free on 127.0.0.1.
int FreeLoopbackPort(const std::string& host = "127.0.0.1");

// An address of 127/8 (all of it is loopback on Linux) on which the TCP
// port is free a moment ago, for peers on a fixed port (RTMP's 1935); empty
// when none was found.
std::string FreeLoopbackAddress(int port);

// Waits until a TCP connect to 127.0.0.1:port succeeds, up to timeoutMs.
bool WaitForPort(int port, int timeoutMs = 10000);
// The same for another loopback address.
bool WaitForAddress(const std::string& host, int port, int timeoutMs = 10000);

// Each line of a file to standard error behind `prefix` (a peer's log shown
// with a failed test, before its folder goes away).
void PrintFile(const std::string& path, const std::string& prefix);

// A fresh private directory under TMPDIR (or /tmp), removed by the caller.
std::string MakeTempDir(const std::string& prefix);
void RemoveTree(const std::string& path);

// Path of a program on PATH, or empty when it is not installed.
std::string FindProgram(const std::string& name);

// Runs a tool to its end (argv[0] looked up on PATH), its standard output and
// error collected into *output when given. Returns the exit status, or -1 when
// it could not run.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

} // namespace qvtest
