// Making and deleting the download service (CRecordDownloadImp) from the entry
// points' parameters, and the process-wide chat-history address; the entry
// points' list of kinds (core/api/player_kinds.h) holds these as the download
// service's row.
#pragma once

#include <string>

#include "core/play/live_types.h"

class IDownloadService;

// What the entry points give the download service's constructor.
struct CDownloadServiceParams {
    std::string strAlbAddress;
    LONGLONG llSiteID = 0;
    LONGLONG llUserID = 0;
    std::string strUserName;
    BOOL bMobile = FALSE;
    int nServiceType = 0;
    BOOL bDocBySWF = FALSE;
    BOOL bHaveClientApi = FALSE;
    BOOL isDocDownloadPng = FALSE;
};

IDownloadService* CreateRecordDownloadService(const CDownloadServiceParams& params);
void DestroyRecordDownloadService(IDownloadService* service);
// The chat-history address the recorded-session readers use.
int SetRecordChatDownloadInfo(const std::string& strURL, LONGLONG llSiteID, LONGLONG llUserID);
