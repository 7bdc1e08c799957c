// The index lookup behind each download-timer pass of the HLS reader: the page
// files for 16 consecutive 4 s ranges (GetPageURL with a range) on an index of
// 100,000 chat items and 500 pages, beside the same range queries done with
// std::multimap::lower_bound over the same items.
#include <benchmark/benchmark.h>

#include <list>
#include <map>
#include <string>

#include "bench/versus.h"
#include "core/base/log/log_wrapper.h"
#include "core/record/index/xml_reader.h"

namespace {

constexpr DWORD kDurationMs = 4000 * 1000; // 4000 s
constexpr int kPages = 500;
constexpr int kChats = 100000;
constexpr DWORD kRangeMs = 4000;
constexpr int kRanges = 16;

std::string MakeIndex() {
    std::string text = "<conf duration=\"4000\" flv=\"m.flv\">"
                       "<module name=\"document\"><document name=\"d\" id=\"1\" type=\"1\" timestamp=\"0\">";
    const double pageSeconds = kDurationMs / 1000.0 / kPages;
    for (int i = 0; i < kPages; ++i) {
        text += "<page id=\"" + std::to_string(i + 1) + "\" hls=\"p" + std::to_string(i + 1) +
                ".png\" height=\"1\" width=\"1\" starttimestamp=\"" + std::to_string(i * pageSeconds) +
                "\" stoptimestamp=\"" + std::to_string((i + 1) * pageSeconds) + "\"/>";
    }
    text += "</document></module><module name=\"chat\">";
    for (int i = 0; i < kChats; ++i) {
        text += "<chat timestamp=\"" + std::to_string(i * (kDurationMs / 1000.0) / kChats) + "\">m</chat>";
    }
    return text + "</module></conf>";
}

struct BenchIndex {
    CSmartPointer<CXmlReader> reader{new CXmlReader};
    // The reference: the same items as (start, end, name, is page).
    struct RefItem {
        DWORD end;
        std::string name;
        bool page;
    };
    std::multimap<DWORD, RefItem> ref;

    BenchIndex() {
        CLogWrapper::Instance()->SetLogLevel(0);
        reader->ParseXMLFile(MakeIndex(), 1);
        for (const auto& e : reader->m_comm_datas) {
            ref.emplace(e.first, RefItem{e.second.m_dwEndStamp, e.second.m_strName,
                                         e.second.m_dataInfo->m_dwType == DATA_PAGE});
        }
    }
};

BenchIndex& Index() {
    static BenchIndex s_index;
    return s_index;
}

// A playback position in the middle of the recording.
constexpr DWORD kStart = kDurationMs / 2;

void Ref_MultimapLowerBound(benchmark::State& state) {
    BenchIndex& index = Index();
    for (auto _ : state) {
        size_t names = 0;
        for (int r = 0; r < kRanges; ++r) {
            const DWORD from = kStart + r * kRangeMs, to = from + kRangeMs;
            std::list<std::string> out;
            for (auto it = index.ref.lower_bound(from); it != index.ref.end() && it->first < to; ++it) {
                if (!it->second.page)
                    continue;
                out.push_back(it->second.name);
                if (it->second.end > to)
                    break;
            }
            names += out.size();
        }
        benchmark::DoNotOptimize(names);
    }
}
BENCHMARK(Ref_MultimapLowerBound);

void GetPageUrlRanges(benchmark::State& state) {
    Versus(state, "Ref_MultimapLowerBound");
    BenchIndex& index = Index();
    for (auto _ : state) {
        size_t names = 0;
        for (int r = 0; r < kRanges; ++r) {
            const DWORD from = kStart + r * kRangeMs;
            std::list<std::string> out;
            index.reader->GetPageURL(out, from, from + kRangeMs);
            names += out.size();
        }
        benchmark::DoNotOptimize(names);
    }
}
BENCHMARK(GetPageUrlRanges);

} // namespace

BENCHMARK_MAIN();
