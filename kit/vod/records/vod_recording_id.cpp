#include "kit/vod/records/vod_recording_id.h"

#include "os/log.h"
#include "os/paths.h"

bool qvVodIsSafeRecordingID(const std::string& id) {
    const bool safe = !id.empty() && id != "." && id != ".." &&
                      id.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
    if (!safe) {
        os::log("[VodRecordingID] refused recording id of %zu bytes", id.size());
    }
    return safe;
}

std::string qvVodDownloadsRoot() {
    return os::paths::documentsDirectory() + "/QuorvaneVodDownloads";
}

std::string qvVodDownloadFolder(const std::string& id) {
    if (!qvVodIsSafeRecordingID(id)) {
        return {};
    }
    return qvVodDownloadsRoot() + "/" + id;
}
