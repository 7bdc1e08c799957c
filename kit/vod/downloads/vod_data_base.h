// The download record store: one SQLite file "vod.sqlite" with the table
// VODTABLE, one row per recording ever queued for download. Values are
// bound as statement parameters (never formatted into the text); an absent
// text is stored as NULL and read back empty, as is the literal "(null)"
// that older files hold for one. Used on the main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kit/vod/downloads/down_item.h"

struct sqlite3;

class VodDataBase {
public:
    // The shared store in os::paths::documentsDirectory(), opened on first use.
    static VodDataBase& shareMyDdataBase();

    // A store over "<documentsDirectory>/vod.sqlite", taking over an older
    // "<cachesDirectory>/vod.sqlite" once.
    VodDataBase(std::string documentsDirectory, std::string cachesDirectory);
    ~VodDataBase();
    VodDataBase(const VodDataBase&) = delete;
    VodDataBase& operator=(const VodDataBase&) = delete;

    bool copyDatabaseFile();
    bool OpenMydabase();
    bool createMyNewtable();
    bool checkColumnExists();  // sc
    bool checkColumnExists2(); // hostid
    bool checkColumnExists3(); // cdnlist
    bool execSql(const std::string& sql);

    bool insertVodItem(const downItem& item);
    bool updataVodItem(const downItem& item);
    bool updataVodState(const std::string& downloadID, int state);
    bool updataVodDownLoadSize(const std::string& downloadID, const std::string& downedSize);
    bool updateAllItemState(int fromState, int toState);
    bool resetAllUnDownloadItemState();
    bool deleteVod(const std::string& downloadID);
    bool deleteVodAllItems();

    // The matching row (the last when several match), null when none.
    std::shared_ptr<downItem> searchVodItem(const std::string& downloadID);
    std::vector<std::shared_ptr<downItem>> searchAllFiles();
    std::vector<std::shared_ptr<downItem>> searchUnDownloadItems();
    std::vector<std::shared_ptr<downItem>> searchAllNeedDownloadItems();
    std::vector<std::shared_ptr<downItem>> searchNeedDownloadItems();
    std::vector<std::shared_ptr<downItem>> searchUnNeedDownloadItems();
    std::vector<std::shared_ptr<downItem>> searchFinishedItems();

    const std::string& path() const { return m_path; }

private:
    struct Statement;
    bool columnExists(const char* sql);
    bool run(Statement& statement);
    std::vector<std::shared_ptr<downItem>> duceWithSql(Statement& statement);
    std::vector<std::shared_ptr<downItem>> duceWithSql(const char* sql);

    std::string m_documentsDirectory;
    std::string m_cachesDirectory;
    std::string m_path;
    sqlite3* m_db = nullptr;
};
