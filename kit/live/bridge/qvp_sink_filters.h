// The live sink's text filters: which roster changes and public messages of
// a class split into groups (or double-teacher sub-classes) the viewer sees,
// the HTML entities of chat text, and the emoji of sender names. Stateless;
// any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct QVDTJoinParams;

// The nine (entity, replacement) pairs of chat text, in the order they are
// replaced: "&amp;", "&nbsp;", "&#47;", "&#92;", "&#39;", "&quot;", "<br>"
// (space, CR, LF), "&gt;", "&lt;". Made once, never changed.
const std::vector<std::pair<std::string, std::string>>& htmlFilters();

// True when a roster change is hidden: a grouped class, a user who is neither
// organizer, presenter nor panelist (role bits 0-2), of another group (a
// missing group code on either side counts as another).
bool isUserFilter(uint32_t role, const std::optional<std::string>& groupCode,
                  const std::shared_ptr<QVDTJoinParams>& dtJoinParams);
// True when a public message is for another group or another sub-class.
bool isChatMsgFilter(const std::string& toSubclass, const std::string& toGroup,
                     const std::shared_ptr<QVDTJoinParams>& dtJoinParams);
// The pairs of htmlFilters replaced one after another over the whole text,
// so an entity made by an earlier pair is replaced by a later one
// ("&amp;lt;" gives "<"; "&lt;br&gt;" gives the tag's four characters).
std::string htmlReplaceFilter(std::string text);
// A sender name with each character outside the basic plane replaced by one
// "*": a four-byte UTF-8 character, or a surrogate pair written as two
// three-byte forms. Every other byte is copied, so no character is cut.
std::string emotionFilter(const std::string& bytes);
