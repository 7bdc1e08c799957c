// Stream authentication of the RTMP client session: reads a server's "_error"
// refusal, answers the "adobe" and "llnw" challenge schemes and keeps the query
// that the next connect appends to its app and tcUrl. A plain member of one
// session, used on the session's thread only. Never logs the password, and
// logs the computed response only masked.
#pragma once

#include <functional>
#include <string>

#include "core/base/base_types.h"

class CRtmpInvoke;

// Cuts a "user:password@" block out of a tcUrl. The at sign is searched only
// inside the authority (between "://" and the first '/' behind it), so an '@'
// in the path or query is never taken for credentials. A block without a
// colon gives an empty user and password. Returns TRUE when a block was found;
// aStripped is the tcUrl without the block and its '@' (the tcUrl itself when
// there is none).
BOOL ExtractRtmpCredentials(const std::string& aTcUrl, std::string& aStripped, std::string& aUser,
                            std::string& aPassword);

// The values a server puts in the "?reason=needauth&key=value&..." part of
// its refusal. Each stays empty until found; a later pair overwrites.
struct CRtmpAuthValues {
    std::string user;
    std::string salt;
    std::string opaque;
    std::string challenge;
    std::string nonce;
};

// Parses "key=value&key=value" pairs (the text behind the '?' of
// "?reason=needauth"). Pairs without '=' are logged and skipped; keys other
// than the five above are logged and ignored.
void ParseRtmpAuthPairs(const std::string& aText, CRtmpAuthValues& aOut);

// "adobe": Base64(MD5(Base64(MD5(user + salt + password)) + opaque + challenge
// + clientChallenge)).
std::string RtmpAdobeResponse(const std::string& aUser, const std::string& aSalt,
                              const std::string& aPassword, const std::string& aOpaque,
                              const std::string& aChallenge, const std::string& aClientChallenge);

// "llnw" digest path: "publish:/" + app, plus "/_definst_" when the app has no '/'.
std::string RtmpLlnwDigestPath(const std::string& aApp);

// "llnw": HexMD5(HA1 ":" nonce ":00000001:" cnonce ":auth:" HA2), HA1 =
// HexMD5(user ":live:" password), HA2 = HexMD5(digest path).
std::string RtmpLlnwResponse(const std::string& aUser, const std::string& aPassword, const std::string& aApp,
                             const std::string& aNonce, const std::string& aClientNonce);

// A source of 32 random bits for the client challenge / nonce. Returns FALSE
// when no random bits could be had.
using RtmpNonceSource = std::function<BOOL(unsigned int& aOut)>;

// The kernel's random source (getrandom), never a time-seeded rand().
BOOL RtmpSystemNonce(unsigned int& aOut);

class CRtmpAuth {
public:
    CRtmpAuth();

    // Set on every Connect from the credentials block of the tcUrl.
    void SetCredentials(const std::string& aUser, const std::string& aPassword);
    // Both user and password present: the connect announces itself as an encoder.
    BOOL HasCredentials() const { return !m_user.empty() && !m_password.empty(); }
    const std::string& GetUser() const { return m_user; }

    // Called for every "_error" command. 0: a reconnect is to follow now and
    // every later connect appends GetParams() to its app and tcUrl.
    // RV_ERROR_FAILURE: the refusal is final (reason in the WARN line).
    int HandleConnectError(const CRtmpInvoke& aError, const std::string& aApp);
    // The same from the refusal's code and description texts.
    int HandleRefusal(const std::string& aCode, const std::string& aDescription, const std::string& aApp);

    // The query appended to the connect's app and tcUrl; empty at first.
    const std::string& GetParams() const { return m_params; }
    // A challenge response has been computed (one per session).
    BOOL IsTried() const { return m_tried; }

    // The session starts a reconnect for authentication.
    void OnReconnect() {
        m_reconnected = TRUE;
        m_pending = TRUE;
    }
    // Reconnected at least once: stream commands go out as type 20 and a
    // publish sends releaseStream and FCPublish first. Never cleared.
    BOOL IsReconnected() const { return m_reconnected; }
    // A reconnect is under way (cleared by a successful connect answer).
    BOOL IsPending() const { return m_pending; }
    void OnConnectSuccess() { m_pending = FALSE; }

    // Replaces the random source (tests); a null source restores the default.
    void SetNonceSource(RtmpNonceSource aSource);

private:
    int AdobeAuth(const CRtmpAuthValues& aValues);
    int LlnwAuth(const CRtmpAuthValues& aValues, const std::string& aApp);
    // Eight lower-case hexadecimal digits from the nonce source.
    int MakeClientNonce(std::string& aOut);
    void LogParams() const;

    std::string m_user;
    std::string m_password;
    std::string m_params;
    RtmpNonceSource m_nonceSource;
    BOOL m_tried = FALSE;
    BOOL m_reconnected = FALSE;
    BOOL m_pending = FALSE;
};
