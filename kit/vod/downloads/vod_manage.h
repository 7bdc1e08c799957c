// The record store's facade for the manager and the application: lists and
// searches in terms of downItem, and deletes that also remove the
// recordings' download folders. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kit/vod/downloads/vod_data_base.h"

class VodManage {
public:
    // Over the shared store, made on first use.
    static VodManage& shareManage();

    // Rows left "downloading" (1) by an earlier run become "new" (0).
    explicit VodManage(VodDataBase& dataBase);

    std::shared_ptr<downItem> findDownItem(const std::string& downloadID);
    std::vector<std::shared_ptr<downItem>> getListDownItem();
    std::vector<std::shared_ptr<downItem>> getListOfUnDownloadedItem();
    std::vector<std::shared_ptr<downItem>> searchAllNeedDownloadItems();
    std::vector<std::shared_ptr<downItem>> searchNeedDownloadAndUnFinishedItems();
    std::vector<std::shared_ptr<downItem>> searchUnNeedDownloadItems();
    std::vector<std::shared_ptr<downItem>> searchFinishedItems();
    bool updateAllItemState(int fromState, int toState);
    bool updateItem(const std::shared_ptr<downItem>& item);
    // Removes "QuorvaneVodDownloads/<id>" and "<documents>/<id>", then the
    // row. An id that is not a single safe path component deletes nothing.
    bool deleteItem(const std::string& downloadID);
    bool deleteAllVodItem();

private:
    VodDataBase& m_dataBase;
};
