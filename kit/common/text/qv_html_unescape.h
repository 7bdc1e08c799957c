// The decoder of chat HTML entities used by the chat converter; the live
// sink's text filters keep their own table and share only qv_replaceAll.
// Entities are replaced one after another over the whole text, in a fixed
// order ("&amp;" first), as the other clients of the service expect: a text
// escaped twice on its way comes back once-escaped ("&amp;lt;" gives "<").
// Only "<br>" and "<BR>" count as line breaks.
#pragma once

#include <string>

// Replaces every occurrence of `from` by `to` in text, left to right.
void qv_replaceAll(std::string& text, const std::string& from, const std::string& to);

// "&amp;", "&nbsp;", "&#47;", "&#92;", "&#39;", "&quot;", "<br>", "<BR>",
// "&gt;", "&lt;", in that order; a line break becomes CR LF.
std::string qv_unescapeChatHtml(std::string text);
