// The RTMP chunk reader as a client meets a server's stream: messages in
// chunks, compressed headers, chunk size changes, decoded commands. The input
// is cut into receives at fuzzer-chosen lengths.
#include <algorithm>
#include <cstdint>

#include "core/media/rtmp/rtmp_chunk_reader.h"
#include "core/media/rtmp/rtmp_invoke.h"
#include "core/media/rtmp/rtmp_packet.h"
#include "fuzz/fuzz_support.h"

namespace {

class FuzzChunkSink : public IRtmpChunkReaderSink {
public:
    int OnRtmpMessage(CRtmpPacket& aPacket, DWORD) override {
        if (CRtmpPduBase* pdu = aPacket.GetPdu())
            pdu->GetLength();
        if (CDataPackage* payload = aPacket.GetData())
            payload->GetPackageLength();
        return 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::QuietLog();
    qvfuzz::Input in(data, size);
    const uint8_t cut = in.Byte(); // receive length (0: all at once)
    FuzzChunkSink sink;
    CRtmpChunkReader reader(&sink);
    const uint8_t* p = in.Data();
    size_t left = in.Size();
    while (left > 0) {
        const size_t n = cut == 0 ? left : std::min<size_t>(left, cut);
        CDataPackage pkg = qvfuzz::Wrap(p, n);
        if (reader.Receive(pkg) != 0)
            break;
        p += n;
        left -= n;
    }
    return 0;
}
