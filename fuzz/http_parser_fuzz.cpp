// The HTTP message parser as the client (responses, also to HEAD) and the
// server (requests) use it: heads, Content-Length and chunked bodies, body
// to the close, pipelined messages, with or without part delivery. The
// input is cut into receives at fuzzer-chosen lengths.
#include <algorithm>
#include <cstdint>

#include "core/http/http_header.h"
#include "core/http/http_parser.h"
#include "fuzz/fuzz_support.h"

namespace {

struct FuzzHttpOwner {
    void OnResponseFinished() {}
};

template <class Head> void Run(qvfuzz::Input& in, uint8_t flags) {
    FuzzHttpOwner owner;
    Head head;
    CHttpParserT<Head, FuzzHttpOwner> parser(head, &owner);
    parser.SetPartCallback((flags & 2) != 0);
    parser.SetNoContent((flags & 4) != 0);
    parser.SetMaxBodySize(1u << 20);
    const size_t cut = (flags >> 3) ? (flags >> 3) : in.Size();
    const uint8_t* p = in.Data();
    size_t left = in.Size();
    for (int messages = 0; left > 0 && messages < 64;) {
        const size_t n = std::min(left, cut);
        CDataPackage pkg = n == in.Size()
                               ? CDataPackage(static_cast<DWORD>(n), reinterpret_cast<const char*>(p),
                                              CDataPackage::ALLOC_BLOCK, static_cast<DWORD>(n))
                               : qvfuzz::Wrap(p, n);
        p += n;
        left -= n;
        bool failed = false;
        while (pkg.GetPackageLength() > 0) {
            const int rv = parser.Analyse(pkg);
            if (rv == RV_ERROR_PARTIAL_DATA)
                break;
            if (rv != 0) {
                failed = true;
                break;
            }
            CDataPackage* body = nullptr;
            if (parser.IsFinished() || (flags & 2)) {
                parser.GetContent(body);
                if (body)
                    body->DestroyPackage();
            }
            if (!parser.IsFinished())
                break;
            parser.Clear();
            ++messages;
        }
        if (failed)
            return;
    }
    parser.HandleConnectionClosed();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::QuietLog();
    qvfuzz::Input in(data, size);
    const uint8_t flags = in.Byte();
    if (flags & 1)
        Run<CHttpRequestHeaderMgr>(in, flags);
    else
        Run<CHttpResponseHeaderMgr>(in, flags);
    return 0;
}
