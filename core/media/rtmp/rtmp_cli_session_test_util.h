// Test support for the RTMP session tests: a sink that records every
// callback, and a fixture that owns the thread manager (the test thread is the
// main task thread) and pumps it. Header only; the test's own thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/smart_pointer.h"
#include "core/media/rtmp/rtmp_client_session.h"
#include "testing/thread_test_util.h"

namespace rtmp_test {

struct AvFrame {
    BYTE audio = 0;
    unsigned int time = 0;
    std::string payload;
};

class RecordingSessionSink : public IZKRtmpCliSessionSink {
public:
    void OnConnect(int aResult) override { connects.push_back(aResult); }
    void OnPlay(int aResult) override { plays.push_back(aResult); }
    void OnPublish(int aResult, const std::string aDetails) override {
        publishes.push_back(aResult);
        details = aDetails;
    }
    void OnRecvAVData(CDataPackage& aPayload, BYTE aIsAudio, unsigned int aTime) override {
        frames.push_back({aIsAudio, aTime, aPayload.FlattenPackage()});
    }
    void OnStop(int aResult) override { stops.push_back(aResult); }
    void OnMetaData(CRtmpNotify* aNotify, unsigned int) override {
        metadata.push_back(aNotify ? aNotify->GetName() : std::string());
    }

    std::vector<int> connects, plays, publishes, stops;
    std::vector<std::string> metadata;
    std::vector<AvFrame> frames;
    std::string details;
};

class SessionFixture : public ThreadManagerFixture {
protected:
    void SetUp() override {
        ThreadManagerFixture::SetUp();
        m_session = new CRtmpClientSession();
    }
    void TearDown() override {
        if (m_session)
            m_session->Stop();
        m_session = nullptr;
        Pump([] { return false; }, 50);
        ThreadManagerFixture::TearDown();
    }

    CSmartPointer<CRtmpClientSession> m_session;
    RecordingSessionSink m_sink;
};

} // namespace rtmp_test
