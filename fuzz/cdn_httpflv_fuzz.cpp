// The CDN player's HTTP-FLV tag cutter over a live response body delivered
// in pieces. The first byte picks the piece size, so one seed covers splits
// inside headers, bodies and trailers; the parser's invariants are checked
// after every piece.
#include <cstdint>
#include <cstdlib>

#include "core/base/data_package.h"
#include "core/cdn/cdn_httpflv_parser.h"
#include "fuzz/fuzz_support.h"

namespace {

class Sink : public ICdnHttpFlvTagSink {
public:
    void OnFlvTag(CDataPackage& body, bool audio, DWORD delta) override {
        bytes += body.GetPackageLength();
        (void)audio;
        (void)delta;
    }
    uint64_t bytes = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::QuietLog();
    qvfuzz::Input in(data, size);
    const size_t piece = 1 + in.Byte() * 7u;
    Sink sink;
    // A small cap as well, so the cap path is reached without 16 MiB inputs.
    CCdnHttpFlvParser parser(&sink, (size & 1) ? CCdnHttpFlvParser::kMaxUnparsed : 4096);
    const uint8_t* p = in.Data();
    size_t left = in.Size();
    while (left > 0) {
        const size_t n = left < piece ? left : piece;
        CDataPackage pkg = qvfuzz::Wrap(p, n);
        const int rv = parser.Feed(pkg);
        if (rv != 0 && (!parser.Failed() || parser.UnparsedBytes() != 0))
            abort();
        if (parser.UnparsedBytes() > CCdnHttpFlvParser::kMaxUnparsed + piece)
            abort();
        p += n;
        left -= n;
    }
    (void)CdnClassifyHttpFlvPiece(static_cast<int>(size % 3), static_cast<DWORD>(size), sink.bytes & 0xFFFF);
    (void)CdnHttpFlvUrl(in.Rest().substr(0, 64), "s", static_cast<WORD>(size));
    return 0;
}
