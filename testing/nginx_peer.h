// Test support (header only, tests only): an nginx started on 127.0.0.1 (or
// another loopback address) and free ports with a private root folder,
// optionally with a TLS server whose certificate comes from a test CA made by
// openssl, and optionally with the RTMP module serving live applications on
// port 1935 of the same address. Stopped and cleaned by the destructor. Used
// on the test's own thread.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/peer_process.h"

namespace qvtest {

// Files of a throw-away CA and a server certificate (CN 127.0.0.1; by
// default for IP 127.0.0.1 and DNS localhost).
struct TestCertificates {
    std::string caPem;
    std::string serverPem;
    std::string serverKey;
};

inline bool RunQuiet(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// aNames: the server certificate's subject alternative names, openssl's form.
inline bool MakeTestCertificates(const std::string& dir, TestCertificates& out,
                                 const std::string& aNames = "IP:127.0.0.1,DNS:localhost") {
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    std::ofstream(dir + "/server.ext") << "subjectAltName=" << aNames
                                       << "\n"
                                          "basicConstraints=CA:FALSE\n"
                                          "keyUsage=digitalSignature,keyEncipherment\n"
                                          "extendedKeyUsage=serverAuth\n";
    bool ok =
        RunQuiet(
            "openssl req -x509 " + ec + " -keyout '" + dir + "/ca.key' -out '" + dir +
            "/ca.pem' -days 2 -subj '/CN=Quorvane Test CA'"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign") &&
        RunQuiet("openssl req " + ec + " -keyout '" + dir + "/server.key' -out '" + dir +
                 "/server.csr' -subj '/CN=127.0.0.1'") &&
        RunQuiet("openssl x509 -req -in '" + dir + "/server.csr' -CA '" + dir + "/ca.pem' -CAkey '" + dir +
                 "/ca.key' -CAcreateserial -out '" + dir + "/server.pem' -days 2 -extfile '" + dir +
                 "/server.ext'");
    out = TestCertificates{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
    return ok;
}

class NginxPeer {
public:
    NginxPeer() : m_dir(MakeTempDir("qv-nginx")) {}
    ~NginxPeer() {
        m_process.Stop();
        // nginx's own account of a failed test goes with it: its folder
        // goes away here.
        if (::testing::Test::HasFailure())
            PrintFile(m_dir + "/error.log", "nginx: ");
        RemoveTree(m_dir);
    }
    NginxPeer(const NginxPeer&) = delete;
    NginxPeer& operator=(const NginxPeer&) = delete;

    // Before Start: the loopback address every server listens on.
    void SetListenAddress(const std::string& host) { m_host = host; }
    // Before Start: RTMP applications on a port of the listen address (1935
    // by default), each "application <name> { <body> }", with the server's
    // own directives (chunk_size, ping...) or the module's defaults (its
    // 60 s ping among them).
    struct RtmpApplication {
        std::string name;
        std::string body = "live on;";
    };
    void SetRtmp(const std::vector<RtmpApplication>& apps, int port = 1935,
                 const std::string& directives = "") {
        m_rtmpApps = apps;
        m_rtmpPort = port;
        m_rtmpDirectives = directives;
    }
    // Live applications on port 1935.
    void SetRtmpApplications(const std::vector<std::string>& names) {
        std::vector<RtmpApplication> apps;
        for (const std::string& name : names)
            apps.push_back(RtmpApplication{name});
        SetRtmp(apps);
    }
    int RtmpPort() const { return m_rtmpPort; }
    static bool HaveRtmpModule() { return std::ifstream(kRtmpModule).good(); }

    // `locations` goes into every server block. With certificates, a TLS
    // server listens too. False when nginx is missing or did not come up.
    // A port picked free can be taken before nginx binds it: nginx then
    // exits, and whatever took the port would answer in its place. So each
    // try picks fresh ports, and only nginx's pid file (written once all its
    // listeners are bound) says that it came up.
    bool Start(const std::string& locations, const TestCertificates* tls = nullptr) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (StartOnce(locations, tls))
                return true;
            m_process.Stop();
        }
        return false;
    }

    // Stops nginx now (the destructor also does).
    void Stop() { m_process.Stop(); }

    std::string Root() const { return m_dir + "/www"; }
    std::string Url(const std::string& path) const {
        return "http://" + m_host + ":" + std::to_string(m_port) + path;
    }
    std::string TlsUrl(const std::string& path) const {
        return "https://" + m_host + ":" + std::to_string(m_tlsPort) + path;
    }
    const std::string& Dir() const { return m_dir; }
    // The HTTP port (after Start).
    int Port() const { return m_port; }

    // ---- the live players' end-to-end and page tests ----
    // The access-log directive to pass in `locations`: every request of the
    // HTTP servers is logged to AccessLogPath().
    std::string AccessLogDirective() const { return "access_log " + AccessLogPath() + ";"; }
    std::string AccessLogPath() const { return m_dir + "/access.log"; }
    // The paths of the GET requests logged so far, in order.
    std::vector<std::string> RequestedPaths() const {
        std::vector<std::string> out;
        std::ifstream log(AccessLogPath());
        for (std::string line; std::getline(log, line);) {
            const size_t get = line.find("\"GET ");
            if (get != std::string::npos)
                out.push_back(line.substr(get + 5, line.find(' ', get + 5) - get - 5));
        }
        return out;
    }

private:
    bool StartOnce(const std::string& locations, const TestCertificates* tls) {
        std::string nginx = FindProgram("nginx");
        if (nginx.empty()) {
            nginx = "/usr/sbin/nginx";
        }
        m_port = FreeLoopbackPort(m_host);
        m_tlsPort = 0;
        for (int i = 0; tls && i < 8 && (m_tlsPort == 0 || m_tlsPort == m_port); ++i)
            m_tlsPort = FreeLoopbackPort(m_host);
        const std::string pidFile = m_dir + "/nginx.pid";
        std::remove(pidFile.c_str());
        const std::string www = Root();
        std::system(("mkdir -p '" + www + "'").c_str());
        std::string conf =
            m_rtmpApps.empty() ? std::string() : std::string("load_module ") + kRtmpModule + ";\n";
        conf += "daemon off; master_process off; worker_processes 1;\n"
                "pid " +
                pidFile + "; error_log " + m_dir +
                "/error.log;\n"
                "events { worker_connections 64; }\n"
                "http {\n access_log off; default_type application/octet-stream;\n";
        for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
            conf += std::string(" ") + kind + "_temp_path " + m_dir + "/tmp_" + kind + ";\n";
        }
        conf += " server { listen " + m_host + ":" + std::to_string(m_port) + "; root " + www + ";\n" +
                locations + "\n }\n";
        if (tls) {
            conf += " server { listen " + m_host + ":" + std::to_string(m_tlsPort) + " ssl; root " + www +
                    ";\n" + "  ssl_certificate " + tls->serverPem + "; ssl_certificate_key " +
                    tls->serverKey + ";\n" + locations + "\n }\n";
        }
        conf += "}\n";
        if (!m_rtmpApps.empty()) {
            conf += "rtmp { server { listen " + m_host + ":" + std::to_string(m_rtmpPort) + ";\n" +
                    m_rtmpDirectives + "\n";
            for (const RtmpApplication& app : m_rtmpApps)
                conf += "  application " + app.name + " { " + app.body + " }\n";
            conf += "} }\n";
        }
        std::ofstream(m_dir + "/nginx.conf") << conf;
        if (!m_process.Start({nginx, "-p", m_dir, "-c", m_dir + "/nginx.conf"}, m_dir + "/nginx.out")) {
            return false;
        }
        return m_process.WaitUntil([&] { return std::ifstream(pidFile).good(); }, 10000) &&
               WaitForAddress(m_host, m_port) && (!tls || WaitForAddress(m_host, m_tlsPort)) &&
               (m_rtmpApps.empty() || WaitForAddress(m_host, m_rtmpPort));
    }

    static constexpr const char* kRtmpModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

    std::string m_dir;
    std::string m_host = "127.0.0.1";
    std::vector<RtmpApplication> m_rtmpApps;
    int m_rtmpPort = 1935;
    std::string m_rtmpDirectives;
    PeerProcess m_process;
    int m_port = 0;
    int m_tlsPort = 0;
};

} // namespace qvtest
