/*
 * Runs HTTP and HTTPS requests for URLSession tasks through libcurl on one detached background
 * thread that every session shares. A session turns each request and its configuration into a task
 * Impl. resume() hands that Impl to the network thread, which builds a curl easy handle and adds
 * it to a single multi handle. Static callbacks then feed body bytes, header lines and progress
 * back into the Impl. When curl reports the transfer done, a cancel arrives or the idle timer runs
 * out, finish() collects the response, frees the curl state and calls complete(), which queues the
 * caller's completion on the delegate queue. The Impl's mutex guards its state and progress
 * handler across threads.
 */
#include "os/url_session.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <fstream>
#include <map>
#include <openssl/ssl.h>
#include <sstream>
#include <strings.h>
#include <thread>
#include <unistd.h>

#include "os/log.h"
#include "os/paths.h"

namespace os {
namespace {

using Clock = std::chrono::steady_clock;
// Stored in Impl::kind. Only KindDownload changes behaviour here, adding a temporary file and a
// location in the completion; data and upload tasks both collect the body in memory.
enum TaskKind { KindData = 0, KindUpload = 1, KindDownload = 2 };

// Shared by every session. fetch_add hands out 1, 2, 3 and so on, so no two tasks in the process
// get the same taskIdentifier.
std::atomic<uint64_t> g_nextTaskId{1};

// Strips spaces, tabs, CR and LF from both ends. A string made only of those becomes empty instead
// of reaching substr with npos.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) {
        return "";
    }
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Returns the value of the first field whose name matches ignoring case. Later duplicates are
// never seen, and an absent field gives nullopt.
std::optional<std::string> findHeader(const HTTPHeaders& headers, const std::string& field) {
    for (const auto& [name, value] : headers) {
        if (strcasecmp(name.c_str(), field.c_str()) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

// Standard base64 with '=' padding. Each full 3-byte group becomes 4 characters. A trailing single
// byte becomes two characters plus "==", and two trailing bytes become three characters plus "=",
// so a 4-byte input gives 8 characters.
std::string base64(const std::string& in) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += {table[(v >> 18) & 63], table[(v >> 12) & 63], table[(v >> 6) & 63], table[v & 63]};
    }
    if (i + 1 == in.size()) {
        uint32_t v = uint8_t(in[i]) << 16;
        out += {table[(v >> 18) & 63], table[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += {table[(v >> 18) & 63], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
    }
    return out;
}

// curl takes PEM only; a DER certificate (the platform's .cer) is wrapped.
std::string readCertificateAsPem(const std::string& path) {
    // An unreadable file yields an empty string, which the session constructor treats as having no
    // extra anchor.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "";
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string data = ss.str();
    // Text already holding a PEM header, and an empty file, are returned unchanged.
    if (data.empty() || data.find("-----BEGIN CERTIFICATE-----") != std::string::npos) {
        return data;
    }
    std::string b64 = base64(data);
    std::string pem = "-----BEGIN CERTIFICATE-----\n";
    // PEM lines hold 64 characters each. A 1000-byte DER file gives 1336 base64 characters,
    // written as 20 full lines and a last line of 56.
    for (size_t i = 0; i < b64.size(); i += 64) {
        pem += b64.substr(i, 64) + "\n";
    }
    return pem + "-----END CERTIFICATE-----\n";
}

// Maps curl's result onto the platform's error codes; any code not listed becomes URLErrorUnknown.
// The description is curl's generic message, followed after ": " by the handle's error buffer when
// curl wrote something there.
URLError errorFor(CURLcode rc, const char* detail) {
    long code = URLErrorUnknown;
    switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
        code = URLErrorTimedOut;
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        code = URLErrorCannotFindHost;
        break;
    case CURLE_COULDNT_CONNECT:
        code = URLErrorCannotConnectToHost;
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
        code = URLErrorServerCertificateUntrusted;
        break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
        code = URLErrorSecureConnectionFailed;
        break;
    case CURLE_URL_MALFORMAT:
        code = URLErrorBadURL;
        break;
    case CURLE_UNSUPPORTED_PROTOCOL:
        code = URLErrorUnsupportedURL;
        break;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        code = URLErrorNetworkConnectionLost;
        break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_TOO_MANY_REDIRECTS:
        code = URLErrorBadServerResponse;
        break;
    case CURLE_WRITE_ERROR:
        code = URLErrorCannotWriteToFile;
        break;
    default:
        break;
    }
    std::string text = curl_easy_strerror(rc);
    if (detail && *detail) {
        text += ": " + std::string(detail);
    }
    return URLError{code, text};
}

} // namespace

// Field names match ignoring case, and the first match absorbs the value: adding "b" to an
// existing "Accept: a" leaves one field holding "a, b". A new field keeps the caller's spelling
// and goes to the end of the list.
void URLRequest::addValue(const std::string& value, const std::string& field) {
    for (auto& [name, existing] : headers) {
        if (strcasecmp(name.c_str(), field.c_str()) == 0) {
            existing += ", " + value;
            return;
        }
    }
    headers.emplace_back(field, value);
}

void URLRequest::setValue(const std::string& value, const std::string& field) {
    // Every field of that name, in any case, is removed first, so the new value is the only one
    // and sits last in the list.
    std::erase_if(headers, [&](const auto& h) { return strcasecmp(h.first.c_str(), field.c_str()) == 0; });
    headers.emplace_back(field, value);
}

std::optional<std::string> URLRequest::valueForHTTPHeaderField(const std::string& field) const {
    return findHeader(headers, field);
}

std::optional<std::string> URLResponse::valueForHTTPHeaderField(const std::string& field) const {
    return findHeader(headers, field);
}

// The shared state of one task. It is owned jointly by the caller's URLSessionTask, by the
// session's weak list in a non-owning way, and by the network thread while it runs. Callbacks
// reach it through the raw pointer given to curl.
struct URLSessionTask::Impl {
    uint64_t id = 0;
    URLRequest request;
    int kind = KindData;
    URLSession::DataCompletion dataCompletion;
    URLSession::DownloadCompletion downloadCompletion;
    std::shared_ptr<DispatchQueue> queue;
    // Seconds without byte movement before the task fails. makeTask always fills this with a
    // positive value.
    double idleTimeout = 60;
    // Whole-transfer limit, handed to curl as CURLOPT_TIMEOUT_MS; 0 means none.
    double resourceTimeout = 0;
    // 0 means no limit. Otherwise the limit is applied both to the announced length and to the
    // bytes counted in onBody.
    int64_t maximumBodySize = 0;
    std::string caPem;
    std::string proxy;
    std::string proxyUserPassword;
    std::string noProxy;

    mutable std::mutex mutex;
    State state = State::Suspended; // guarded by mutex
    // Set by cancel() or by an invalidated session. The network thread reads it without the mutex
    // so that onProgress can abort the transfer.
    std::atomic<bool> cancelRequested{false};
    URLSessionTask::ProgressHandler progress; // guarded by mutex until the task starts

    // Network thread only from here on.
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::vector<uint8_t> body;
    // A body read while sending (uploadTask with a stream), and where the
    // next read starts.
    std::shared_ptr<URLBodyStream> bodyStream;
    int64_t bodyOffset = 0;
    // Lets the loop report URLErrorRequestBodyStreamExhausted instead of curl's generic abort
    // code.
    bool bodyReadFailed = false;
    HTTPHeaders responseHeaders;
    FILE* file = nullptr;
    std::string filePath;
    bool writeFailed = false;
    bool tooLarge = false;
    int64_t bodyBytes = 0;
    bool timedOut = false;
    Clock::time_point started{};
    Clock::time_point lastProgress{};
    // Sum of uploaded and downloaded bytes at the last progress callback. It starts at -1, so the
    // first callback always counts as movement.
    curl_off_t lastBytes = -1;
    URLSessionTask::ProgressHandler progressOnNet; // copied from progress when the task starts
    curl_off_t reported[4] = {-1, -1, -1, -1};     // last counts handed to progressOnNet
    // curl writes its detailed message here through CURLOPT_ERRORBUFFER; errorFor appends it when
    // it is not empty.
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // Moves the task to Completed and queues the caller's completion once.
    void complete(std::optional<URLResponse> response, std::optional<URLError> error) {
        {
            // Because of this check, cancel(), an invalidated session and the network thread may
            // race to complete the same task and only the first caller gets through.
            std::lock_guard<std::mutex> lock(mutex);
            if (state == State::Completed) {
                return;
            }
            state = State::Completed;
        }
        // A download reports its file only on success. On failure the partial file is removed at
        // once and the completion gets no location.
        if (kind == KindDownload) {
            std::optional<std::string> location;
            if (!error && !filePath.empty()) {
                location = filePath;
            } else if (!filePath.empty()) {
                unlink(filePath.c_str());
            }
            // The handler is moved out, so the Impl no longer holds it or its captures after this
            // point.
            auto fn = std::move(downloadCompletion);
            downloadCompletion = nullptr;
            queue->async([fn, location, response, error] {
                if (fn) {
                    fn(location, response, error);
                }
                // The file is removed after the handler returns, so a caller must move it
                // elsewhere to keep it.
                if (location) {
                    unlink(location->c_str());
                }
            });
        } else {
            auto fn = std::move(dataCompletion);
            dataCompletion = nullptr;
            // On failure the completion receives an empty vector even if some bytes had arrived.
            std::vector<uint8_t> data = error ? std::vector<uint8_t>() : std::move(body);
            queue->async([fn, data = std::move(data), response, error]() mutable {
                if (fn) {
                    fn(std::move(data), response, error);
                }
            });
        }
    }
};

namespace {

// The one network thread of the process: a curl multi handle serving every
// running task of every session.
class NetworkThread {
public:
    // Created on first use and never deleted, because the detached thread keeps using it up to
    // process exit; a function-local static object would be destroyed at exit while that thread
    // still runs.
    static NetworkThread& instance() {
        static NetworkThread* worker = new NetworkThread(); // lives until exit
        return *worker;
    }

    // Queues the task and wakes curl_multi_poll, so the task is set up without waiting for the
    // poll timeout.
    void start(std::shared_ptr<URLSessionTask::Impl> task) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_incoming.push_back(std::move(task));
        }
        curl_multi_wakeup(m_multi);
    }

    // Uses the same hand-off for cancellation. The loop ignores a task that is not in m_active
    // when the request is processed.
    void cancel(std::shared_ptr<URLSessionTask::Impl> task) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_cancels.push_back(std::move(task));
        }
        curl_multi_wakeup(m_multi);
    }

private:
    using TaskPtr = std::shared_ptr<URLSessionTask::Impl>;

    NetworkThread() {
        // This thread is never joined: it may be inside a TLS call while the
        // process exits. OpenSSL's own exit-time clean-up would free its
        // state under it, so OpenSSL is set up first, without that clean-up
        // (the process's end reclaims the memory). curl's own set-up then
        // finds it done.
        OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_CONFIG, nullptr);
        curl_global_init(CURL_GLOBAL_DEFAULT);
        m_multi = curl_multi_init();
        std::thread([this] { loop(); }).detach();
    }

    // Any return value other than n makes curl stop with a write error. tooLarge or writeFailed
    // tells the loop which cause to report.
    static size_t onBody(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<URLSessionTask::Impl*>(user);
        size_t n = size * count;
        // Counted here as well as announced: a chunked or compressed body
        // carries no length curl could refuse up front.
        t->bodyBytes += static_cast<int64_t>(n);
        // With a limit of 1000, chunks of 600 and 600 bring the count to 1200. The second chunk is
        // dropped and the task fails with URLErrorDataLengthExceedsMaximum rather than a write
        // error.
        if (t->maximumBodySize > 0 && t->bodyBytes > t->maximumBodySize) {
            t->tooLarge = true;
            return 0;
        }
        if (t->file) {
            if (fwrite(data, 1, n, t->file) != n) {
                t->writeFailed = true;
                return 0;
            }
        } else {
            t->body.insert(t->body.end(), data, data + n);
        }
        return n;
    }

    // Asks the stream for at most size*count bytes starting at bodyOffset. A negative result, or
    // one larger than the buffer, aborts the transfer. Each good read moves the offset forward, so
    // the next call continues where this one stopped.
    static size_t onBodyRead(char* buffer, size_t size, size_t count, void* user) {
        auto* t = static_cast<URLSessionTask::Impl*>(user);
        const int64_t n =
            t->bodyStream->read(t->bodyOffset, reinterpret_cast<uint8_t*>(buffer), size * count);
        if (n < 0 || static_cast<size_t>(n) > size * count) {
            t->bodyReadFailed = true;
            return CURL_READFUNC_ABORT;
        }
        t->bodyOffset += n;
        return static_cast<size_t>(n);
    }

    // curl rewinds the body to send it again (a redirect that keeps it).
    static int onBodySeek(void* user, curl_off_t offset, int origin) {
        auto* t = static_cast<URLSessionTask::Impl*>(user);
        // Only absolute positions inside the body are accepted. With a 500-byte stream, offsets 0
        // through 500 succeed, and any other offset fails the rewind.
        if (origin != SEEK_SET || offset < 0 || offset > t->bodyStream->length()) {
            return CURL_SEEKFUNC_FAIL;
        }
        t->bodyOffset = offset;
        return CURL_SEEKFUNC_OK;
    }

    // Sends the stream as a POST of known length, pulled through onBodyRead and never copied into
    // one buffer. setUp then swaps the verb for any method other than POST. The offset starts at 0
    // so reading begins at the first byte.
    static void setUpBodyStream(CURL* e, URLSessionTask::Impl* t) {
        t->bodyOffset = 0;
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->bodyStream->length()));
        curl_easy_setopt(e, CURLOPT_READFUNCTION, &NetworkThread::onBodyRead);
        curl_easy_setopt(e, CURLOPT_READDATA, t);
        curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &NetworkThread::onBodySeek);
        curl_easy_setopt(e, CURLOPT_SEEKDATA, t);
    }

    // Each call carries one raw header line. A status line starts a fresh list, so only the final
    // response's fields survive redirects and interim replies. "Content-Type:  text/html\r\n"
    // becomes ("Content-Type", "text/html"). The blank line that ends the block has no colon and
    // is skipped.
    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<URLSessionTask::Impl*>(user);
        size_t n = size * count;
        std::string line(data, n);
        if (line.rfind("HTTP/", 0) == 0) {
            t->responseHeaders.clear(); // a new response (after a redirect or 100)
        } else if (size_t colon = line.find(':'); colon != std::string::npos) {
            t->responseHeaders.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
        }
        return n;
    }

    static int onProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                          curl_off_t ulnow) {
        auto* t = static_cast<URLSessionTask::Impl*>(user);
        // This also feeds the idle timer. Whenever the combined byte count changes, lastProgress
        // moves to now, and the loop's sweep measures idle time from there.
        curl_off_t moved = dlnow + ulnow;
        if (moved != t->lastBytes) {
            t->lastBytes = moved;
            t->lastProgress = Clock::now();
        }
        if (t->progressOnNet) {
            const curl_off_t now[4] = {ulnow, ultotal, dlnow, dltotal};
            // reported starts at -1 in every slot, so the first call always queues the handler.
            // After that, the handler is queued only when one of the four counts differs from
            // those last sent.
            if (!std::equal(std::begin(now), std::end(now), std::begin(t->reported))) {
                std::copy(std::begin(now), std::end(now), std::begin(t->reported));
                // Queued before the completion, which this thread queues later.
                t->queue->async([fn = t->progressOnNet, ulnow, ultotal, dlnow, dltotal] {
                    fn(ulnow, ultotal, dlnow, dltotal);
                });
            }
        }
        // A non-zero return makes curl abort, so a cancel takes effect at the next progress
        // callback.
        return t->cancelRequested.load() ? 1 : 0;
    }

    // Builds the curl handle for one task. On failure it fills error and returns false, and the
    // loop then finishes the task, so finish() releases whatever this already created.
    bool setUp(const TaskPtr& t, URLError& error) {
        if (t->kind == KindDownload) {
            std::string dir = paths::cachesDirectory() + "/tmp";
            paths::createDirectories(dir);
            std::string tmpl = dir + "/download-XXXXXX";
            // mkstemp fills in XXXXXX in place and creates the file exclusively, so concurrent
            // downloads get distinct names.
            int fd = mkstemp(tmpl.data());
            // If fdopen fails, the descriptor is still open and is closed here. filePath stays
            // empty, so complete() has nothing to remove.
            if (fd < 0 || !(t->file = fdopen(fd, "wb"))) {
                if (fd >= 0) {
                    close(fd);
                }
                error = URLError{URLErrorCannotCreateFile,
                                 std::string("cannot create download file: ") + strerror(errno)};
                return false;
            }
            t->filePath = tmpl;
        }
        CURL* e = curl_easy_init();
        if (!e) {
            error = URLError{URLErrorUnknown, "curl_easy_init failed"};
            return false;
        }
        t->easy = e;
        const URLRequest& r = t->request;
        curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
        // Only HTTP and HTTPS are allowed, both for the first URL and for every redirect target.
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        // Up to 16 redirects are followed. One more ends with CURLE_TOO_MANY_REDIRECTS, which is
        // reported as URLErrorBadServerResponse.
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, 16L);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        // An empty string lets curl offer every encoding it supports and decode the body, so
        // onBody counts decoded bytes.
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorBuffer);
        curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &NetworkThread::onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &NetworkThread::onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &NetworkThread::onProgress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
        // Certificates and host names are always checked.
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!t->caPem.empty()) {
            // CURL_BLOB_COPY makes curl keep its own copy of the PEM. The blob overrides curl's
            // default CA file, and CAPATH adds the system directory so those anchors still count.
            curl_blob blob{t->caPem.data(), t->caPem.size(), CURL_BLOB_COPY};
            curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
            curl_easy_setopt(e, CURLOPT_CAPATH, "/etc/ssl/certs");
        }
        if (!t->proxy.empty()) {
            curl_easy_setopt(e, CURLOPT_PROXY, t->proxy.c_str());
            if (!t->proxyUserPassword.empty()) {
                curl_easy_setopt(e, CURLOPT_PROXYUSERPWD, t->proxyUserPassword.c_str());
            }
        }
        if (!t->noProxy.empty()) {
            curl_easy_setopt(e, CURLOPT_NOPROXY, t->noProxy.c_str());
        }
        // Seconds become whole milliseconds, rounded up: 60 gives 60000 and 0.0015 gives 2. The
        // same value limits the connect phase, and the loop's sweep covers the rest of the
        // transfer.
        auto idleMs = static_cast<long>(std::ceil(t->idleTimeout * 1000));
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, idleMs);
        if (t->maximumBodySize > 0) {
            // Lets curl refuse a response whose announced length is over the limit; that ends with
            // CURLE_FILESIZE_EXCEEDED.
            curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t->maximumBodySize));
        }
        if (t->resourceTimeout > 0) {
            curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::ceil(t->resourceTimeout * 1000)));
        }

        const std::string& method = r.httpMethod.empty() ? std::string("GET") : r.httpMethod;
        // POST, PUT and PATCH count as having a body even when it is empty, so they still go out
        // with a zero Content-Length.
        bool hasBody =
            !r.httpBody.empty() || t->bodyStream || method == "POST" || method == "PUT" || method == "PATCH";
        if (method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (hasBody && t->bodyStream) {
            setUpBodyStream(e, t.get());
            if (method != "POST") {
                curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
            }
        } else if (hasBody) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.httpBody.size()));
            // curl sends from this pointer without copying. The bytes stay valid because the
            // request lives in the Impl for the whole transfer. An empty body passes a non-null
            // empty string.
            curl_easy_setopt(e, CURLOPT_POSTFIELDS,
                             r.httpBody.empty() ? "" : reinterpret_cast<const char*>(r.httpBody.data()));
            if (method != "POST") {
                curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
            }
        } else if (method != "GET") {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        // A body without a content type goes out as a form, as on the
        // platform; curl's Expect header is never sent.
        for (const auto& [name, value] : r.headers) {
            // A name holding ':' or a line break, or a value holding a line break, fails the whole
            // task, so one field can never become several request lines.
            if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
                value.find_first_of("\r\n") != std::string::npos) {
                error = URLError{URLErrorBadURL, "invalid header field"};
                return false;
            }
            // curl drops a header written as "Name:" with nothing after it; the "Name;" form is
            // how curl sends a field with an empty value.
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            t->headerList = curl_slist_append(t->headerList, line.c_str());
        }
        t->headerList = curl_slist_append(t->headerList, "Expect:");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);
        {
            std::lock_guard<std::mutex> lock(t->mutex);
            // Copied once here, so a setProgressHandler call after this point does not reach the
            // running transfer.
            t->progressOnNet = t->progress;
        }
        // Both clocks start now, so the idle sweep measures from set-up until the first byte
        // moves.
        t->started = t->lastProgress = Clock::now();
        return true;
    }

    // The caller has already removed the task from m_active. The handle is detached from the multi
    // handle before cleanup. A failing fclose turns an otherwise successful download into
    // URLErrorCannotWriteToFile.
    void finish(const TaskPtr& t, std::optional<URLError> error) {
        std::optional<URLResponse> response;
        if (t->easy) {
            long status = 0;
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
            // A status of 0 means no status line arrived, for example after a failed connect, so
            // the completion gets no response.
            if (status > 0) {
                URLResponse r;
                r.statusCode = status;
                char* url = nullptr;
                curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
                r.url = url ? url : t->request.url;
                r.headers = std::move(t->responseHeaders);
                response = std::move(r);
            }
            curl_multi_remove_handle(m_multi, t->easy);
            curl_easy_cleanup(t->easy);
            t->easy = nullptr;
        }
        if (t->headerList) {
            curl_slist_free_all(t->headerList);
            t->headerList = nullptr;
        }
        if (t->file) {
            if (fclose(t->file) != 0 && !error) {
                error = URLError{URLErrorCannotWriteToFile, "cannot write download file"};
            }
            t->file = nullptr;
        }
        t->complete(std::move(response), std::move(error));
    }

    // Each pass first takes the queued starts and cancels under the lock. It sets up or finishes
    // each start, finishes each cancelled task that is still active, lets curl move data, and
    // finishes the handles curl reports done. It then times out idle tasks and waits in
    // curl_multi_poll. A task cancelled before its start is handled is finished without ever
    // building a handle.
    void loop() {
        for (;;) {
            std::vector<TaskPtr> incoming;
            std::vector<TaskPtr> cancels;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Swapping empties the shared lists, so other threads can queue more work while
                // this pass runs without the lock.
                incoming.swap(m_incoming);
                cancels.swap(m_cancels);
            }
            for (auto& t : incoming) {
                URLError error;
                if (t->cancelRequested.load()) {
                    finish(t, URLError{URLErrorCancelled, "cancelled"});
                } else if (!setUp(t, error)) {
                    finish(t, error);
                } else {
                    curl_multi_add_handle(m_multi, t->easy);
                    m_active[t->easy] = t;
                }
            }
            for (auto& t : cancels) {
                // erase returns 0 for a task that already finished or never got a handle, so that
                // task is not finished again here.
                if (t->easy && m_active.erase(t->easy) > 0) {
                    finish(t, URLError{URLErrorCancelled, "cancelled"});
                }
            }
            int running = 0;
            curl_multi_perform(m_multi, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
                if (msg->msg != CURLMSG_DONE) {
                    continue;
                }
                auto it = m_active.find(msg->easy_handle);
                if (it == m_active.end()) {
                    continue;
                }
                TaskPtr t = it->second;
                m_active.erase(it);
                CURLcode rc = msg->data.result;
                std::optional<URLError> error;
                // Causes are checked in this order so that the callbacks' flags win over curl's
                // own code. A cancel comes first (curl reports it as an abort), then an unreadable
                // body stream, then the size limit, whether counted or announced.
                if (t->cancelRequested.load()) {
                    error = URLError{URLErrorCancelled, "cancelled"};
                } else if (t->bodyReadFailed) {
                    error =
                        URLError{URLErrorRequestBodyStreamExhausted, "the request body could not be read"};
                } else if (t->tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
                    error = URLError{URLErrorDataLengthExceedsMaximum,
                                     "the response body is over the size limit"};
                } else if (rc != CURLE_OK) {
                    error = errorFor(rc, t->errorBuffer);
                }
                finish(t, std::move(error));
            }
            // Idle time-out: no byte moved for the task's interval.
            Clock::time_point now = Clock::now();
            // With idleTimeout 60 and no byte moved for 61 s, the task fails with
            // URLErrorTimedOut. The entry is erased before finish(), and erase returns the next
            // iterator.
            for (auto it = m_active.begin(); it != m_active.end();) {
                TaskPtr t = it->second;
                if (now - t->lastProgress > std::chrono::duration<double>(t->idleTimeout)) {
                    it = m_active.erase(it);
                    finish(t, URLError{URLErrorTimedOut, "the request timed out"});
                } else {
                    ++it;
                }
            }
            // Waits up to 50 ms while transfers run, so the idle check fires at most about that
            // late, and up to 1 s when nothing runs. curl_multi_wakeup from start() or cancel()
            // ends the wait early.
            curl_multi_poll(m_multi, nullptr, 0, m_active.empty() ? 1000 : 50, nullptr);
        }
    }

    CURLM* m_multi = nullptr;
    std::mutex m_mutex;
    std::vector<TaskPtr> m_incoming;   // guarded by m_mutex
    std::vector<TaskPtr> m_cancels;    // guarded by m_mutex
    // Holding the shared_ptr keeps the Impl, and with it the raw pointer given to the callbacks,
    // valid until finish().
    std::map<CURL*, TaskPtr> m_active; // network thread only
};

} // namespace

URLSessionTask::URLSessionTask(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)), m_id(m_impl->id) {}

URLSessionTask::~URLSessionTask() = default;

// Only a Suspended task moves to Running and is handed to the network thread. A second call, or a
// call on an already completed task, does nothing.
void URLSessionTask::resume() {
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        if (m_impl->state != State::Suspended) {
            return;
        }
        m_impl->state = State::Running;
    }
    NetworkThread::instance().start(m_impl);
}

// A suspended task completes right here. A running task becomes Canceling and is sent to the
// network thread, which finishes it. A task already Canceling or Completed only gets the flag set
// again.
void URLSessionTask::cancel() {
    State previous;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        previous = m_impl->state;
        if (previous == State::Running) {
            m_impl->state = State::Canceling;
        }
    }
    // Set before the hand-off, so the network thread sees it when it processes the cancel or next
    // runs onProgress.
    m_impl->cancelRequested.store(true);
    if (previous == State::Suspended) {
        m_impl->complete(std::nullopt, URLError{URLErrorCancelled, "cancelled"});
    } else if (previous == State::Running) {
        NetworkThread::instance().cancel(m_impl);
    }
}

// Takes effect only if it runs before setUp copies the handler on the network thread.
void URLSessionTask::setProgressHandler(ProgressHandler handler) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->progress = std::move(handler);
}

URLSessionTask::State URLSessionTask::state() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->state;
}

std::shared_ptr<URLSession> URLSession::create(URLSessionConfiguration configuration) {
    // The constructor is private, which rules out make_shared, so a plain new is wrapped instead.
    return std::shared_ptr<URLSession>(new URLSession(std::move(configuration)));
}

std::shared_ptr<URLSession> URLSession::shared() {
    // Allocated once and never freed, so the shared session outlives static destruction at exit.
    static std::shared_ptr<URLSession>* session = new std::shared_ptr<URLSession>(create());
    return *session;
}

URLSession::URLSession(URLSessionConfiguration configuration) : m_config(std::move(configuration)) {
    if (!m_config.caFile.empty()) {
        // Read and converted once per session; each task then copies the resulting PEM.
        m_caPem = readCertificateAsPem(m_config.caFile);
        if (m_caPem.empty()) {
            // Only the extra anchor is lost: the system's anchors still apply.
            os::log("[URLSession] CA file %s cannot be read", m_config.caFile.c_str());
        }
    }
}

URLSession::~URLSession() = default;

std::shared_ptr<URLSessionTask> URLSession::makeTask(URLRequest request, int kind, DataCompletion data,
                                                     DownloadCompletion download) {
    // The idle time-out uses the request's value if it is positive, otherwise the configuration's
    // if that is positive, otherwise 60. A request with 0 in a session set to 30 gets 30.
    auto impl = std::make_shared<URLSessionTask::Impl>();
    impl->id = g_nextTaskId.fetch_add(1);
    impl->kind = kind;
    impl->dataCompletion = std::move(data);
    impl->downloadCompletion = std::move(download);
    impl->queue = m_config.delegateQueue ? m_config.delegateQueue : DispatchQueue::main();
    impl->idleTimeout = request.timeoutInterval > 0              ? request.timeoutInterval
                        : m_config.timeoutIntervalForRequest > 0 ? m_config.timeoutIntervalForRequest
                                                                 : 60;
    impl->resourceTimeout = m_config.timeoutIntervalForResource;
    impl->maximumBodySize = m_config.maximumBodySize;
    impl->caPem = m_caPem;
    impl->proxy = m_config.proxy;
    impl->proxyUserPassword = m_config.proxyUserPassword;
    impl->noProxy = m_config.noProxy;
    impl->request = std::move(request);
    auto task = std::shared_ptr<URLSessionTask>(new URLSessionTask(impl));
    bool invalidated;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        invalidated = m_invalidated;
        if (!invalidated) {
            // Expired entries are pruned on each new task, so the list does not grow with tasks
            // nobody holds any more.
            std::erase_if(m_tasks, [](const auto& w) { return w.expired(); });
            m_tasks.push_back(impl);
        }
    }
    // A task made after invalidation is already Completed when returned. Its completion is queued,
    // and resume() on it does nothing.
    if (invalidated) {
        impl->cancelRequested.store(true);
        impl->complete(std::nullopt, URLError{URLErrorCancelled, "session invalidated"});
    }
    return task;
}

std::shared_ptr<URLSessionTask> URLSession::dataTask(URLRequest request, DataCompletion completion) {
    return makeTask(std::move(request), KindData, std::move(completion), nullptr);
}

std::shared_ptr<URLSessionTask> URLSession::uploadTask(URLRequest request, std::vector<uint8_t> body,
                                                       DataCompletion completion) {
    request.httpBody = std::move(body);
    // An empty or GET method becomes POST; PUT, PATCH and other methods are kept.
    if (request.httpMethod.empty() || request.httpMethod == "GET") {
        request.httpMethod = "POST";
    }
    return makeTask(std::move(request), KindUpload, std::move(completion), nullptr);
}

std::shared_ptr<URLSessionTask>
URLSession::uploadTask(URLRequest request, std::shared_ptr<URLBodyStream> body, DataCompletion completion) {
    // Cleared so the stream is the only body; setUp prefers the stream whenever it is set.
    request.httpBody.clear();
    if (request.httpMethod.empty() || request.httpMethod == "GET") {
        request.httpMethod = "POST";
    }
    if (!body) {
        // A null stream is replaced by a default-constructed URLBodyParts.
        body = std::make_shared<URLBodyParts>();
    }
    // Set before the caller can resume the task; read on the network thread only.
    auto task = makeTask(std::move(request), KindUpload, std::move(completion), nullptr);
    task->m_impl->bodyStream = std::move(body);
    return task;
}

std::shared_ptr<URLSessionTask> URLSession::downloadTask(URLRequest request, DownloadCompletion completion) {
    return makeTask(std::move(request), KindDownload, nullptr, std::move(completion));
}

void URLSession::finishTasksAndInvalidate() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only blocks new tasks; tasks already made keep running and complete as usual.
    m_invalidated = true;
}

void URLSession::invalidateAndCancel() {
    std::vector<std::weak_ptr<URLSessionTask::Impl>> tasks;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_invalidated = true;
        // Taking the list under the lock lets each cancel run after the session lock is released.
        tasks.swap(m_tasks);
    }
    for (auto& weak : tasks) {
        if (auto impl = weak.lock()) {
            // A temporary URLSessionTask sharing the Impl runs the normal cancel path; destroying
            // it leaves the Impl to its other owners.
            URLSessionTask(impl).cancel();
        }
    }
}

} // namespace os
