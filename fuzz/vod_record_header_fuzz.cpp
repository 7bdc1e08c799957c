// What the recorded-session player reads from the network and from its own
// cache index: the record XML header with the reader choice and numbers, a
// CDN list against a base URL, a padding signature and its match, the cache
// folder name of a URL, and "cache_list".
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/vod/cache_mgr.h"
#include "core/vod/padding_filter.h"
#include "core/vod/record_xml_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CRecordXmlHeader h;
    ParseRecordXmlHeader(text, h);
    (void)h.UseFlv(false);
    (void)h.UseFlv(true);
    (void)h.DurationMs();
    (void)h.BandwidthBps();
    (void)h.WidthValue();
    (void)h.HeightValue();
    std::vector<std::string> urls;
    (void)BaseUrlsFromCdnList(text, "http://cdn.example/rec/abc/", urls);
    (void)DropDefaultHttpsPort(text);
    (void)CacheFolderNameForBaseUrl(text);
    DWORD length = 0;
    std::string md5;
    if (ParsePaddingVideoInfo(text, length, md5) == 0)
        (void)MatchMd5(data, static_cast<DWORD>(size), length, md5);

    // One scratch folder per process, removed at exit.
    struct Scratch {
        std::string root;
        Scratch() {
            char dir[] = "/tmp/qv-vodfuzz-XXXXXX";
            if (mkdtemp(dir))
                root = std::string(dir) + "/";
        }
        ~Scratch() {
            if (!root.empty()) {
                std::remove((root + "cache_list").c_str());
                rmdir(root.c_str());
            }
        }
    };
    static Scratch scratch;
    const std::string& root = scratch.root;
    if (root.empty())
        return 0;
    if (std::FILE* fp = std::fopen((root + "cache_list").c_str(), "wb")) {
        std::fwrite(data, 1, size, fp);
        std::fclose(fp);
        CacheMgr cache(root, 1000);
        (void)cache;
    }
    return 0;
}
