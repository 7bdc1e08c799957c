// QVPlayerDocView: the one document view of the process, for the live
// document area. sharedInstance makes it on the first call, on the main
// thread (the document view sets itself up there), under a once-only guard:
// a first call from another thread raises os's thread error and makes
// nothing, and the next main-thread call makes it. Every way to get one
// (allocation, copying) gives that instance; it is never released.
#pragma once

#include <memory>

#include "kit/docview/qv_doc_view.h"

class QVPlayerDocView : public QVDocView {
public:
    static std::shared_ptr<QVPlayerDocView> sharedInstance();
    // The platform's allocation, copy and mutable copy: the one instance.
    static std::shared_ptr<QVPlayerDocView> alloc() { return sharedInstance(); }
    std::shared_ptr<QVPlayerDocView> copy() { return sharedInstance(); }
    std::shared_ptr<QVPlayerDocView> mutableCopy() { return sharedInstance(); }

    QVPlayerDocView(const QVPlayerDocView&) = delete;
    QVPlayerDocView& operator=(const QVPlayerDocView&) = delete;

private:
    // Only this class makes a token, so only sharedInstance constructs.
    class Token {
        friend class QVPlayerDocView;
        explicit Token() = default;
    };

public:
    // Only sharedInstance can name the token: use sharedInstance().
    explicit QVPlayerDocView(Token);
};
