/*
 * Parses and stores one proxy record under the record's own lock. The text form splits at the
 * first colon and passes host and port on to the field form. The field form trims blanks, fills in
 * the type's default port and writes the fields. The getters copy under the same lock. Equal reads
 * the other record through its getters before it takes its own lock.
 */
#include "core/net/proxy/http_proxy_info.h"

#include "core/base/result_codes.h"

// "proxy:8080x" gives 8080 because digits stop at 'x'; "proxy" and "proxy:" give port 0, which
// then becomes the type's default.
int CHttpProxyInfo::Initialize(const std::string& text, PROXY_TYPE type) {
    std::string::size_type colon = text.find(':');
    std::string host = text.substr(0, colon);
    unsigned long port = 0;
    if (colon != std::string::npos) {
        // Digits up to the first non-digit; a port beyond 16 bits is refused,
        // never wrapped onto another port.
        for (std::string::size_type i = colon + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            port = port * 10 + static_cast<unsigned long>(text[i] - '0');
            // This is checked after every digit, so port never passes 655359 and cannot overflow.
            // For "proxy:70000" it trips at the fifth digit.
            if (port > 65535)
                return RV_ERROR_INVALID_ARG;
        }
    }
    return Initialize(host, static_cast<WORD>(port), type);
}

int CHttpProxyInfo::Initialize(const std::string& host, WORD port, PROXY_TYPE type) {
    const char* blanks = " \t\r\n";
    std::string::size_type first = host.find_first_not_of(blanks);
    // A host made only of blanks trims to empty.
    std::string trimmed = first == std::string::npos
                              ? std::string()
                              : host.substr(first, host.find_last_not_of(blanks) - first + 1);
    CLockObjT<CMutexWrapper> guard(m_lockReference);
    // The host is stored even when empty; type and port then keep their earlier values.
    m_strHost = trimmed;
    if (trimmed.empty())
        return RV_ERROR_INVALID_ARG;
    m_type = type;
    if (port == 0)
        port = (type == HTTP_PROXY || type == HTTPS_PROXY) ? 80 : 1080;
    m_wPort = port;
    return RV_OK;
}

bool CHttpProxyInfo::Equal(const CHttpProxyInfo* other) const {
    if (other == this)
        return true;
    if (!other)
        return false;
    // The other record's lock is taken and released before ours, so two records never have both
    // locks held at once.
    std::string otherHost = other->GetHost();
    WORD otherPort = other->GetPort();
    CLockObjT<CMutexWrapper> guard(m_lockReference);
    return m_strHost == otherHost && m_wPort == otherPort;
}

std::string CHttpProxyInfo::GetHost() const {
    CLockObjT<CMutexWrapper> guard(m_lockReference);
    return m_strHost;
}

WORD CHttpProxyInfo::GetPort() const {
    CLockObjT<CMutexWrapper> guard(m_lockReference);
    return m_wPort;
}

CHttpProxyInfo::PROXY_TYPE CHttpProxyInfo::GetProxyType() const {
    CLockObjT<CMutexWrapper> guard(m_lockReference);
    return m_type;
}

std::string CHttpProxyInfo::GetUserName() const {
    CLockObjT<CMutexWrapper> guard(m_lockReference);
    return m_strUserName;
}

std::string CHttpProxyInfo::GetPassword() const {
    CLockObjT<CMutexWrapper> guard(m_lockReference);
    return m_strPassword;
}

void CHttpProxyInfo::GetCredentials(std::string& user, std::string& password) const {
    // One lock covers both reads, so the user and password always belong to the same update.
    CLockObjT<CMutexWrapper> guard(m_lockReference);
    user = m_strUserName;
    password = m_strPassword;
}

void CHttpProxyInfo::SetCredentials(const std::string& user, const std::string& password) {
    CLockObjT<CMutexWrapper> guard(m_lockReference);
    m_strUserName = user;
    m_strPassword = password;
}
