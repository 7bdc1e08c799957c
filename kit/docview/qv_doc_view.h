// The document page view: a GL page surface the one slide engine draws the
// current page into, the annotation overlay over it and the watermark on top.
// It switches pages and animation steps, fits the page to the view by a show
// mode, pans and pinch-zooms page and annotations together, turns swipes into
// page-change requests, shows the annotations it is handed as layers and
// hands out the user's own (drawn, typed, placed pictures). Main thread only:
// set-up and page opens off the main thread throw os's thread error.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "kit/common/records/qv_file_upload.h"
#include "kit/common/views/qv_watermark_view.h"
#include "kit/docview/qv_anno_view.h"
#include "kit/docview/qv_doc_records.h"
#include "kit/docview/qv_swf_player.h"
#include "os/gl/gl_view.h"
#include "os/view/gesture_recognizer.h"

class QVDocView;

// The application's callbacks; an empty member is one it does not take.
struct QVDocViewDelegate {
    // The engine took the page: it is shown.
    std::function<void(QVDocView&, const std::shared_ptr<QVDocPage>& page, uint32_t pageID)>
        openFinishSuccess;
    std::function<void(QVDocView&, int32_t count)> pageAnimationCount;
    std::function<void(QVDocView&, int32_t undoCount, int32_t redoCount)> undoCount;
    std::function<void(QVDocView&, int32_t undoCount, int32_t redoCount)> stepBackNextEnable;
    // An annotation made on this device, when no send block is set.
    std::function<void(QVDocView&, const std::shared_ptr<QVAnnoBase>&, uint32_t pageID, uint32_t docID)> anno;
    std::function<void(QVDocView&, os::GestureRecognizer& tap)> onSingleTap;
    std::function<bool(QVDocView&, os::GestureRecognizer&)> gestureRecognizerShouldBegin;
    std::function<void(QVDocView&, os::GestureRecognizer& pan)> slideState;
    std::function<void(QVDocView&, float position, bool isEnd)> slideBorder;
    std::function<void(QVDocView&)> slideToLeft;
    std::function<void(QVDocView&)> slideToRight;
};

class QVDocView : public os::View, public QVSwfPlayerDelegate, public QVDocAnnoProtocol {
public:
    using AnnoBlock =
        std::function<void(QVDocView&, const std::shared_ptr<QVAnnoBase>&, uint32_t pageID, uint32_t docID)>;
    // Where the bundled images are looked for, in order.
    static constexpr const char* kResourceBundles[] = {"QVResource.bundle", "Drovel.bundle",
                                                       "Velmora.bundle"};

    // Makes and sets up a view (or a subclass made from a frame).
    template <class View = QVDocView> static std::shared_ptr<View> make(const os::Rect& frame) {
        auto view = std::make_shared<View>(frame);
        view->initWithFrame();
        return view;
    }
    explicit QVDocView(const os::Rect& frame);
    ~QVDocView() override;

    // ---- configuration
    std::shared_ptr<QVDocViewDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<QVDocViewDelegate> delegate) { m_delegate = std::move(delegate); }
    // Stores in both; only delegate() is called.
    void setDocDelegate(const std::weak_ptr<QVDocViewDelegate>& delegate);
    std::shared_ptr<QVDocViewDelegate> docDelegate() const { return m_docDelegate.lock(); }
    void setBackgroundColor(int32_t red, int32_t green, int32_t blue);
    void setGlkBackgroundColor(int32_t red, int32_t green, int32_t blue) {
        setBackgroundColor(red, green, blue);
    }
    uint64_t limitTextureCount() const { return m_limitTextureCount; }
    void setLimitTextureCount(uint64_t count);
    uint64_t showMode() const { return m_showMode; }
    // Takes effect at the next page open or size change.
    void setShowMode(uint64_t mode);
    // Type 1, 2, 3 is show mode 3, 2, 1; other types are ignored.
    void setQVDocShowType(uint64_t type);

    // ---- pages and steps
    void switchPage(const std::shared_ptr<QVDocPage>& page, int32_t animationStep);
    void drawPage(const std::shared_ptr<QVDocPage>& page);
    void goToAnimationStep(int32_t step);
    void goToAnimationStep(int32_t step, bool animate);
    int32_t getCurrentDocAnnoStepCount();
    int32_t getNextAnimation();
    const std::shared_ptr<QVDocPage>& curPage() const { return m_curPage; }
    int32_t curAnimationStep() const { return m_curAnimationStep; }
    void clear();
    void docCloseAnyway();
    void clearPageAndAnno() {}
    void releaseSwfRender() {}
    void undo();
    void redo();

    // ---- annotation touches, forwarded unchanged to the overlay
    void annoTouchBegin(os::Point point) override;
    void annoTouchMoved(os::Point point) override;
    void annoTouchEnded(os::Point point) override;
    void annoTouchCancelled(os::Point point) override;
    // Raw touches go to the next responder.
    void touchesBegan(const os::TouchSet& touches, const os::Event& event) override;
    void touchesMoved(const os::TouchSet& touches, const os::Event& event) override;
    void touchesEnded(const os::TouchSet& touches, const os::Event& event) override;
    void touchesCancelled(const os::TouchSet& touches, const os::Event& event) override;

    // ---- engine notices
    void swfPlayerNeedDraw() override;
    void swfPlayerOnOpenComplete(int32_t userID) override;

    // ---- snapshot
    std::shared_ptr<os::Image> captureCALayerAsCIImage();
    static std::shared_ptr<os::Image> scaleImage(const std::shared_ptr<os::Image>& image, os::Size size);
    // The annotations composited over docPageImage, or the annotations alone.
    std::shared_ptr<os::Image> getDocPageAndAnnoRenderIamge();
    std::shared_ptr<os::Image> docPageImage;

    // ---- stored for the application
    std::shared_ptr<QVDocPage> currentPage;
    bool touchEventEnabled = false;
    bool isNeedShowPen = false;
    bool zoomEnabled = false;
    bool fullMode = false;
    bool isVectorScale = false;
    bool isSlideToPosition = false;

    // ---- annotations
    bool isAnnomationMode() const { return m_isAnnomationMode; }
    void setIsAnnomationMode(bool on);
    int64_t docAnnoType() const { return m_docAnnoType; }
    void setDocAnnoType(int64_t type);
    uint64_t lineSize() const { return m_lineSize; }
    void setLineSize(uint64_t size);
    os::Color lineColor() const { return m_lineColor; }
    void setLineColor(os::Color color);
    uint8_t lineExType() const { return m_lineExType; }
    void setLineExType(uint8_t type);
    uint8_t pointExType() const { return m_pointExType; }
    void setPointExType(uint8_t type);
    bool isRoleTeacher() const { return m_isRoleTeacher; }
    void setIsRoleTeacher(bool teacher);
    int64_t myUserID() const { return m_myUserID; }
    void setMyUserID(int64_t userID);
    void setupDocAnnoColor(os::Color color) { setLineColor(color); }
    void setupDocAnnoLineSize(uint8_t size) { setLineSize(size); }
    void setupDocAnnoType(int64_t type) { setDocAnnoType(type); }
    void setupLineExAnnoType(int64_t type) { setLineExType(static_cast<uint8_t>(type)); }
    void setupPointExType(int64_t type) { setPointExType(static_cast<uint8_t>(type)); }
    AnnoBlock goSendAnnoDataBlock;
    AnnoBlock goModifyAnnoDataBlock;

    void drawPageAnno(const std::shared_ptr<QVAnnoBase>& anno);
    void _drawAnnos(const std::vector<std::shared_ptr<QVAnnoBase>>& annos);
    void drawAnno(const std::shared_ptr<QVAnnoBase>& anno);
    void _redrawAnnos();
    void _cleanAllAnnos();
    void docCleanAllAnnos() { _cleanAllAnnos(); }
    void cleanAllAnnos();
    void addTextAnno(const QVAnnoInputText& input);
    void addPictureAnno(const QVAnnoInputPicture& input);
    void sendAnno(const std::shared_ptr<QVAnnoBase>& anno);
    void modifyAnno(const std::shared_ptr<QVAnnoBase>& anno);
    void updateAnnoId(const std::shared_ptr<QVAnnoBase>& anno, int64_t newAnnoId);
    std::string cacheAnnoPictureKey(int64_t annoID) const;
    // The key of a picture record's own page (where its download files it).
    static std::string pictureKey(uint32_t docID, uint32_t pageID, int64_t annoID);

    void _onSingleTap(os::GestureRecognizer& tap);
    std::shared_ptr<QVAnnoPicture> filterDragAnnoPicture(os::Point point);
    void updateCurrentAnnoPictureStatus(bool selected);
    void restCurrentAnnoPicture();
    bool isDragPicture() const;
    void processPanPictureAnno(os::PanGestureRecognizer& pan);
    void processPinchPictureAnno(os::PinchGestureRecognizer& pinch);
    void processPictureAnno(const std::shared_ptr<os::Layer>& layer);
    const std::shared_ptr<QVAnnoPicture>& curentAnnoPicture() const { return m_curentAnnoPicture; }
    // Picture downloads: the largest body and the whole-task time-out.
    int64_t pictureMaximumBytes = QVFileDownload::kDefaultMaximumPictureSize;
    double pictureTimeout = QVFileDownload::kDefaultPictureTimeout;
    // Picture downloads not yet ended.
    size_t pictureDownloadsInFlight() const;

    // ---- gestures
    void _onPan(os::PanGestureRecognizer& pan);
    void _onPinch(os::PinchGestureRecognizer& pinch);
    void _onTap();
    void slideByOffsetX(int32_t offset);
    void processNetMeeting(os::PanGestureRecognizer& pan);
    bool gestureRecognizerShouldBegin(os::GestureRecognizer& recognizer);
    void enablePanGes(bool) {}

    using os::View::setBackgroundColor;

    // ---- layout and drawing
    void layoutSubviews() override;
    void glkViewDrawInRect(os::GLView& view, const os::Rect& rect);
    void _resizePageArea();
    void applicationDidBecomeActive();
    void applicationWillResignActive();

    // ---- parts and state (read by subclasses and tests)
    const std::shared_ptr<os::GLView>& glkView() const { return m_glkView; }
    const std::shared_ptr<QVAnnoView>& annosView() const { return m_annosView; }
    const std::shared_ptr<QVWatermarkView>& watermarkView() const { return m_watermarkView; }
    const std::shared_ptr<os::ShapeLayer>& protectLayer() const { return m_protectLayer; }
    const std::shared_ptr<os::PanGestureRecognizer>& panGes() const { return m_panGes; }
    const std::shared_ptr<os::PinchGestureRecognizer>& pinchGes() const { return m_pinchGes; }
    const std::shared_ptr<os::TapGestureRecognizer>& singleTapGes() const { return m_singleTapGes; }
    const std::shared_ptr<os::Layer>& arrowImageLayer() const { return m_arrowImageLayer; }
    const std::shared_ptr<os::Layer>& crossImageLayer() const { return m_crossImageLayer; }
    const std::map<int64_t, std::shared_ptr<os::Layer>>& annoLayersDic() const { return m_annoLayersDic; }
    const std::map<int64_t, std::shared_ptr<os::Layer>>& pencilLayerDic() const { return m_pencilLayerDic; }
    const std::map<std::string, std::shared_ptr<os::Image>>& pictureDic() const { return m_pictureDic; }
    os::Rect annoRect() const;
    os::Rect pageRect() const { return m_pageRect; }
    double offX() const { return m_offX; }
    double offY() const { return m_offY; }
    double scaleX() const { return m_scaleX; }
    double scaleY() const { return m_scaleY; }
    double pageWidth() const { return m_pageWidth; }
    double pageHeight() const { return m_pageHeight; }
    double lastViewPortX() const { return m_lastViewPortX; }
    double lastViewPortY() const { return m_lastViewPortY; }
    double lastViewPortWidth() const { return m_lastViewPortWidth; }
    double lastViewPortHeight() const { return m_lastViewPortHeight; }
    double glMaxWidth() const { return m_glMaxWidth; }
    double glMaxHeight() const { return m_glMaxHeight; }
    bool isBackground() const { return m_isBackground; }
    bool isClear() const { return m_isClear; }
    os::Point annoTextPoint() const { return m_annoTextPoint; }

protected:
    // The set-up; make() runs it once the view is owned.
    void initWithFrame();

private:
    void makePanGes();
    void fetchPicture(const std::shared_ptr<QVAnnoPicture>& picture);
    void removePointerLayers();
    std::shared_ptr<os::Layer> imageLayer(const std::shared_ptr<os::Image>& image) const;

    std::shared_ptr<os::GLView> m_glkView;
    double m_offX = 0, m_offY = 0;
    double m_scaleX = 0, m_scaleY = 0;
    os::Rect m_pageRect;
    double m_pageWidth = 0, m_pageHeight = 0;
    double m_lastViewPortX = 0, m_lastViewPortY = 0, m_lastViewPortWidth = 0, m_lastViewPortHeight = 0;
    std::shared_ptr<QVAnnoView> m_annosView;
    double m_glMaxWidth = 0, m_glMaxHeight = 0;
    std::shared_ptr<os::ShapeLayer> m_protectLayer;
    bool m_isBackground = false;
    bool m_isClear = false;
    int32_t m_curAnimationStep = 0;
    uint64_t m_showMode = 0;
    std::weak_ptr<QVDocViewDelegate> m_delegate;
    std::weak_ptr<QVDocViewDelegate> m_docDelegate;
    uint64_t m_limitTextureCount = 0;
    std::shared_ptr<QVWatermarkView> m_watermarkView;
    std::shared_ptr<QVDocPage> m_curPage;

    // annotations
    std::map<int64_t, std::shared_ptr<os::Layer>> m_pencilLayerDic;
    std::map<std::string, std::shared_ptr<os::Image>> m_pictureDic;
    std::map<int64_t, std::shared_ptr<os::Layer>> m_annoLayersDic;
    std::shared_ptr<os::Layer> m_arrowImageLayer;
    std::shared_ptr<os::Layer> m_crossImageLayer;
    std::shared_ptr<os::Image> m_pencilImage;
    std::shared_ptr<os::TapGestureRecognizer> m_singleTapGes;
    os::Point m_annoTextPoint;
    std::shared_ptr<QVAnnoPicture> m_curentAnnoPicture;
    bool m_isAnnomationMode = false;
    uint8_t m_lineExType = 0;
    uint8_t m_pointExType = 0;
    bool m_isRoleTeacher = false;
    int64_t m_docAnnoType = 0;
    uint64_t m_lineSize = 0;
    os::Color m_lineColor;
    int64_t m_myUserID = QVAnnoView::kNoUserID;
    std::vector<std::weak_ptr<QVFileDownload>> m_downloads;

    // gestures
    std::shared_ptr<os::PanGestureRecognizer> m_panGes;
    std::shared_ptr<os::PinchGestureRecognizer> m_pinchGes;
    double m_lastPinchScale = 1;
    os::Point m_lastPinchPoint;
    double m_pinchOffsetScale = 1;
    double m_panX = 0, m_panY = 0;
    os::Point m_lastPanPoint;
    double m_panBorderX = 0;
    bool m_isSlideNextPage = false;
    double m_slidePanX = 0;
};
