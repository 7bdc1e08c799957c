/*
 * Fetches a URL and hands the answer back as text, bytes or parsed JSON through the callback
 * stored for that kind. Each public entry point stores its callback, answers at once for an absent
 * URL, and otherwise picks a path. sessionText and sessionJson run one URL session per request.
 * threadRead runs a blocking fetch on a tracked worker thread and posts the outcome to the main
 * queue. Both paths end in deliver, which drops everything once requestCancel has set the flag,
 * and they reach the object only through a weak reference, so a destroyed object gets no report.
 */
#include "kit/vod/downloads/vod_require_net.h"

#include "kit/common/text/qv_json_depth.h"
#include "kit/common/text/qv_text_codec.h"
#include "kit/vod/downloads/vod_https.h"
#include "kit/vod/records/vod_globale_config.h"
#include "os/dispatch_queue.h"
#include "os/log.h"
#include "os/user_defaults.h"

namespace {

// The kind handed to threadRead and deliver; deliver treats any value other than text or data as
// JSON.
enum RequireNetKind { kNetText = 0, kNetData = 1, kNetJson = 2 };

// Seconds, used as the session configuration's timeout, as each request's timeoutInterval and as
// the blocking fetch's limit.
constexpr double kRequireNetTimeout = 30;

std::string requireNetReplaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) {
        return text;
    }
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The blocking read's escaping: bytes that may not stand in a URL become
// their percent form; the URL's structure stays.
std::string requireNetEscapeURL(const std::string& url) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // A space (0x20) becomes "%20" and the byte 0xC3 becomes "%C3"; '%', '/', ':', '?' and '#'
    // pass through, so an already escaped URL and its query are left as they are.
    for (unsigned char c : url) {
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
            c == '{' || c == '|' || c == '}') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Null for text nested deeper than QVJsonNestedDeeperThan allows, for malformed text (parsing with
// exceptions off gives a discarded value) and for a bare scalar such as "5"; only an object or
// array comes through, and callers treat null as failure.
nlohmann::json requireNetParseJson(const std::string& body) {
    if (QVJsonNestedDeeperThan(body)) {
        return nullptr;
    }
    nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_array())) {
        return nullptr;
    }
    return parsed;
}

} // namespace

std::optional<std::string> qvVodChatXMLForRecordURL(const std::string& xmlUrl) {
    const size_t slash = xmlUrl.rfind('/');
    const std::string last = slash == std::string::npos ? xmlUrl : xmlUrl.substr(slash + 1);
    if (last.size() < 4 || last.compare(last.size() - 4, 4, ".xml") != 0) {
        return std::nullopt;
    }
    return requireNetReplaceAll(requireNetReplaceAll(xmlUrl, last, "chat.xml"), "http://", "https://");
}

std::shared_ptr<VodRequireNet> VodRequireNet::shareNet() {
    // Destroyed at exit, which joins its worker threads.
    static const std::shared_ptr<VodRequireNet> shared = create();
    return shared;
}

std::shared_ptr<VodRequireNet> VodRequireNet::create() {
    // Plain new because the constructor is private and make_shared could not reach it; the object
    // must live in a shared_ptr because the request paths call weak_from_this.
    return std::shared_ptr<VodRequireNet>(new VodRequireNet());
}

void VodRequireNet::requireUrl(const std::optional<std::string>& url, TextBlock responseBlock) {
    // Stored before the URL check, so even an absent URL replaces the pending callback; requireUrl
    // and requireUrlEx share this field.
    m_rblock = std::move(responseBlock);
    if (!url) {
        if (m_rblock) {
            // Answered synchronously on the caller's thread without passing through deliver, so
            // this answer still comes after requestCancel.
            m_rblock(false, std::nullopt);
        }
        return;
    }
    // httpMode selects the blocking worker read; otherwise a URL session serves the request.
    if (VodGlobaleConfig::sharedInstance().httpMode) {
        threadRead(*url, kNetText);
    } else {
        sessionText(*url);
    }
}

void VodRequireNet::requireUrlEx(const std::optional<std::string>& url, TextBlock responseBlock) {
    m_rblock = std::move(responseBlock);
    if (!url) {
        if (m_rblock) {
            m_rblock(false, std::nullopt);
        }
        return;
    }
    // Ignores httpMode: this text request always takes the blocking worker path.
    threadRead(*url, kNetText);
}

void VodRequireNet::requireUrlImageData(const std::optional<std::string>& url, DataBlock responseBlock) {
    m_datablock = std::move(responseBlock);
    if (!url) {
        if (m_datablock) {
            m_datablock(false, std::nullopt);
        }
        return;
    }
    threadRead(*url, kNetData);
}

void VodRequireNet::requireUrlFinishBlock(const std::optional<std::string>& url, JsonBlock finishBlock) {
    m_dblock = std::move(finishBlock);
    if (!url) {
        if (m_dblock) {
            m_dblock(false, nullptr);
        }
        return;
    }
    if (VodGlobaleConfig::sharedInstance().httpMode) {
        threadRead(*url, kNetJson);
    } else {
        sessionJson(*url);
    }
}

void VodRequireNet::requestCancel() {
    // Once set, deliver drops every result that arrives later, including one from a session
    // already running.
    m_isCancel = true;
    m_threads.cancel();
}

void VodRequireNet::sessionText(const std::string& url) {
    // The completion captures session, keeping it alive until the single task ends, and then
    // invalidates it.
    auto session = os::URLSession::create(qvVodSessionConfiguration(kRequireNetTimeout));
    os::URLRequest request;
    // Only text upgrades the scheme; sessionJson sends the URL as given.
    request.url = requireNetReplaceAll(url, "http://", "https://");
    request.timeoutInterval = kRequireNetTimeout;
    std::weak_ptr<VodRequireNet> weak = weak_from_this();
    auto task = session->dataTask(std::move(request), [weak, session](std::vector<uint8_t> data,
                                                                      std::optional<os::URLResponse> response,
                                                                      std::optional<os::URLError> error) {
        session->finishTasksAndInvalidate();
        if (error) {
            os::log("[VodRequireNet] error: %s", error->description.c_str());
        }
        // Exactly 200: a 404 whose body is "not here" counts as a failure, and deliver then hands
        // no text.
        const bool ok = !error && response && response->statusCode == 200;
        if (auto self = weak.lock()) {
            self->deliver(kNetText, ok, std::move(data), nullptr);
        }
    });
    task->resume();
}

void VodRequireNet::sessionJson(const std::string& url) {
    auto session = os::URLSession::create(qvVodSessionConfiguration(kRequireNetTimeout));
    os::URLRequest request;
    request.url = url;
    request.timeoutInterval = kRequireNetTimeout;
    std::weak_ptr<VodRequireNet> weak = weak_from_this();
    auto task = session->dataTask(std::move(request), [weak, session](std::vector<uint8_t> data,
                                                                      std::optional<os::URLResponse>,
                                                                      std::optional<os::URLError> error) {
        session->finishTasksAndInvalidate();
        if (error) {
            os::log("[VodRequireNet] error: %s", error->description.c_str());
        }
        // An empty body skips parsing and stays null, so ok below is false.
        nlohmann::json parsed =
            data.empty() ? nlohmann::json() : requireNetParseJson(std::string(data.begin(), data.end()));
        // Written before deliver checks the cancel flag, so the chat address is stored even after
        // requestCancel or once the object is gone.
        if (parsed.is_object() && parsed.contains("xmlUrl") && parsed["xmlUrl"].is_string()) {
            if (auto chat = qvVodChatXMLForRecordURL(parsed["xmlUrl"].get<std::string>())) {
                os::log("chatxml: %s", chat->c_str());
                os::UserDefaults::standard().setString(*chat, "quorvaneChatXML");
                os::UserDefaults::standard().synchronize();
            }
        }
        // The HTTP status is not checked on this path: any reply whose body parses to an object or
        // array counts as success.
        const bool ok = !error && !parsed.is_null();
        if (auto self = weak.lock()) {
            self->deliver(kNetJson, ok, {}, ok ? std::move(parsed) : nlohmann::json());
        }
    });
    task->resume();
}

void VodRequireNet::threadRead(const std::string& url, int kind) {
    std::weak_ptr<VodRequireNet> weak = weak_from_this();
    // The worker holds only url, kind and a weak reference; cancelled is the token from
    // VodWorkerThreads, passed on to the blocking fetch.
    m_threads.start([weak, url, kind](const std::shared_ptr<std::atomic<bool>>& cancelled) {
        os::URLRequest request;
        // Escapes the URL but keeps its scheme, unlike sessionText.
        request.url = requireNetEscapeURL(url);
        request.timeoutInterval = kRequireNetTimeout;
        QVVodFetchResult result = qvVodBlockingFetch(std::move(request), kRequireNetTimeout, cancelled);
        // Only a transport error fails here, so text and bytes succeed whatever the HTTP status.
        bool ok = !result.error;
        nlohmann::json parsed;
        if (ok && kind == kNetJson) {
            std::string text(result.data.begin(), result.data.end());
            // CRLF first, then a lone LF, then tabs, removed across the whole text, inside string
            // values too; "{\"n\":\n1}" becomes "{\"n\":1}".
            for (const char* gap : {"\r\n", "\n", "\t"}) {
                text = requireNetReplaceAll(text, gap, "");
            }
            parsed = requireNetParseJson(text);
            ok = !parsed.is_null();
        }
        // Only the main thread touches the object's fields.
        os::DispatchQueue::main()->async(
            [weak, kind, ok, data = std::move(result.data), parsed = std::move(parsed)]() mutable {
                if (auto self = weak.lock()) {
                    self->deliver(kind, ok, std::move(data), std::move(parsed));
                }
            });
    });
}

void VodRequireNet::deliver(int kind, bool ok, std::vector<uint8_t> body, nlohmann::json parsed) {
    // Checked before any callback is touched; a cancelled object reports nothing through this
    // path.
    if (m_isCancel) {
        return;
    }
    switch (kind) {
    case kNetText: {
        std::string text(body.begin(), body.end());
        // Text that is not valid UTF-8 turns a success into a failure with no text.
        ok = ok && qvIsValidUTF8(text);
        // A copy: the callback may start the next request, which replaces the field.
        if (TextBlock block = m_rblock) {
            block(ok, ok ? std::optional<std::string>(std::move(text)) : std::nullopt);
        }
        break;
    }
    case kNetData:
        if (DataBlock block = m_datablock) {
            // Bytes are handed on unchecked.
            block(ok, ok ? std::optional<std::vector<uint8_t>>(std::move(body)) : std::nullopt);
        }
        break;
    // Any other kind is JSON, which carries a null value on failure.
    default:
        if (JsonBlock block = m_dblock) {
            block(ok, ok ? parsed : nlohmann::json());
        }
        break;
    }
}
