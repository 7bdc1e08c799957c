// What the ready-made live views share: the "Velmora.bundle" resources
// (images, localized texts), the alerts without title and with the one
// button "知道了", new message ids, clock texts, colours, and UTF-16 lengths
// of typed text. Main thread only (the bundle and the alerts are the views').
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/graphics/bundle.h"
#include "os/graphics/geometry.h"
#include "os/graphics/image.h"
#include "os/view/button.h"
#include "os/view/table_view.h"

// "Velmora.bundle" of the resources folder, or null when it is absent.
std::shared_ptr<os::Bundle> QVPViewsBundle();
// The text of the "Localizable" table for the key; the key itself when
// there is no translation (or no bundle).
std::string QVPLocalized(const std::string& key);
// An image of the bundle by name (the views ask for names with "@2x"); null when absent.
std::shared_ptr<os::Image> QVPViewsImage(const std::string& name);
// An alert with no title, the localized message and the localized "知道了".
void QVPShowAlert(const std::string& message);
// A new UUID text in upper case.
// The "only mine" filter button of the chat and Q&A headers, and its look
// for the filter being on or off.
std::shared_ptr<os::Button> QVPMakeOnlyMineButton(const std::string& title, std::function<void()> onTap);
void QVPApplyOnlyMineLook(os::Button& button, bool on);
// The pull-down (older) and pull-up (newer) refresh controls of a history table.
void QVPAttachHistoryRefresh(os::TableView& table, std::function<void()> pullDown,
                             std::function<void()> pullUp);

std::string QVPNewUUID();
// "HH:mm:ss" of seconds since 1970 in local time.
std::string QVPClockText(int64_t seconds);
// An opaque colour from 0..255 channels.
inline os::Color QVPRGB(int r, int g, int b) {
    return os::Color::rgba(r / 255.0, g / 255.0, b / 255.0);
}
// The UTF-16 length of UTF-8 text: four-byte characters count two, others
// one (stray continuation bytes none).
size_t QVPUtf16Length(const std::string& utf8);
// True on system versions below 7 (the layouts shift by the status bar's 20).
bool QVPSystemBelow7();

// Every match (byte ranges, first to last) of the pattern in the text: PCRE2
// in UTF mode, case-insensitive, dot matching line ends; invalid UTF-8 is
// searched around. None for a pattern that does not compile.
std::vector<std::pair<size_t, size_t>> QVPFindAll(const char* pattern, const std::string& text);
