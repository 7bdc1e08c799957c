/*
 * Lets a TLS client check a server named by an IP address. IpLiteral turns the host text into the
 * 4 or 16 raw address bytes; CertificateNamesIp walks the certificate's raw DER extensions to the
 * subjectAltName one and hands its value to NamesIp, which compares each iPAddress entry with
 * those bytes. Any parse error counts as no match.
 */
#include "core/http/tls/tls_ip_names.h"

#include <arpa/inet.h>
#include <mbedtls/asn1.h>
#include <mbedtls/oid.h>

#include <cstring>

namespace qv_tls {

bool IpLiteral(const std::string& aHost, std::string& aAddress) {
    std::string host = aHost;
    // The size must exceed 2, so "[]" is left as it is and then fails both parses.
    const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
    if (bracketed)
        host = host.substr(1, host.size() - 2);
    unsigned char bytes[16];
    if (!bracketed && inet_pton(AF_INET, host.c_str(), bytes) == 1) {
        aAddress.assign(reinterpret_cast<const char*>(bytes), 4);
        return true;
    }
    if (inet_pton(AF_INET6, host.c_str(), bytes) == 1) {
        aAddress.assign(reinterpret_cast<const char*>(bytes), 16);
        return true;
    }
    return false;
}

namespace {

// GeneralNames ::= SEQUENCE OF GeneralName; iPAddress is [7] IMPLICIT OCTET STRING.
bool NamesIp(unsigned char* p, const unsigned char* end, const std::string& aAddress) {
    size_t len = 0;
    if (mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0 ||
        p + len != end)
        return false;
    while (p < end) {
        // The tag is taken as one byte; mbedtls_asn1_get_len fails when the length runs past end,
        // so the compare and the skip stay within the buffer.
        const unsigned char tag = *p++;
        if (mbedtls_asn1_get_len(&p, end, &len) != 0)
            return false;
        // Only an entry of the same length can match: a 4-byte IPv4 address never equals a 16-byte
        // IPv6 name, IPv4-mapped forms included.
        if (tag == (MBEDTLS_ASN1_CONTEXT_SPECIFIC | 7) && len == aAddress.size() &&
            std::memcmp(p, aAddress.data(), len) == 0)
            return true;
        p += len;
    }
    return false;
}

} // namespace

bool CertificateNamesIp(const mbedtls_x509_crt& aCert, const std::string& aAddress) {
    // An empty address would only match an empty iPAddress entry, so it is refused here.
    if (aCert.v3_ext.p == nullptr || aCert.v3_ext.len == 0 || aAddress.empty())
        return false;
    // v3_ext holds the Extensions SEQUENCE; each Extension is
    // SEQUENCE { extnID OID, critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }.
    unsigned char* p = aCert.v3_ext.p;
    const unsigned char* end = p + aCert.v3_ext.len;
    size_t len = 0;
    // The Extensions SEQUENCE is entered and end is narrowed to it, so trailing bytes after it are
    // never read.
    if (mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0)
        return false;
    end = p + len;
    while (p < end) {
        if (mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0)
            return false;
        const unsigned char* extEnd = p + len;
        mbedtls_x509_buf oid;
        if (mbedtls_asn1_get_tag(&p, extEnd, &oid.len, MBEDTLS_ASN1_OID) != 0)
            return false;
        oid.p = p;
        p += oid.len;
        int critical = 0;
        // The critical flag is optional: a failed read is accepted when no BOOLEAN tag is in front
        // (flag absent), but a BOOLEAN still in front after a failed read counts as malformed.
        if (mbedtls_asn1_get_bool(&p, extEnd, &critical) != 0 && p < extEnd && *p == MBEDTLS_ASN1_BOOLEAN)
            return false;
        // extnValue must end exactly where the extension ends.
        if (mbedtls_asn1_get_tag(&p, extEnd, &len, MBEDTLS_ASN1_OCTET_STRING) != 0 || p + len != extEnd)
            return false;
        // The first subjectAltName decides the result; no later extension is looked at.
        if (MBEDTLS_OID_CMP(MBEDTLS_OID_SUBJECT_ALT_NAME, &oid) == 0)
            return NamesIp(p, extEnd, aAddress);
        // Any other extension is skipped whole, by its outer length.
        p = const_cast<unsigned char*>(extEnd);
    }
    return false;
}

} // namespace qv_tls
