// Whole-file helpers of the recording caches (the HLS reader's folder, the
// recorded-session player's record XML and page images). A file counts as
// present when it opens and holds at least one byte; every write goes to
// path + ".tmp", renamed onto the path once complete, so a present file is
// always whole. Plain functions; any thread, one writer per path.
#pragma once

#include <string>

namespace qv_record {

bool IsDownloaded(const std::string& aPath);
// 0 (an empty path leaves aData untouched) or RV_ERROR_FAILURE.
int GetFileData(const std::string& aPath, std::string& aData);
// Makes at most two missing directory levels. 0 (nothing is written for an
// empty path or empty data) or RV_ERROR_FAILURE.
int SaveFileData(const std::string& aPath, const std::string& aData);

} // namespace qv_record
