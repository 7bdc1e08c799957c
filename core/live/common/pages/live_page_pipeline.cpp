/*
 * Implements the page pipeline. ShowPage and FetchAhead look a name up in the download queue
 * first, then in the history, and queue a new record (QueuePage) only when neither holds it. One
 * request object works through the queue from the front: StartFront issues Get for the front
 * record, and OnRequestEnd routes each answer by request pointer. OnPageEnd writes the body to the
 * cache, shows it through HandlePageData if it is still the wanted page, moves it to the history
 * and starts the next one, optionally after a timer wait. HandlePageData writes the slide XML,
 * reports OnDocSwitch and OnPage, and fires the armed anno.xml request. The PNG and annotation
 * requests run beside the page request, each with its own end handler.
 */
#include "core/live/common/pages/live_page_pipeline.h"

#include <tinyxml.h>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/util/util_api.h"
#include "core/live/common/pages/live_page_files.h"
#include "core/live/common/session/live_ems.h"
#include "core/play/live_xml_guard.h"

namespace {

// True when name ends with end; e.g. "3_7.swf" against ".swf" compares its last 4 characters. A
// name shorter than the suffix is false before any offset is computed, so the subtraction cannot
// wrap.
bool LivePageEndsWith(const std::string& name, const char* end) {
    const std::string tail(end);
    return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

// Linear search with exact string comparison; list.end() when no record has the name.
std::list<CPageInfo>::iterator LivePageFind(std::list<CPageInfo>& list, const std::string& name) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->strName == name)
            return it;
    }
    return list.end();
}

// The values of the document command that named a fetch-only record.
void LivePageTakeCommand(CPageInfo& page, const CPageInfo& command) {
    // strName, strUrl, strFilePath and bFetchOnly are left alone, so the record keeps its own
    // name, URL and download state.
    page.dwDocType = command.dwDocType;
    page.dwTimeStamp = command.dwTimeStamp;
    page.dwWidth = command.dwWidth;
    page.dwHeight = command.dwHeight;
    page.strSlideXml = command.strSlideXml;
    page.bSpeedUp = command.bSpeedUp;
    page.dwStep = command.dwStep;
}

} // namespace

CLivePagePipeline::CLivePagePipeline(ILiveEmsTarget& target) : m_target(target) {}

// The timer is cancelled and each request is detached, so nothing reports to this object once it
// is gone.
CLivePagePipeline::~CLivePagePipeline() {
    m_nextPageTimer.Cancel();
    Release(m_pageRequest);
    Release(m_annoRequest);
    Release(m_pngRequest);
}

void CLivePagePipeline::Release(CSmartPointer<IHttpRequest>& request) {
    // A request still running may be held elsewhere for a moment: it must
    // not report to a pipeline that let it go.
    if (request) {
        request->SetSink(nullptr);
        request = nullptr;
    }
}

// E.g. "12_3.swf" gives "12_3.xml", while "12_3.png" gives "12_3.png.xml".
std::string CLivePagePipeline::SlideXmlName(const std::string& page) {
    if (LivePageEndsWith(page, ".swf"))
        return page.substr(0, page.size() - 4) + ".xml";
    return page + ".xml";
}

// E.g. "12_3.swf" gives "12_3.png", and "12_3.jpg" gives "12_3.jpg.png".
std::string CLivePagePipeline::PngName(const std::string& page) {
    if (LivePageEndsWith(page, ".swf"))
        return page.substr(0, page.size() - 4) + ".png";
    if (LivePageEndsWith(page, ".png"))
        return page;
    return page + ".png";
}

// The log prints the name through c_str, so an embedded NUL cuts the printed name short, while the
// length shows the full size.
bool CLivePagePipeline::AcceptName(const std::string& name, const char* what) const {
    if (CUtilAPI::IsPlainPathComponent(name))
        return true;
    // Joined to the cache directory, such a name would write elsewhere.
    QV_LOG_ERROR_THIS(what << " page name refused, not a plain file name: length=" << name.size()
                           << ", name=" << std::string(name.c_str()));
    return false;
}

// The record takes the configured document type; speed-up and step stay 0, so no animation replay
// follows.
void CLivePagePipeline::ShowDocumentPage(const std::string& hls, DWORD width, DWORD height,
                                         const std::string& slideXml, DWORD timestamp) {
    CPageInfo command;
    command.strName = hls;
    command.dwDocType = m_settings.dwDocType;
    command.dwWidth = width;
    command.dwHeight = height;
    command.strSlideXml = slideXml;
    command.dwTimeStamp = timestamp;
    ShowPage(command);
}

void CLivePagePipeline::ShowPage(const CPageInfo& command) {
    std::string name = command.strName;
    // With bPngNameIsSwf, "4_2.png" becomes "4_2.swf" before it is checked or searched, so both
    // spellings share one record.
    if (m_settings.bPngNameIsSwf && LivePageEndsWith(name, ".png"))
        name.replace(name.size() - 4, 4, ".swf");
    if (!AcceptName(name, "document"))
        return;
    // Whatever happens below, a download that ends is shown only when it is
    // this page.
    m_strWantedPage = name;
    // The page on display is not shown again, but m_strWantedPage is still set, so a download
    // running for another page will end unshown.
    if (name == m_strCurPageName)
        return;
    auto queued = LivePageFind(m_listPageDownload, name);
    if (queued != m_listPageDownload.end()) {
        // A queued fetch-only record becomes a page to show when its download ends, with this
        // command's values. A queued page that is already to be shown keeps its first command's
        // values.
        if (queued->bFetchOnly) {
            queued->bFetchOnly = 0;
            LivePageTakeCommand(*queued, command);
        }
        return;
    }
    auto done = LivePageFind(m_listPageHistory, name);
    if (done != m_listPageHistory.end()) {
        // Read before HandlePageData: only a record fetched ahead has its slide XML written now. A
        // page that was shown already wrote it when its download ended.
        const BYTE fetchOnly = done->bFetchOnly;
        if (fetchOnly)
            LivePageTakeCommand(*done, command);
        HandlePageData(*done, fetchOnly);
        // The sink may have called back into the pipeline: look again.
        done = LivePageFind(m_listPageHistory, name);
        // Cleared so that a later hit shows the record with its stored values and no slide XML
        // rewrite.
        if (done != m_listPageHistory.end())
            done->bFetchOnly = 0;
        return;
    }
    // Neither queued nor kept: a new record with the command's values, downloaded and then shown.
    CPageInfo page;
    page.strName = name;
    LivePageTakeCommand(page, command);
    QueuePage(std::move(page), "CreateHttpRequest dowonload page error");
}

void CLivePagePipeline::FetchAhead(const std::string& name) {
    if (!AcceptName(name, "fetchPage"))
        return;
    // A name already queued or kept is not fetched twice. Unlike ShowPage, this does not change
    // m_strWantedPage.
    if (LivePageFind(m_listPageDownload, name) != m_listPageDownload.end() ||
        LivePageFind(m_listPageHistory, name) != m_listPageHistory.end())
        return;
    CPageInfo page;
    page.bFetchOnly = 1;
    page.strName = name;
    QueuePage(std::move(page), "CreateHttpRequest dowonload fetchPage error");
}

void CLivePagePipeline::QueuePage(CPageInfo page, const char* failureLine) {
    // At most one record, the oldest, is dropped per queued page, and only while more than
    // kMaxHistory are kept.
    if (m_listPageHistory.size() > kMaxHistory)
        m_listPageHistory.pop_front();
    // The URL is fixed now, from the page base current at queue time.
    page.strUrl = m_strPageBase + page.strName;
    m_listPageDownload.push_back(std::move(page));
    if (m_pageRequest)
        return; // the download under way moves on through the list
    // If no request can be created, the record stays queued with no request. The next QueuePage
    // tries again and starts from the front.
    m_pageRequest = CreateHttpRequest();
    if (!m_pageRequest) {
        QV_LOG_ERROR_THIS(failureLine);
        return;
    }
    StartFront();
}

void CLivePagePipeline::StartFront() {
    while (m_pageRequest && !m_listPageDownload.empty()) {
        const std::string url = m_listPageDownload.front().strUrl;
        // 0 means started, and the answer arrives later through OnRequestEnd; any other code is
        // handled below.
        const int rv = m_pageRequest->Get(url, this, kPageTries, 0, FALSE);
        if (rv == 0)
            return;
        // A refused send reports nothing later: without this the list would
        // wait for good behind it.
        QV_LOG_ERROR_THIS("http request page not started, code = " << rv << m_settings.logs.pageFailedUrl
                                                                   << url);
        m_listPageDownload.pop_front();
    }
    // Reached when the queue is empty or the request is gone; releasing it lets the next QueuePage
    // create a fresh one.
    Release(m_pageRequest);
}

void CLivePagePipeline::OnRequestEnd(int nResult, IHttpRequest* pRequest, CDataPackage& data) {
    if (!pRequest)
        return;
    // Each end is matched by pointer against the three held requests. An end from a request no
    // longer held matches none and is dropped.
    if (pRequest == m_pageRequest.Get())
        OnPageEnd(nResult, data);
    else if (pRequest == m_pngRequest.Get())
        OnPngEnd(nResult, data);
    else if (pRequest == m_annoRequest.Get())
        OnAnnotationEnd(nResult, data);
}

void CLivePagePipeline::OnPageEnd(int nResult, CDataPackage& data) {
    // An end with nothing queued only releases the request.
    if (m_listPageDownload.empty()) {
        Release(m_pageRequest);
        return;
    }
    // The record is copied and removed before any callback, so a sink that queues or shows pages
    // from OnPage sees a queue without it.
    CPageInfo page = m_listPageDownload.front();
    m_listPageDownload.pop_front();
    if (nResult != 0) {
        QV_LOG_ERROR_THIS("http request page info failed, code = " << nResult << m_settings.logs.pageFailedUrl
                                                                   << page.strUrl);
    } else {
        const std::string path = m_settings.strCacheDir + page.strName;
        const LiveFileWrite written =
            m_settings.strCacheDir.empty() ? LiveFileWrite::OpenFailed : LiveWriteWholeFile(path, data);
        if (written == LiveFileWrite::OpenFailed) {
            QV_LOG_ERROR_THIS(m_settings.logs.pageOpenFailed << path);
        } else if (written == LiveFileWrite::ShortWrite) {
            QV_LOG_ERROR_THIS("write file fail,filename=" << path);
        } else {
            page.strFilePath = path;
            // E.g. a command names "1_2.swf", then "1_3.swf" while the first downloads.
            // m_strWantedPage is "1_3.swf", so "1_2.swf" is stored as fetch-only and the display
            // waits for "1_3.swf".
            if (!page.bFetchOnly && page.strName != m_strWantedPage) {
                // The presenter moved on while it downloaded: kept unshown,
                // like a page fetched ahead, for when it is named again.
                QV_LOG_INFO_THIS("page not shown, another was asked for since: "
                                 << page.strName << ", wanted=" << m_strWantedPage);
                page.bFetchOnly = 1;
            }
            // bWriteXml 1: the slide XML is written on a page's first show.
            if (!page.bFetchOnly)
                HandlePageData(page, 1);
            QV_LOG_INFO_THIS("dowonload swf ok url=" << page.strUrl);
            // Kept even when fetch-only; ShowPage shows it from here later.
            m_listPageHistory.push_back(std::move(page));
        }
    }
    // The sink may have left (releasing the request) from inside OnPage.
    if (!m_pageRequest)
        return;
    if (m_settings.dwNextPageDelayMs > 0 && !m_listPageDownload.empty()) {
        const DWORD ms = m_settings.dwNextPageDelayMs;
        // Milliseconds split into seconds and microseconds; e.g. 1500 gives (1, 500000).
        m_nextPageTimer.Schedule(this, CTimeValueWrapper(ms / 1000, (ms % 1000) * 1000), 1);
        return;
    }
    StartFront();
}

void CLivePagePipeline::OnTimer(CTimerWrapper*) {
    // The timer is started only by OnPageEnd. Nothing happens if the request was released (leave)
    // during the wait.
    if (m_pageRequest)
        StartFront();
}

void CLivePagePipeline::HandlePageData(CPageInfo& page, BYTE bWriteXml) {
    if (bWriteXml) {
        // A page without a slide clears the path, so OnPage gets an empty slide path.
        if (page.strSlideXml.empty()) {
            page.strSlideXmlPath.clear();
        } else if (!m_settings.strCacheDir.empty()) {
            const std::string path = m_settings.strCacheDir + SlideXmlName(page.strName);
            switch (LiveWriteWholeFile(path, page.strSlideXml)) {
            case LiveFileWrite::Written:
                page.strSlideXmlPath = path;
                break;
            case LiveFileWrite::OpenFailed:
                QV_LOG_ERROR_THIS("open slide xml file fail,filename=" << path);
                break;
            case LiveFileWrite::ShortWrite:
                QV_LOG_ERROR_THIS("write slide xml file fail,filename=" << path);
                break;
            }
        }
    }
    if (m_settings.bReportDocSwitch) {
        // E.g. "12_3.swf" gives document id "12". A name without '_' gives an empty id, which
        // matches the initial m_strCurDocId, so no switch is reported for it.
        const size_t underscore = page.strName.find('_');
        const std::string docId =
            underscore == std::string::npos ? std::string() : page.strName.substr(0, underscore);
        if (docId != m_strCurDocId) {
            m_strCurDocId = docId;
            const DWORD type = page.dwDocType;
            m_target.CallLiveSink([&](IRtmpPlayerSink& sink) { sink.OnDocSwitch(type, docId); });
        }
    }
    // Set before the sink runs, so a ShowPage of the same name from inside OnPage returns at once.
    m_strCurPageName = page.strName;
    const CPageInfo shown = page; // the sink may change the lists
    // E.g. step 3 gives OnAnimation 1, 2, 3 after OnPage; step 0 and values above 65534 skip the
    // replay.
    const bool animate = m_settings.bAnimateToStep && shown.dwStep >= 1 && shown.dwStep <= 65534;
    m_target.CallLiveSink([&](IRtmpPlayerSink& sink) {
        sink.OnPage(shown.dwTimeStamp, shown.strFilePath, shown.dwWidth, shown.dwHeight,
                    shown.strSlideXmlPath);
        // The page's animation replayed up to the step it stands at.
        for (DWORD step = 1; animate && step <= shown.dwStep; ++step)
            sink.OnAnimation(step);
    });
    m_target.ModulePageShown(shown.strName);
    // m_annoRequest is set only by ArmAnnotationFile and released only in OnAnnotationEnd, so each
    // page shown in between issues this Get.
    if (m_annoRequest) {
        const std::string url = m_strPageBase + "anno.xml";
        // A request still running refuses (10015) and goes on: the file is
        // handled once.
        m_annoRequest->Get(url, this, 1, 0, FALSE);
        QV_LOG_INFO_THIS("start dowonload anno.xml,url=" << url);
    }
}

int CLivePagePipeline::RequestPagePngFile() {
    // No page shown yet, so there is no image to name.
    if (m_strCurPageName.empty())
        return RV_ERROR_FAILURE;
    const std::string name = PngName(m_strCurPageName);
    const std::string path = m_settings.strCacheDir + name;
    // A cache hit needs a non-empty file; an empty cached file is downloaded again.
    if (!m_settings.strCacheDir.empty() && LiveCachedFileSize(path) > 0) {
        m_target.CallLiveSink([&](IRtmpPlayerSink& sink) { sink.OnPagePngFile(path); });
        QV_LOG_INFO_THIS("OnPagePngFile strPngFileName=" << path);
        return RV_OK;
    }
    // m_curPng carries the URL and name to OnPngEnd. The previous PNG request is released, so only
    // the latest answer is handled.
    m_curPng = CPageInfo();
    m_curPng.strUrl = m_strPageBase + name;
    m_curPng.strName = name;
    m_curPng.strFilePath = path;
    Release(m_pngRequest);
    m_pngRequest = CreateHttpRequest();
    if (m_pngRequest)
        m_pngRequest->Get(m_curPng.strUrl, this, kPageTries, 0, FALSE);
    return RV_OK;
}

void CLivePagePipeline::OnPngEnd(int nResult, CDataPackage& data) {
    // The PNG request stays held after it ends; ReleaseRequests does not release it, and the next
    // RequestPagePngFile replaces it.
    if (nResult != 0) {
        QV_LOG_ERROR_THIS("http request page png info failed, code = " << nResult
                                                                       << ",  url=" << m_curPng.strUrl);
        return;
    }
    // The path is rebuilt from the current cache directory rather than taken from
    // m_curPng.strFilePath.
    const std::string path = m_settings.strCacheDir + m_curPng.strName;
    const LiveFileWrite written =
        m_settings.strCacheDir.empty() ? LiveFileWrite::OpenFailed : LiveWriteWholeFile(path, data);
    if (written == LiveFileWrite::OpenFailed) {
        QV_LOG_ERROR_THIS("open file fail,filename:" << path);
        return;
    }
    if (written == LiveFileWrite::ShortWrite) {
        QV_LOG_ERROR_THIS("write file fail,filename=" << path);
        return;
    }
    // Copied before the sink call, because the sink may call RequestPagePngFile and overwrite
    // m_curPng.
    const std::string url = m_curPng.strUrl;
    m_target.CallLiveSink([&](IRtmpPlayerSink& sink) { sink.OnPagePngFile(path); });
    QV_LOG_INFO_THIS("OnPagePngFile strPngFileName=" << path);
    QV_LOG_INFO_THIS("download png ok url=" << url);
}

void CLivePagePipeline::ArmAnnotationFile() {
    // Any earlier annotation request is dropped. The new one stays idle until the next
    // HandlePageData issues its Get.
    Release(m_annoRequest);
    m_annoRequest = CreateHttpRequest();
}

void CLivePagePipeline::ReleaseRequests() {
    // The PNG request and both lists are left as they are.
    m_nextPageTimer.Cancel();
    Release(m_pageRequest);
    Release(m_annoRequest);
}

void CLivePagePipeline::OnAnnotationEnd(int nResult, CDataPackage& data) {
    // Asked for once per join, whatever the answer.
    Release(m_annoRequest);
    if (nResult != 0) {
        QV_LOG_ERROR_THIS("http dowonload anno.xml failed, code = " << nResult);
        return;
    }
    QV_LOG_INFO_THIS("http dowonload anno.xml ok");
    // All levels of the package are joined into one string for parsing.
    const std::string body = data.FlattenPackage();
    TiXmlDocument doc;
    const TiXmlElement* first = LiveParseCommandXml(doc, body) ? doc.FirstChildElement() : nullptr;
    if (!first) {
        QV_LOG_ERROR_THIS("XML get FirstChildElement fail,data=" << body);
        return;
    }
    // Only the file's first element goes to the player's command dispatch, together with the whole
    // body text.
    m_target.ModuleHandleElement(body, *first, 0xFFFFFFFF);
}
