/*
 * Masks secret field values for logging. Forms and URL queries are split on '&' and each name is
 * checked with isSecretName. JSON is walked by redactJson, which sends object keys to the same
 * check. Strings that look like a form or an embedded document go back through QVRedactFormSecrets
 * or redactBody. The depth counter passed along every recursive step stops the walk at 256 levels.
 */
#include "kit/common/text/qv_secret_redaction.h"

#include <algorithm>
#include <cctype>

#include "kit/common/text/qv_url_encode.h"

namespace {

// The name is matched after percent-decoding, and the raw name is kept when decoding fails, so
// "pass%77ord" is caught. The check is a substring match in lower case, so "thirdToken" matches.
// "k" must match exactly, so "kk" does not.
bool isSecretName(std::string name) {
    if (auto decoded = URLDecode(name)) {
        name = *decoded;
    }
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == "k") {
        return true; // the login forms' third-party token
    }
    for (const char* word : {"password", "watchword", "passcode", "token"}) {
        if (name.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Fields keep their order and their separators. A field with no '=' is copied as it is. Because
// the loop runs while start <= size, a trailing '&' yields an empty last field: "a=1&" gives "a=1"
// plus '&', then "", so the result is "a=1&". Empty input gives "".
std::string redactPairs(const std::string& pairs) {
    std::string out;
    size_t start = 0;
    while (start <= pairs.size()) {
        size_t end = pairs.find('&', start);
        if (end == std::string::npos) {
            end = pairs.size();
        }
        std::string field = pairs.substr(start, end - start);
        size_t eq = field.find('=');
        if (eq != std::string::npos && isSecretName(field.substr(0, eq))) {
            field = field.substr(0, eq) + "=***";
        }
        out += field;
        if (end < pairs.size()) {
            out += '&';
        }
        start = end + 1;
    }
    return out;
}

} // namespace

std::string QVRedactFormSecrets(const std::string& text) {
    // Only the part after the first '?' is treated as fields; the address before it is copied
    // unchanged.
    size_t query = text.find('?');
    if (query != std::string::npos) {
        return text.substr(0, query + 1) + redactPairs(text.substr(query + 1));
    }
    if (text.find("://") != std::string::npos) {
        return text; // a URL without a query holds no fields
    }
    return redactPairs(text);
}

namespace {

// A log line needs no more than this; deeper parts of an answer from a peer
// are cut rather than walked on an unbounded stack.
constexpr size_t kMaxRedactionDepth = 256;
constexpr const char* kTooDeep = "(nested too deep)";

std::string redactBody(const std::string& body, size_t depth);

nlohmann::json redactJson(const nlohmann::json& value, size_t depth) {
    // The cut applies only to lists and objects, so a scalar at depth 256 is still returned or
    // redacted.
    if ((value.is_object() || value.is_array()) && depth >= kMaxRedactionDepth) {
        return kTooDeep;
    }
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            // A secret key's value becomes "***" whatever its type, and its contents are never
            // walked.
            out[it.key()] =
                isSecretName(it.key()) ? nlohmann::json("***") : redactJson(it.value(), depth + 1);
        }
        return out;
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& v : value) {
            out.push_back(redactJson(v, depth + 1));
        }
        return out;
    }
    if (value.is_string()) {
        // A text may itself carry a form or a JSON document (an echoed body).
        const std::string& text = value.get_ref<const std::string&>();
        if (!text.empty() && (text[0] == '{' || text[0] == '[')) {
            // The embedded document counts one level deeper, so chains of echoed bodies are
            // bounded by the same limit.
            return redactBody(text, depth + 1);
        }
        if (text.find('=') != std::string::npos) {
            return QVRedactFormSecrets(text);
        }
    }
    return value;
}

std::string redactBody(const std::string& body, size_t depth) {
    // With exceptions off, malformed input yields a discarded value, which then falls back to form
    // redaction.
    nlohmann::json parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_discarded() && (parsed.is_object() || parsed.is_array())) {
        // The replace handler turns invalid UTF-8 in strings into U+FFFD instead of throwing
        // during the dump.
        return redactJson(parsed, depth).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return QVRedactFormSecrets(body);
}

} // namespace

nlohmann::json QVRedactJsonSecrets(const nlohmann::json& value) {
    return redactJson(value, 0);
}

std::string QVRedactBodySecrets(const std::string& body) {
    return redactBody(body, 0);
}
