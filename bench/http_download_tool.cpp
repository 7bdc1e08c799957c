// Timing driver of bench/http_download.sh: downloads one URL into a file with
// the kit's download object, pumping the main task thread on this thread, and
// prints the result, the file size and the wall time.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/base/log/log_wrapper.h"
#include "core/base/loop/thread_manager.h"
#include "core/base/loop/thread_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/http/client/http_get_file.h"

namespace {

class Sink : public IHttpGetFileSink {
public:
    void OnDownloadResult(int r, IHttpGetFile* /*file*/) override {
        result = r;
        done = true;
    }
    void OnDownloadPercent(BYTE /*percent*/, IHttpGetFile* /*file*/) override {}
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
    CThreadManager* manager = CThreadManager::Instance();
    CTaskWrapper* main = manager->GetMainThread();
    Sink sink;
    const auto start = std::chrono::steady_clock::now();
    {
        CSmartPointer<IHttpGetFile> file(CreateHttpGetFile());
        if (file->Downlaod(argv[1], &sink, argv[2], FALSE, FALSE) != 0) {
            std::fprintf(stderr, "download did not start\n");
            return 1;
        }
        const auto limit = start + std::chrono::minutes(10);
        while (!sink.done && std::chrono::steady_clock::now() < limit) {
            main->HeartBeat();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    main->HeartBeat();
    struct stat st {};
    ::stat(argv[2], &st);
    std::printf("result %d bytes %lld ms %.1f\n", sink.result, static_cast<long long>(st.st_size), ms);
    return sink.result == 0 ? 0 : 1;
}
