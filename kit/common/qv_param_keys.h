// User-defaults keys of the last login that the kit's services read. The
// site-login client writes them (the whole answer under QVWebaccessInfoKey);
// the diagnosis report, the word filter and the live manager read them.
#pragma once

// The whole login answer dictionary.
inline constexpr const char* QVWebaccessInfoKey = "quorvane.webaccess";
inline constexpr const char* QVParamUsername = "quorvane.param.username";
// The granted role as decimal text.
inline constexpr const char* QVParamUserRole = "quorvane.param.role";
inline constexpr const char* QVParamWebcastID = "quorvane.param.webcastId";
inline constexpr const char* QVParamSubject = "quorvane.param.subject";
// Where diagnosis archives are uploaded.
inline constexpr const char* QVParamDiagnoseUploadUrl = "quorvane.param.uploadUrl";
inline constexpr const char* QVParamUserID = "quorvane.param.userId";
inline constexpr const char* QVParamSiteID = "quorvane.param.siteId";
// The site's web address.
inline constexpr const char* QVParamWebUrl = "quorvane.param.weburl";
inline constexpr const char* QVParamRewardUrl = "quorvane.param.rewardUrl";
inline constexpr const char* QVParamAlbAddress = "quorvane.param.albaddress";
// The join record's domain; absent when the join had none.
inline constexpr const char* QVParamDomain = "quorvane.param.domain";
// The join record's service type as a number.
inline constexpr const char* QVParamServiceType = "quorvane.param.serviceType";
// Base address of the word-filter service; stored by the application.
inline constexpr const char* QVParamWordsFilterSvrLoc = "quorvane.param.words.filter.svr.loc";
