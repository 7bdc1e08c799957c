// Timing driver of bench/record_index.sh: parses a recording index and merges
// its annotation side file, then prints the wall time of each step, the item
// count and the peak resident memory of the process.
// Usage: record_index_tool INDEX ANNO
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/base/log/log_wrapper.h"
#include "core/record/index/xml_reader.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s INDEX ANNO\n", argv[0]);
        return 2;
    }
    CLogWrapper::Instance()->SetLogLevel(0);
    CSmartPointer<CXmlReader> reader(new CXmlReader);
    reader->m_strAnnoFile.clear();
    const auto t0 = std::chrono::steady_clock::now();
    const int rv = reader->Parse(argv[1], 1, 0, 1);
    const auto t1 = std::chrono::steady_clock::now();
    // The side file is named by the index but was not there: merge it as it arrives.
    reader->m_strAnnoFile = "anno.xml";
    reader->NotifyFileDownload(argv[2]);
    const auto t2 = std::chrono::steady_clock::now();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    std::printf("rv %d parse_ms %.1f merge_ms %.1f items %zu peak_kib %ld\n", rv, ms(t0, t1), ms(t1, t2),
                reader->m_comm_datas.size(), static_cast<long>(usage.ru_maxrss));
    return rv == 0 ? 0 : 1;
}
