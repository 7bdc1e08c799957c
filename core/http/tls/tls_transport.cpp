/*
 * A TLS client layer over a lower transport, built on mbed TLS. Bytes from the lower transport
 * pile up in m_in, which BioRecv feeds to the TLS engine; records the engine writes go through
 * BioSend into m_out, which Flush pushes down, holding the rest while the lower transport is
 * blocked. The state moves from Idle through Handshaking to Established and ends in Closed; data
 * sent before the handshake ends waits in m_early. Failures found during an event are reported at
 * once (Fail), those found inside a user call on a zero-delay timer (FailLater). CTlsConnector
 * opens the TCP connection, wraps it and reports once the handshake ends.
 */
#include "core/http/tls/tls_transport.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "core/base/data_package.h"
#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/smart_pointer.h"
#include "core/base/time_value.h"
#include "core/base/util/setup_config.h"
#include "core/http/tls/tls_ip_names.h"
#include "core/net/manager/tp_mgr.h"
#include "core/net/net_address.h"

namespace {

// Largest plaintext handed to one mbedtls_ssl_write (one record).
constexpr size_t kRecordPlain = 16384;
// Encrypted bytes kept for a blocked lower transport before SendData answers 10013.
constexpr size_t kOutHigh = 256 * 1024;
// Application data queued before the handshake ended.
constexpr size_t kEarlyMax = 1024 * 1024;
// Received bytes held while nobody reads them (no sink yet).
constexpr size_t kInMax = 4 * 1024 * 1024;

// mbedtls_strerror always ends the text with a NUL inside the buffer, so long messages are cut to
// 159 characters.
std::string TlsErrorText(int code) {
    char text[160];
    mbedtls_strerror(code, text, sizeof(text));
    return text;
}

// Owns one parsed certificate chain; copying is deleted so the chain is freed exactly once.
struct CaChain {
    CaChain() { mbedtls_x509_crt_init(&crt); }
    ~CaChain() { mbedtls_x509_crt_free(&crt); }
    CaChain(const CaChain&) = delete;
    CaChain& operator=(const CaChain&) = delete;
    mbedtls_x509_crt crt;
};

// Parsing the system bundle costs far more than a handshake, so each file is
// read once per process; the parsed chain is only read afterwards.
std::shared_ptr<CaChain> LoadCaChain(const std::string& path) {
    // Static map under a mutex: one chain per path for the process, shared with every Context by
    // shared_ptr, so a chain stays alive while any connection uses it.
    static std::mutex s_lock;
    static std::map<std::string, std::shared_ptr<CaChain>> s_chains;
    std::lock_guard<std::mutex> guard(s_lock);
    auto found = s_chains.find(path);
    if (found != s_chains.end())
        return found->second;
    auto chain = std::make_shared<CaChain>();
    int rv = mbedtls_x509_crt_parse_file(&chain->crt, path.c_str());
    // A positive result counts certificates that failed to parse: the rest are usable.
    if (rv < 0 || chain->crt.version == 0) {
        QV_LOG_ERROR("LoadCaChain, no CA certificate read from " << path << ": " << TlsErrorText(rv));
        return nullptr;
    }
    s_chains[path] = chain;
    return chain;
}

// For a server named by its IP address: the leaf certificate must list that
// address as an iPAddress name (no host-name check is made then).
int VerifyIpName(void* address, mbedtls_x509_crt* crt, int depth, uint32_t* flags) {
    // Depth 0 is the leaf. Setting the usual name-mismatch flag makes the handshake fail as for a
    // wrong host name; returning 0 leaves the decision to the flags.
    if (depth == 0 && !qv_tls::CertificateNamesIp(*crt, *static_cast<const std::string*>(address)))
        *flags |= MBEDTLS_X509_BADCERT_CN_MISMATCH;
    return 0;
}

} // namespace

std::string TlsConfiguredCaFile() {
    std::string path;
    // An empty configured value counts as absent, so the built-in default is used.
    if (CConfigReader::ReadConfigValue(TLS_CONFIG_SECTION, TLS_CONFIG_CA_FILE, path) && !path.empty())
        return path;
    return TLS_DEFAULT_CA_FILE;
}

// The TLS engine's state. conf keeps pointers to drbg, the CA chain and ipAddress, and ssl to
// conf, so all live together here and are freed together; Create builds it on the heap so those
// addresses never move.
struct CTlsTransport::Context {
    Context() {
        mbedtls_ssl_init(&ssl);
        mbedtls_ssl_config_init(&conf);
        mbedtls_ctr_drbg_init(&drbg);
        mbedtls_entropy_init(&entropy);
    }
    ~Context() {
        mbedtls_ssl_free(&ssl);
        mbedtls_ssl_config_free(&conf);
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    mbedtls_ssl_context ssl;
    mbedtls_ssl_config conf;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_entropy_context entropy;
    std::shared_ptr<CaChain> ca;
    std::string host;
    std::string ipAddress; // the host's bytes when it is an IP literal
    // One record of plaintext: each mbedtls_ssl_read fills it and the sink gets it without a copy.
    unsigned char readBuf[kRecordPlain];
};

int CTlsTransport::Create(ITransport* lower, const std::string& host, const CTlsOptions& options,
                          CTlsTransport*& out) {
    // out stays null on every failure; on success it holds one reference that the caller owns.
    out = nullptr;
    if (!lower || host.empty())
        return RV_ERROR_INVALID_ARG;
    const std::string caFile = options.caFile.empty() ? TlsConfiguredCaFile() : options.caFile;
    auto ctx = std::make_unique<Context>();
    ctx->host = host;
    ctx->ca = LoadCaChain(caFile);
    if (!ctx->ca)
        return RV_NET_ERROR_TLS;
    static const char kPersonal[] = "qv-tls-client";
    int rv = mbedtls_ctr_drbg_seed(&ctx->drbg, mbedtls_entropy_func, &ctx->entropy,
                                   reinterpret_cast<const unsigned char*>(kPersonal), sizeof(kPersonal) - 1);
    if (rv == 0)
        rv = mbedtls_ssl_config_defaults(&ctx->conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                         MBEDTLS_SSL_PRESET_DEFAULT);
    if (rv != 0) {
        QV_LOG_ERROR("CTlsTransport::Create, set-up failed: " << TlsErrorText(rv));
        return RV_NET_ERROR_TLS;
    }
    // Verification is required, so a chain that does not lead to the loaded CAs ends the
    // handshake; the minimum version 3.3 on the wire is TLS 1.2.
    mbedtls_ssl_conf_authmode(&ctx->conf, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_ca_chain(&ctx->conf, &ctx->ca->crt, nullptr);
    mbedtls_ssl_conf_rng(&ctx->conf, mbedtls_ctr_drbg_random, &ctx->drbg);
    mbedtls_ssl_conf_min_version(&ctx->conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
    // mbed TLS matches host names only: an address is checked against the
    // certificate's iPAddress names by the verify callback instead, with no
    // host name set (nor sent as SNI, which names no address).
    const bool byAddress = qv_tls::IpLiteral(host, ctx->ipAddress);
    if (byAddress)
        mbedtls_ssl_conf_verify(&ctx->conf, VerifyIpName, &ctx->ipAddress);
    rv = mbedtls_ssl_setup(&ctx->ssl, &ctx->conf);
    if (rv == 0 && !byAddress)
        rv = mbedtls_ssl_set_hostname(&ctx->ssl, host.c_str());
    if (rv != 0) {
        QV_LOG_ERROR("CTlsTransport::Create, set-up failed: " << TlsErrorText(rv));
        return RV_NET_ERROR_TLS;
    }
    // The reference taken here is the caller's; the transport holds its own on the lower one.
    out = new CTlsTransport(lower, std::move(ctx));
    out->AddReference();
    return RV_OK;
}

CTlsTransport::CTlsTransport(ITransport* lower, std::unique_ptr<Context> context)
    : m_ctx(std::move(context)), m_lower(lower) {
    m_lower->AddReference();
    // The engine calls BioSend and BioRecv with this as context; with no receive-timeout callback
    // every read is non-blocking.
    mbedtls_ssl_set_bio(&m_ctx->ssl, this, &CTlsTransport::BioSend, &CTlsTransport::BioRecv, nullptr);
}

CTlsTransport::~CTlsTransport() {
    m_timer.Cancel();
    // No close_notify is sent from the destructor; the lower transport is only closed and
    // released.
    CloseLower(false);
}

int CTlsTransport::BioSend(void* self, const unsigned char* buf, size_t len) {
    // Always taken: SendData refuses new data while m_out is long, so a write
    // never has to be repeated with the same record.
    static_cast<CTlsTransport*>(self)->m_out.append(reinterpret_cast<const char*>(buf), len);
    return static_cast<int>(len);
}

// An empty input answers WANT_READ, which pauses the handshake or the read until OnReceive adds
// bytes. Once everything is taken the buffer is reset, so it does not grow.
int CTlsTransport::BioRecv(void* self, unsigned char* buf, size_t len) {
    auto* me = static_cast<CTlsTransport*>(self);
    size_t have = me->m_in.size() - me->m_inPos;
    if (have == 0)
        return MBEDTLS_ERR_SSL_WANT_READ;
    size_t n = std::min(have, len);
    std::copy_n(me->m_in.data() + me->m_inPos, n, buf);
    me->m_inPos += n;
    if (me->m_inPos == me->m_in.size()) {
        me->m_in.clear();
        me->m_inPos = 0;
    }
    return static_cast<int>(n);
}

int CTlsTransport::StartHandshake(ITlsHandshakeSink* sink) {
    // Only an idle transport with a lower one can start; a second call is refused.
    if (m_state != State::Idle || !m_lower)
        return RV_ERROR_INVALID_STATE;
    m_handshakeSink = sink;
    m_state = State::Handshaking;
    int rv = m_lower->OpenWithSink(this);
    // A lower transport that cannot be opened is reported through the timer, so the caller still
    // gets RV_OK and learns the outcome from its sink.
    if (rv != RV_OK) {
        FailLater(RV_NET_ERROR_CONNECTION_LOST);
        return RV_OK;
    }
    // Handshake may Fail and call a sink that drops the last outside reference; this keeps the
    // object alive until it returns.
    CSmartPointer<CTlsTransport> self(this);
    Handshake();
    return RV_OK;
}

int CTlsTransport::OpenWithSink(ITransportSink* sink) {
    if (!sink)
        return RV_ERROR_INVALID_ARG;
    // A closed transport with a failure still pending accepts a sink, so the timer's report
    // reaches that sink.
    if (m_state == State::Closed && m_pendingFailure == 0)
        return RV_ERROR_INVALID_STATE;
    m_sink = sink;
    if (m_state == State::Idle)
        return StartHandshake(nullptr);
    // Data may have come between the handshake and this call: hand it over
    // from the timer, never from inside OpenWithSink.
    if (m_state == State::Established && (m_inPos < m_in.size() || mbedtls_ssl_get_bytes_avail(&m_ctx->ssl)))
        KickLater();
    return RV_OK;
}

void CTlsTransport::KickLater() {
    // One zero-delay shot is enough: a pending one already reads everything available.
    if (!m_timer.IsScheduled())
        m_timer.Schedule(this, CTimeValueWrapper::s_zero, 1);
}

void CTlsTransport::Handshake() {
    int rv = mbedtls_ssl_handshake(&m_ctx->ssl);
    // Each handshake step may write records into m_out, so they are sent after every call,
    // whatever its result.
    int flushed = Flush();
    if (flushed != RV_OK) {
        Fail(RV_NET_ERROR_TLS);
        return;
    }
    // WANT_READ or WANT_WRITE: the handshake goes on from OnReceive or OnSend.
    if (rv == MBEDTLS_ERR_SSL_WANT_READ || rv == MBEDTLS_ERR_SSL_WANT_WRITE)
        return;
    if (rv != 0) {
        uint32_t flags = mbedtls_ssl_get_verify_result(&m_ctx->ssl);
        if (rv == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED && flags != 0) {
            char info[512];
            mbedtls_x509_crt_verify_info(info, sizeof(info), "", flags);
            std::string text(info);
            // The verify text has one reason per line; joining them with ';' keeps the log entry
            // on one line.
            std::replace(text.begin(), text.end(), '\n', ';');
            QV_LOG_ERROR_THIS("CTlsTransport, certificate of " << m_ctx->host << " refused: " << text);
        } else {
            QV_LOG_ERROR_THIS("CTlsTransport, handshake with " << m_ctx->host
                                                               << " failed: " << TlsErrorText(rv));
        }
        Fail(RV_NET_ERROR_TLS);
        return;
    }
    m_state = State::Established;
    QV_LOG_INFO_THIS("CTlsTransport, connected to " << m_ctx->host << " with "
                                                    << mbedtls_ssl_get_version(&m_ctx->ssl) << " "
                                                    << mbedtls_ssl_get_ciphersuite(&m_ctx->ssl));
    if (ITlsHandshakeSink* hs = m_handshakeSink) {
        m_handshakeSink = nullptr;
        // The handshake sink may disconnect or drop this transport; the state check stops further
        // work then.
        hs->OnTlsHandshake(RV_OK, this);
        if (m_state != State::Established)
            return;
    }
    if (!m_early.empty()) {
        std::string early;
        // m_early is emptied first because SendData refuses new data while it holds bytes.
        early.swap(m_early);
        CDataPackage pkg(static_cast<DWORD>(early.size()), early.data(), CDataPackage::DONT_DELETE,
                         static_cast<DWORD>(early.size()));
        int sent = SendData(pkg);
        if (sent == RV_ERROR_PARTIAL_DATA)
            m_early = pkg.FlattenPackage(); // the rest goes from OnSend
        else if (sent != RV_OK)
            return; // failure already scheduled
    }
    // A sender that was told to wait is woken only when nothing queued or blocked is left.
    if (m_upperBlocked && m_early.empty() && !m_lowerBlocked && m_sink) {
        m_upperBlocked = false;
        m_sink->OnSend(this);
        if (m_state != State::Established)
            return;
    }
    // Application records may have come with the last handshake records; they are read now.
    ReadApplicationData();
}

void CTlsTransport::ReadApplicationData() {
    // The loop also stops when OnReceive disconnects, since that clears m_sink and closes the
    // state.
    while (m_state == State::Established && m_sink) {
        int n = mbedtls_ssl_read(&m_ctx->ssl, m_ctx->readBuf, sizeof(m_ctx->readBuf));
        if (n > 0) {
            CDataPackage pkg(static_cast<DWORD>(n), m_ctx->readBuf, CDataPackage::DONT_DELETE,
                             static_cast<DWORD>(n));
            // The package points into readBuf, so its bytes are valid only during OnReceive; the
            // next read overwrites them.
            m_sink->OnReceive(pkg, this);
            continue;
        }
        if (n == MBEDTLS_ERR_SSL_WANT_READ || n == MBEDTLS_ERR_SSL_WANT_WRITE)
            break;
        // 0 or close_notify is the peer's end of the stream and is reported as a lost connection.
        if (n == 0 || n == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) {
            Fail(RV_NET_ERROR_CONNECTION_LOST);
            return;
        }
        QV_LOG_ERROR_THIS("CTlsTransport, receive from " << m_ctx->host << " failed: " << TlsErrorText(n));
        Fail(RV_NET_ERROR_TLS);
        return;
    }
    // Reading may answer the peer (alerts); those bytes go out now.
    if (m_state != State::Closed && Flush() != RV_OK)
        Fail(RV_NET_ERROR_TLS);
}

int CTlsTransport::Flush() {
    // While the lower transport is blocked nothing is sent; OnSend clears the flag and calls Flush
    // again.
    while (!m_out.empty() && !m_lowerBlocked) {
        if (!m_lower)
            return RV_ERROR_INVALID_STATE;
        const DWORD size = static_cast<DWORD>(m_out.size());
        CDataPackage pkg(size, m_out.data(), CDataPackage::DONT_DELETE, size);
        int rv = m_lower->SendData(pkg);
        if (rv == RV_OK) {
            m_out.clear();
        } else if (rv == RV_ERROR_PARTIAL_DATA) {
            // The lower transport leaves the unsent tail in the package: with 100 bytes in m_out
            // and 40 left, the first 60 are erased.
            m_out.erase(0, size - pkg.GetPackageLength());
            m_lowerBlocked = true;
        } else {
            // Any other result is handed up; the callers turn it into a failure.
            return rv;
        }
    }
    return RV_OK;
}

int CTlsTransport::SendData(CDataPackage& data) {
    if (m_state == State::Closed)
        return RV_ERROR_INVALID_STATE;
    const DWORD length = data.GetPackageLength();
    // A zero-length package is accepted and does nothing.
    if (length == 0)
        return RV_OK;
    if (m_state != State::Established) {
        // Before the handshake ends up to 1 MiB is queued; past that the package is left untouched
        // and the sender waits for OnSend.
        if (m_early.size() + length > kEarlyMax) {
            m_upperBlocked = true;
            return RV_ERROR_PARTIAL_DATA;
        }
        m_early += data.FlattenPackage();
        return RV_OK;
    }
    if (!m_early.empty()) {
        // Queued data goes first; this package waits for OnSend.
        m_upperBlocked = true;
        return RV_ERROR_PARTIAL_DATA;
    }
    const std::string plain = data.FlattenPackage();
    size_t done = 0;
    while (done < plain.size()) {
        // Before each piece the send buffer is checked; when the lower transport stays blocked or
        // m_out holds 256 KiB, the package is advanced past what was written, so the caller keeps
        // only the rest. Example: 40000 bytes go as pieces of 16384, 16384 and 7232; stopped after
        // two pieces, 7232 bytes remain.
        if (m_lowerBlocked || m_out.size() >= kOutHigh) {
            if (Flush() != RV_OK) {
                // Inside a user call the failure goes to the sink later through the timer, never
                // from within SendData.
                FailLater(RV_NET_ERROR_SOCKET);
                return RV_NET_ERROR_SOCKET;
            }
            if (m_lowerBlocked || m_out.size() >= kOutHigh) {
                data.AdvancePackageReadPtr(static_cast<DWORD>(done));
                m_upperBlocked = true;
                return RV_ERROR_PARTIAL_DATA;
            }
        }
        size_t piece = std::min(kRecordPlain, plain.size() - done);
        int n = mbedtls_ssl_write(&m_ctx->ssl, reinterpret_cast<const unsigned char*>(plain.data()) + done,
                                  piece);
        if (n <= 0) {
            QV_LOG_ERROR_THIS("CTlsTransport, send to " << m_ctx->host << " failed: " << TlsErrorText(n));
            FailLater(RV_NET_ERROR_TLS);
            return RV_NET_ERROR_TLS;
        }
        // mbedtls_ssl_write may take fewer bytes than offered; the loop continues from where it
        // stopped.
        done += static_cast<size_t>(n);
    }
    if (Flush() != RV_OK) {
        FailLater(RV_NET_ERROR_SOCKET);
        return RV_NET_ERROR_SOCKET;
    }
    return RV_OK;
}

int CTlsTransport::SetOption(DWORD optionId, void* arg) {
    // Options belong to the lower transport; once it is gone they are refused.
    return m_lower ? m_lower->SetOption(optionId, arg) : RV_ERROR_INVALID_STATE;
}

int CTlsTransport::GetOption(DWORD optionId, void* arg) {
    return m_lower ? m_lower->GetOption(optionId, arg) : RV_ERROR_INVALID_STATE;
}

int CTlsTransport::Disconnect(int reason) {
    // Disconnect is the user's: sinks, a pending failure and the timer are all dropped, so no
    // callback follows it.
    m_sink = nullptr;
    m_handshakeSink = nullptr;
    m_pendingFailure = 0;
    m_timer.Cancel();
    if (m_state == State::Closed)
        return RV_OK;
    // close_notify is sent only once the handshake has ended.
    const bool notify = m_state == State::Established;
    m_state = State::Closed;
    CloseLower(notify);
    (void)reason;
    return RV_OK;
}

void CTlsTransport::CloseLower(bool notify) {
    if (!m_lower)
        return;
    if (notify && mbedtls_ssl_close_notify(&m_ctx->ssl) == 0)
        (void)Flush(); // best effort: the peer learns the end was meant
    // m_lower is cleared before Disconnect, so calls that arrive during it find no lower
    // transport.
    ITransport* lower = m_lower;
    m_lower = nullptr;
    lower->Disconnect(RV_OK);
    lower->ReleaseReference();
}

void CTlsTransport::OnReceive(CDataPackage& data, ITransport* /*transport*/) {
    if (m_state == State::Closed)
        return;
    CSmartPointer<CTlsTransport> self(this);
    // Consumed input is dropped once it is at least half the buffer: with 1000 bytes and 600 read,
    // those 600 are erased before appending.
    if (m_inPos > 0 && m_inPos * 2 >= m_in.size()) {
        m_in.erase(0, m_inPos);
        m_inPos = 0;
    }
    m_in += data.FlattenPackage();
    // More than 4 MiB of unread input ends the connection.
    if (m_in.size() - m_inPos > kInMax) {
        QV_LOG_ERROR_THIS("CTlsTransport, too much unread data from " << m_ctx->host);
        Fail(RV_NET_ERROR_TLS);
        return;
    }
    if (m_state == State::Handshaking)
        Handshake();
    else if (m_state == State::Established)
        ReadApplicationData();
}

void CTlsTransport::OnSend(ITransport* /*transport*/) {
    if (m_state == State::Closed)
        return;
    CSmartPointer<CTlsTransport> self(this);
    // The lower transport can take bytes again: first the records, then queued early data, then
    // the waiting sender.
    m_lowerBlocked = false;
    if (Flush() != RV_OK) {
        Fail(RV_NET_ERROR_SOCKET);
        return;
    }
    if (m_state == State::Established && !m_early.empty() && !m_lowerBlocked) {
        std::string early;
        early.swap(m_early);
        CDataPackage pkg(static_cast<DWORD>(early.size()), early.data(), CDataPackage::DONT_DELETE,
                         static_cast<DWORD>(early.size()));
        if (SendData(pkg) == RV_ERROR_PARTIAL_DATA)
            m_early = pkg.FlattenPackage();
    }
    // The sender is woken only under the 256 KiB mark, the same mark SendData stops at.
    if (m_state == State::Established && m_upperBlocked && !m_lowerBlocked && m_early.empty() &&
        m_out.size() < kOutHigh && m_sink) {
        m_upperBlocked = false;
        m_sink->OnSend(this);
    }
}

void CTlsTransport::OnDisconnect(int reason, ITransport* /*transport*/) {
    if (m_state == State::Closed)
        return;
    CSmartPointer<CTlsTransport> self(this);
    // The lower transport is gone: nothing more may be called on it.
    if (m_lower) {
        m_lower->ReleaseReference();
        m_lower = nullptr;
    }
    // A loss during the handshake counts as a TLS failure; later a reason of 0 becomes
    // RV_NET_ERROR_CONNECTION_LOST.
    if (m_state != State::Established) {
        QV_LOG_ERROR_THIS("CTlsTransport, connection to " << m_ctx->host
                                                          << " lost in the handshake, reason=" << reason);
        Fail(RV_NET_ERROR_TLS);
        return;
    }
    Fail(reason ? reason : RV_NET_ERROR_CONNECTION_LOST);
}

void CTlsTransport::Fail(int reason) {
    if (m_state == State::Closed)
        return;
    // The sink called below may drop the last outside reference; this keeps the object alive until
    // Fail returns.
    CSmartPointer<CTlsTransport> self(this);
    m_state = State::Closed;
    CloseLower(false);
    ReportFailure(reason);
}

void CTlsTransport::FailLater(int reason) {
    if (m_state == State::Closed)
        return;
    m_state = State::Closed;
    CloseLower(false);
    m_pendingFailure = reason;
    // Cancelling first lets the failure replace a pending KickLater shot, which would only read.
    m_timer.Cancel();
    // If no timer can be scheduled the failure is never reported, only logged.
    if (m_timer.Schedule(this, CTimeValueWrapper::s_zero, 1) != RV_OK)
        QV_LOG_ERROR_THIS("CTlsTransport, failure " << reason
                                                    << " cannot be reported: no timer on this thread");
}

void CTlsTransport::ReportFailure(int reason) {
    // During the handshake only the handshake sink hears of the failure; m_sink is cleared too, so
    // exactly one callback is made.
    if (ITlsHandshakeSink* hs = m_handshakeSink) {
        m_handshakeSink = nullptr;
        m_sink = nullptr;
        hs->OnTlsHandshake(reason, this);
        return;
    }
    if (ITransportSink* sink = m_sink) {
        m_sink = nullptr;
        sink->OnDisconnect(reason, this);
    }
}

void CTlsTransport::OnTimer(CTimerWrapper* /*timer*/) {
    CSmartPointer<CTlsTransport> self(this);
    // A pending failure comes first and ends the work of this shot; otherwise the shot reads data
    // that waited for a sink.
    if (m_pendingFailure != 0) {
        int reason = m_pendingFailure;
        m_pendingFailure = 0;
        ReportFailure(reason);
        return;
    }
    if (m_state == State::Established)
        ReadApplicationData();
}

// ---------------------------------------------------------------------------

CTlsConnector::CTlsConnector(const std::string& hostName, const CTlsOptions& options)
    : m_host(hostName), m_options(options) {}

CTlsConnector::~CTlsConnector() {
    Abandon();
    // The TCP connector is kept across attempts and released only here.
    if (m_tcp) {
        m_tcp->ReleaseReference();
        m_tcp = nullptr;
    }
}

void CTlsConnector::AsyncConnect(IAcceptorConnectorSink* sink, const CNetAddress& peer,
                                 CTimeValueWrapper* timeout, const std::string& groupId, CNetAddress* local) {
    // A new attempt first drops any earlier one; a null sink leaves everything cancelled.
    Abandon();
    m_sink = sink;
    if (!sink)
        return;
    if (!m_tcp) {
        int rv = CTPMgr::Instance()->Connect(CT_TCP, m_tcp, TS_DELIVER_TO_REQUESTER);
        if (rv != RV_OK || !m_tcp) {
            // Even a failure to get a TCP connector is reported from the m_later timer, never from
            // inside AsyncConnect.
            m_laterResult = rv != RV_OK ? rv : RV_ERROR_FAILURE;
            m_later.Schedule(this, CTimeValueWrapper::s_zero, 1);
            return;
        }
    }
    // The deadline covers both the TCP connect and the TLS handshake.
    if (timeout)
        m_deadline.Schedule(this, *timeout, 1);
    m_tcp->AsyncConnect(this, peer, timeout, groupId, local);
}

void CTlsConnector::CancelConnect() {
    Abandon();
}

void CTlsConnector::Abandon() {
    // The sink is cleared first, so callbacks made during the teardown are ignored.
    m_sink = nullptr;
    m_later.Cancel();
    m_deadline.Cancel();
    if (m_tcp)
        m_tcp->CancelConnect();
    if (CTlsTransport* tls = m_tls) {
        m_tls = nullptr;
        tls->Disconnect(RV_OK);
        tls->ReleaseReference();
    }
}

void CTlsConnector::OnConnectIndication(int result, ITransport* transport, IAcceptorConnectorId* /*id*/) {
    if (!m_sink)
        return;
    CSmartPointer<CTlsConnector> self(this);
    if (result != RV_OK || !transport) {
        Report(result != RV_OK ? result : RV_ERROR_FAILURE, nullptr);
        return;
    }
    // This reference lasts for the function's scope; CTlsTransport takes its own in its
    // constructor, so on failure the TCP transport is released here.
    CSmartPointer<ITransport> tcp(transport); // released unless the TLS transport keeps it
    CTlsTransport* tls = nullptr;
    int rv = CTlsTransport::Create(transport, m_host, m_options, tls);
    if (rv != RV_OK) {
        transport->Disconnect(RV_OK);
        Report(rv, nullptr);
        return;
    }
    m_tls = tls;
    // StartHandshake fails only for a transport that is not idle or has no lower one; other
    // failures arrive through OnTlsHandshake.
    if (tls->StartHandshake(this) != RV_OK)
        Report(RV_NET_ERROR_TLS, nullptr);
}

void CTlsConnector::OnTlsHandshake(int result, CTlsTransport* transport) {
    // A result from a transport that is no longer the current attempt's is ignored.
    if (!m_sink || transport != m_tls)
        return;
    CSmartPointer<CTlsConnector> self(this);
    Report(result, result == RV_OK ? transport : nullptr);
}

void CTlsConnector::OnTimer(CTimerWrapper* timer) {
    if (!m_sink)
        return;
    CSmartPointer<CTlsConnector> self(this);
    // m_deadline is the time limit; the only other timer, m_later, carries a stored failure.
    if (timer == &m_deadline) {
        QV_LOG_ERROR_THIS("CTlsConnector, " << m_host << " not connected in time");
        Report(RV_NET_ERROR_CONNECT_TIMEOUT, nullptr);
    } else {
        Report(m_laterResult, nullptr);
    }
}

void CTlsConnector::Report(int result, ITransport* transport) {
    IAcceptorConnectorSink* sink = m_sink;
    // The sink is cleared before the call, so each attempt is reported exactly once.
    m_sink = nullptr;
    m_later.Cancel();
    m_deadline.Cancel();
    CSmartPointer<CTlsTransport> tls(m_tls); // kept alive across the call; the user takes its own
    if (m_tls) {
        m_tls->ReleaseReference();
        m_tls = nullptr;
    }
    // On failure the TCP connect is cancelled and the TLS transport closed before the sink hears
    // of it.
    if (!transport) {
        if (m_tcp)
            m_tcp->CancelConnect();
        if (tls)
            tls->Disconnect(RV_OK);
    }
    if (sink)
        sink->OnConnectIndication(result, transport, this);
}

int CreateTlsConnector(const std::string& hostName, IConnector*& outConnector) {
    outConnector = nullptr;
    if (hostName.empty())
        return RV_ERROR_INVALID_ARG;
    auto* connector = new CTlsConnector(hostName, CTlsOptions{});
    // The connector is returned with one reference that the caller owns.
    connector->AddReference();
    outConnector = connector;
    return RV_OK;
}

int CreateTlsTransport(ITransport* lower, const std::string& host, ITransport*& out) {
    out = nullptr;
    CTlsTransport* tls = nullptr;
    int rv = CTlsTransport::Create(lower, host, CTlsOptions{}, tls);
    // The reference from Create goes to the caller with the pointer.
    if (rv == RV_OK)
        out = tls;
    return rv;
}
