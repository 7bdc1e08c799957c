#include "testing/site_emulator.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef QV_TESTING_SOURCE_DIR
#define QV_TESTING_SOURCE_DIR "testing"
#endif

namespace qvtest {

namespace {

std::string base64(const std::string& in) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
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

std::string routerPath() {
    const char* source = std::getenv("QV_SOURCE_DIR");
    return (source ? std::string(source) + "/testing" : std::string(QV_TESTING_SOURCE_DIR)) +
           "/site_emulator/router.php";
}

} // namespace

SiteEmulator::SiteEmulator() : m_dir(MakeTempDir("qv-site")), m_data(m_dir + "/data") {
    std::system(("mkdir -p '" + m_data + "/tmp'").c_str());
}

SiteEmulator::~SiteEmulator() {
    Stop();
    RemoveTree(m_dir);
}

bool SiteEmulator::Start() {
    if (m_process.Running()) {
        return true;
    }
    if (m_port == 0) {
        m_port = FreeLoopbackPort();
    }
    const std::string php = FindProgram("php");
    if (php.empty()) {
        return false;
    }
    // Large uploads stream into the private folder; no size limit gets in the
    // way of the benchmark's archives.
    if (!m_process.Start({php, "-d", "upload_max_filesize=0", "-d", "post_max_size=0", "-d",
                          "upload_tmp_dir=" + m_data + "/tmp", "-d", "memory_limit=-1", "-d",
                          "display_errors=stderr", "-S", "127.0.0.1:" + std::to_string(m_port), "-t", m_data,
                          routerPath()},
                         m_dir + "/php.log")) {
        return false;
    }
    return WaitForPort(m_port);
}

void SiteEmulator::Stop() { m_process.Stop(); }

std::string SiteEmulator::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void SiteEmulator::SetAnswer(const std::string& path, int status, const std::string& body,
                             const std::string& contentType) {
    m_answers[path] = {{"status", status}, {"bodyBase64", base64(body)}, {"type", contentType}};
    std::ofstream(m_data + "/answers.json.tmp") << m_answers.dump();
    std::rename((m_data + "/answers.json.tmp").c_str(), (m_data + "/answers.json").c_str());
}

void SiteEmulator::ClearAnswers() {
    m_answers = nlohmann::json::object();
    std::remove((m_data + "/answers.json").c_str());
}

std::vector<nlohmann::json> SiteEmulator::Requests(const std::string& path) const {
    std::vector<nlohmann::json> out;
    std::ifstream in(m_data + "/requests.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded() && (path.empty() || j.value("path", "") == path)) {
            out.push_back(std::move(j));
        }
    }
    return out;
}

bool SiteEmulator::WaitForRequests(const std::string& path, size_t count, int timeoutMs) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Requests(path).size() < count) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string SiteEmulator::Body(const nlohmann::json& request) const {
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
    std::string quoted = "'";
    for (char c : filter) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    quoted += "'";
    return std::system(("jq -e " + quoted + " '" + file + "' >/dev/null 2>&1").c_str()) == 0;
}

} // namespace qvtest
