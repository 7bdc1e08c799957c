// Timing driver of bench/simple_get.sh: fetches one URL into a file with the
// recorded-session simple fetch, pumping the main task thread on this thread
// in a tight loop, and prints the result, the file size, the wall time and
// the process's CPU seconds.
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/record/download/http_simple_get.h"

namespace {

class SimpleGetToolSink : public IHttpSimpleGetSink {
public:
    void OnInit(int nResult, CHttpSimpleGet* /*pGetter*/) override {
        if (nResult != 0) {
            result = nResult;
            done = true;
        }
    }
    void OnEnd(int nResult, CHttpSimpleGet* /*pGetter*/) override {
        result = nResult;
        done = true;
    }
    bool done = false;
    int result = -1;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s http://host:port/path file\n", argv[0]);
        return 2;
    }
    CLogWrapper::Instance()->SetLogLevel(0); // errors only: logging would dominate the timing
    CTaskWrapper* main = CThreadManager::Instance()->GetMainThread();
    SimpleGetToolSink sink;
    const auto start = std::chrono::steady_clock::now();
    {
        CSmartPointer<CHttpSimpleGet> get(new CHttpSimpleGet());
        if (get->Init(argv[1], argv[2], &sink, false, false) != 0) {
            std::fprintf(stderr, "fetch did not start\n");
            return 1;
        }
        const auto limit = start + std::chrono::minutes(10);
        while (!sink.done && std::chrono::steady_clock::now() < limit)
            main->HeartBeat();
        get->Destroy();
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    main->HeartBeat();
    struct stat st {};
    ::stat(argv[2], &st);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("result %d bytes %lld ms %.1f cpu_s %.2f\n", sink.result, static_cast<long long>(st.st_size),
                ms, cpu);
    return sink.result == 0 ? 0 : 1;
}
