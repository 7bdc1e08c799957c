// User-defaults keys of the last login that the kit's services read.
#pragma once

inline constexpr const char* QVParamSiteID = "quorvane.param.siteId";
inline constexpr const char* QVParamWebcastID = "quorvane.param.webcastId";
// Base address of the word-filter service; stored by the application.
inline constexpr const char* QVParamWordsFilterSvrLoc = "quorvane.param.words.filter.svr.loc";
