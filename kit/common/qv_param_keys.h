// User-defaults keys of the last login that the kit's services read, and the
// screen-share relay's notification names (at the end). The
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

// System-wide notification names between a host application and its
// screen-share broadcast process; each value is the constant's own name.
// Posted by the broadcast process: its connection came up; it stopped.
inline constexpr const char* QVParamASRecordBegin = "QVParamASRecordBegin";
inline constexpr const char* QVParamASRecordEnd = "QVParamASRecordEnd";
// Posted by the host: connect again; end the broadcast process (two names,
// one effect); send parameter sets and a key frame next.
inline constexpr const char* QVParamASRecordReBegin = "QVParamASRecordReBegin";
inline constexpr const char* QVParamASAppExit = "QVParamASAppExit";
inline constexpr const char* QVParamASAppKill = "QVParamASAppKill";
inline constexpr const char* QVParamASNeedAvc = "QVParamASNeedAvc";
