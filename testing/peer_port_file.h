// The port of a peer started on port 0 that says which port the system chose
// once it listens: in a file (testing/chat_history_peer.py --port-file) or in
// its log (socat -d -d).
// Unlike a FreeLoopbackPort, which is only free a moment before the peer
// binds it, no other process can take that port first, so a test's requests
// reach its own peer and no other.
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/peer_process.h"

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

// The port of a socat started with -d -d on TCP-LISTEN:0, read from its log
// ("listening on AF=2 127.0.0.1:PORT"), waiting up to timeoutMs; -1 when
// none came.
inline int WaitForSocatPort(const std::string& logPath, int timeoutMs = 10000) {
    const std::string marker = "listening on AF=2 ";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(logPath);
        std::string line;
        while (std::getline(in, line)) {
            // The port follows the last colon, which must lie past the marker
            // (the time stamp before it has colons too).
            const size_t at = line.find(marker);
            const size_t colon = line.rfind(':');
            if (at == std::string::npos || colon < at)
                continue;
            const int port = std::atoi(line.c_str() + colon + 1);
            if (port > 0 && port < 65536)
                return port;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// Starts `socat [flags...] TCP-LISTEN:0,bind=127.0.0.1<options> <other>`:
// a listener on a port of the system's choice. That port, or -1 when socat
// did not come to listen.
inline int StartSocatListener(PeerProcess& peer, const std::vector<std::string>& flags,
                              const std::string& options, const std::string& other) {
    const std::string dir = MakeTempDir("qv-socat");
    if (dir.empty())
        return -1;
    std::vector<std::string> argv{"socat", "-d", "-d"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back("TCP-LISTEN:0,bind=127.0.0.1" + options);
    argv.push_back(other);
    const int port = peer.Start(argv, dir + "/socat.log") ? WaitForSocatPort(dir + "/socat.log") : -1;
    RemoveTree(dir); // socat keeps its log open; the file goes with its last user
    return port;
}

} // namespace qvtest
