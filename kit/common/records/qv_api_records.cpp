/*
 * Prints the extra initialisation limits as one line for logs, led by the record's address.
 */
#include "kit/common/records/qv_api_records.h"

#include <cstdio>

std::string QVExtraInitParam::description() const {
    // The 512 bytes hold the fixed text and the numbers; snprintf cuts off anything longer, and
    // the bools print as 0 or 1.
    char text[512];
    snprintf(text, sizeof(text),
             "<QVExtraInitParam: %p> enablePhoneSupport : %d, autoRecordOnServer : %d, videoMaxWidth : %d,"
             " videoMaxHeight : %d, videoMaxFps : %d, videoAutoFps : %d, fileshareMaxFileQuantity : %d,"
             " fileshareMaxSizePerFile : %d,",
             static_cast<const void*>(this), enablePhoneSupport, autoRecordOnServer, videoMaxWidth,
             videoMaxHeight, videoMaxFps, videoAutoFps, fileshareMaxFileQuantity, fileshareMaxSizePerFile);
    return text;
}
