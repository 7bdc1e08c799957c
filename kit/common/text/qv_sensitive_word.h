// The site's word-filter service: sends chat text and answers the filtered
// text. It never fails: at worst the callback gets the text unchanged. The
// callback runs at once on the caller's thread when there is nothing to ask
// (empty text, no site id, no service address), else later on the main queue.
#pragma once

#include <functional>
#include <string>

class QVSensitiveWord {
public:
    static void textFilter(const std::string& text, std::function<void(const std::string& shown)> block);
};
