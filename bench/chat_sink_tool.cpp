// Timing driver of bench/chat_emotion.sh's sink row: every line of a file is
// one chat message's HTML, handed on a worker thread (the core's) to the live
// event sink's OnGroupChat as the core does. The sink filters it, decodes its
// entities, builds the record and hops once to the main queue, which the main
// thread serves, to a delegate that counts the messages.
// Prints "messages=N delivered=N seconds=S messages_per_s=R", the time from
// the first call to the last delegate call.
// Usage: chat_sink_tool MESSAGES
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit/live/bridge/qvp_rtmp_sink.h"
#include "kit/live/qvp_player_manager.h"
#include "os/log.h"
#include "os/run_loop.h"

#pragma GCC visibility push(hidden)
#include "core/live/rtmp_player_interface.h"
#pragma GCC visibility pop

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MESSAGES\n", argv[0]);
        return 2;
    }
    os::setLogSink([](const std::string&) {});
    std::vector<std::string> messages;
    std::ifstream in(argv[1], std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        messages.push_back(line);
    }
    auto manager = QVPMultiPlayerManager::create();
    size_t delivered = 0;
    auto delegate = std::make_shared<QVPPlayerManagerDelegate>();
    delegate->didReceiveChatMessage = [&](QVPPlayerManager&, const std::shared_ptr<QVPChatMessage>& m) {
        delivered += m ? 1 : 0;
    };
    manager->setDelegate(delegate);
    IRtmpPlayerSink* sink = QVPRtmpSinkCreate(manager);

    const auto start = std::chrono::steady_clock::now();
    std::thread core([&] {
        LONGLONG sendTime = 1700000000;
        for (size_t i = 0; i < messages.size(); ++i) {
            sink->OnGroupChat(static_cast<LONGLONG>(1000 + i % 50), "Sender " + std::to_string(i % 50),
                              sendTime++, 1, messages[i], "", static_cast<DWORD>(i % 50),
                              "m" + std::to_string(i), "", "");
        }
    });
    os::RunLoop::main().runUntil([&] { return delivered == messages.size(); }, std::chrono::minutes(10));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    core.join();
    QVPRtmpSinkDelete(sink);
    std::printf("messages=%zu delivered=%zu seconds=%.3f messages_per_s=%.0f\n", messages.size(), delivered,
                seconds, static_cast<double>(messages.size()) / seconds);
    return delivered == messages.size() ? 0 : 1;
}
