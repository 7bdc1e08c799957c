// Timing driver of bench/notice_vote.sh: parses every vote notice file named
// on the command line with VoteXMLParseOperation on a one-wide operation
// queue, as the live sink does. Prints the notices per second (reads and
// parses together) and the votes and questions read.
// Usage: notice_vote_tool FILE...
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "kit/live/records/qvp_notice_parse_operations.h"

namespace {

// The file's bytes in one string: one open, one fstat for the size, reads
// straight into the string (an ifstream adds its own buffer, a seek to find
// the size and another back, per file). Empty when it cannot be read.
std::string readFile(const char* path) {
    std::string bytes;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return bytes;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        bytes.resize(static_cast<size_t>(info.st_size));
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n <= 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
    }
    ::close(fd);
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    os::OperationQueue queue("bench.vote");
    // Each notice's records are counted and released when its operation
    // finishes, as the live sink hands them to the vote view, which keeps
    // only the vote on show: holding all of them to the end would grow the
    // queue thread's heap a page at a time (glibc grows a thread's arena by
    // what each allocation needs, one mprotect each), a cost of this driver
    // that an application does not have.
    std::atomic<size_t> votes{0}, questions{0};
    // Notices read but not yet parsed. A live session's notices come seconds
    // apart and each is parsed before the next; reading files outruns the
    // parse, and a backlog of hundreds of notices would put each one's bytes
    // on fresh heap pages (a page fault each, the driver's cost, not the
    // kit's). So the reading waits while kBacklog notices are queued and
    // goes on once half of them are parsed.
    constexpr size_t kBacklog = 64;
    std::mutex backlogMutex;
    std::condition_variable backlogDrained;
    size_t backlog = 0; // guarded by backlogMutex
    auto start = std::chrono::steady_clock::now();
    const size_t count = static_cast<size_t>(argc - 1);
    for (int i = 1; i < argc; ++i) {
        {
            std::unique_lock<std::mutex> lock(backlogMutex);
            if (backlog >= kBacklog) {
                backlogDrained.wait(lock, [&] { return backlog <= kBacklog / 2; });
            }
            ++backlog;
        }
        auto op = std::make_shared<VoteXMLParseOperation>(readFile(argv[i])); // the notice is the operation's
        VoteXMLParseOperation* parsed = op.get(); // the queue holds it while the completion runs
        op->setCompletionBlock([parsed, &votes, &questions, &backlogMutex, &backlogDrained, &backlog] {
            votes += parsed->resultInvestigations.size();
            for (auto& v : parsed->resultInvestigations) {
                questions += v->questions.size();
            }
            parsed->resultInvestigations.clear();
            std::lock_guard<std::mutex> lock(backlogMutex);
            if (--backlog == kBacklog / 2) {
                backlogDrained.notify_one();
            }
        });
        queue.addOperation(op);
    }
    queue.waitUntilAllOperationsAreFinished();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu notices, %zu votes, %zu questions in %.1f ms: %.0f notices/s\n", count, votes.load(),
                questions.load(), seconds * 1000, count / seconds);
    return 0;
}
