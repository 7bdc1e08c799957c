// The root of a view tree (the platform's UIWindow role). After changes it
// runs the layout pass once per main-run-loop turn: the first change posts one
// flush to os::RunLoop::main(). snapshot() renders the tree at the screen's
// scale; sendTouches() hit-tests and delivers touches as the platform does,
// the gesture recognizers of the hit view and its ancestors first.
// Made with std::make_shared; main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "os/graphics/image.h"
#include "os/view/gesture_recognizer.h"
#include "os/view/view.h"

namespace os {

class Window : public View {
public:
    // The main screen's bounds when frame is empty.
    explicit Window(const Rect& frame = Rect());
    ~Window() override;

    Window* window() const override { return const_cast<Window*>(this); }

    // The application's key window (the one root window): the last window
    // made key that still exists, or null.
    static std::shared_ptr<Window> keyWindow();
    void makeKeyAndVisible();
    bool isKeyWindow() const;

    // Asks for a flush in the next turn of the main run loop (once).
    void scheduleFlush();
    // Runs the layout pass now.
    void flush();

    // The tree as an image at the screen's scale (layout pass first).
    std::shared_ptr<Image> snapshot();
    bool writePNG(const std::string& path);

    // One step of a touch sequence in window coordinates: Began starts one
    // touch per point (ending any sequence still open); Moved moves them
    // (point i moves touch i); Ended and Cancelled end them all.
    void sendTouches(TouchPhase phase, const std::vector<Point>& points);

private:
    void deliver(TouchPhase phase, const TouchSet& touches);
    void failRivalsOf(GestureRecognizer& winner);

    bool m_flushPosted = false;
    TouchSet m_touches;
    std::vector<std::shared_ptr<GestureRecognizer>> m_activeRecognizers;
    bool m_viewTouchesCancelled = false;
};

} // namespace os
