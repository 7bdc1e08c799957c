// Texts that live players put into addresses: a query value and a path
// segment, percent-encoded so that outside text (names, ids, server texts)
// can never add a parameter or a path level. Pure functions, any thread.
#pragma once

#include <string>

// A query value: A-Z a-z 0-9 * - . _ kept, blank as '+', other bytes %XX.
// Empty text gives empty text.
std::string LiveQueryValue(const std::string& text);
// A path segment: unreserved characters (A-Z a-z 0-9 - . _ ~) kept, every
// other byte %XX.
std::string LivePathSegment(const std::string& text);
