// Fills the download service's row of the core's player seam with
// CRecordDownloadImp and the chat-history settings. A static object of the
// library does it at start-up; tests call it themselves.
#pragma once

void RegisterRecordDownloadService();
