// CLivePagePipeline: the document pages of the CDN, HLS and WebSocket live
// players. Pages named by the session's document commands, or asked for
// ahead of time, are downloaded one at a time by one request object into
// the player's cache directory; a finished page has its slide XML written
// beside it and is shown (OnPage); the pages downloaded are kept in a
// history of about 50 records, so a page named again is shown without a
// download. The first page shown after a join also fetches the session's
// annotation file "anno.xml" once, whose first element goes through the
// player's command dispatch. On request the PNG image of the page on
// display is reported from the cache or downloaded.
//
// Names come from the session's commands and become file names: only a
// plain path component is accepted. A download that ends is shown only when
// it is the page the last document command asked for, so pages flipped
// while downloading end on the last one asked for.
//
// Owned by one player, which supplies its cache directory, page base, sink
// and command dispatch (ILiveEmsTarget) and its rules (CLivePageSettings).
// Used on the player's thread (the core's main task thread), where its
// requests report.
#pragma once

#include <list>
#include <string>

#include "core/base/base_types.h"
#include "core/base/data_package.h"
#include "core/base/loop/timer_wrapper.h"
#include "core/base/smart_pointer.h"
#include "core/http/client/http_request.h"
#include "core/live/common/pages/live_page_info.h"

class ILiveEmsTarget;

// The log texts in which the players differ.
struct CLivePageLogTexts {
    // "http request page info failed, code = <n>" + this + url.
    std::string pageFailedUrl = ",  url= ";
    // This + path, when a page file cannot be opened.
    std::string pageOpenFailed = "open file fail,filename=";
};

struct CLivePageSettings {
    // The player's private cache directory (CreateLiveCacheDir), ending in
    // '/'. Empty: no page, slide XML or image is written.
    std::string strCacheDir;
    // A document command's page name ending in ".png" is the ".swf" page.
    bool bPngNameIsSwf = false;
    // OnDocSwitch(document type, document id) when a shown page belongs to
    // another document (the id: the name's part before its first '_').
    bool bReportDocSwitch = false;
    // The document type a document command gives its page (OnDocSwitch).
    DWORD dwDocType = 0;
    // The wait after a page download ends before the next queued page is
    // requested (0: at once).
    DWORD dwNextPageDelayMs = 0;
    // After OnPage, OnAnimation 1, 2, ... up to the page's step (1 to 65534).
    bool bAnimateToStep = false;
    CLivePageLogTexts logs;
};

class CLivePagePipeline : public IHttpRequestSink, public CTimerWrapperSink {
public:
    static constexpr size_t kMaxHistory = 50;
    static constexpr DWORD kPageTries = 10;

    explicit CLivePagePipeline(ILiveEmsTarget& target);
    ~CLivePagePipeline();
    CLivePagePipeline(const CLivePagePipeline&) = delete;
    CLivePagePipeline& operator=(const CLivePagePipeline&) = delete;

    void Configure(const CLivePageSettings& settings) { m_settings = settings; }
    const CLivePageSettings& Settings() const { return m_settings; }
    // The base URL of the session's page files (from the join reply).
    void SetPageBase(const std::string& base) { m_strPageBase = base; }
    const std::string& PageBase() const { return m_strPageBase; }

    // The slide XML file name of a page: a final ".swf" becomes ".xml", any
    // other name gets ".xml" appended (never the page file itself).
    static std::string SlideXmlName(const std::string& page);
    // The image name: ".swf" becomes ".png", a ".png" page is its own
    // image, any other name gets ".png" appended.
    static std::string PngName(const std::string& page);

    // A document command's page ("hls" name, size, printed slide, the
    // command's time stamp): shown at once when downloaded already, queued
    // otherwise; nothing for the page on display.
    void ShowDocumentPage(const std::string& name, DWORD width, DWORD height, const std::string& slideXml,
                          DWORD timestamp);
    // The same with the command's whole record: name, document type, size,
    // slide, time stamp, speed-up and step (the document type setting is
    // not applied).
    void ShowPage(const CPageInfo& command);
    // A page asked for ahead ("<doc>_<page>.swf"): queued fetch-only unless
    // it is queued or downloaded already.
    void FetchAhead(const std::string& name);
    // Shows a downloaded page, writing its slide XML first with bWriteXml.
    void HandlePageData(CPageInfo& page, BYTE bWriteXml);
    // 10001 before a page was shown; else 0, the PNG reported from the cache
    // at once or once downloaded.
    int RequestPagePngFile();

    // A join: the annotation file is fetched by the first page shown.
    void ArmAnnotationFile();
    // Leave: the page and annotation requests are released; the lists and
    // the PNG request stay.
    void ReleaseRequests();

    // The file name of the page shown last; empty before the first.
    const std::string& CurrentPageName() const { return m_strCurPageName; }
    // The page the last document command asked for.
    const std::string& WantedPageName() const { return m_strWantedPage; }
    const std::list<CPageInfo>& DownloadList() const { return m_listPageDownload; }
    const std::list<CPageInfo>& History() const { return m_listPageHistory; }
    IHttpRequest* PageRequest() const { return m_pageRequest.Get(); }
    IHttpRequest* AnnotationRequest() const { return m_annoRequest.Get(); }
    IHttpRequest* PngRequest() const { return m_pngRequest.Get(); }

    // IHttpRequestSink
    void OnRequestEnd(int nResult, IHttpRequest* pRequest, CDataPackage& data) override;
    // CTimerWrapperSink: the wait before the next queued page.
    void OnTimer(CTimerWrapper* pTimer) override;

private:
    // Queues a new record; starts the request when none runs.
    void QueuePage(CPageInfo page, const char* failureLine);
    // Get on the front record; a send refused drops it and tries the next.
    void StartFront();
    void OnPageEnd(int nResult, CDataPackage& data);
    void OnPngEnd(int nResult, CDataPackage& data);
    void OnAnnotationEnd(int nResult, CDataPackage& data);
    bool AcceptName(const std::string& name, const char* what) const;
    static void Release(CSmartPointer<IHttpRequest>& request);

    ILiveEmsTarget& m_target; // the owning player
    CLivePageSettings m_settings;
    std::string m_strPageBase;
    std::list<CPageInfo> m_listPageDownload; // the front is being downloaded
    std::list<CPageInfo> m_listPageHistory;  // oldest first
    CSmartPointer<IHttpRequest> m_pageRequest;
    CSmartPointer<IHttpRequest> m_annoRequest;
    CSmartPointer<IHttpRequest> m_pngRequest;
    CTimerWrapper m_nextPageTimer; // dwNextPageDelayMs after a page ended
    CPageInfo m_curPng;            // the PNG being downloaded: url, name, path
    std::string m_strCurPageName;
    std::string m_strWantedPage;
    std::string m_strCurDocId;
};
