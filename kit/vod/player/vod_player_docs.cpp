// VodPlayer's document side: the current page and animation step kept for a
// document view attached late, annotations drawn only on their own page, and
// the page snapshot through the view's docPageImage. Main thread.
#include <filesystem>

#include "kit/common/qvp_log.h"
#include "kit/common/text/qv_text_codec.h"
#include "kit/vod/player/vod_player.h"

namespace {

// A leading integer as the platform reads it; 0 when there is none.
uint32_t leadingNumber(const std::string& text) {
    // Leading spaces and tabs are skipped before an optional sign, so " 12" reads as 12 and "a"
    // reads as 0 because the digit loop never runs.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulating in 64 bits and clamping each step at 0xFFFFFFFF keeps a long digit run from
    // wrapping, so it saturates. A minus sign then negates in two's complement, so "-3" gives
    // 4294967293.
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(text[i] - '0'), 0xFFFFFFFFull);
    }
    return negative ? static_cast<uint32_t>(-static_cast<int64_t>(value)) : static_cast<uint32_t>(value);
}

} // namespace

// The stem drops the directory and the last extension. The document id comes from the text before
// the first underscore and the page id from the text after the last one. With no underscore both
// come from the whole stem, so "15.png" gives (15, 15) and "2_x_9.jpg" gives (2, 9).
std::pair<uint32_t, uint32_t> VodPlayer::docAndPageOfFile(const std::string& path) {
    const std::string stem = std::filesystem::path(path).stem().string();
    const size_t first = stem.find('_');
    const size_t last = stem.rfind('_');
    const std::string doc = first == std::string::npos ? stem : stem.substr(0, first);
    const std::string page = last == std::string::npos ? stem : stem.substr(last + 1);
    return {leadingNumber(doc), leadingNumber(page)};
}

// Both view fields receive the same view. If a page already arrived with no view to show it, it is
// replayed here at the step stored by vodGoToAnimationStep.
void VodPlayer::setDocView(const std::shared_ptr<QVVodDocView>& view) {
    m_docView = view;
    m_docSwfView = view;
    if (m_swfPageData && view) {
        QVP_LOG("refresh doc, because set docview too later");
        view->switchPage(m_swfPageData, m_swfAnimationStep);
    }
}

void VodPlayer::setDocSwfView(const std::shared_ptr<QVVodDocView>& view) {
    m_docSwfView = view;
    // setDocView assigns m_docSwfView again, so both fields end up holding view.
    setDocView(view);
}

void VodPlayer::setQVDocModeType(int64_t type) {
    // The type is stored even without a view, and the view receives it reinterpreted as unsigned.
    m_qVDocModeType = type;
    if (auto view = docSwfView()) {
        view->setQVDocModeType(static_cast<uint64_t>(type));
    }
}

void VodPlayer::getDocPageAndAnnoRenderImage() {
    if (guarded(__PRETTY_FUNCTION__)) {
        return;
    }
    // This only requests the PNG; no image or delegate callback is produced here.
    m_plimsaImpl->requestPagePngFile();
}

void VodPlayer::onPage(uint32_t timeStamp, uint32_t width, uint32_t height) {
    if (guarded(__PRETTY_FUNCTION__)) {
        return;
    }
    // The current page and step are left untouched; only the delegate hears the timestamp.
    if (auto app = appDelegate(); app && app->onPage) {
        app->onPage(static_cast<int32_t>(timeStamp), width, height);
    }
}

void VodPlayer::onPageStrAnimations(uint32_t timeStamp, const QVVodData& data, uint32_t width,
                                    uint32_t height, const std::string& animations) {
    if (guarded(__PRETTY_FUNCTION__)) {
        return;
    }
    QVP_LOG("stamp %d , len %d , pagew %d , pageH %d ,swfxml %s", static_cast<int>(timeStamp),
            data ? static_cast<int>(data->size()) : 0, static_cast<int>(width), static_cast<int>(height),
            animations.c_str());
    // The delegate is told before the path is checked, so a rejected page is still reported.
    if (auto app = appDelegate(); app && app->onPage) {
        app->onPage(static_cast<int32_t>(timeStamp), width, height);
    }
    // The bytes are the page file's local path; up to a NUL, as a C string.
    std::string path = data ? std::string(data->begin(), data->end()) : std::string();
    // Everything from the first NUL on is dropped. With no NUL, find returns npos and the whole
    // string stays.
    path = path.substr(0, path.find('\0'));
    // Empty, non-UTF-8 and directory-style paths (empty filename) return early and keep the
    // previous page.
    if (path.empty() || !qvIsValidUTF8(path) || std::filesystem::path(path).filename().empty()) {
        return;
    }
    auto page = std::make_shared<QVDocPage>();
    page->filePath = path;
    // The width is truncated to 16 bits and reinterpreted as signed, so 70000 becomes 4464, and
    // values over 32767 turn negative.
    page->pageWidth = static_cast<int16_t>(static_cast<uint16_t>(width));
    page->pageHeight = static_cast<int16_t>(static_cast<uint16_t>(height));
    const auto [docID, pageID] = docAndPageOfFile(path);
    page->docID = docID;
    page->pageID = pageID;
    QVP_LOG("filePath:%s", path.c_str());
    // The error_code overload keeps a bad path from throwing. A missing animation file is only
    // logged and is still stored in aniCfg.
    std::error_code error;
    if (!std::filesystem::exists(animations, error)) {
        QVP_LOG("swfxml path (%s) invalidate", animations.c_str());
    }
    page->aniCfg = animations;
    // A new page resets the step to 0, so a view attached later starts at 0 unless a step follows.
    m_swfAnimationStep = 0;
    m_swfPageData = page;
    if (auto view = docView()) {
        view->switchPage(page, 0);
    }
}

void VodPlayer::vodGoToAnimationStep(int32_t step) {
    if (guarded(__PRETTY_FUNCTION__)) {
        return;
    }
    // The step is kept even with no view so that setDocView can replay it.
    m_swfAnimationStep = step;
    if (auto view = docSwfView()) {
        view->goToAnimationStep(step);
    }
}

void VodPlayer::vodDrawAnno(const std::string& xml) {
    if (guarded(__PRETTY_FUNCTION__)) {
        return;
    }
    // The callback holds only a weak reference, so a result that arrives after the player is gone
    // does nothing.
    std::weak_ptr<VodPlayer> weak = weak_from_this();
    m_annoParse->parseAnnoXml(
        xml, 2, m_swfPageData,
        [weak](const std::shared_ptr<QVAnnoBase>& anno, const std::shared_ptr<QVDocPage>&) {
            auto self = weak.lock();
            if (!self || !anno || self->guarded("vodDrawAnno")) {
                return;
            }
            // The page current when the annotation is
            // ready, not when its XML came.
            const auto& page = self->m_swfPageData;
            if (!page) {
                return;
            }
            // The annotation's docID is overwritten with the current page's before the page check.
            // A page named without a numeric document prefix has docID 0, so annotations are never
            // drawn on it.
            anno->docID = page->docID;
            if (anno->docID == 0 || anno->pageID != page->pageID) {
                return;
            }
            if (auto view = self->docSwfView()) {
                view->drawPageAnno(anno);
            }
            if (auto app = self->appDelegate(); app && app->onPageAnno) {
                app->onPageAnno(anno);
            }
        });
}

void VodPlayer::OnPagePngFile(const std::string& path) {
    if (guarded(__PRETTY_FUNCTION__)) {
        return;
    }
    // Without a view, composite stays null, yet the delegate is still answered. With a view, each
    // call replaces docPageImage, even with a failed load.
    auto view = docView();
    std::shared_ptr<os::Image> composite;
    if (view) {
        view->docPageImage = os::Image::withContentsOfFile(path);
        composite = view->getDocPageAndAnnoRenderIamge();
    }
    if (auto app = appDelegate(); app && app->onPageReturnDocPageAndAnnoRenderImage) {
        app->onPageReturnDocPageAndAnnoRenderImage(composite);
    }
}
