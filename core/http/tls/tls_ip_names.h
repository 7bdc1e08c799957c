// A server reached by its IP address is verified against the iPAddress
// subject alternative names of its certificate (RFC 6125 section 6.2.1,
// RFC 5280 section 4.2.1.6): mbed TLS 2.28 matches host names only. Pure
// functions; any thread.
#pragma once

#include <mbedtls/x509_crt.h>

#include <string>

namespace qv_tls {

// True when aHost is an IPv4 or IPv6 literal (brackets allowed around IPv6);
// aAddress then holds its 4 or 16 bytes in network order.
bool IpLiteral(const std::string& aHost, std::string& aAddress);

// True when the certificate's subjectAltName extension lists the address as
// an iPAddress name. Other names (DNS names, the common name) never match.
bool CertificateNamesIp(const mbedtls_x509_crt& aCert, const std::string& aAddress);

} // namespace qv_tls
