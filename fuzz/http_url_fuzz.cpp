// The URL parser of the HTTP client and the file download. An HTTP(S) URL it
// accepts is written out again, and that text must parse to the same scheme,
// host, port and path (a file URL is always written with an absolute path).
// The query-parameter lookup of the utility API runs on the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/base/util/util_api.h"
#include "core/http/http_url.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::QuietLog();
    const std::string text(reinterpret_cast<const char*>(data), size);
    CHttpUrl url;
    if (url.Initialize(text)) {
        const std::string text = url.GetAsciiSpec();
        url.GetAsciiSpecNoPath();
        url.GetNameAndPort(1);
        CHttpUrl again;
        const bool file = url.GetScheme() == CHttpUrl::s_schemeFile;
        if (!file && (!again.Initialize(text) || again.GetScheme() != url.GetScheme() ||
                      again.GetHostName() != url.GetHostName() || again.GetPort() != url.GetPort() ||
                      again.GetPath() != url.GetPath()))
            std::abort(); // what the parser wrote out, it must read back
    }
    CHttpUrl hostOnly;
    hostOnly.SetNameAndPort(text);
    std::string value;
    const std::string cText = text.substr(0, text.find('\0'));
    CUtilAPI::GetURLParameter(cText.c_str(), "id", value);
    return 0;
}
