/*
 * Wraps the record store with list queries, and with deletions that also remove files from disk.
 * The singleton is built once and never deleted. Its constructor moves every row in state 1 to
 * state 0, so no row starts out marked as downloading.
 */
#include "kit/vod/downloads/vod_manage.h"

#include <filesystem>
#include <system_error>

#include "kit/vod/records/vod_recording_id.h"
#include "os/paths.h"

VodManage& VodManage::shareManage() {
    // Allocated with new and never deleted, so the reference stays valid during static
    // destruction.
    static VodManage* shared = new VodManage(VodDataBase::shareMyDdataBase());
    return *shared;
}

VodManage::VodManage(VodDataBase& dataBase) : m_dataBase(dataBase) {
    m_dataBase.updateAllItemState(1, 0);
}

std::shared_ptr<downItem> VodManage::findDownItem(const std::string& downloadID) {
    return m_dataBase.searchVodItem(downloadID);
}

std::vector<std::shared_ptr<downItem>> VodManage::getListDownItem() {
    return m_dataBase.searchAllFiles();
}

std::vector<std::shared_ptr<downItem>> VodManage::getListOfUnDownloadedItem() {
    return m_dataBase.searchUnDownloadItems();
}

std::vector<std::shared_ptr<downItem>> VodManage::searchAllNeedDownloadItems() {
    return m_dataBase.searchAllNeedDownloadItems();
}

std::vector<std::shared_ptr<downItem>> VodManage::searchNeedDownloadAndUnFinishedItems() {
    return m_dataBase.searchNeedDownloadItems();
}

std::vector<std::shared_ptr<downItem>> VodManage::searchUnNeedDownloadItems() {
    return m_dataBase.searchUnNeedDownloadItems();
}

std::vector<std::shared_ptr<downItem>> VodManage::searchFinishedItems() {
    return m_dataBase.searchFinishedItems();
}

bool VodManage::updateAllItemState(int fromState, int toState) {
    return m_dataBase.updateAllItemState(fromState, toState);
}

bool VodManage::updateItem(const std::shared_ptr<downItem>& item) {
    return item && m_dataBase.updataVodItem(*item);
}

bool VodManage::deleteItem(const std::string& downloadID) {
    // An empty id would name the download folder itself, and "." or ".." the
    // documents folder with the store in it.
    if (!qvVodIsSafeRecordingID(downloadID)) {
        return false;
    }
    std::error_code ec;
    // Removes both the folder under the downloads root and a folder with the same name directly in
    // documents; errors go into ec and are ignored, so only the store's delete decides the result.
    std::filesystem::remove_all(qvVodDownloadFolder(downloadID), ec);
    std::filesystem::remove_all(std::filesystem::path(os::paths::documentsDirectory()) / downloadID, ec);
    return m_dataBase.deleteVod(downloadID);
}

bool VodManage::deleteAllVodItem() {
    std::error_code ec;
    // Removes the whole downloads root, then every row; file errors do not affect the result.
    std::filesystem::remove_all(qvVodDownloadsRoot(), ec);
    return m_dataBase.deleteVodAllItems();
}
