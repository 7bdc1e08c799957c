// The one check of a recording id before it becomes part of a path or a
// delete: every folder of the recorded-session layer is named by a recording
// id that came from a site answer, a caller or the record store.
#pragma once

#include <string>

// YES for a non-empty single path component: no "/", "\" or NUL, not "." or
// "..". Logs the refusal otherwise.
bool qvVodIsSafeRecordingID(const std::string& recordingID);

// "<documents>/QuorvaneVodDownloads/<id>", or empty for an unsafe id.
std::string qvVodDownloadFolder(const std::string& recordingID);
// "<documents>/QuorvaneVodDownloads".
std::string qvVodDownloadsRoot();
