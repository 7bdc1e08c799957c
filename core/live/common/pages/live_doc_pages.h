// CLiveDocPages: a live player's document pages and annotations. Page
// notices are fetched into the player's cache (CDocPage) and, like
// annotations and animation steps, stamped with the position the player
// gives (its newest buffered media); Release, on the player's tick, shows
// each when the media clock reaches it, so a page turn reaches the
// application with the media that came with it. Also the document switch
// and close, and the PNG of the current page.
//
// Owned by one player and used on its thread (the core's main task thread).
// The player supplies the page addresses and its sink through
// ILiveDocPagesHost.
#pragma once

#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "core/base/base_types.h"
#include "core/live/common/pages/live_doc_page.h"

class IRtmpPlayerSink;

// What the document pages ask of their player.
class ILiveDocPagesHost {
public:
    // Runs call under the player's sink lock (recursive) with the player's
    // sink field, null when it has none; read it at each use, as a sink call
    // may change it.
    virtual void WithLiveSink(const std::function<void(IRtmpPlayerSink* const& sink)>& call) = 0;
    // The address of an announced page, and of the PNG of a page.
    virtual std::string DocPageUrl(const std::string& name) const = 0;
    virtual std::string DocPngUrl(const std::string& name) const = 0;

protected:
    ~ILiveDocPagesHost() = default;
};

// An annotation (its XML) or an animation step ("animation:<step>")
// waiting for its place on the media timeline.
struct CLiveAnnoInfo {
    DWORD dwTimeStamp = 0;
    std::string strAnno;
};

// An announced page: shown when the media clock reaches dwTimeStamp. The
// page itself is looked up by name in the page map, which owns it.
struct CLiveShowedPage {
    DWORD dwTimeStamp = 0;
    DWORD dwHeight = 0;
    DWORD dwWidth = 0;
    bool bLag = false;       // its time came before its data
    std::string strName;     // key of the page map
    std::string strAnimFile; // the animation file, or empty when none was written
    std::deque<CLiveAnnoInfo> lstAnno;
    void AddAnnotation(DWORD dwTimeStamp, const std::string& text) {
        lstAnno.push_back(CLiveAnnoInfo{dwTimeStamp, text});
    }
};

class CLiveDocPages {
public:
    explicit CLiveDocPages(ILiveDocPagesHost* host);
    CLiveDocPages(const CLiveDocPages&) = delete;
    CLiveDocPages& operator=(const CLiveDocPages&) = delete;

    // The player's cache directory (empty: no page is fetched), SWF pages
    // (else PNG), and pages handed over as bytes (else as files).
    void Configure(const std::string& cacheDir, bool swf, bool byData);

    // "<doc>_<page>.swf" or ".png".
    static std::string SetupPageName(DWORD docId, DWORD pageId, BOOL bSwf);
    // A page notice at the timeline position stamp: fetched unless cached.
    void OnImageData(DWORD width, DWORD height, DWORD docId, DWORD pageId, DWORD stamp,
                     const std::string& animXml);
    // Starts fetching a page into the cache and trims the announced pages.
    void FetchPage(DWORD docId, DWORD pageId);
    // An annotation (or "animation:<step>") for the newest announced page.
    void OnAnnotation(const std::string& text, DWORD stamp);
    // A document switch (type not 0) or close (0; it waits for the pages
    // announced before it).
    void OnDocSwitch(DWORD type, const std::string& text);
    // The PNG of the current page: from the cache at once, else fetched and
    // reported by Release. 0, or 10001 without a current page or a cache.
    int RequestPagePngFile();
    // The player's tick: pages, annotations and the PNG due at clock.
    void Release(DWORD clock);
    // Forgets every page (the files stay in the cache).
    void Reset();

    CDocPage* FindDocPage(const std::string& name) const;
    CDocPage* GetPngPage() const { return m_pPngPage.get(); }
    const std::list<CLiveShowedPage>& GetShowedPages() const { return m_lstShowedPages; }
    // The name of the page shown last, empty before the first.
    std::string GetCurrentPageName() const {
        return m_itCurPage == m_lstShowedPages.end() ? std::string() : m_itCurPage->strName;
    }

private:
    std::string WriteAnimFile(const std::string& name, const std::string& animXml);
    void ShowPageFile(const CLiveShowedPage& page, CDocPage& doc);
    void ReleaseAnnotations(CLiveShowedPage& page, DWORD clock);
    void ReportDocClose();

    ILiveDocPagesHost* m_host; // not owned; the player that owns the pages
    std::string m_strCacheDir;
    bool m_bSwf = false;
    bool m_bByData = false;
    // Announced pages point into the map by name.
    std::map<std::string, std::unique_ptr<CDocPage>> m_mapDocPages;
    std::list<CLiveShowedPage> m_lstShowedPages;
    std::list<CLiveShowedPage>::iterator m_itCurPage; // end() until a page is shown
    bool m_bDocClosePending = false;
    std::unique_ptr<CDocPage> m_pPngPage;
};
