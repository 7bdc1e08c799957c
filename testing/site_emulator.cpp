/*
 * Runs PHP's built-in web server with a router script over a private temporary data folder, and
 * exchanges everything with it through files in that folder: answers and delays are written there
 * as JSON, and kept requests are read back from a JSON-lines log. Start chooses a port once and
 * reuses it on later starts. Stop ends php but keeps the port bound by a socket that never
 * listens, and Start closes that socket just before php binds the port again. Each query on kept
 * requests parses the log again from the start.
 */
#include "testing/site_emulator.h"
#include "testing/testing_source_dir.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace qvtest {

namespace {

// Turns each three input bytes into four alphabet characters, and pads a one- or two-byte tail
// with '=' to a full group of four; for example "ab" (0x61, 0x62) skips the loop, takes the
// two-byte branch and gives "YWI=".
std::string base64(const std::string& in) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Testing i + 2 < size takes whole triples only and never subtracts from the unsigned size.
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], table[v & 63]};
    }
    if (i + 1 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        out += {table[v >> 18], table[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
    }
    return out;
}

// A set QV_SOURCE_DIR wins over the path compiled into TestingSourceDir.
std::string routerPath() {
    const char* source = std::getenv("QV_SOURCE_DIR");
    return (source ? std::string(source) + "/testing" : std::string(TestingSourceDir())) +
           "/site_emulator/router.php";
}

} // namespace

SiteEmulator::SiteEmulator() : m_dir(MakeTempDir("qv-site")), m_data(m_dir + "/data") {
    // The tmp folder has to exist before php starts, because Start names it as php's
    // upload_tmp_dir.
    std::system(("mkdir -p '" + m_data + "/tmp'").c_str());
}

SiteEmulator::~SiteEmulator() {
    // Ends php before its folders are removed.
    m_process.Stop();
    if (m_portHold >= 0) {
        close(m_portHold);
    }
    RemoveTree(m_dir);
}

// A running server only counts as started for the host it already uses. A new host resets the
// port, so a free port is chosen on that address.
bool SiteEmulator::Start(const std::string& host) {
    if (m_process.Running()) {
        return host == m_host;
    }
    if (host != m_host) {
        m_host = host;
        m_port = 0;
    }
    return Start();
}

bool SiteEmulator::Start() {
    if (m_process.Running()) {
        return true;
    }
    // A port is chosen only once, so Url keeps working across a Stop and a later Start.
    if (m_port == 0) {
        m_port = FreeLoopbackPort(m_host);
    }
    // The socket held by Stop must be closed first, or php could not bind the same port.
    if (m_portHold >= 0) {
        close(m_portHold);
        m_portHold = -1;
    }
    const std::string php = FindProgram("php");
    if (php.empty()) {
        return false;
    }
    // Large uploads stream into the private folder; no size limit gets in the
    // way of the benchmark's archives.
    if (!m_process.Start({php, "-d", "upload_max_filesize=0", "-d", "post_max_size=0", "-d",
                          "upload_tmp_dir=" + m_data + "/tmp", "-d", "memory_limit=-1", "-d",
                          "display_errors=stderr", "-S", m_host + ":" + std::to_string(m_port), "-t", m_data,
                          routerPath()},
                         m_dir + "/php.log")) {
        return false;
    }
    // Succeeds only once the address is reachable.
    return WaitForAddress(m_host, m_port);
}

void SiteEmulator::Stop() {
    const bool wasRunning = m_process.Running();
    m_process.Stop();
    // There is nothing to hold if php was not running, a hold socket already exists, or no port
    // was ever chosen.
    if (!wasRunning || m_portHold >= 0 || m_port == 0) {
        return;
    }
    // SO_REUSEADDR so the bind succeeds beside the old server's TIME_WAIT
    // connections; a socket that never listens answers connects with a reset.
    m_portHold = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(m_portHold, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, m_host.c_str(), &addr.sin_addr);
    addr.sin_port = htons(static_cast<uint16_t>(m_port));
    // If the bind fails, the port stays unheld and m_portHold goes back to -1.
    if (bind(m_portHold, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(m_portHold);
        m_portHold = -1;
    }
}

std::string SiteEmulator::Url(const std::string& path) const {
    return "http://" + m_host + ":" + std::to_string(m_port) + path;
}

void SiteEmulator::SetAnswer(const std::string& path, int status, const std::string& body,
                             const std::string& contentType) {
    // The body is stored as base64 so that binary bytes survive in JSON text.
    m_answers[path] = {{"status", status}, {"bodyBase64", base64(body)}, {"type", contentType}};
    // Writing to a temporary file and renaming it replaces answers.json in one step, so a reader
    // never sees half a file.
    std::ofstream(m_data + "/answers.json.tmp") << m_answers.dump();
    std::rename((m_data + "/answers.json.tmp").c_str(), (m_data + "/answers.json").c_str());
}

void SiteEmulator::SetDelay(const std::string& path, int delayMs) {
    if (delayMs > 0) {
        m_delays[path] = delayMs;
    } else {
        m_delays.erase(path);
    }
    std::ofstream(m_data + "/delays.json.tmp") << m_delays.dump();
    std::rename((m_data + "/delays.json.tmp").c_str(), (m_data + "/delays.json").c_str());
}

void SiteEmulator::ClearAnswers() {
    m_answers = nlohmann::json::object();
    // Only the answers go; delays set earlier stay in force.
    std::remove((m_data + "/answers.json").c_str());
}

std::vector<nlohmann::json> SiteEmulator::Requests(const std::string& path) const {
    std::vector<nlohmann::json> out;
    std::ifstream in(m_data + "/requests.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        // Parsing does not throw: a malformed or half-written line is discarded rather than
        // stopping the read.
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded() && (path.empty() || j.value("path", "") == path)) {
            out.push_back(std::move(j));
        }
    }
    return out;
}

bool SiteEmulator::WaitForRequests(const std::string& path, size_t count, int timeoutMs) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The whole log is read again every 10 ms until enough matching requests are there or the
    // deadline has passed.
    while (Requests(path).size() < count) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string SiteEmulator::Body(const nlohmann::json& request) const {
    // A request without bodyFile opens an empty path, so the result is an empty string.
    std::ifstream in(request.value("bodyFile", ""), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool SiteEmulator::JqAccepts(const nlohmann::json& request, const std::string& filter) const {
    std::string file = request.value("bodyFile", "");
    if (file.empty()) {
        return false;
    }
    // The filter goes in single quotes for the shell, and each quote inside it becomes '\'' (a'b
    // turns into 'a'\''b').
    std::string quoted = "'";
    for (char c : filter) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    quoted += "'";
    // Gives true only when the command exits with 0, so a missing jq or a body that is not JSON
    // also gives false.
    return std::system(("jq -e " + quoted + " '" + file + "' >/dev/null 2>&1").c_str()) == 0;
}

} // namespace qvtest
