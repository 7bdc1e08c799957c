// The site login answer's handling on arbitrary JSON text: the result-code
// map, the join text built from the answer, and the roster user-data
// decoding: no crash, codes stay in the documented set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kit/common/records/qv_web_access.h"
#include "kit/live/qvp_user_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    static std::shared_ptr<QVWebAccess> access = QVWebAccess::create();
    nlohmann::json answer = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!answer.is_discarded()) {
        int result = 0;
        if (answer.is_object() && answer.contains("result") && answer["result"].is_number_integer()) {
            result = answer["result"].get<int>();
        }
        const unsigned long code = QVWebAccess::resultCode(result, answer);
        if (code > 18 || code == 0 || code == 1) {
            abort();
        }
        access->setResponseDic(answer);
        const std::string joinText = access->getParamString();
        if (joinText.find("[IDC]\n") == std::string::npos) {
            abort();
        }
    }
    auto user = QVPUserInfo::infoWithUsername("u", 1, 2, 3, text, std::nullopt);
    (void)QVPUserInfo::convertUserData(text);
    (void)user;
    return 0;
}
