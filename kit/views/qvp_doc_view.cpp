/*
 * Keeps the application delegate weakly and also makes it the base view's delegate.
 */
#include "kit/views/qvp_doc_view.h"

void QVPDocView::setPdocDelegate(const std::shared_ptr<QVPDocViewDelegate>& delegate) {
    m_pdocDelegate = delegate;
    setDelegate(std::weak_ptr<QVDocViewDelegate>(std::static_pointer_cast<QVDocViewDelegate>(delegate)));
}
