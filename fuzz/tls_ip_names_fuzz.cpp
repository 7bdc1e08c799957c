// Fuzz target: a peer certificate's iPAddress names as the TLS layer reads
// them (the DER parsed by mbed TLS, then its extensions walked by ours), and
// the IP-literal test of host names. Any crash or read past the input is a
// finding.
#include <mbedtls/x509_crt.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/http/tls/tls_ip_names.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::QuietLog();
    std::string address;
    (void)qv_tls::IpLiteral(std::string(reinterpret_cast<const char*>(data), size), address);
    mbedtls_x509_crt crt;
    mbedtls_x509_crt_init(&crt);
    // The copy is what mbed TLS keeps and we walk: exactly the input's size.
    if (mbedtls_x509_crt_parse_der(&crt, data, size) == 0) {
        static const std::string kV4("\x7F\x00\x00\x01", 4);
        static const std::string kV6(std::string(15, '\0') + "\x01");
        (void)qv_tls::CertificateNamesIp(crt, kV4);
        (void)qv_tls::CertificateNamesIp(crt, kV6);
    }
    mbedtls_x509_crt_free(&crt);
    return 0;
}
