/*
 * Finds attributes, elements, times and list members in index text by plain string search, with no
 * XML parser. GetElement cuts one element out of a larger text and returns the offset after it for
 * the next search. GetAttribute then reads a quoted value from that cut text. Both functions write
 * their outputs only when they return RV_OK.
 */
#include "core/record/index/xml_text.h"

#include <cstdio>

#include "core/base/log/log_wrapper.h"
#include "core/base/result_codes.h"

namespace qv_record {

namespace {

bool IsXmlBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

int GetAttribute(const std::string& aText, const std::string& aName, std::string& aValue) {
    if (aName.empty())
        return RV_ERROR_NOT_FOUND;
    const size_t size = aText.size();
    size_t from = 0;
    for (;;) {
        const size_t pos = aText.find(aName, from);
        if (pos == std::string::npos)
            return RV_ERROR_NOT_FOUND;
        // A match at offset 0, or one after a non-blank, is part of a longer word: for "name", the
        // match in "xname=" is skipped. Searching again from pos + 1 still finds later
        // occurrences.
        if (pos == 0 || !IsXmlBlank(aText[pos - 1])) {
            from = pos + 1;
            continue;
        }
        size_t at = pos + aName.size();
        // Only spaces may stand between the name and "="; with a tab there, this occurrence does
        // not count.
        while (at < size && aText[at] == ' ')
            ++at;
        if (at >= size || aText[at] != '=') {
            from = at;
            continue;
        }
        char quote = '"';
        // The search starts at the name itself, and single quotes are used only when no double
        // quote follows anywhere after it.
        size_t open = aText.find('"', pos);
        if (open == std::string::npos) {
            quote = '\'';
            open = aText.find('\'', pos);
        }
        if (open == std::string::npos)
            return RV_ERROR_NOT_FOUND;
        const size_t close = aText.find(quote, open + 1);
        if (close == std::string::npos)
            return RV_ERROR_NOT_FOUND;
        aValue.assign(aText, open + 1, close - open - 1);
        return RV_OK;
    }
}

int GetElement(const std::string& aText, size_t aFrom, const std::string& aName, BYTE aMode,
               std::string& aElement, size_t& aNext) {
    if (aFrom > aText.size())
        return RV_ERROR_NOT_FOUND;
    const std::string open = "<" + aName;
    const std::string close = aMode == 0 ? std::string("/>") : "</" + aName + ">";
    const size_t start = aText.find(open, aFrom);
    if (start == std::string::npos)
        return RV_ERROR_NOT_FOUND;
    size_t end = aText.find(close, start + 1);
    size_t closeLen = close.size();
    // In mode 2, for "<a x=\"1\"/><a>t</a>", the first "</a>" comes after the second "<a", so the
    // first element ends at its own "/>".
    if (aMode == 2) {
        const size_t another = aText.find(open, start + 1);
        if (end == std::string::npos || (another != std::string::npos && another < end)) {
            end = aText.find("/>", start + 1);
            closeLen = 2;
        }
    }
    if (end == std::string::npos)
        return RV_ERROR_NOT_FOUND;
    // The element text includes the closing text, and aNext points just past it, so a following
    // call resumes after this element.
    aNext = end + closeLen;
    aElement.assign(aText, start, aNext - start);
    return RV_OK;
}

time_t GetTime(const std::string& aText) {
    if (aText.empty())
        return 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Fields that sscanf cannot read keep their 0, so a text without the time part gives midnight.
    // mktime then reads the fields as local time.
    std::sscanf(aText.c_str(), "%04d-%02d-%02d %02d:%02d:%02d", &year, &month, &day, &hour, &minute, &second);
    struct tm broken = {};
    broken.tm_year = year - 1900;
    broken.tm_mon = month - 1;
    broken.tm_mday = day;
    broken.tm_hour = hour;
    broken.tm_min = minute;
    broken.tm_sec = second;
    broken.tm_isdst = 0;
    const time_t result = mktime(&broken);
    QV_LOG_INFO("GetTime, text=" << aText << ", hour=" << hour
                                 << ", result=" << static_cast<long long>(result));
    return result;
}

bool IsInList(const std::list<std::string>& aList, const std::string& aText) {
    // An empty text matches any list, even an empty one, so an empty filter accepts everything.
    if (aText.empty())
        return true;
    for (const std::string& entry : aList) {
        if (entry == aText)
            return true;
    }
    return false;
}

} // namespace qv_record
