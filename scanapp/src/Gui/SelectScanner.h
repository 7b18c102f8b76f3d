// The device chooser "选择扫描仪": the devices a search found, or a supported model with a typed address.
// The form and what it shares with the launcher's chooser are the widget library's device chooser
// (widgets/DeviceChooser.h); this face adds the application's device records, its search and its settings.
#pragma once

#include <QString>

#include <future>
#include <memory>
#include <vector>

#include "Common/Device/SimpleScannerInfo.h"
#include "Gui/CurrentDevInfo.h"
#include "widgets/DeviceChooser.h"

class QWidget;
class Ui_SelectScanner;

// Application-modal. Searches run on the process-wide thread pool, one at a time; their
// results come back queued. Confirm emits deviceSelected and stores the choice (and a new
// search's list) under "SelectScaner/..."; cancel and close put the stored list and choice back.
class SelectScanner : public kovrel::widgets::DeviceChooser {
    Q_OBJECT
public:
    explicit SelectScanner(QWidget* parent = nullptr);
    ~SelectScanner() override;

    // Shows why an IPv4 text cannot be a device address (first group 127 or 0, last group 0) and
    // refuses it; also for the launcher's chooser.
    static bool checkIpV4Tips(const QString& text, QWidget* messageParent = nullptr);

    void loadConfig();
    void revertChose();
    void updateLoading(bool show);

    Ui_SelectScanner* form() const { return m_ui; }
    bool isSearching() const { return m_searching; }
    const std::vector<kovrel::SimpleScannerInfo>& devList() const { return m_devList; }
    bool devListChanged() const { return m_devListChanged; }

signals:
    void updateDeviceList(std::vector<kovrel::SimpleScannerInfo> devList);
    void deviceSelected(const kovrel::SimpleScannerInfo& dev);
    void updateLoadingSign(bool isShow);

public slots:
    void onDevListWidgetClicked(int row);
    void onRefreshBtnClicked();
    void onUpdateDeviceList(std::vector<kovrel::SimpleScannerInfo> devList);
    void onConfirmClicked() override;
    void onCancelClicked() override;
    void onCloseClicked() override;

protected:
    void tell(const QString& text) override;

private:
    SelectScanner(Ui_SelectScanner* form, QWidget* parent);
    void addRow(const kovrel::SimpleScannerInfo& device);
    static std::vector<kovrel::SimpleScannerInfo> storedDeviceList();
    static CurrentDevInfo storedChoice();

    Ui_SelectScanner* m_ui;
    bool m_devListChanged = false;
    bool m_searching = false;  // a search job is queued or running
    std::future<void> m_search;  // waited for by the destructor, so the job never reaches a dead dialog
    std::vector<kovrel::SimpleScannerInfo> m_devList;
};
