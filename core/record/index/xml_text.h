// The text search under the recording index reader. The index is not parsed
// as XML: tags, elements and attributes are found by plain byte search, with
// the tolerance recordings in the field rely on (prefix matches of element
// names, quotes taken from the next quoted value). Pure functions; any thread.
#pragma once

#include <ctime>
#include <list>
#include <string>

#include "core/base/base_types.h"

namespace qv_record {

// The value of the first occurrence of aName that stands as a whole name (a
// blank before it) and is followed, after spaces, by "=": the text inside the
// first quotes found from that occurrence on (double quotes, or single ones
// when no double quote follows). 0, or RV_ERROR_NOT_FOUND with aValue untouched.
int GetAttribute(const std::string& aText, const std::string& aName, std::string& aValue);

// The first element "<aName..." at or after aFrom (a prefix match). Mode 0
// ends it at the first "/>", mode 1 at the first "</aName>", mode 2 at the
// closing tag unless another "<aName" comes first, then at the first "/>".
// aElement gets the text from "<" through the end, aNext the offset after it.
// 0, or RV_ERROR_NOT_FOUND.
int GetElement(const std::string& aText, size_t aFrom, const std::string& aName, BYTE aMode,
               std::string& aElement, size_t& aNext);

// "YYYY-MM-DD HH:MM:SS" as local time without daylight saving (missing
// fields are 0); an empty text is 0.
time_t GetTime(const std::string& aText);

// True for an empty text or one equal to an entry.
bool IsInList(const std::list<std::string>& aList, const std::string& aText);

// Hands each element aName of a module, from aFrom, to aBuild (which returns
// false to stop), until none is left or one ends after aEnd.
template <class Build>
void ForEachElement(const std::string& aText, size_t aFrom, size_t aEnd, const std::string& aName, BYTE aMode,
                    Build&& aBuild) {
    std::string element;
    size_t pos = aFrom;
    size_t next = 0;
    while (GetElement(aText, pos, aName, aMode, element, next) == 0 && next <= aEnd) {
        if (!aBuild(element))
            return;
        pos = next;
    }
}

} // namespace qv_record
