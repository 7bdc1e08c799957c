/*
 * Builds the download service from CDownloadServiceParams, turning each BOOL flag into a 1 or 0
 * byte for CRecordDownloadImp's constructor. DestroyRecordDownloadService deletes what it is
 * given, and SetRecordChatDownloadInfo passes its address as a C string to SetChatDownloadInfo.
 */
#include "core/record/download/record_download_factory.h"

#include "core/record/download/record_download_imp.h"
#include "core/record/download/vod_chat.h"

IDownloadService* CreateRecordDownloadService(const CDownloadServiceParams& p) {
    // The load-balancer address is taken as given: https stays https.
    return new CRecordDownloadImp(p.strAlbAddress, p.llSiteID, p.llUserID, p.strUserName, p.bMobile ? 1 : 0,
                                  p.nServiceType, p.bDocBySWF ? 1 : 0, p.bHaveClientApi ? 1 : 0,
                                  p.isDocDownloadPng ? 1 : 0);
}

void DestroyRecordDownloadService(IDownloadService* service) {
    delete service;
}

int SetRecordChatDownloadInfo(const std::string& strURL, LONGLONG llSiteID, LONGLONG llUserID) {
    return SetChatDownloadInfo(strURL.c_str(), llSiteID, llUserID);
}
