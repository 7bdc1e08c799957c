/*
 * Builds the text of an HTTP Authorization value for the Basic and Digest schemes.
 * GetAuthenticatorFromScheme picks a class by scheme word. CAuthSteps::GenerateCredentials guards
 * the step count and delegates to each class's do_GenerateCredentials. The Digest path reads the
 * URL and method from the channel, parses the challenge, rejects unsupported algorithms and
 * control bytes, then derives the MD5 response and assembles quoted parameters. A per-object nonce
 * count and a random or fixed client nonce feed each Digest answer.
 */
#include "core/http/authenticator.h"

#include <strings.h>
#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "core/base/log/log_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/base/util/util_api.h"
#include "core/http/http_url.h"

const char* const CBasicAuth::s_basicAuth = "Basic";
const char* const CDigestAuth::s_digestAuth = "Digest";

namespace {
// Lowercase digits, so every hash and client nonce is written in lowercase hex.
const char hexChar[] = "0123456789abcdef";

// Flags bytes below 0x20 and DEL. Through unsigned char, bytes of 0x80 and above are not flagged.
bool HasControl(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// A quoted-string value with '"' and '\' escaped, so a value can never end
// the quotes early and add parameters of its own.
std::string Quote(const std::string& text) {
    // For example, a"b becomes "a\"b", and a\b becomes "a\\b".
    std::string out("\"");
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string HexMd5Of(const std::string& text) {
    BYTE digest[16];
    CUtilAPI::MD5(text.data(), static_cast<DWORD>(text.size()), digest);
    char hex[33];
    CDigestAuth::CvtHex(digest, hex);
    return hex;
}
} // namespace

// strcasecmp makes "basic" or "DIGEST" match. The caller receives a new object and is responsible
// for it.
IAuthenticator* IAuthenticator::GetAuthenticatorFromScheme(const std::string& scheme) {
    if (strcasecmp(scheme.c_str(), CBasicAuth::s_basicAuth) == 0) {
        QV_LOG_INFO("Basic");
        return new CBasicAuth();
    }
    if (strcasecmp(scheme.c_str(), CDigestAuth::s_digestAuth) == 0) {
        QV_LOG_INFO("Digest");
        return new CDigestAuth();
    }
    return nullptr;
}

// "Digest realm=x" gives "Digest". Text without a blank is returned whole, and a leading blank
// gives an empty scheme.
std::string IAuthenticator::GetSchemeFromChallenge(const std::string& challenge) {
    std::string::size_type sp = challenge.find(' ');
    return sp == std::string::npos ? challenge : challenge.substr(0, sp);
}

std::string CAuthSteps::GenerateCredentials(IHttpAuthChannel* channel, const char* challenge,
                                            const char* userName, const char* password) {
    // With one step per scheme, a second call on the same object returns empty.
    if (HaveAuthenticateComplete()) {
        QV_ASSERT_LOG_("!HaveAuthenticateComplete()");
        return std::string();
    }
    std::string text = do_GenerateCredentials(channel, challenge, userName, password);
    // The step is used up even when do_GenerateCredentials returned empty, so a failed attempt
    // still completes the authenticator.
    --m_remaining;
    return text;
}

std::string CBasicAuth::do_GenerateCredentials(IHttpAuthChannel* channel, const char* challenge,
                                               const char* userName, const char* password) {
    if (!channel || !challenge) {
        QV_ASSERT_LOG_("aChannel && aChallenge");
        return std::string();
    }
    // A null user name counts as empty, and the check below then returns no credentials.
    std::string user(userName ? userName : "");
    QV_LOG_INFO_THIS("Username=" << user);
    // Only the first five characters of the challenge are compared, case ignored.
    if (user.empty() || strncasecmp(challenge, s_basicAuth, 5) != 0)
        return std::string();
    if (user.find(':') != std::string::npos || HasControl(user)) {
        QV_LOG_ERROR_THIS("user name not usable for Basic");
        return std::string();
    }
    // A null password becomes empty text, so the token is "user:".
    std::string token = user + ":" + (password ? password : "");
    std::string encoded;
    CUtilAPI::Base64Encoder(token.data(), static_cast<DWORD>(token.size()), encoded);
    return std::string(s_basicAuth) + " " + encoded;
}

// `hex` must hold 33 characters; all 16 input bytes are read.
void CDigestAuth::CvtHex(const unsigned char* bin, char* hex) {
    for (int i = 0; i < 16; ++i) {
        hex[i * 2] = hexChar[(bin[i] >> 4) & 0xf];
        hex[i * 2 + 1] = hexChar[bin[i] & 0xf];
    }
    hex[32] = '\0';
}

// Any earlier contents of `out` are discarded first, so a failed parse leaves defaults plus
// whatever was read before the failure.
bool CDigestAuth::ParseChallenge(const std::string& challenge, CChallenge& out) {
    out = CChallenge();
    const std::string& s = challenge;
    // Skips the seven characters of "Digest " without checking them. Shorter text lands at its end
    // and parses as true, with all defaults.
    size_t i = s.size() > 7 ? 7 : s.size();
    auto isWs = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    for (;;) {
        while (i < s.size() && (s[i] == ',' || isWs(s[i])))
            ++i;
        if (i >= s.size())
            return true;
        size_t nameStart = i;
        // A name ends at a blank or '='. Text ending inside a name means a parameter with no
        // value, so the parse fails.
        while (i < s.size() && !isWs(s[i]) && s[i] != '=')
            ++i;
        if (i >= s.size())
            return false;
        std::string name = s.substr(nameStart, i - nameStart);
        // Skips any run of blanks and '=', so "nonce = x" parses like "nonce=x".
        while (i < s.size() && (isWs(s[i]) || s[i] == '='))
            ++i;
        if (i >= s.size())
            return false;
        std::string value;
        if (s[i] == '"') {
            ++i;
            bool closed = false;
            while (i < s.size()) {
                char c = s[i++];
                // A backslash takes the next character literally. A backslash as the very last
                // character is kept as is.
                if (c == '\\' && i < s.size()) {
                    value += s[i++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    value += c;
                }
            }
            // A quoted value with no closing quote fails the whole parse.
            if (!closed)
                return false;
        } else {
            // An unquoted token ends at a blank or a comma.
            size_t start = i;
            while (i < s.size() && !isWs(s[i]) && s[i] != ',')
                ++i;
            value = s.substr(start, i - start);
        }
        // qop lists tokens separated by commas or blanks; unknown tokens are ignored. For example,
        // "auth,auth-int" sets both bits, giving 3.
        if (strcasecmp(name.c_str(), "qop") == 0) {
            size_t p = 0;
            while (p < value.size()) {
                while (p < value.size() && (isWs(value[p]) || value[p] == ','))
                    ++p;
                size_t q = p;
                while (q < value.size() && !isWs(value[q]) && value[q] != ',')
                    ++q;
                std::string tok = value.substr(p, q - p);
                if (strcasecmp(tok.c_str(), "auth-int") == 0)
                    out.qop |= QOP_AUTH_INT;
                else if (strcasecmp(tok.c_str(), "auth") == 0)
                    out.qop |= QOP_AUTH;
                p = q;
            }
        } else if (strcasecmp(name.c_str(), "realm") == 0) {
            // A repeated parameter appends its value to the earlier one rather than replacing it.
            out.realm += value;
        } else if (strcasecmp(name.c_str(), "nonce") == 0) {
            out.nonce += value;
        } else if (strcasecmp(name.c_str(), "opaque") == 0) {
            out.opaque += value;
        } else if (strcasecmp(name.c_str(), "algorithm") == 0) {
            // Naming an algorithm clears the default MD5 bit. An unknown value leaves only
            // ALGO_NAMED, which do_GenerateCredentials rejects. Without this parameter the default
            // ALGO_MD5 stays, and ALGO_NAMED remains clear.
            out.algorithm = ALGO_NAMED;
            if (strcasecmp(value.c_str(), "MD5-sess") == 0)
                out.algorithm = ALGO_NAMED | ALGO_MD5_SESS;
            else if (strcasecmp(value.c_str(), "MD5") == 0)
                out.algorithm = ALGO_NAMED | ALGO_MD5;
        }
    }
}

std::string CDigestAuth::MakeClientNonce() {
    // The fixed nonce is returned on every call until it is set back to empty.
    if (!m_fixedCnonce.empty())
        return m_fixedCnonce;
    // The client nonce must not be predictable (RFC 7616 5.12), so it comes
    // from the kernel's generator, not the C library's rand().
    unsigned char bytes[8];
    // Eight bytes become a 16-character hex nonce. If getrandom returns fewer bytes or fails,
    // std::random_device fills every byte instead.
    if (getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes))) {
        std::random_device rd;
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(rd());
    }
    std::string out;
    for (unsigned char b : bytes) {
        out += hexChar[b >> 4];
        out += hexChar[b & 0xf];
    }
    return out;
}

std::string CDigestAuth::do_GenerateCredentials(IHttpAuthChannel* channel, const char* challenge,
                                                const char* userName, const char* password) {
    if (!channel || !challenge) {
        QV_ASSERT_LOG_("aChannel && aChallenge");
        return std::string();
    }
    std::string user(userName ? userName : "");
    QV_LOG_INFO_THIS("Username=" << user);
    if (user.empty() || strncasecmp(challenge, s_digestAuth, 6) != 0)
        return std::string();
    CHttpUrl* rawUrl = nullptr;
    if (channel->GetUrl(rawUrl) != 0 || !rawUrl)
        return std::string();
    CSmartPointer<CHttpUrl> url(rawUrl);
    // The smart pointer took its own reference, so the one GetUrl added is dropped here to keep
    // the count balanced.
    rawUrl->ReleaseReference(); // GetUrl added one for us; the smart pointer holds it now
    std::string method;
    if (channel->GetRequestMethod(method) != 0 || method.empty())
        return std::string();
    // The same path text goes into both HA2 and the uri= field, so the server hashes what it is
    // sent.
    const std::string& uri = url->GetPath();

    CChallenge ch;
    if (!ParseChallenge(challenge, ch)) {
        QV_LOG_ERROR_THIS("ParseChallenge() failed!");
        return std::string();
    }
    // A challenge offering only auth-int leaves useAuth false, and the answer then carries no qop,
    // nc or cnonce.
    bool useAuth = (ch.qop & QOP_AUTH) != 0;
    // Rejected only when the challenge named an algorithm that was neither MD5 nor MD5-sess.
    if ((ch.algorithm & ALGO_NAMED) && !(ch.algorithm & (ALGO_MD5 | ALGO_MD5_SESS))) {
        QV_LOG_ERROR_THIS("unsupported algorithm requested by Digest authentication");
        return std::string();
    }
    if (HasControl(user) || HasControl(ch.realm) || HasControl(ch.nonce) || HasControl(ch.opaque)) {
        QV_LOG_ERROR_THIS("control byte in a Digest parameter");
        return std::string();
    }

    // The first answer from an object sends nc=00000001.
    ++m_nonceCount;
    char nc[9];
    std::snprintf(nc, sizeof(nc), "%08x", m_nonceCount);
    std::string cnonce = MakeClientNonce();

    std::string a1 = user + ":" + ch.realm + ":" + (password ? password : "");
    BYTE ha1Bin[16];
    CUtilAPI::MD5(a1.data(), static_cast<DWORD>(a1.size()), ha1Bin);
    char ha1[33];
    // Only MD5-sess lacks the MD5 bit. It hashes the 16 raw digest bytes followed by
    // ":nonce:cnonce".
    if (!(ch.algorithm & ALGO_MD5)) { // MD5-sess
        std::string sess(reinterpret_cast<const char*>(ha1Bin), 16);
        sess += ":" + ch.nonce + ":" + cnonce;
        CUtilAPI::MD5(sess.data(), static_cast<DWORD>(sess.size()), ha1Bin);
    }
    CvtHex(ha1Bin, ha1);
    std::string ha2 = HexMd5Of(method + ":" + uri);
    // Without qop the input is HA1:nonce:HA2; with qop=auth it is HA1:nonce:nc:cnonce:auth:HA2.
    std::string kd = std::string(ha1) + ":" + ch.nonce + ":";
    if (useAuth)
        kd += std::string(nc) + ":" + cnonce + ":auth:";
    kd += ha2;
    std::string response = HexMd5Of(kd);

    // Every free-text value passes through Quote. The algorithm token and nc go unquoted.
    std::string out = std::string(s_digestAuth) + " username=" + Quote(user) + ", realm=" + Quote(ch.realm) +
                      ", nonce=" + Quote(ch.nonce) + ", uri=" + Quote(uri);
    // The algorithm is echoed only when the challenge named one, and the text follows the bits
    // parsed from it.
    if (ch.algorithm & ALGO_NAMED)
        out += (ch.algorithm & ALGO_MD5_SESS) ? ", algorithm=MD5-sess" : ", algorithm=MD5";
    out += ", response=" + Quote(response);
    if (!ch.opaque.empty())
        out += ", opaque=" + Quote(ch.opaque);
    if (useAuth)
        out += std::string(", qop=auth, nc=") + nc + ", cnonce=" + Quote(cnonce);
    return out;
}
