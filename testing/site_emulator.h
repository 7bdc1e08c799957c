// Test support: the site emulator, a router script for PHP's built-in web
// server (testing/site_emulator/router.php, routes in its routes/ folder)
// started on 127.0.0.1 and a free port with a private data folder. It keeps
// every request (PHP's own $_POST and $_FILES parsing, raw bodies, uploaded
// files) and answers by route, or as the test sets per path; a path with
// neither is served from the data folder when such a file is there. Stopped and
// cleaned by the destructor. Used on the test's own thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/peer_process.h"

namespace qvtest {

class SiteEmulator {
public:
    SiteEmulator();
    ~SiteEmulator();
    SiteEmulator(const SiteEmulator&) = delete;
    SiteEmulator& operator=(const SiteEmulator&) = delete;

    // Starts php on a free port, or again on the port of an earlier start.
    // False when php is missing or did not come up.
    bool Start();
    // Starts on another loopback address (a 127/8 host of the test's own, so
    // that peers on fixed ports can share it) and a free port there.
    bool Start(const std::string& host);
    const std::string& Host() const { return m_host; }
    // Stops php and keeps its port bound without listening until the next
    // Start: connects are refused, and no other test's peer can take the
    // port and be reached by this test's clients in the meantime.
    void Stop();
    bool Running() const { return m_process.Running(); }

    int Port() const { return m_port; }
    std::string Url(const std::string& path) const;
    const std::string& DataDir() const { return m_data; }

    // Answers every later request to `path` with this status and body
    // (binary-safe) instead of the route's own answer.
    void SetAnswer(const std::string& path, int status, const std::string& body,
                   const std::string& contentType = "text/plain");
    void ClearAnswers();
    // Holds every later answer to `path` for delayMs (0 removes the delay).
    void SetDelay(const std::string& path, int delayMs);

    // The requests kept so far, oldest first; only those to `path` when given.
    std::vector<nlohmann::json> Requests(const std::string& path = "") const;
    // Polls until `count` requests to `path` were kept (they are written once
    // answered); false after timeoutMs.
    bool WaitForRequests(const std::string& path, size_t count, int timeoutMs = 10000) const;
    // The raw body of a kept request (empty for multipart forms).
    std::string Body(const nlohmann::json& request) const;
    // Whether `jq -e filter` accepts the request's raw body.
    bool JqAccepts(const nlohmann::json& request, const std::string& filter) const;

private:
    std::string m_dir;  // removed by the destructor
    std::string m_data; // the document root
    nlohmann::json m_answers = nlohmann::json::object();
    nlohmann::json m_delays = nlohmann::json::object();
    PeerProcess m_process;
    int m_port = 0;
    std::string m_host = "127.0.0.1";
    int m_portHold = -1; // the bound, not listening socket while stopped
};

} // namespace qvtest
