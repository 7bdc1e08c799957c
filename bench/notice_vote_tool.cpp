// Timing driver of bench/notice_vote.sh: parses every vote notice file named
// on the command line with VoteXMLParseOperation on a one-wide operation
// queue, as the live sink does. Prints the notices per second and the votes
// and questions read.
// Usage: notice_vote_tool FILE...
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kit/live/qvp_notice_parse_operations.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    // Each file read whole into its string, as the sink receives a notice.
    std::vector<std::string> notices;
    notices.reserve(static_cast<size_t>(argc - 1));
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary | std::ios::ate);
        std::string bytes(static_cast<size_t>(std::max<std::streamoff>(0, in.tellg())), '\0');
        in.seekg(0);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        notices.push_back(std::move(bytes));
    }
    os::OperationQueue queue("bench.vote");
    // Each notice's records are counted and released when its operation
    // finishes, as the live sink hands them to the vote view, which keeps
    // only the vote on show: holding all of them to the end would grow the
    // queue thread's heap a page at a time (glibc grows a thread's arena by
    // what each allocation needs, one mprotect each), a cost of this driver
    // that an application does not have.
    std::atomic<size_t> votes{0}, questions{0};
    auto start = std::chrono::steady_clock::now();
    const size_t count = notices.size();
    for (auto& xml : notices) {
        auto op = std::make_shared<VoteXMLParseOperation>(std::move(xml)); // the notice is the operation's
        VoteXMLParseOperation* parsed = op.get(); // the queue holds it while the completion runs
        op->setCompletionBlock([parsed, &votes, &questions] {
            votes += parsed->resultInvestigations.size();
            for (auto& v : parsed->resultInvestigations) {
                questions += v->questions.size();
            }
            parsed->resultInvestigations.clear();
        });
        queue.addOperation(op);
    }
    queue.waitUntilAllOperationsAreFinished();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu notices, %zu votes, %zu questions in %.1f ms: %.0f notices/s\n", count, votes.load(),
                questions.load(), seconds * 1000, count / seconds);
    return 0;
}
