// StAnnotation: the HLS live viewer's annotation commands that arrived for a
// page not yet on display, held until a page is shown: delivered after that
// page's OnPage when it is the page they belong to, dropped otherwise. One
// page at a time: while commands of one page are held, commands for any
// other page are refused. Owned by the player; main task thread only.
#pragma once

#include <string>
#include <vector>

#include "core/base/base_types.h"

struct StCommand {
    DWORD dwTimeStamp = 0;
    std::string strCommand; // the whole "command" element as printed XML
};

struct StAnnotation {
    std::string strPageName; // empty when nothing is held
    std::vector<StCommand> commands;

    // False when the command was refused (held for another page).
    bool AddCommand(const std::string& pageName, DWORD timestamp, const std::string& command) {
        if (!strPageName.empty() && strPageName != pageName)
            return false;
        strPageName = pageName;
        commands.push_back(StCommand{timestamp, command});
        return true;
    }
    void Reset() {
        strPageName.clear();
        commands.clear();
    }
};
