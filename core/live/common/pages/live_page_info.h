// CPageInfo: the record of one document page of a live session, as the CDN,
// HLS and WebSocket players download, keep and show it. A plain value,
// copied field by field; the fields keep the order every player relies on.
#pragma once

#include <string>

#include "core/base/base_types.h"

struct CPageInfo {
    // Fetched ahead on request: stored, not shown, when its download ends.
    BYTE bFetchOnly = 0;
    // The page base of the session followed by strName.
    std::string strUrl;
    // The page's file name in the cache, e.g. "<doc>_<page>.swf"; also the
    // key the page lists are searched by (exact comparison).
    std::string strName;
    // Reported with OnDocSwitch by a player that reports document switches.
    DWORD dwDocType = 0;
    DWORD dwWidth = 0;
    DWORD dwHeight = 0;
    // Session time of the command that named the page; passed to OnPage.
    DWORD dwTimeStamp = 0;
    // The page's "slide" (animation) element as XML text; empty when none.
    std::string strSlideXml;
    // The WebSocket player's "speedup" and "step" page attributes.
    BYTE bSpeedUp = 0;
    DWORD dwStep = 0;
    // Local path of the downloaded page file; empty until it is written.
    std::string strFilePath;
    // Local path of the written slide XML; empty when the page has none.
    std::string strSlideXmlPath;
};
