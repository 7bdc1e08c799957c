// Timing driver of bench/notice_vote.sh: parses every vote notice file named
// on the command line with VoteXMLParseOperation on a one-wide operation
// queue, as the live sink does. Prints the notices per second and the votes
// and questions read.
// Usage: notice_vote_tool FILE...
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kit/live/qvp_notice_parse_operations.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    std::vector<std::string> notices;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        notices.push_back(s.str());
    }
    os::OperationQueue queue("bench.vote");
    std::vector<std::shared_ptr<VoteXMLParseOperation>> ops;
    auto start = std::chrono::steady_clock::now();
    for (auto& xml : notices) {
        auto op = std::make_shared<VoteXMLParseOperation>(xml);
        queue.addOperation(op);
        ops.push_back(op);
    }
    queue.waitUntilAllOperationsAreFinished();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    size_t votes = 0, questions = 0;
    for (auto& op : ops) {
        votes += op->resultInvestigations.size();
        for (auto& v : op->resultInvestigations) {
            questions += v->questions.size();
        }
    }
    std::printf("%zu notices, %zu votes, %zu questions in %.1f ms: %.0f notices/s\n", notices.size(), votes,
                questions, seconds * 1000, notices.size() / seconds);
    return 0;
}
