/*
 * Turns escaped chat text back into plain text by running qv_replaceAll once per table entry, each
 * pass working on the result of the pass before. Within one pass the scan resumes after each
 * match, so inserted text is never matched again.
 */
#include "kit/common/text/qv_html_unescape.h"

void qv_replaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty())
        return;
    std::string out;
    size_t pos = 0;
    for (size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, pos)) {
        out.append(text, pos, hit - pos);
        out += to;
        pos = hit + from.size();
    }
    // pos is still 0 only when nothing matched, and then the text is left untouched without a
    // copy.
    if (pos == 0)
        return;
    out.append(text, pos, std::string::npos);
    text = std::move(out);
}

std::string qv_unescapeChatHtml(std::string text) {
    static const char* const kPairs[][2] = {
        {"&amp;", "&"},   {"&nbsp;", " "},  {"&#47;", "/"},   {"&#92;", "\\"}, {"&#39;", "'"},
        {"&quot;", "\""}, {"<br>", "\r\n"}, {"<BR>", "\r\n"}, {"&gt;", ">"},   {"&lt;", "<"},
    };
    for (const auto& pair : kPairs)
        qv_replaceAll(text, pair[0], pair[1]);
    return text;
}
