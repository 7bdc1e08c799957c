// The configuration reader on a damaged or hostile "conf/setup.cfg": typed
// reads of the values the core looks up, and the write table loaded from the
// file, saved and loaded again. The file lives in a private run home made at
// start-up and removed at exit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/base/util/setup_config.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string g_home;

void RemoveHome() {
    std::error_code ec;
    std::filesystem::remove_all(g_home, ec);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    char tmpl[] = "/tmp/qv-fuzz-config-XXXXXX";
    if (!mkdtemp(tmpl))
        std::abort();
    g_home = tmpl;
    std::filesystem::create_directories(g_home + "/conf");
    // The run home is worked out once, from HOME, on the first read.
    setenv("HOME", g_home.c_str(), 1);
    std::atexit(RemoveHome);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::QuietLog();
    const std::string file = g_home + "/conf/setup.cfg";
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    static const char* const kSections[] = {"network", "rtmp", "tls", "log", "Network"};
    static const char* const kKeys[] = {"connect_timeout", "ca_file", "udp_max_peers_per_port", "level", "x"};
    for (const char* section : kSections) {
        for (const char* key : kKeys) {
            std::string value;
            CConfigReader::ReadConfigValue(section, key, value);
            char buf[64];
            CConfigReader::ReadConfigFile(section, key, buf, sizeof(buf));
            CConfigReader::GetIntParam(section, key, 7);
            CConfigReader::GetBOOLParam(section, key, TRUE);
            CConfigReader::GetLongLongParam(section, key, -1);
            CConfigReader::GetStringParam(section, key, buf, sizeof(buf), "d");
        }
    }
    CConfigureMgr table;
    table.ReadConfigureFromFile(file.c_str());
    const std::string saved = g_home + "/saved.cfg";
    if (table.Save2File(saved.c_str())) {
        CConfigureMgr again;
        again.ReadConfigureFromFile(saved.c_str());
    }
    return 0;
}
