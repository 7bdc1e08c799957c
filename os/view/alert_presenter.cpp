/*
 * Presents alerts through one process-wide instance. An installed handler receives each alert;
 * otherwise the alert is logged, e.g. "[Alert] T: m [OK, No]", and kept in the presented list.
 */
#include "os/view/alert_presenter.h"

#include "os/log.h"

namespace os {

AlertPresenter& AlertPresenter::shared() {
    // The instance is never deleted, so the returned reference stays valid for the whole process.
    static AlertPresenter* presenter = new AlertPresenter();
    return *presenter;
}

void AlertPresenter::present(const Alert& alert) {
    if (m_handler) {
        m_handler(alert);
        return;
    }
    std::string buttons;
    for (const std::string& b : alert.buttons)
        buttons += (buttons.empty() ? "" : ", ") + b;
    os::log("[Alert] %s%s%s [%s]", alert.title ? alert.title->c_str() : "", alert.title ? ": " : "",
            alert.message.c_str(), buttons.c_str());
    m_presented.push_back(alert);
}

void AlertPresenter::setHandler(Handler handler) {
    m_handler = std::move(handler);
}

} // namespace os
