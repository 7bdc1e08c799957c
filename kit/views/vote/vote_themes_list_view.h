// VoteThemesListView: a small bordered list of texts (vote themes, or the
// input bar's chat receivers) in a table of one section; choosing a row calls
// selectRow with its index. The owner keeps the list's texts in dataArray and
// calls reloadData after changing them. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "os/view/label.h"
#include "os/view/table_view.h"

class VoteThemesListView : public os::View {
public:
    static std::shared_ptr<VoteThemesListView> create(const os::Rect& frame);

    const std::vector<std::string>& dataArray() const { return m_dataArray; }
    void setDataArray(std::vector<std::string> data) { m_dataArray = std::move(data); }
    void setSelectRow(std::function<void(long row)> selectRow) { m_selectRow = std::move(selectRow); }
    void reloadData() { m_tableView->reloadData(); }
    const std::shared_ptr<os::TableView>& tableView() const { return m_tableView; }

    void layoutSubviews() override;

    explicit VoteThemesListView(const os::Rect& frame);

private:
    void commonSetup();

    std::vector<std::string> m_dataArray;
    std::function<void(long)> m_selectRow;
    std::shared_ptr<os::TableView> m_tableView;
};

// The list's row: one label of the system font at 12.
class VoteThemeCell : public os::TableViewCell {
public:
    explicit VoteThemeCell(const std::string& reuseIdentifier);
    const std::shared_ptr<os::Label>& textLabel() const { return m_textLabel; }
    void layoutSubviews() override;

private:
    std::shared_ptr<os::Label> m_textLabel;
};
