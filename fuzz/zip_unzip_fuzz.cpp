// Unpacks arbitrary bytes as a zip archive into a scratch folder: no crash,
// no hang, and nothing written outside the folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "os/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string base = [] {
        char tmpl[] = "/tmp/qv-zipfuzz-XXXXXX";
        return std::string(mkdtemp(tmpl));
    }();
    const std::string archive = base + "/in.zip";
    const std::string out = base + "/out/inner";
    if (FILE* f = fopen(archive.c_str(), "wb")) {
        fwrite(data, 1, size, f);
        fclose(f);
    }
    os::ZipArchive::unzipFile(archive, out, true);
    std::error_code ec;
    std::filesystem::remove_all(base + "/out", ec);
    for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
        if (entry.path().filename() != "in.zip") {
            abort(); // an entry escaped the destination
        }
    }
    return 0;
}
