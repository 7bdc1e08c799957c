// The RTMP client session as its users see it: the session interface, the
// sink it reports to, and the factory. The concrete session (chunking, AMF,
// transports) is in rtmp_client_session.h, which only the RTMP module
// includes. A session is owned by reference count; every call and every sink
// callback runs on the thread that called Connect (the main task thread).
#pragma once

#include <cstdint>
#include <string>

#include "core/base/base_types.h"
#include "core/base/reference_control.h"

class CDataPackage;
class CRtmpInvoke;
class CRtmpNotify;

// What the session reports. Implemented and owned by the user; strings and
// packages handed over belong to the session and are valid during the call.
class IZKRtmpCliSessionSink {
public:
    // 0 once the server accepted connect; the transport's code when TCP
    // failed; 10001 when the server refused or the connection was lost before.
    virtual void OnConnect(int aResult) = 0;
    // 0 on "NetStream.Play.Start".
    virtual void OnPlay(int aResult) = 0;
    // 0 on "NetStream.Publish.Start", 10001 for another "NetStream.Publish."
    // code; aDetails is the status object's "details" text.
    virtual void OnPublish(int aResult, const std::string aDetails) = 0;
    // Not called by the session.
    virtual void OnRecvData(CDataPackage& /*aData*/, unsigned int /*aTimestamp*/) {}
    // One audio (aIsAudio 1) or video message. aTime is the message's
    // timestamp for the first message of its kind, afterwards the difference
    // to the previous message of the same kind.
    virtual void OnRecvAVData(CDataPackage& aPayload, BYTE aIsAudio, unsigned int aTime) = 0;
    // 0 on "NetStream.Play.Stop"; 10001 when the connection was lost.
    virtual void OnStop(int aResult) = 0;
    // Not called by the session.
    virtual void OnRecvInvoke(CRtmpInvoke& /*aInvoke*/) {}
    // Every data message and command whose name is not handled below.
    virtual void OnMetaData(CRtmpNotify* aNotify, unsigned int aTimestamp) = 0;
    // The session's control vocabulary. A sink that only publishes or only
    // takes the media leaves these as they are.
    // onEms (aGroup 0) and onEmsGroup (aGroup 1).
    virtual void OnEms(unsigned int /*aId*/, const std::string /*aText*/, unsigned int /*aTransactionId*/,
                       BYTE /*aGroup*/) {}
    virtual void OnAnnotation(const std::string /*aText*/, unsigned int /*aTimestamp*/) {}
    virtual void OnQaResponse(const std::string /*a1*/, const std::string /*a2*/, const std::string /*a3*/,
                              const std::string /*a4*/, const std::string /*a5*/, const std::string /*a6*/,
                              unsigned int /*a7*/, unsigned int /*a8*/, int64_t /*a9*/, BYTE /*a10*/) {}
    virtual void OnQaHistory(const std::string /*aText*/) {}
    virtual void OnResource(const std::string /*aText*/) {}
    virtual void OnRoster(const std::string /*aText*/) {}
    virtual void OnDocSwitch(unsigned int /*aDocId*/, unsigned int /*aPage*/, const std::string /*aText*/) {}
    virtual void OnShowVideo(BYTE /*aShow*/) {}
    virtual void OnVote(const std::string /*aText*/) {}
    virtual void OnBroadcastStatus(unsigned int /*aStatus*/) {}
    virtual void OnJoinResult(int /*aResult*/) {}
    virtual void OnVideoSize(unsigned int /*aWidth*/, unsigned int /*aHeight*/) {}
    virtual void OnOpenUrl(const std::string /*aUrl*/) {}

protected:
    virtual ~IZKRtmpCliSessionSink() = default;
};

class IZKRtmpCliSession : public IReferenceControl {
public:
    // Starts connecting to the server of aTcUrl ("rtmp://[user:password@]host
    // [:port]/app[?query]"); the outcome comes through aSink->OnConnect.
    // 10015 when the session was already connected once.
    virtual int Connect(const std::string& aTcUrl, const std::string& aPageUrl,
                        IZKRtmpCliSessionSink* aSink) = 0;
    // createStream, then play / publish of aStreamName on the new stream.
    virtual int Play(const std::string& aStreamName) = 0;
    virtual int Publish(const std::string& aStreamName) = 0;
    // Sends the caller's command on the command chunk stream, message stream 0.
    virtual int SendInvoke(CRtmpInvoke& aInvoke) = 0;
    // Transaction id for commands the user builds: always 0.
    virtual int GetInvokeID() = 0;
    // Closes the connection; no sink call follows.
    virtual int Stop() = 0;
    // Tick (get_tick_count) of the last received bytes.
    virtual unsigned int GetLastRecvTime() = 0;
    // One audio or video message with its absolute timestamp (ms). 10013 while
    // earlier data still waits for the transport (the frame is dropped).
    virtual int SendAVData(CDataPackage& aPayload, unsigned int aTimestamp, BYTE aIsAudio) = 0;

protected:
    ~IZKRtmpCliSession() override = default;
};

// A new session with reference count 0; the caller takes the first reference.
extern "C" IZKRtmpCliSession* CreateCliSession();
