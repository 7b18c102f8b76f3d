// The device chooser "选择扫描仪": the devices a search found, or a supported model with a typed address.
#pragma once

#include <QString>

#include <future>
#include <memory>
#include <vector>

#include "Common/Device/SimpleScannerInfo.h"
#include "Gui/CurrentDevInfo.h"
#include "Gui/CustomWidget/BaseDialogWithBtn.h"

class QButtonGroup;
class QLineEdit;
class QListWidget;
class Ui_SelectScanner;

// Application-modal. Searches run on the process-wide thread pool, one at a time; their
// results come back queued. Confirm emits deviceSelected and stores the choice (and a new
// search's list) under "SelectScaner/..."; cancel and close put the stored list and choice back.
class SelectScanner : public BaseDialogWithBtn {
    Q_OBJECT
public:
    explicit SelectScanner(QWidget* parent = nullptr);
    ~SelectScanner() override;

    // Address checks, also for the launcher's chooser. checkIpV4Tips shows why an IPv4
    // text cannot be a device address (first group 127 or 0, last group 0) and refuses it.
    static bool checkIpV4Tips(const QString& text, QWidget* messageParent = nullptr);
    static bool isIpv4Address(const QString& text);
    static bool isIpv6Address(const QString& text);
    static bool isIpAddress(const QString& text);
    // Clears the address field and gives it a validator for IPv4 (true) or IPv6 addresses.
    void changeIpValidate(bool ipv4);
    // The same on any address field (the launcher's chooser); the validator belongs to owner.
    static void setIpValidator(QLineEdit* edit, bool ipv4, QObject* owner);
    // The look of the found-devices list, shared with the launcher's chooser.
    static void styleDeviceList(QListWidget* list);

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
    void onSearchRbtnGrClicked(int id);
    void onDevListWidgetClicked(int row);
    void onDevBtnGrToggled(int id, bool checked);
    void onClearBtnclicked();
    void onRefreshBtnClicked();
    void onUpdateDeviceList(std::vector<kovrel::SimpleScannerInfo> devList);
    void onConfirmClicked() override;
    void onCancelClicked() override;
    void onCloseClicked() override;

private:
    void initUI();
    void initConnected();
    // Empties the rows and the row buttons' group.
    void clearRows();
    void addRow(int row, const kovrel::SimpleScannerInfo& device);
    static std::vector<kovrel::SimpleScannerInfo> storedDeviceList();
    static CurrentDevInfo storedChoice();

    Ui_SelectScanner* m_ui;
    QButtonGroup* m_searchModeGroup;
    std::shared_ptr<QButtonGroup> m_devBtnGroup;
    bool m_devListChanged = false;
    bool m_searching = false;  // a search job is queued or running
    std::future<void> m_search;  // waited for by the destructor, so the job never reaches a dead dialog
    std::vector<kovrel::SimpleScannerInfo> m_devList;
};
