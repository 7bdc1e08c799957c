// Fuzz target: the HTTP authentication challenge a server or proxy sends
// (its scheme, and the Digest challenge's parameters). Any crash, hang or
// read past the input is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/http/authenticator.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::QuietLog();
    const std::string challenge(reinterpret_cast<const char*>(data), size);
    (void)IAuthenticator::GetSchemeFromChallenge(challenge);
    CDigestAuth::CChallenge parsed;
    (void)CDigestAuth::ParseChallenge(challenge, parsed);
    return 0;
}
