// Annotation XML parse and merge beside xmllint's streaming parse of the same
// file: one document of 10,000 pen pieces over 500 strokes plus 2,000 shapes,
// merged into a page that already holds 5,000 annotations. Goal: parse plus
// merge within 3x of xmllint.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/versus.h"
#include "kit/docview/qv_anno_xml_parse_operation.h"
#include "kit/docview/qv_pv_anno_parse.h"
#include "os/log.h"

namespace {

// Builds the document once per process: 500 strokes of 20 type-16 pieces, then 2,000 shapes. The
// id advances once per stroke and once per shape, so every piece of a stroke shares its id:
// strokes take ids 1..500 and shapes 501..2500.
const std::string& annoBenchXml() {
    static const std::string xml = [] {
        std::string s = "<commands>\n";
        int64_t id = 1;
        for (int stroke = 0; stroke < 500; ++stroke, ++id) {
            for (int piece = 0; piece < 20; ++piece) {
                // Piece 0 opens the stroke and piece 19 closes it; the 18 between are marked add.
                const char* flag = piece == 0 ? "begin" : piece == 19 ? "end" : "add";
                s += "<command type=\"16\" id=\"" + std::to_string(id) + "\" flag=\"" + flag +
                     "\" color=\"#FF0000,1\" linesize=\"3\" pageid=\"1\" documentid=\"2\"><p>" +
                     std::to_string(piece * 3) + "," + std::to_string(stroke) + "</p></command>\n";
            }
        }
        // Odd shapes are type 5 and even ones type 6, each with a start point and an end point.
        for (int shape = 0; shape < 2000; ++shape, ++id)
            s += "<command type=\"" + std::string(shape % 2 ? "5" : "6") + "\" id=\"" + std::to_string(id) +
                 "\" color=\"#00FF00,1\" linesize=\"2\" pageid=\"1\" "
                 "documentid=\"2\"><p>10,20</p><ep>110,90</ep>"
                 "</command>\n";
        return s + "</commands>\n";
    }();
    return xml;
}

// Writes the file only on the first call, under TMPDIR or /tmp when it is unset, so xmllint reads
// the same bytes the parser is given.
const std::string& annoBenchFile() {
    static const std::string path = [] {
        std::string p =
            (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/qv_anno_bench.xml");
        std::ofstream(p) << annoBenchXml();
        return p;
    }();
    return path;
}

// Page ids start at 1,000,000, above the document's 1..2500, so no parsed id matches one already
// on the page.
std::shared_ptr<QVDocPage> annoBenchPage() {
    auto page = std::make_shared<QVDocPage>();
    for (int i = 0; i < 5000; ++i) {
        auto r = std::make_shared<QVAnnoRect>();
        r->type = 6;
        r->annoID = 1000000 + i;
        page->annosArray.push_back(r);
    }
    return page;
}

// Each iteration starts a new xmllint process, so process start-up is inside the reference. Real
// time is used because that work is not on this process's CPU.
void Ref_XmllintStream(benchmark::State& state) {
    const std::string cmd = "xmllint --stream --noout " + annoBenchFile();
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("xmllint failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * annoBenchXml().size()));
}
BENCHMARK(Ref_XmllintStream)->Unit(benchmark::kMillisecond)->UseRealTime();

void AnnoParseAndMerge(benchmark::State& state) {
    Versus(state, "Ref_XmllintStream", 3);
    // Discards log lines so the parse's logging is not timed.
    os::setLogSink([](const std::string&) {});
    const std::vector<uint8_t> bytes(annoBenchXml().begin(), annoBenchXml().end());
    for (auto _ : state) {
        // Building the page and the operation stays outside the timing. A fresh page is needed
        // each time because merge adds to it.
        state.PauseTiming();
        auto page = annoBenchPage();
        QVAnnoXMLParseOperation op(bytes, 2);
        state.ResumeTiming();
        // main() fills resultAnnoArray, which merge then reads, so it has to run first.
        op.main();
        QVPVAnnoParse::merge(*op.resultAnnoArray, page, nullptr);
        benchmark::DoNotOptimize(page->annosArray.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * annoBenchXml().size()));
}
BENCHMARK(AnnoParseAndMerge)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
