// The port of a peer started on port 0 that writes the port the system chose
// into a file once it listens (testing/chat_history_peer.py --port-file).
// Unlike a FreeLoopbackPort, which is only free a moment before the peer
// binds it, no other process can take that port first, so a test's requests
// reach its own peer and no other.
#pragma once

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace qvtest {

// The port written into portFile, waiting up to timeoutMs; -1 when none came.
inline int WaitForPortFile(const std::string& portFile, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(portFile);
        int port = 0;
        if (in >> port && port > 0 && port < 65536) {
            return port;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

} // namespace qvtest
