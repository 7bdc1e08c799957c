// The sink's documents: pages, animation steps, annotations, document
// switches and page images.
#include "kit/live/bridge/qvp_rtmp_sink_internal.h"

#include <memory>
#include <string>

#include "kit/common/qvp_log.h"
#include "kit/docview/qv_doc_view.h"
#include "kit/docview/qv_pv_anno_parse.h"
#include "os/graphics/image.h"

using namespace qvp_sink;

// ---- Documents ----

void QVPRtmpSink::OnPage(DWORD timestamp, const std::string& strFilePath, DWORD width, DWORD height,
                         const std::string& strAnimationXml) {
    const std::string path = text(strFilePath);
    QVP_LOG("name: %s", path.c_str());
    auto page = std::make_shared<QVDocPage>();
    // Kept whole: the page record is 32-bit, and a size cut to 16 bits would
    // turn a large page negative and never draw it.
    page->pageWidth = static_cast<int32_t>(width);
    page->pageHeight = static_cast<int32_t>(height);
    page->filePath = path;
    page->aniCfg = text(strAnimationXml);
    // If the manager has gone, the page built above is dropped and nothing is stored.
    auto manager = m_playerManager.lock();
    if (!manager) {
        return;
    }
    // Set here, so that annotations the core sends next on this thread are
    // parsed against the new page.
    manager->setSwfPageData(page);
    // A new page starts at animation step 0, which matches the step handed to switchPage below.
    manager->setSwfAnimationStep(0);
    // The lambda switches the view to the captured page, not to m.swfPageData(). If a later OnPage
    // has replaced the stored page by the time this runs, the log line shows the newer page, but
    // the view call still gets the page it was queued for. The view therefore sees pages in
    // arrival order.
    onManager(manager, [page, timestamp, width, height](QVPPlayerManager& m) {
        callDelegate(m, &QVPPlayerManagerDelegate::timeStamp, timestamp, width, height);
        QVP_LOG("swfPageData: %s", m.swfPageData()->filePath.c_str());
        if (auto view = m.docView()) {
            view->switchPage(page, 0);
        }
    });
}

void QVPRtmpSink::OnAnimation(DWORD step) {
    QVP_LOG("id : %u", static_cast<unsigned>(step));
    onManager(m_playerManager, [step](QVPPlayerManager& m) {
        m.setSwfAnimationStep(static_cast<int32_t>(step));
        if (auto view = m.docView()) {
            view->goToAnimationStep(static_cast<int32_t>(step));
        }
    });
}

void QVPRtmpSink::OnAnnotaion(DWORD timestamp, const char* xml) {
    // A null xml is treated like an empty one, and both return below without parsing.
    const std::string annotations = xml ? text(xml) : std::string();
    QVP_LOG("strAnnoXML:%s", annotations.c_str());
    auto manager = m_playerManager.lock();
    if (!manager || annotations.empty()) {
        return;
    }
    ManagerRef weak = manager;
    // The page passed in is the one current now. The callback compares it with the manager's page
    // at delivery, so an annotation whose page was replaced by a later OnPage is logged and
    // dropped rather than drawn on the wrong page.
    manager->annoParse()->parseAnnoXml(
        annotations, 1, manager->swfPageData(),
        [weak, timestamp](const std::shared_ptr<QVAnnoBase>& anno, const std::shared_ptr<QVDocPage>& page) {
            // The callback holds the manager only weakly, so a parse that finishes after the
            // manager is destroyed does nothing.
            auto m = weak.lock();
            if (!m) {
                return;
            }
            if (page != m->swfPageData()) {
                QVP_LOG("page != m_playerManager.swfPageData");
                return;
            }
            if (auto view = m->docView()) {
                view->drawPageAnno(anno);
            }
            callDelegate(*m, &QVPPlayerManagerDelegate::annoTimeStamp, timestamp);
        });
}

void QVPRtmpSink::OnDocSwitch(DOCUMENT_TYPE /*type*/, const std::string& strName) {
    // The document type is ignored. An empty name means the document was closed, and any other
    // name means a switch.
    const bool closed = text(strName).empty();
    QVP_LOG("%s", closed ? "OnDocSwitch close" : "OnDocSwitch switch");
    onManager(m_playerManager, [closed](QVPPlayerManager& m) {
        auto d = delegateOf(m);
        if (closed && d && d->playerManagerDidDocumentClose) {
            d->playerManagerDidDocumentClose(m);
        } else if (!closed && d && d->playerManagerDidDocumentSwitch) {
            d->playerManagerDidDocumentSwitch(m);
        }
    });
}

void QVPRtmpSink::OnPagePngFile(const std::string& strPath) {
    const std::string path = text(strPath);
    QVP_LOG("OnPagePngFile %s", path.c_str());
    onManager(m_playerManager, [path](QVPPlayerManager& m) {
        std::shared_ptr<os::Image> picture;
        auto view = m.docView();
        if (view) {
            // An empty path clears the page image instead of loading one. The delegate is still
            // called, with a null picture when there is no document view.
            view->docPageImage = path.empty() ? nullptr : os::Image::withContentsOfFile(path);
            picture = view->getDocPageAndAnnoRenderIamge();
        }
        callDelegate(m, &QVPPlayerManagerDelegate::docPageAndAnnoRenderImage, picture);
    });
}
