// The local playback over a fuzzed recording: an index text and an FLV file
// written to a scratch folder, then opened, drained, sought (with and without
// a group list) and queried as the FLV reader facade drives it.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/record/flv/local_playback.h"
#include "fuzz/fuzz_support.h"

namespace {

// The scratch folder is made once per process with mkdtemp, falls back to /tmp if that fails, and
// always ends in a slash.
const std::string& ScratchDir() {
    static const std::string dir = [] {
        char templ[] = "/tmp/qv-fuzz-localplay-XXXXXX";
        const char* made = ::mkdtemp(templ);
        return std::string(made ? made : "/tmp") + "/";
    }();
    return dir;
}

// Truncating makes each run overwrite the files of the previous one.
void Write(const std::string& aPath, const std::string& aBytes) {
    std::ofstream f(aPath, std::ios::binary | std::ios::trunc);
    f.write(aBytes.data(), static_cast<std::streamsize>(aBytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::QuietLog();
    qvfuzz::Input in(data, size);
    // Bits 0 and 1 go to Init, bit 2 turns on ADTS headers, bit 3 asks for a group list and bit 4
    // goes to the first Skip. The high nibble sets the seek time.
    const uint8_t flags = in.Byte();
    const uint16_t xmlLen = in.Word();
    const std::string rest = in.Rest();
    // substr clamps, so with xmlLen 300 and only 200 bytes left, the index takes all 200 and the
    // FLV text is empty.
    const std::string xml = rest.substr(0, xmlLen);
    const std::string flv = xmlLen < rest.size() ? rest.substr(xmlLen) : std::string();
    const std::string dir = ScratchDir();
    Write(dir + "record.xml", xml);
    Write(dir + "main.flv", flv);
    // Both recordings get the same FLV bytes.
    Write(dir + "sub.flv", flv);

    CLocalPlayback play;
    if (play.Init(dir + "record.xml", flags & 1, flags & 2, FALSE, FALSE, FALSE, FALSE) != 0)
        return 0;
    play.SetAddAdtsHeader(flags & 4);
    play.Reset();
    CFlvData item;
    // A failed read ends the drain only once every stream has ended, and 2000 reads cap it.
    for (int i = 0; i < 2000; ++i) {
        if (play.GetNextDataPackage(item) != 0 && play.IsAllEnded())
            break;
    }
    DWORD key = 0, before = 0, after = 0;
    FlvDataList group;
    // Seeks to 1000 times the high nibble, so flags 0x35 seeks to 3000.
    play.Skip(1000u * (flags >> 4), key, nullptr, (flags & 8) ? &group : nullptr, flags & 16);
    for (int i = 0; i < 50; ++i)
        if (play.GetNextDataPackage(item) != 0 && play.IsAllEnded())
            break;
    play.Skip(0, key, nullptr, nullptr, false);
    // The query time uses the low nibble, so flags 0x35 queries at 2500.
    play.QueryKeyFrameTimeStamp(500u * (flags & 0x0F), before, after);
    FlvDataList anno;
    play.GetPageAnnoByTimeStamp(1000, anno);
    return 0;
}
