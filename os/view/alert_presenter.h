// Alerts (the platform's UIAlertView role as the ready-made views use it): a
// message with an optional title and buttons. The process-wide presenter
// logs each alert ("[Alert] …") and keeps it, so tests read what was
// presented; an application installs its own presenting handler. Main
// thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace os {

struct Alert {
    std::optional<std::string> title;
    std::string message;
    std::vector<std::string> buttons;
};

class AlertPresenter {
public:
    using Handler = std::function<void(const Alert&)>;

    static AlertPresenter& shared();

    void present(const Alert& alert);
    // Replaces the default (log and keep); an empty handler restores it.
    void setHandler(Handler handler);
    // The alerts presented so far (the default handler keeps them).
    const std::vector<Alert>& presented() const { return m_presented; }
    void clearPresented() { m_presented.clear(); }

private:
    AlertPresenter() = default;
    Handler m_handler;
    std::vector<Alert> m_presented;
};

} // namespace os
