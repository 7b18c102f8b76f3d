// The scan log dialog: the jobs finished since the application started, oldest first, kept in memory only.
#pragma once

#include "Gui/CustomWidget/BaseDialogWithBtn.h"
#include "Gui/CustomWidget/LogDetailInfo.h"

#include <cstdint>

class QLabel;
class QListView;
class QStandardItemModel;

class ScanLogWidget : public BaseDialogWithBtn {
    Q_OBJECT

public:
    explicit ScanLogWidget(QWidget* parent = nullptr);

    void setScannerName(const QString& name);
    // Numbers the record (1, 2, ...) and appends it as the last entry.
    void appendLog(LOG::LogDetailInfo&& info);

    QStandardItemModel* model() const { return m_model; }
    QListView* listView() const { return m_listView; }
    QLabel* deviceLabel() const { return m_deviceLabel; }
    QLabel* emptyLabel() const { return m_emptyLabel; }

private:
    void initUI();

    QLabel* m_softwareLabel = nullptr;
    QLabel* m_deviceLabel = nullptr;
    QLabel* m_listTitle = nullptr;
    QListView* m_listView = nullptr;
    QStandardItemModel* m_model = nullptr;
    QLabel* m_emptyLabel = nullptr;
    std::uint32_t m_counter = 1;
};
