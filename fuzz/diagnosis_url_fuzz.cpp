// The diagnosis service's rewriting of server-given addresses and the stamp
// parser of file names, on arbitrary text: no crash, and a rewritten URL keeps
// its path, query and fragment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kit/common/diagnosis/qv_diagnosis_info.h"
#include "kit/common/qv_file_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string https = QVDiagnosisInfo::changeToHttps(text);
    std::string http = QVDiagnosisInfo::changeToHttp(text);
    size_t sep = text.find("://");
    if (sep != std::string::npos) {
        size_t rest = text.find_first_of("/?#", sep + 3);
        std::string tail = rest == std::string::npos ? std::string() : text.substr(rest);
        if (https.size() < tail.size() || https.compare(https.size() - tail.size(), tail.size(), tail) != 0) {
            abort();
        }
    }
    (void)http;
    QVFileUtil::isBeforeDays(3, text);
    return 0;
}
