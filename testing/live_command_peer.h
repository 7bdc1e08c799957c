// Test support (header only, tests only): the launcher of the scripted
// command server of the live players' channels (testing/live_command_server.py)
// on free loopback ports, with what the tests read back from it: the report
// of every command it received and its control requests. Stopped by its
// destructor. Used on the test's own thread.
#pragma once

#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <tinyxml.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "testing/peer_process.h"
#include "testing/testing_source_dir.h"

namespace livetest {

class CLiveCommandPeer {
public:
    struct Options {
        std::string host;               // "--host"; empty: 127.0.0.1, the server's own default
        bool webSocket = true;          // false: "--ws-port 0", nothing listens on WsPort()
        int httpPort = 0;               // 0: a free loopback port
        int wsPort = 0;                 // 0: a free loopback port
        std::vector<std::string> extra; // the player's form and answers ("--xml-form", "--stream-url", ...)
    };

    ~CLiveCommandPeer() { Stop(); }

    // Starts the server with its report in `dir`/report.jsonl and its log in
    // `dir`/server.log, and waits until its ports listen. False when it did
    // not come up.
    bool Start(const std::string& dir, const Options& options) {
        m_host = options.host.empty() ? "127.0.0.1" : options.host;
        m_httpPort = options.httpPort ? options.httpPort : qvtest::FreeLoopbackPort(m_host);
        m_wsPort = options.wsPort;
        for (int i = 0; i < 8 && (m_wsPort == 0 || m_wsPort == m_httpPort); ++i)
            m_wsPort = qvtest::FreeLoopbackPort(m_host); // two picks may meet: nothing holds the first
        m_report = dir + "/report.jsonl";
        m_log = dir + "/server.log";
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         std::string(qvtest::TestingSourceDir()) + "/live_command_server.py"};
        if (!options.host.empty())
            argv.insert(argv.end(), {"--host", options.host});
        argv.insert(argv.end(), {"--ws-port", options.webSocket ? std::to_string(m_wsPort) : "0",
                                 "--http-port", std::to_string(m_httpPort), "--report", m_report});
        argv.insert(argv.end(), options.extra.begin(), options.extra.end());
        // Each server its own log: a server stopped mid-line would leave
        // the next one's "ready" on the end of its last line.
        std::remove(m_log.c_str());
        m_logShown = false;
        return m_process.Start(argv, m_log) && WaitReady() && qvtest::WaitForAddress(m_host, m_httpPort) &&
               (!options.webSocket || qvtest::WaitForAddress(m_host, m_wsPort));
    }
    // The server's own log goes with a failed test, once per start (a test's
    // teardown and then the destructor both stop it): its folder is the test's.
    void Stop() {
        m_process.Stop();
        if (::testing::Test::HasFailure() && !m_log.empty() && !m_logShown) {
            qvtest::PrintFile(m_log, "command server: ");
            m_logShown = true;
        }
    }

    int HttpPort() const { return m_httpPort; }
    int WsPort() const { return m_wsPort; }
    const std::string& ReportPath() const { return m_report; }

    // One control request ("/control/<what>", e.g. "drop" or "push?msg=..."):
    // true when the server answered it.
    bool Control(const std::string& what) const {
        return qvtest::RunProgram(
                   {"curl", "-sf", "-o", "/dev/null",
                    "http://" + m_host + ":" + std::to_string(m_httpPort) + "/control/" + what}) == 0;
    }

    // The report's lines of the commands named `name`, in order.
    std::vector<std::string> Report(const std::string& name) const {
        std::vector<std::string> out;
        std::ifstream in(m_report);
        for (std::string line; std::getline(in, line);)
            if (line.find("\"name\": \"" + name + "\"") != std::string::npos)
                out.push_back(line);
        return out;
    }

    // The XML of every "send" command received, URL-decoded, in order; each
    // one's session id is expected to be `sessionId`.
    std::vector<std::string> SentXml(const char* sessionId) const {
        std::vector<std::string> out;
        for (const std::string& line : Report("send")) {
            cJSON* root = cJSON_Parse(line.c_str());
            const cJSON* query = cJSON_GetObjectItemCaseSensitive(root, "query");
            const cJSON* data = cJSON_GetObjectItemCaseSensitive(query, "data");
            const cJSON* session = cJSON_GetObjectItemCaseSensitive(query, "sessionid");
            if (cJSON_IsString(data) && cJSON_IsString(session)) {
                EXPECT_STREQ(sessionId, session->valuestring);
                out.push_back(data->valuestring);
            }
            cJSON_Delete(root);
        }
        return out;
    }

    // A query value as the control requests take it: all but letters,
    // digits and "-_." percent-encoded.
    static std::string UrlEncode(const std::string& text) {
        static const char* hex = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : text) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
                out += static_cast<char>(c);
            } else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        return out;
    }

private:
    // A listener on a port picked free may be another process's (the port
    // was taken before the server could bind it): only the server's own
    // "ready", written once it listens on both ports, says that it came up.
    bool WaitReady() {
        return m_process.WaitUntil(
            [&] {
                std::ifstream log(m_log);
                for (std::string line; std::getline(log, line);)
                    if (line == "ready")
                        return true;
                return false;
            },
            20000);
    }

    qvtest::PeerProcess m_process;
    std::string m_host = "127.0.0.1";
    std::string m_report, m_log;
    bool m_logShown = false;
    int m_httpPort = 0;
    int m_wsPort = 0;
};

// What the tests check of a command's XML: xmllint (when installed) reads
// it as well-formed (the file goes into `dir`), and an element's own text
// (its leading text and CDATA nodes).
inline bool XmlLintAccepts(const std::string& dir, const std::string& xml) {
    if (qvtest::FindProgram("xmllint").empty())
        return true;
    const std::string path = dir + "/lint.xml";
    std::ofstream(path) << xml;
    std::string out;
    return qvtest::RunProgram({"xmllint", "--noout", path}, &out) == 0;
}
inline std::string OwnText(const TiXmlElement* e) {
    std::string out;
    for (const TiXmlNode* n = e ? e->FirstChild() : nullptr; n && n->ToText(); n = n->NextSibling())
        out += n->Value();
    return out;
}

} // namespace livetest
