// Document pages and annotations of the RTMP live viewer: page notices are
// fetched into the player's cache (CDocPage) and, like annotations and
// animation steps, stamped with the newest buffered media; the 10 ms tick
// releases each when the media clock reaches it, so a page turn reaches the
// application with the media that came with it. Also the document switch
// and clear, the public chat and question ids, and the PNG of the current
// page. Main task thread only.
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/thread_check.h"
#include "core/base/time_value.h"
#include "core/base/util/util_api.h"
#include "core/live/common/live_balancer_ping.h"
#include "core/live/common/live_ticks.h"
#include "core/live/common/live_url_text.h"
#include "core/live/rtmp_player/rtmp_player.h"

namespace {

constexpr size_t kMaxAnnouncedPages = 3;
const char kAnimationPrefix[] = "animation:";

// "animation:<decimal>" gives true and the step; anything else is an annotation.
bool DocsAnimationStep(const std::string& text, DWORD& step) {
    const size_t prefix = sizeof(kAnimationPrefix) - 1;
    if (text.compare(0, prefix, kAnimationPrefix) != 0 || text.size() == prefix || text[prefix] < '0' ||
        text[prefix] > '9')
        return false;
    step = static_cast<DWORD>(ReadLeadingNumber(text.substr(prefix)));
    return true;
}

off_t DocsFileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
}

} // namespace

std::string CRtmpPlayer::SetupPageName(DWORD docId, DWORD pageId, BOOL bSwf) {
    return std::to_string(docId) + "_" + std::to_string(pageId) + (bSwf ? ".swf" : ".png");
}

DWORD CRtmpPlayer::AdjustDocTimestamp(DWORD& timestamp) const {
    timestamp = m_media.Empty() ? m_dwMediaClock : m_media.Back().dwTimeStamp;
    return timestamp;
}

CDocPage* CRtmpPlayer::FindDocPage(const std::string& name) const {
    auto it = m_mapDocPages.find(name);
    return it == m_mapDocPages.end() ? nullptr : it->second.get();
}

void CRtmpPlayer::CallLiveSink(const std::function<void(IRtmpPlayerSink&)>& call) {
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    if (m_pSink)
        call(*m_pSink);
}

void CRtmpPlayer::ResetDocs() {
    m_lstShowedPages.clear();
    m_itCurPage = m_lstShowedPages.end();
    m_mapDocPages.clear();
    m_pPngPage.reset();
    m_bDocClosePending = false;
}

std::string CRtmpPlayer::PageUrl(const std::string& name) const {
    // The conference id comes from the application: it stays one path level.
    return LiveHttpOrigin(m_strConnectSvr, m_portConfig) + "/pddata/" + LivePathSegment(m_join.confId) + "/" +
           name + "?uid=" + std::to_string(m_join.userId);
}

std::string CRtmpPlayer::WriteAnimFile(const std::string& name, const std::string& animXml) {
    if (!m_bDocBySWF || m_strCacheDir.empty())
        return std::string();
    const std::string path = m_strCacheDir + name + ".xml";
    if (animXml.empty())
        return DocsFileSize(path) > 0 ? path : std::string();
    // Written afresh: a page announced again must not get a second root element.
    FILE* file = std::fopen(path.c_str(), "wb");
    bool ok = file != nullptr;
    if (file) {
        ok = std::fwrite(animXml.data(), 1, animXml.size(), file) == animXml.size();
        ok = std::fclose(file) == 0 && ok;
    }
    if (!ok) {
        QV_LOG_ERROR_THIS("write animation file failed " << path);
        unlink(path.c_str());
        return std::string();
    }
    return path;
}

void CRtmpPlayer::OnImageData(DWORD width, DWORD height, DWORD docId, DWORD pageId, DWORD timestamp,
                              const std::string& animXml) {
    QV_LOG_INFO_THIS("at " << get_tick_count() << " " << timestamp << " " << docId << " " << pageId);
    const std::string name = SetupPageName(docId, pageId, m_bDocBySWF);
    DWORD stamp = 0;
    AdjustDocTimestamp(stamp);
    CDocPage* page = FindDocPage(name);
    if (!page || page->IsFailed())
        HandleEmsPage(docId, pageId);
    CShowedPage showed;
    showed.dwTimeStamp = stamp;
    showed.dwHeight = height;
    showed.dwWidth = width;
    showed.strName = name;
    showed.strAnimFile = WriteAnimFile(name, animXml);
    m_lstShowedPages.push_back(std::move(showed));
}

void CRtmpPlayer::HandleEmsPage(DWORD docId, DWORD pageId) {
    const std::string name = SetupPageName(docId, pageId, m_bDocBySWF);
    const std::string url = PageUrl(name);
    QV_LOG_INFO_THIS("url=" << url);
    if (m_strCacheDir.empty()) {
        QV_LOG_ERROR_THIS("no cache directory, page not fetched " << name);
        return;
    }
    std::unique_ptr<CDocPage>& slot = m_mapDocPages[name];
    if (!slot)
        slot = std::make_unique<CDocPage>(url, name, m_strCacheDir);
    if (slot->Fetch(FALSE) != 0) {
        m_mapDocPages.erase(name);
        return;
    }
    while (m_lstShowedPages.size() > kMaxAnnouncedPages) {
        auto oldest = m_lstShowedPages.begin();
        if (oldest == m_itCurPage) {
            QV_LOG_INFO_THIS("lag at " << oldest->strName);
            break;
        }
        if (CDocPage* evicted = FindDocPage(oldest->strName))
            evicted->WriteData();
        m_lstShowedPages.erase(oldest);
    }
}

void CRtmpPlayer::OnAnnotation(const std::string text, unsigned int) {
    if (m_lstShowedPages.empty()) {
        QV_LOG_ERROR_THIS("no page, drop anno");
        return;
    }
    CShowedPage& newest = m_lstShowedPages.back();
    QV_LOG_INFO_THIS("anno attach to " << newest.strName);
    if (CDocPage* page = FindDocPage(newest.strName); page && page->IsFailed())
        page->Fetch(FALSE);
    DWORD stamp = 0;
    newest.AddAnnotation(AdjustDocTimestamp(stamp), text);
}

void CRtmpPlayer::OnAnimation(const std::string& step, DWORD timestamp) {
    OnAnnotation(kAnimationPrefix + step, timestamp);
}

void CRtmpPlayer::OnAnimation(DWORD step, DWORD timestamp) {
    OnAnimation(std::to_string(step), timestamp);
}

void CRtmpPlayer::OnDocSwitch(unsigned int, unsigned int type, const std::string text) {
    QV_LOG_INFO_THIS("type=" << type << ", text=" << text);
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    if (type != 0) {
        m_bDocClosePending = false;
        if (m_pSink)
            m_pSink->OnDocSwitch(type, text);
        return;
    }
    // A close waits until the pages announced before it were shown.
    if (!m_lstShowedPages.empty() || !m_pSink) {
        m_bDocClosePending = true;
        return;
    }
    m_pSink->OnDocSwitch(0, text);
}

void CRtmpPlayer::ReportDocClose() {
    m_bDocClosePending = false;
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    if (m_pSink)
        m_pSink->OnDocSwitch(0, std::string());
}

void CRtmpPlayer::OnResource(const std::string xml) {
    std::string info;
    DWORD offset = 0;
    if (CUtilAPI::XMLGetElement(xml, offset, "ResourceInfo", info, FALSE) != 0) {
        QV_LOG_ERROR_THIS("parse xml failed " << xml);
        return;
    }
    offset = 0;
    std::string element;
    while (CUtilAPI::XMLGetElement(info, offset, "Resource", element, TRUE) == 0) {
        // Only the element's own tag: a child's attributes are not its own.
        const std::string tag = element.substr(0, element.find('>'));
        std::string name, value;
        if (CUtilAPI::XMLGetAttribute(tag, "name", name) != 0 ||
            CUtilAPI::XMLGetAttribute(tag, "value", value) != 0) {
            QV_LOG_ERROR_THIS("parse xml failed " << xml);
            return;
        }
        if (name == "PUBLIC_ASK_ID") {
            m_dwPubAskId = static_cast<DWORD>(ReadLeadingNumber(value));
        } else if (name == "PUBLIC_CHAT_ID") {
            m_dwPubChatId = static_cast<DWORD>(ReadLeadingNumber(value));
            QV_LOG_INFO_THIS("m_dwPubChatId=" << value);
        }
    }
}

int CRtmpPlayer::RequestPagePngFile() {
    QV_CHECK_THREAD(m_est);
    if (m_itCurPage == m_lstShowedPages.end() || m_itCurPage->strName.empty() || m_strCacheDir.empty())
        return RV_ERROR_FAILURE;
    std::string name = m_itCurPage->strName;
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".swf") == 0)
        name.replace(name.size() - 4, 4, ".png");
    const std::string path = m_strCacheDir + name;
    if (DocsFileSize(path) > 0) {
        CLockObjT<CMutexWrapper> guard(m_sinkLock);
        if (m_pSink)
            m_pSink->OnPagePngFile(path);
        return 0;
    }
    const std::string url = LiveHttpOrigin(m_strConnectSvr, m_portConfig) + "/httpstream/" +
                            LivePathSegment(m_join.confId) + "/" + name;
    QV_LOG_INFO_THIS("request png url=" << url);
    m_pPngPage = std::make_unique<CDocPage>(url, name, m_strCacheDir);
    return m_pPngPage->Fetch(FALSE);
}

void CRtmpPlayer::ShowPageFile(const CShowedPage& page, CDocPage& doc) {
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    if (m_pSink)
        m_pSink->OnPage(page.dwTimeStamp, doc.GetFullName(), page.dwWidth, page.dwHeight, page.strAnimFile);
}

void CRtmpPlayer::ReleaseDocs() {
    const DWORD clock = m_dwMediaClock;
    if (m_pPngPage) {
        if (m_pPngPage->IsInFile()) {
            // Taken out first: the sink may ask for the next PNG from inside the call.
            std::unique_ptr<CDocPage> png = std::move(m_pPngPage);
            QV_LOG_INFO_THIS("png page download success " << png->GetName());
            CLockObjT<CMutexWrapper> guard(m_sinkLock);
            if (m_pSink)
                m_pSink->OnPagePngFile(png->GetFullName());
        } else if (m_pPngPage->IsFailed()) {
            QV_LOG_INFO_THIS("png page download failed " << m_pPngPage->GetName());
            m_pPngPage->Fetch(FALSE);
        }
    }
    if (m_lstShowedPages.empty()) {
        if (m_bDocClosePending)
            ReportDocClose();
        return;
    }
    auto next = m_itCurPage == m_lstShowedPages.end() ? m_lstShowedPages.begin() : std::next(m_itCurPage);
    if (next == m_lstShowedPages.end()) {
        // A last page still waiting for its data has not been shown yet.
        if (m_bDocClosePending && !m_itCurPage->bLag)
            ReportDocClose();
    } else if (LiveTickReached(clock, next->dwTimeStamp)) {
        CDocPage* doc = FindDocPage(next->strName);
        m_itCurPage = next;
        if (!m_bDocByData && doc && doc->IsInFile()) {
            ShowPageFile(*next, *doc);
        } else if (!doc || doc->ReadData() != 0) {
            if (doc)
                doc->Fetch(FALSE);
            QV_LOG_INFO_THIS("lagg page " << next->strName);
            next->bLag = true;
        } else {
            const std::string& data = doc->GetData();
            CLockObjT<CMutexWrapper> guard(m_sinkLock);
            if (m_pSink)
                m_pSink->OnPage(next->dwTimeStamp, reinterpret_cast<const BYTE*>(data.data()),
                                static_cast<DWORD>(data.size()), next->dwWidth, next->dwHeight);
        }
    }
    if (m_itCurPage == m_lstShowedPages.end())
        return;
    CShowedPage& current = *m_itCurPage;
    CDocPage* doc = FindDocPage(current.strName);
    if (current.bLag && doc && doc->ReadData() == 0) {
        QV_LOG_INFO_THIS("page come " << current.strName);
        current.bLag = false;
        ShowPageFile(current, *doc);
    }
    if (doc && doc->IsFailed())
        doc->Fetch(FALSE);
    if (!current.bLag)
        ReleaseAnnotations(current, clock);
}

void CRtmpPlayer::ReleaseAnnotations(CShowedPage& page, DWORD clock) {
    // One lock for the whole run (it is recursive, so the sink may call the
    // player back); each annotation is taken out before the sink sees it.
    CLockObjT<CMutexWrapper> guard(m_sinkLock);
    while (!page.lstAnno.empty() && LiveTickReached(clock, page.lstAnno.front().dwTimeStamp)) {
        CAnnoInfo anno = std::move(page.lstAnno.front());
        page.lstAnno.pop_front();
        DWORD step = 0;
        if (!m_pSink)
            continue;
        if (DocsAnimationStep(anno.strAnno, step))
            m_pSink->OnAnimation(step);
        else
            m_pSink->OnAnnotaion(anno.dwTimeStamp, anno.strAnno.c_str());
    }
}
