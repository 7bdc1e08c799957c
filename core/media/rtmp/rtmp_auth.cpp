/*
 * Handles the RTMP client's connect authentication. One set of helpers cuts credentials out of a
 * tcUrl, parses a server refusal's key=value pairs and computes the "adobe" and "llnw" responses;
 * another draws a random client nonce. CRtmpAuth keeps the credentials, the query for the next
 * connect and a tried flag. HandleConnectError pulls the code and description texts and hands them
 * to HandleRefusal. HandleRefusal either builds the first-stage query (scheme and user) or parses
 * the challenge and passes it to AdobeAuth or LlnwAuth, which build the answering query and set
 * the tried flag.
 */
#include "core/media/rtmp/rtmp_auth.h"

#include <sys/random.h>

#include <cstdio>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/util/util_api.h"
#include "core/media/amf/amf_type.h"
#include "core/media/rtmp/rtmp_invoke.h"

namespace {

// Fixed values of the "llnw" scheme.
const char kLlnwRealm[] = "live";
const char kLlnwMethod[] = "publish";
const char kLlnwQop[] = "auth";
const char kLlnwNonceCount[] = "00000001";

// The 16-byte digest is Base64 encoded, not hex; the adobe scheme feeds this text into its second
// round.
std::string Base64Md5(const std::string& aText) {
    BYTE digest[16];
    CUtilAPI::MD5(aText.data(), static_cast<DWORD>(aText.size()), digest);
    std::string out;
    CUtilAPI::Base64Encoder(digest, sizeof(digest), out);
    return out;
}

std::string HexMd5(const std::string& aText) {
    std::string out;
    CUtilAPI::HexMD5(aText.data(), static_cast<DWORD>(aText.size()), out);
    return out;
}

// A missing value or a non-string AMF value gives empty text.
std::string TextValue(const CAmfType* aValue) {
    const CAmfString* text = aValue ? aValue->AsString() : nullptr;
    return text ? text->GetValue() : std::string();
}

BOOL Contains(const std::string& aText, const char* aPart) {
    return aText.find(aPart) != std::string::npos ? TRUE : FALSE;
}

} // namespace

BOOL ExtractRtmpCredentials(const std::string& aTcUrl, std::string& aStripped, std::string& aUser,
                            std::string& aPassword) {
    aStripped = aTcUrl;
    aUser.clear();
    aPassword.clear();
    size_t hostStart = aTcUrl.find("://");
    // Without "://", the authority is taken to start at offset 0.
    hostStart = hostStart == std::string::npos ? 0 : hostStart + 3;
    size_t authorityEnd = aTcUrl.find('/', hostStart);
    if (authorityEnd == std::string::npos)
        authorityEnd = aTcUrl.size();
    // The last '@' of the authority ends the block (RFC 3986: the user info
    // cannot contain a raw '@', the host never does).
    size_t at = aTcUrl.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
    if (at == std::string::npos || at < hostStart || at >= authorityEnd)
        return FALSE;
    const std::string block = aTcUrl.substr(hostStart, at - hostStart);
    const size_t colon = block.find(':');
    // A block without ':' still returns TRUE and is stripped, leaving the user and password empty.
    if (colon != std::string::npos) {
        aUser = block.substr(0, colon);
        aPassword = block.substr(colon + 1);
    }
    aStripped = aTcUrl.substr(0, hostStart) + aTcUrl.substr(at + 1);
    return TRUE;
}

void ParseRtmpAuthPairs(const std::string& aText, CRtmpAuthValues& aOut) {
    size_t start = 0;
    while (start <= aText.size()) {
        const size_t next = aText.find('&', start);
        // The '=' is searched to the end of the text and may belong to a later pair; the eq < next
        // test tells a pair without '=' from a real one. Example: "a&b=1" logs "a" as a parse
        // error, then stores nothing for the unknown key b.
        const size_t eq = aText.find('=', start);
        std::string key;
        std::string value;
        BOOL parsed = FALSE;
        if (next == std::string::npos && eq != std::string::npos) {
            key = aText.substr(start, eq - start);
            value = aText.substr(eq + 1);
            parsed = TRUE;
        } else if (next != std::string::npos && eq != std::string::npos && eq < next) {
            key = aText.substr(start, eq - start);
            value = aText.substr(eq + 1, next - eq - 1);
            parsed = TRUE;
        } else {
            QV_LOG_WARN("Parse param error,param="
                        << aText.substr(start)
                        << ",pos_next=" << static_cast<long long>(next == std::string::npos ? -1 : next)
                        << ",pos_value=" << static_cast<long long>(eq == std::string::npos ? -1 : eq));
        }
        if (parsed) {
            if (value.empty()) {
                QV_LOG_WARN("Variable key=" << key << " have NULL value.");
            } else if (key == "user") {
                aOut.user = value;
            } else if (key == "salt") {
                aOut.salt = value;
            } else if (key == "opaque") {
                aOut.opaque = value;
            } else if (key == "challenge") {
                aOut.challenge = value;
            } else if (key == "nonce") {
                aOut.nonce = value;
            } else {
                QV_LOG_WARN("Ignoring unsupported var key=" << key << ",value=" << value);
            }
        }
        // A trailing '&' gives one more pass with start equal to the size; that pass logs a parse
        // error and then stops here.
        if (next == std::string::npos)
            break;
        start = next + 1;
    }
}

std::string RtmpAdobeResponse(const std::string& aUser, const std::string& aSalt,
                              const std::string& aPassword, const std::string& aOpaque,
                              const std::string& aChallenge, const std::string& aClientChallenge) {
    const std::string hash = Base64Md5(aUser + aSalt + aPassword);
    return Base64Md5(hash + aOpaque + aChallenge + aClientChallenge);
}

// Example: app "live" gives "publish:/live/_definst_", and app "live/x" gives "publish:/live/x".
std::string RtmpLlnwDigestPath(const std::string& aApp) {
    std::string path = std::string(kLlnwMethod) + ":/" + aApp;
    if (aApp.find('/') == std::string::npos)
        path += "/_definst_";
    return path;
}

std::string RtmpLlnwResponse(const std::string& aUser, const std::string& aPassword, const std::string& aApp,
                             const std::string& aNonce, const std::string& aClientNonce) {
    const std::string ha1 = HexMd5(aUser + ":" + kLlnwRealm + ":" + aPassword);
    const std::string ha2 = HexMd5(RtmpLlnwDigestPath(aApp));
    return HexMd5(ha1 + ":" + aNonce + ":" + kLlnwNonceCount + ":" + aClientNonce + ":" + kLlnwQop + ":" +
                  ha2);
}

BOOL RtmpSystemNonce(unsigned int& aOut) {
    unsigned int value = 0;
    // With flags 0, getrandom blocks until the kernel pool is ready. A short read or an error
    // leaves aOut unchanged.
    if (getrandom(&value, sizeof(value), 0) != static_cast<ssize_t>(sizeof(value)))
        return FALSE;
    aOut = value;
    return TRUE;
}

CRtmpAuth::CRtmpAuth() : m_nonceSource(RtmpSystemNonce) {}

void CRtmpAuth::SetCredentials(const std::string& aUser, const std::string& aPassword) {
    m_user = aUser;
    m_password = aPassword;
}

void CRtmpAuth::SetNonceSource(RtmpNonceSource aSource) {
    // Replacing a null function with the default keeps m_nonceSource non-null after both the
    // constructor and this setter.
    m_nonceSource = aSource ? std::move(aSource) : RtmpNonceSource(RtmpSystemNonce);
}

int CRtmpAuth::HandleConnectError(const CRtmpInvoke& aError, const std::string& aApp) {
    return HandleRefusal(TextValue(aError.GetValue("code")), TextValue(aError.GetValue("description")), aApp);
}

int CRtmpAuth::HandleRefusal(const std::string& aCode, const std::string& aDescription,
                             const std::string& aApp) {
    QV_LOG_INFO_THIS("code=" << aCode << ",description=" << aDescription);
    // "adobe" is searched first, so it wins when a description names both schemes.
    size_t schemePos = aDescription.find("authmod=adobe");
    if (schemePos == std::string::npos)
        schemePos = aDescription.find("authmod=llnw");
    if (schemePos == std::string::npos) {
        QV_LOG_WARN_THIS(
            "Unknown connect error (unsupported authentication method?). description=" << aDescription);
        return RV_ERROR_FAILURE;
    }
    // 8 is the length of "authmod="; the scheme runs to the next space or to the end. Example:
    // "authmod=llnw ?reason=needauth&nonce=x" gives "llnw".
    schemePos += 8; // behind "authmod="
    const size_t schemeEnd = aDescription.find(' ', schemePos);
    const std::string scheme = aDescription.substr(
        schemePos, schemeEnd == std::string::npos ? std::string::npos : schemeEnd - schemePos);

    if (m_user.empty() || m_password.empty()) {
        QV_LOG_WARN_THIS("No credentials set. description=" << aDescription);
        return RV_ERROR_FAILURE;
    }
    if (Contains(aDescription, "?reason=authfailed")) {
        QV_LOG_WARN_THIS("Incorrect username/password. description=" << aDescription);
        return RV_ERROR_FAILURE;
    }
    if (Contains(aDescription, "?reason=nosuchuser")) {
        QV_LOG_WARN_THIS("Incorrect username. description=" << aDescription);
        return RV_ERROR_FAILURE;
    }
    // m_tried is set only once a response has been computed, and nothing in this class clears it.
    // A refusal after an answer is therefore final.
    if (m_tried) {
        QV_LOG_WARN_THIS("Authentication failed. description=" << aDescription);
        return RV_ERROR_FAILURE;
    }
    // Every return below that fails leaves the query empty, including a failed nonce in AdobeAuth
    // or LlnwAuth.
    m_params.clear();
    // This stage leaves m_tried unset, so the challenge refusal that follows can still be
    // answered.
    if (Contains(aDescription, "code=403 need auth")) {
        // The server first wants the scheme and the user; its next refusal
        // carries the challenge, which is answered then.
        m_params = "?authmod=" + scheme + "&user=" + m_user;
        LogParams();
        return RV_OK;
    }
    const size_t needAuth = aDescription.find("?reason=needauth");
    if (needAuth == std::string::npos) {
        QV_LOG_WARN_THIS("No auth parameters found. description=" << aDescription);
        return RV_ERROR_FAILURE;
    }
    CRtmpAuthValues values;
    // The parsed text starts at "reason=needauth", so the "reason" pair is logged as unsupported
    // and skipped.
    ParseRtmpAuthPairs(aDescription.substr(needAuth + 1), values);
    if (scheme == "adobe")
        return AdobeAuth(values);
    if (scheme == "llnw")
        return LlnwAuth(values, aApp);
    QV_LOG_WARN_THIS(
        "Unknown connect error (unsupported authentication method?). description=" << aDescription);
    return RV_ERROR_FAILURE;
}

int CRtmpAuth::MakeClientNonce(std::string& aOut) {
    unsigned int bits = 0;
    if (!m_nonceSource || !m_nonceSource(bits)) {
        QV_LOG_WARN_THIS("no random source for the client nonce");
        return RV_ERROR_FAILURE;
    }
    char text[9];
    // The 9 bytes hold 8 digits and the terminating NUL. Example: bits 0xbeef gives "0000beef".
    std::snprintf(text, sizeof(text), "%08x", bits);
    aOut = text;
    return RV_OK;
}

int CRtmpAuth::AdobeAuth(const CRtmpAuthValues& aValues) {
    std::string clientChallenge;
    if (MakeClientNonce(clientChallenge) != RV_OK)
        return RV_ERROR_FAILURE;
    // The user comes from the server's pairs, while the password comes from SetCredentials.
    const std::string response = RtmpAdobeResponse(aValues.user, aValues.salt, m_password, aValues.opaque,
                                                   aValues.challenge, clientChallenge);
    m_params = "?authmod=adobe&user=" + aValues.user + "&challenge=" + clientChallenge +
               "&response=" + response + "&opaque=" + aValues.opaque;
    m_tried = TRUE;
    LogParams();
    return RV_OK;
}

int CRtmpAuth::LlnwAuth(const CRtmpAuthValues& aValues, const std::string& aApp) {
    std::string clientNonce;
    if (MakeClientNonce(clientNonce) != RV_OK)
        return RV_ERROR_FAILURE;
    const std::string response = RtmpLlnwResponse(aValues.user, m_password, aApp, aValues.nonce, clientNonce);
    // The nonce count sent here must match kLlnwNonceCount, because RtmpLlnwResponse hashes that
    // same value.
    m_params = "?authmod=llnw&user=" + aValues.user + "&nonce=" + aValues.nonce + "&cnonce=" + clientNonce +
               "&nc=" + kLlnwNonceCount + "&response=" + response;
    m_tried = TRUE;
    LogParams();
    return RV_OK;
}

void CRtmpAuth::LogParams() const {
    // The response together with the salt and challenges in the same log would
    // allow an offline guess of the password, so it is masked.
    std::string shown = m_params;
    const size_t pos = shown.find("&response=");
    if (pos != std::string::npos) {
        // 10 is the length of "&response=". Example: "&response=abc&opaque=x" becomes
        // "&response=***&opaque=x". In the llnw query the response is last, so everything to the
        // end is masked.
        const size_t valueStart = pos + 10;
        const size_t valueEnd = shown.find('&', valueStart);
        shown.replace(valueStart, valueEnd == std::string::npos ? std::string::npos : valueEnd - valueStart,
                      "***");
    }
    QV_LOG_INFO_THIS("auth_params=" << shown);
}
