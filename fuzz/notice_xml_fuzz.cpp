// The live notice parsers (votes, red envelopes, praise) on arbitrary bytes:
// no crash, no hang, and every record they keep is whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kit/live/records/qvp_notice_parse_operations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string xml(reinterpret_cast<const char*>(data), size);
    VoteXMLParseOperation vote(xml);
    vote.start();
    for (const auto& v : vote.resultInvestigations) {
        for (const auto& q : v->questions) {
            if (!q || q->questionType > 2) {
                abort();
            }
        }
    }
    HongbaoXMLParseOperation hongbao(xml);
    hongbao.start();
    QVPraiseXMLParseOperation praise(xml);
    praise.start();
    if (hongbao.resultArray.size() > 1 || praise.resultArray.size() > 1) {
        abort();
    }
    for (const auto& p : praise.resultArray) {
        if (!p->srcUserInfo || !p->dstUserInfo) {
            abort();
        }
    }
    return 0;
}
