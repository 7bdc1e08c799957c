// CVodChat: fetches a recorded session's chat history from the service page
// by page (a small XML request posted per page), keeps the chats at or after
// the recording's start, groups them by time into the chat side file that
// CXmlReader merges, and reports the file's path once. CVodChatInfo holds the
// process-wide service settings (SetChatDownloadInfo / GetChatDownloadInfo).
// Made, driven and reported on one core thread (the main task thread); the
// request's completions and the page timer arrive there. Unlocked count;
// users hold it in a CSmartPointer.
#pragma once

#include "core/base/util/export.h"

#include <tinyxml.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "core/base/data_package.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/reference_control.h"
#include "core/base/smart_pointer.h"
#include "core/http/client/http_request.h"

// The chat-history service settings of the process (a core singleton, so a
// fresh core starts empty).
class CVodChatInfo {
public:
    std::string m_strURL;
    int64_t m_llSiteID = 0;
    int64_t m_llUserID = 0;
};

extern "C" QV_EXPORT int SetChatDownloadInfo(const char* strURL, int64_t llSiteID, int64_t llUserID);
extern "C" QV_EXPORT CVodChatInfo* GetChatDownloadInfo();

class IVodChatGetSink {
public:
    // Once per fetch, whether or not a file was written.
    virtual void OnChatGetEnd(const std::string& strFile) = 0;

protected:
    virtual ~IVodChatGetSink() = default;
};

class CVodChat : public IHttpRequestSink,
                 public CReferenceControlT<CSingleThreadMutexWrapper>,
                 public CTimerWrapperSink {
public:
    CVodChat();

    // Starts with page 1; tStart and tEnd are the index's times (seconds since 1970).
    int Init(const std::string& strURL, const std::string& strID, int64_t llUserID, int64_t llSiteID,
             const std::string& strOutFile, time_t tStart, time_t tEnd, IVodChatGetSink* pSink);
    void SendRequest();

    void OnRequestEnd(int result, IHttpRequest* request, CDataPackage& data) override;
    void OnTimer(CTimerWrapper* aTimer) override;

    // One page's answer: its chats join the file; false when the answer
    // ends the fetch (last page, or not the expected document).
    bool HandleAnswer(const std::string& aAnswer);
    // The request body of the current page.
    std::string BuildRequestBody() const;
    // A chat text as CDATA content that neither ends the section ("]]>") nor
    // holds "</", so no parser and no text search can end the element early.
    static std::string SafeCData(const std::string& aText);

protected:
    ~CVodChat() override;

private:
    void End();

    std::string m_strURL;
    std::string m_strID;
    std::string m_strOutFile;
    int64_t m_llUserID = 0;
    int64_t m_llSiteID = 0;
    int m_nPage = 1;
    BYTE m_bNoMore = 0;
    time_t m_tStart = 0;
    time_t m_tEnd = 0;
    CTimerWrapper m_timer;
    CSmartPointer<IHttpRequest> m_request;
    TiXmlDocument m_doc;
    TiXmlElement* m_pModule = nullptr;  // owned by m_doc
    IVodChatGetSink* m_pSink = nullptr; // not owned
    bool m_bEnded = false;
};
