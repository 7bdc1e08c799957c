// QVPDocView: a document view with an application delegate of its own.
// setPdocDelegate keeps the delegate weakly and also makes it the base
// view's delegate (so it receives the page and annotation callbacks);
// doubleEnabled is kept for the application. Main thread only.
#pragma once

#include <memory>

#include "kit/docview/qv_doc_view.h"

// The application's delegate: the base view's callbacks, and room for its own.
struct QVPDocViewDelegate : QVDocViewDelegate {};

class QVPDocView : public QVDocView {
public:
    // Makes and sets up a view.
    static std::shared_ptr<QVPDocView> create(const os::Rect& frame) {
        return QVDocView::make<QVPDocView>(frame);
    }
    explicit QVPDocView(const os::Rect& frame) : QVDocView(frame) {}

    std::shared_ptr<QVPDocViewDelegate> pdocDelegate() const { return m_pdocDelegate.lock(); }
    void setPdocDelegate(const std::shared_ptr<QVPDocViewDelegate>& delegate);
    bool doubleEnabled() const { return m_doubleEnabled; }
    void setDoubleEnabled(bool enabled) { m_doubleEnabled = enabled; }

private:
    std::weak_ptr<QVPDocViewDelegate> m_pdocDelegate;
    bool m_doubleEnabled = false;
};
