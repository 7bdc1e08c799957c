#include "kit/views/qvp_player_doc_view.h"

#include "os/exception.h"

QVPlayerDocView::QVPlayerDocView(Token) : QVDocView(os::Rect()) {}

std::shared_ptr<QVPlayerDocView> QVPlayerDocView::sharedInstance() {
    // A function-local static: concurrent first calls wait for one set-up;
    // a set-up that raised leaves it unmade for the next call.
    static const std::shared_ptr<QVPlayerDocView>* instance = [] {
        os::requireMainThread("QVPlayerDocView sharedInstance not in main");
        auto view = std::make_shared<QVPlayerDocView>(Token());
        view->initWithFrame();
        // Never released, as a static of the platform's.
        return new std::shared_ptr<QVPlayerDocView>(std::move(view));
    }();
    return *instance;
}
