// HTTP authentication schemes: an IAuthenticator turns a challenge
// ("WWW-Authenticate" / "Proxy-Authenticate" value) plus a user name and
// password into the text of an "Authorization" / "Proxy-Authorization" value.
// Basic follows RFC 7617, Digest RFC 7616 / 2617 with MD5, MD5-sess and
// qop=auth. Owned by one HTTP client through a smart pointer and used on its
// thread only (unlocked count).
#pragma once

#include <string>

#include "core/base/base_types.h"
#include "core/base/mutex_wrapper.h"
#include "core/base/reference_control.h"

class CHttpUrl;

// What an authenticator needs of the request it answers for. The HTTP client
// implements it (its URL and method).
class IHttpAuthChannel {
public:
    // The request URL with one reference added for the caller; 0 or a failure.
    virtual int GetUrl(CHttpUrl*& url) = 0;
    // The method word ("GET"); 0 or a failure.
    virtual int GetRequestMethod(std::string& method) = 0;

protected:
    virtual ~IHttpAuthChannel() = default;
};

class IAuthenticator : public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    // A new CBasicAuth or CDigestAuth for the scheme word (case ignored), with
    // a count of 0; null for any other text.
    static IAuthenticator* GetAuthenticatorFromScheme(const std::string& scheme);
    // The challenge's text before its first blank, or the whole text.
    static std::string GetSchemeFromChallenge(const std::string& challenge);

    // The credential text, or empty when none can be made.
    virtual std::string GenerateCredentials(IHttpAuthChannel* channel, const char* challenge,
                                            const char* userName, const char* password) = 0;
    virtual bool AreCredentialsReusable() = 0;
    virtual bool HaveAuthenticateComplete() = 0;
    virtual bool AllowFirstTryWithoutUserName() = 0;
    virtual const char* GetAuthenticateScheme() = 0;
    virtual int GetAuthStep() = 0;
};

// Step bookkeeping for schemes of one or several exchanges.
class CAuthSteps : public IAuthenticator {
public:
    explicit CAuthSteps(unsigned int steps) : m_remaining(steps), m_total(steps) {}

    // Once every step is used, gives an empty text (and an assertion log).
    std::string GenerateCredentials(IHttpAuthChannel* channel, const char* challenge, const char* userName,
                                    const char* password) override;
    bool HaveAuthenticateComplete() override { return m_remaining == 0; }
    int GetAuthStep() override { return static_cast<int>(m_total - m_remaining); }

protected:
    virtual std::string do_GenerateCredentials(IHttpAuthChannel* channel, const char* challenge,
                                               const char* userName, const char* password) = 0;

private:
    unsigned int m_remaining;
    unsigned int m_total;
};

class CBasicAuth : public CAuthSteps {
public:
    static const char* const s_basicAuth; // "Basic"
    CBasicAuth() : CAuthSteps(1) {}

    bool AreCredentialsReusable() override { return true; }
    bool AllowFirstTryWithoutUserName() override { return false; }
    const char* GetAuthenticateScheme() override { return s_basicAuth; }

protected:
    // Empty for an empty user name, or one holding ':' or a control byte
    // (RFC 7617 2: the user-id cannot carry a colon).
    std::string do_GenerateCredentials(IHttpAuthChannel* channel, const char* challenge, const char* userName,
                                       const char* password) override;
};

class CDigestAuth : public CAuthSteps {
public:
    static const char* const s_digestAuth; // "Digest"

    // Parsed challenge parameters.
    struct CChallenge {
        std::string realm, nonce, opaque;
        int algorithm = ALGO_MD5;
        int qop = 0;
    };
    enum { ALGO_NAMED = 1, ALGO_MD5 = 2, ALGO_MD5_SESS = 4 };
    enum { QOP_AUTH = 1, QOP_AUTH_INT = 2 };

    CDigestAuth() : CAuthSteps(1) {}

    bool AreCredentialsReusable() override { return false; }
    bool AllowFirstTryWithoutUserName() override { return false; }
    const char* GetAuthenticateScheme() override { return s_digestAuth; }

    // The next answer uses this client nonce instead of a fresh random one
    // (known-answer tests); empty returns to random nonces.
    void SetClientNonce(const std::string& cnonce) { m_fixedCnonce = cnonce; }

    // Parses the parameters behind "Digest ". Quoted values may carry
    // backslash escapes (RFC 7616 3.3). FALSE for malformed text.
    static bool ParseChallenge(const std::string& challenge, CChallenge& out);
    // 16 bytes as 32 lowercase hexadecimal characters and a terminating zero.
    static void CvtHex(const unsigned char* bin, char* hex);

protected:
    std::string do_GenerateCredentials(IHttpAuthChannel* channel, const char* challenge, const char* userName,
                                       const char* password) override;

private:
    std::string MakeClientNonce();

    unsigned int m_nonceCount = 0;
    std::string m_fixedCnonce;
};
