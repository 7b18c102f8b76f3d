// Navigation: the launcher's window, which picks a scanner and hands it to the scanner application.
// The form and what it shares with the scanner application's chooser are the widget library's device
// chooser (widgets/DeviceChooser.h); this face adds the launcher's records, search, D-Bus hand-over and
// settings.
#pragma once

#include <QStringList>
#include <QVector>

#include <memory>

#include "Gui/CurrentDevInfo.h"
#include "Util/DeviceSearch.h"
#include "Util/ScannerInfo.h"
#include "widgets/DeviceChooser.h"
#include "widgets/WindowDrag.h"

class DbusServer;
class Ui_Navigation;

// Settings keys of the launcher's chooser.
#define KOVREL_NAVI_CURRDEV_KEY "Navigation/CurrDev"
#define KOVREL_NAVI_DEVLIST_KEY "Navigation/DeviceList"

// Confirm, cancel and close only hide the window. Searches run on threads of their own,
// one at a time; their lists come back queued. The title bar drags the window.
class Navigation : public kovrel::widgets::DeviceChooser {
    Q_OBJECT
public:
    explicit Navigation(QWidget* parent = nullptr, const DeviceSearchDriver& driver = defaultSearchDriver());
    ~Navigation() override;

    void registerService();
    void initDevNameCMB();
    bool isSupport(ScannerInfo& info) const;
    void loadConfig();
    void revertChose();
    void updateLoading(bool isShow);

    Ui_Navigation* form() const { return m_ui; }
    DbusServer* dbusServer() const { return m_dbusServer; }
    const QVector<ScannerInfo>& devList() const { return m_devList; }
    const QStringList& supportNames() const { return m_supportNames; }
    bool isSearching() const { return m_searching; }

signals:
    void updateDeviceList(QVector<ScannerInfo> devList = QVector<ScannerInfo>());
    void updateLoadingSign(bool isShow);

public slots:
    void onDevListWidgetClicked(int row);
    void onUpdateDeviceList(QVector<ScannerInfo> devList);
    void onRefreshBtnClicked();
    void onConfirmClicked() override;
    void onCancelClicked() override;
    void onCloseClicked() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void tell(const QString& text) override;

private:
    struct SearchLink;

    Navigation(Ui_Navigation* form, QWidget* parent, const DeviceSearchDriver& driver);
    void showAndActivate();

    Ui_Navigation* m_ui;
    QVector<ScannerInfo> m_devList;
    DbusServer* m_dbusServer;
    QStringList m_supportNames;
    DeviceSearchDriver m_driver;
    bool m_searching = false;             // a search is in the driver until its list arrives
    std::shared_ptr<SearchLink> m_link;   // lets a search thread outlive the window safely
    kovrel::widgets::WindowDrag m_drag{this};
};
