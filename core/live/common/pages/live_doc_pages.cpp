/*
 * Keeps a player's announced document pages in a list and moves a current-page iterator along it
 * as Release is called with the media clock. Each list entry names its page by the key of a map
 * that owns the fetched pages. OnImageData and OnAnnotation add to the list; new notices are
 * fetched through FetchPage, which also trims the oldest entries. Release hands each page whose
 * stamp is reached to the sink, as a file or as bytes, or marks it lagging when its data is
 * missing, and then releases that page's due annotations. A document close from OnDocSwitch is
 * held in a flag until Release finds nothing left to show, and every sink call goes through the
 * host's WithLiveSink.
 */
#include "core/live/common/pages/live_doc_pages.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"
#include "core/base/time_value.h"
#include "core/live/common/join/live_balancer_ping.h"
#include "core/live/common/media/live_ticks.h"
#include "core/live/common/pages/live_page_files.h"
#include "core/live/rtmp_player_interface.h"

namespace {

// FetchPage removes the oldest entries while there are more than this. It runs before OnImageData
// appends the new notice, so one more entry can follow.
constexpr size_t kMaxAnnouncedPages = 3;
const char kAnimationPrefix[] = "animation:";

// "animation:<decimal>" gives true and the step; anything else is an annotation.
bool DocsAnimationStep(const std::string& text, DWORD& step) {
    // sizeof counts the terminating null, hence the minus one. For example, "animation:12" passes
    // both checks and its digits are read as the step, while "animation:" alone or "animation:x"
    // is passed on as an annotation.
    const size_t prefix = sizeof(kAnimationPrefix) - 1;
    if (text.compare(0, prefix, kAnimationPrefix) != 0 || text.size() == prefix || text[prefix] < '0' ||
        text[prefix] > '9')
        return false;
    step = static_cast<DWORD>(ReadLeadingNumber(text.substr(prefix)));
    return true;
}

} // namespace

// end() means no page has been shown yet, so Release takes begin() as the next page.
CLiveDocPages::CLiveDocPages(ILiveDocPagesHost* host) : m_host(host), m_itCurPage(m_lstShowedPages.end()) {}

void CLiveDocPages::Configure(const std::string& cacheDir, bool swf, bool byData) {
    m_strCacheDir = cacheDir;
    m_bSwf = swf;
    m_bByData = byData;
}

std::string CLiveDocPages::SetupPageName(DWORD docId, DWORD pageId, BOOL bSwf) {
    return std::to_string(docId) + "_" + std::to_string(pageId) + (bSwf ? ".swf" : ".png");
}

CDocPage* CLiveDocPages::FindDocPage(const std::string& name) const {
    auto it = m_mapDocPages.find(name);
    return it == m_mapDocPages.end() ? nullptr : it->second.get();
}

void CLiveDocPages::Reset() {
    m_lstShowedPages.clear();
    m_itCurPage = m_lstShowedPages.end();
    m_mapDocPages.clear();
    m_pPngPage.reset();
    // A held close is dropped too, so it is never reported.
    m_bDocClosePending = false;
}

std::string CLiveDocPages::WriteAnimFile(const std::string& name, const std::string& animXml) {
    if (!m_bSwf || m_strCacheDir.empty())
        return std::string();
    const std::string path = m_strCacheDir + name + ".xml";
    // Without new XML, an earlier file for the page is reused, but only if it exists as a
    // non-empty regular file.
    if (animXml.empty())
        return LiveCachedFileSize(path) > 0 ? path : std::string();
    // Written afresh: a page announced again must not get a second root element.
    if (LiveWriteWholeFile(path, animXml) != LiveFileWrite::Written) {
        QV_LOG_ERROR_THIS("write animation file failed " << path);
        // Removing the failed file keeps a later notice without XML from reusing a partial one.
        unlink(path.c_str());
        return std::string();
    }
    return path;
}

void CLiveDocPages::OnImageData(DWORD width, DWORD height, DWORD docId, DWORD pageId, DWORD stamp,
                                const std::string& animXml) {
    const std::string name = SetupPageName(docId, pageId, m_bSwf);
    CDocPage* page = FindDocPage(name);
    // A page already in the map is fetched again only if it failed.
    if (!page || page->IsFailed())
        FetchPage(docId, pageId);
    CLiveShowedPage showed;
    showed.dwTimeStamp = stamp;
    showed.dwHeight = height;
    showed.dwWidth = width;
    showed.strName = name;
    showed.strAnimFile = WriteAnimFile(name, animXml);
    m_lstShowedPages.push_back(std::move(showed));
}

void CLiveDocPages::FetchPage(DWORD docId, DWORD pageId) {
    const std::string name = SetupPageName(docId, pageId, m_bSwf);
    const std::string url = m_host->DocPageUrl(name);
    QV_LOG_INFO_THIS("url=" << url);
    // Nothing enters the map, yet OnImageData still lists the notice, so Release marks it lagging
    // when it comes due.
    if (m_strCacheDir.empty()) {
        QV_LOG_ERROR_THIS("no cache directory, page not fetched " << name);
        return;
    }
    // operator[] inserts an empty slot for a new name. A refused Fetch removes the entry, whether
    // it was just made or older.
    std::unique_ptr<CDocPage>& slot = m_mapDocPages[name];
    if (!slot)
        slot = std::make_unique<CDocPage>(url, name, m_strCacheDir);
    if (slot->Fetch(FALSE) != 0) {
        m_mapDocPages.erase(name);
        return;
    }
    while (m_lstShowedPages.size() > kMaxAnnouncedPages) {
        auto oldest = m_lstShowedPages.begin();
        // Trimming stops at the current page, so it and later entries are kept. Before any page is
        // shown, entries can be evicted unshown.
        if (oldest == m_itCurPage) {
            QV_LOG_INFO_THIS("lag at " << oldest->strName);
            break;
        }
        // The map entry stays, so a later notice for this name finds the page and skips the fetch
        // unless it failed.
        if (CDocPage* evicted = FindDocPage(oldest->strName))
            evicted->WriteData();
        m_lstShowedPages.erase(oldest);
    }
}

void CLiveDocPages::OnAnnotation(const std::string& text, DWORD stamp) {
    if (m_lstShowedPages.empty()) {
        QV_LOG_ERROR_THIS("no page, drop anno");
        return;
    }
    CLiveShowedPage& newest = m_lstShowedPages.back();
    QV_LOG_INFO_THIS("anno attach to " << newest.strName);
    // Only a failed page is refetched here. The annotation is queued on the newest entry and is
    // released only once that entry is current and not lagging.
    if (CDocPage* page = FindDocPage(newest.strName); page && page->IsFailed())
        page->Fetch(FALSE);
    newest.AddAnnotation(stamp, text);
}

void CLiveDocPages::OnDocSwitch(DWORD type, const std::string& text) {
    QV_LOG_INFO_THIS("type=" << type << ", text=" << text);
    m_host->WithLiveSink([&](IRtmpPlayerSink* const& sink) {
        // A switch cancels any held close.
        if (type != 0) {
            m_bDocClosePending = false;
            if (sink)
                sink->OnDocSwitch(type, text);
            return;
        }
        // A close waits until the pages announced before it were shown.
        if (!m_lstShowedPages.empty() || !sink) {
            m_bDocClosePending = true;
            return;
        }
        sink->OnDocSwitch(0, text);
    });
}

void CLiveDocPages::ReportDocClose() {
    // The close goes out with empty text, whatever text the held close carried.
    m_bDocClosePending = false;
    m_host->WithLiveSink([](IRtmpPlayerSink* const& sink) {
        if (sink)
            sink->OnDocSwitch(0, std::string());
    });
}

int CLiveDocPages::RequestPagePngFile() {
    if (m_itCurPage == m_lstShowedPages.end() || m_itCurPage->strName.empty() || m_strCacheDir.empty())
        return RV_ERROR_FAILURE;
    // For example, current entry "7_3.swf" asks for "7_3.png". A non-empty cached file is reported
    // at once; otherwise a new PNG page replaces any earlier one, and its Fetch result is
    // returned.
    std::string name = m_itCurPage->strName;
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".swf") == 0)
        name.replace(name.size() - 4, 4, ".png");
    const std::string path = m_strCacheDir + name;
    if (LiveCachedFileSize(path) > 0) {
        m_host->WithLiveSink([&](IRtmpPlayerSink* const& sink) {
            if (sink)
                sink->OnPagePngFile(path);
        });
        return RV_OK;
    }
    const std::string url = m_host->DocPngUrl(name);
    QV_LOG_INFO_THIS("request png url=" << url);
    m_pPngPage = std::make_unique<CDocPage>(url, name, m_strCacheDir);
    return m_pPngPage->Fetch(FALSE);
}

void CLiveDocPages::ShowPageFile(const CLiveShowedPage& page, CDocPage& doc) {
    m_host->WithLiveSink([&](IRtmpPlayerSink* const& sink) {
        if (sink)
            sink->OnPage(page.dwTimeStamp, doc.GetFullName(), page.dwWidth, page.dwHeight, page.strAnimFile);
    });
}

void CLiveDocPages::Release(DWORD clock) {
    // A failed PNG fetch is restarted on every tick. A PNG in its file is reported once, since
    // moving it out empties m_pPngPage.
    if (m_pPngPage) {
        if (m_pPngPage->IsInFile()) {
            // Taken out first: the sink may ask for the next PNG from inside the call.
            std::unique_ptr<CDocPage> png = std::move(m_pPngPage);
            QV_LOG_INFO_THIS("png page download success " << png->GetName());
            m_host->WithLiveSink([&](IRtmpPlayerSink* const& sink) {
                if (sink)
                    sink->OnPagePngFile(png->GetFullName());
            });
        } else if (m_pPngPage->IsFailed()) {
            QV_LOG_INFO_THIS("png page download failed " << m_pPngPage->GetName());
            m_pPngPage->Fetch(FALSE);
        }
    }
    // With an empty list, only a held close is left to report.
    if (m_lstShowedPages.empty()) {
        if (m_bDocClosePending)
            ReportDocClose();
        return;
    }
    // At most one page advances per call, so several pages already due are shown one per tick.
    auto next = m_itCurPage == m_lstShowedPages.end() ? m_lstShowedPages.begin() : std::next(m_itCurPage);
    if (next == m_lstShowedPages.end()) {
        // A last page still waiting for its data has not been shown yet.
        if (m_bDocClosePending && !m_itCurPage->bLag)
            ReportDocClose();
    } else if (LiveTickReached(clock, next->dwTimeStamp)) {
        CDocPage* doc = FindDocPage(next->strName);
        m_itCurPage = next;
        // In file mode, a page in its file is handed over by path. Otherwise, and always in
        // by-data mode, ReadData loads it; a missing page or a failed ReadData marks the entry
        // lagging and restarts its fetch.
        if (!m_bByData && doc && doc->IsInFile()) {
            ShowPageFile(*next, *doc);
        } else if (!doc || doc->ReadData() != 0) {
            if (doc)
                doc->Fetch(FALSE);
            QV_LOG_INFO_THIS("lagg page " << next->strName);
            next->bLag = true;
        } else {
            const std::string& data = doc->GetData();
            m_host->WithLiveSink([&](IRtmpPlayerSink* const& sink) {
                if (sink)
                    sink->OnPage(next->dwTimeStamp, reinterpret_cast<const BYTE*>(data.data()),
                                 static_cast<DWORD>(data.size()), next->dwWidth, next->dwHeight);
            });
        }
    }
    // The current entry is checked on every tick, even when no new page came due.
    if (m_itCurPage == m_lstShowedPages.end())
        return;
    CLiveShowedPage& current = *m_itCurPage;
    CDocPage* doc = FindDocPage(current.strName);
    // A lagging page is shown as soon as ReadData succeeds, by file path even in by-data mode.
    if (current.bLag && doc && doc->ReadData() == 0) {
        QV_LOG_INFO_THIS("page come " << current.strName);
        current.bLag = false;
        ShowPageFile(current, *doc);
    }
    // A failed current page is refetched on each tick.
    if (doc && doc->IsFailed())
        doc->Fetch(FALSE);
    // Annotations wait while their page lags, so they never reach the sink before it.
    if (!current.bLag)
        ReleaseAnnotations(current, clock);
}

void CLiveDocPages::ReleaseAnnotations(CLiveShowedPage& page, DWORD clock) {
    // One lock for the whole run (it is recursive, so the sink may call the
    // player back); each annotation is taken out before the sink sees it.
    m_host->WithLiveSink([&](IRtmpPlayerSink* const& sink) {
        // The run stops at the first annotation not yet due, even if later ones are. Without a
        // sink, due annotations are still popped and lost.
        while (!page.lstAnno.empty() && LiveTickReached(clock, page.lstAnno.front().dwTimeStamp)) {
            CLiveAnnoInfo anno = std::move(page.lstAnno.front());
            page.lstAnno.pop_front();
            DWORD step = 0;
            if (!sink)
                continue;
            if (DocsAnimationStep(anno.strAnno, step))
                sink->OnAnimation(step);
            else
                sink->OnAnnotaion(anno.dwTimeStamp, anno.strAnno.c_str());
        }
    });
}
