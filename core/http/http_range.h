// Reading the length and range headers of an HTTP answer, shared by the file
// downloads (CHttpGetFile and the recorded-session fetches). Pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/base_types.h"

namespace qv_http {

// "bytes <first>-<last>/<total|*>": false when the text is no byte range.
// A total of "*" gives -1.
bool ParseContentRange(const std::string& text, uint64_t& first, int64_t& total);
// A Content-Length below 0xFFFFFFFF (the value meaning unknown); false otherwise.
bool ParseContentLength(const std::string& text, DWORD& out);

} // namespace qv_http
