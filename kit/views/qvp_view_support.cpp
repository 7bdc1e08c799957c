/*
 * Shared helpers for the views: resources from the "Velmora" bundle, localized texts and images, a
 * titleless alert, UUID and clock texts, UTF-16 lengths, a system-version check, PCRE2 find-all,
 * and builders for the only-mine button and history refresh controls. The bundle is looked up
 * again on every call, so the text, image, alert and button helpers all follow wherever the
 * resources currently are. QVPFindAll keeps one compiled pattern per pattern string for the life
 * of the process, guarded by a mutex.
 */
#include "kit/views/qvp_view_support.h"

// The macro must come before pcre2.h so that the 8-bit code-unit API is selected.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <uuid/uuid.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>

#include "os/device.h"
#include "os/view/alert_presenter.h"
#include "os/view/refresh_control.h"

std::shared_ptr<os::Bundle> QVPViewsBundle() {
    // Looked up each time: tests and applications may move the resources.
    return os::Bundle::named("Velmora");
}

std::string QVPLocalized(const std::string& key) {
    auto bundle = QVPViewsBundle();
    return bundle ? bundle->localizedString(key, "", "Localizable") : key;
}

std::shared_ptr<os::Image> QVPViewsImage(const std::string& name) {
    auto bundle = QVPViewsBundle();
    return bundle ? bundle->imageNamed(name) : nullptr;
}

void QVPShowAlert(const std::string& message) {
    os::AlertPresenter::shared().present({std::nullopt, QVPLocalized(message), {QVPLocalized("知道了")}});
}

std::string QVPNewUUID() {
    uuid_t id;
    uuid_generate(id);
    // 36 characters of UUID text plus the terminating NUL.
    char text[37];
    uuid_unparse_upper(id, text);
    return text;
}

std::string QVPClockText(int64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm parts {};
    // A time that cannot be broken into local fields gives an empty text.
    if (!localtime_r(&t, &parts))
        return "";
    char buf[16];
    // "HH:MM:SS" is 8 characters, so it fits in 16. n excludes the NUL, and is 0 if formatting
    // fails.
    size_t n = strftime(buf, sizeof buf, "%H:%M:%S", &parts);
    return std::string(buf, n);
}

size_t QVPUtf16Length(const std::string& s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if ((c & 0xC0) == 0x80)
            continue; // continuation byte
        // Lead bytes from 0xF0 start four-byte sequences, which take a surrogate pair in UTF-16.
        // For example, "a€" plus one emoji gives 1 + 1 + 2 = 4.
        n += c >= 0xF0 ? 2 : 1;
    }
    return n;
}

bool QVPSystemBelow7() {
    // atoi reads only the leading integer, so "18.0" gives 18. An empty or non-numeric version
    // gives 0 and so counts as below 7.
    return std::atoi(os::Device::systemVersion().c_str()) < 7;
}

std::vector<std::pair<size_t, size_t>> QVPFindAll(const char* pattern, const std::string& text) {
    std::vector<std::pair<size_t, size_t>> out;
    static std::mutex lock;
    // Compiled once per pattern and kept to the end of the process.
    static auto* compiled = new std::map<std::string, pcre2_code*>();
    pcre2_code* re = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        // A pattern that fails to compile is stored as null, so it is never compiled again and
        // every later call returns no matches.
        auto [it, added] = compiled->try_emplace(pattern, nullptr);
        if (added) {
            int error = 0;
            PCRE2_SIZE offset = 0;
            it->second = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                       PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_CASELESS | PCRE2_DOTALL,
                                       &error, &offset, nullptr);
        }
        re = it->second;
    }
    if (!re)
        return out;
    // The match data is made per call, so concurrent callers share only the compiled code.
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(re, nullptr);
    if (!data)
        return out;
    size_t start = 0;
    // Starting at text.size() is allowed so that an empty match at the very end is still found.
    while (start <= text.size()) {
        int rc =
            pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0, data, nullptr);
        if (rc < 0)
            break;
        PCRE2_SIZE* v = pcre2_get_ovector_pointer(data);
        out.emplace_back(v[0], v[1]);
        // Step past an empty match by one character.
        if (v[1] > v[0]) {
            start = v[1];
        } else {
            // After the one-byte step, continuation bytes are skipped, so the next search starts
            // on a character boundary. An empty match at 0 before a two-byte "é" resumes at 2.
            start = v[1] + 1;
            while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
                ++start;
        }
    }
    pcre2_match_data_free(data);
    return out;
}

std::shared_ptr<os::Button> QVPMakeOnlyMineButton(const std::string& title, std::function<void()> onTap) {
    auto button = std::make_shared<os::Button>();
    button->setTitle(QVPLocalized(title));
    button->setTitleFont(os::Font::systemFont(11));
    button->setImageEdgeInsets({4.5, 10, 4.5, 82});
    // The callback is moved into the target, and each tap calls it with no arguments.
    button->addTarget([tap = std::move(onTap)](os::Button&) { tap(); });
    return button;
}

void QVPApplyOnlyMineLook(os::Button& button, bool on) {
    button.setTitleColor(on ? os::Color::white() : QVPRGB(98, 98, 98));
    // The insets 10, 17, 10, 17 keep the background's edges unstretched when the button is
    // resized.
    button.setBackgroundImage(QVPViewsImage(on ? "chat-mine-checked-bg@2x" : "chat-mine-unchecked-bg@2x"),
                              {10, 17, 10, 17});
    button.setImage(QVPViewsImage(on ? "chat-mine-checked-icon@2x" : "chat-mine-unchecked-icon@2x"));
}

void QVPAttachHistoryRefresh(os::TableView& table, std::function<void()> pullDown,
                             std::function<void()> pullUp) {
    table.setRefreshHeader(
        std::make_shared<os::RefreshControl>(os::RefreshControl::Kind::Header, std::move(pullDown)));
    table.setRefreshFooter(
        std::make_shared<os::RefreshControl>(os::RefreshControl::Kind::Footer, std::move(pullUp)));
}
