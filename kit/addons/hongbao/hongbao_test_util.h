// Test support of the red-envelope and praise clients: the site emulator
// playing the service under "/hongbao/", the address record pointing there,
// and the requests of one test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/common/records/qv_addon_records.h"
#include "os/log.h"
#include "testing/main_thread.h"
#include "testing/site_emulator.h"

namespace hongbao_test {

class AddonServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_site = new qvtest::SiteEmulator();
        s_started = s_site->Start();
    }
    static void TearDownTestSuite() {
        delete s_site;
        s_site = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_started) << "php did not start";
        s_site->ClearAnswers();
        m_before = s_site->Requests().size();
        m_previousSink = os::setLogSink([this](const std::string& line) { m_logLines.push_back(line); });
    }
    void TearDown() override { os::setLogSink(m_previousSink); }

    template <typename Params> static Params params() {
        Params p;
        p.strAddress = s_site->Url("/hongbao/");
        p.strConfID = "w1";
        p.llSiteID = 7001;
        p.llUserID = 42;
        p.nType = 1;
        p.strAlb = "http%3A%2F%2Falb%3A80"; // held encoded
        p.strUserName = "Ann%20B";          // held encoded
        return p;
    }
    // This test's requests to the service operation `name`.
    std::vector<nlohmann::json> requests(const std::string& name) const {
        std::vector<nlohmann::json> out;
        auto all = s_site->Requests();
        for (size_t i = m_before; i < all.size(); ++i) {
            if (all[i]["path"] == "/hongbao/" + name) {
                out.push_back(all[i]);
            }
        }
        return out;
    }
    void answer(const std::string& name, const nlohmann::json& body, int status = 200) {
        s_site->SetAnswer("/hongbao/" + name, status, body.dump(), "application/json");
    }
    // Serves the main loop a while so that an answer that should not be
    // reported would show.
    static void settle() {
        os::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(500));
    }

    static qvtest::SiteEmulator* s_site;
    static bool s_started;
    size_t m_before = 0;
    os::LogSink m_previousSink;
    std::vector<std::string> m_logLines;
};

inline qvtest::SiteEmulator* AddonServiceTest::s_site = nullptr;
inline bool AddonServiceTest::s_started = false;

} // namespace hongbao_test
