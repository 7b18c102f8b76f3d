// DbusServer: the launcher's object on the session bus, which routes a chosen device to a scanner application.
#pragma once

#include <QObject>
#include <QString>

// Names of the launcher on the session bus.
#define KOVREL_NAVI_SERVICE "com.kvNavigation.Server"
#define KOVREL_NAVI_PATH "/com/kvNavigation/Server"
#define KOVREL_NAVI_INTERFACE "com.Interface.Server"

// Which application a platform number's device goes to.
enum class ScanAppRoute { NewApp, OldApp, None };
ScanAppRoute scanAppRoute(uint platform);

// Every slot and signal is exported: these are what peers on the bus see.
class DbusServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", KOVREL_NAVI_INTERFACE)

public:
    explicit DbusServer(QObject* parent = nullptr);

public slots:
    // Logs the text (as data, never as a format).
    void printMsg(QString msg);
    void showNavigationSlot(bool val);
    void showNavigationSlot();
    // Logs the device and emits showNewScanApp or showOldScanApp by its platform number.
    void execScanApp(uint cType, uint platform, QString devName, QString ipAddr, uint vid, uint pid);

signals:
    void showNewScanApp(uint cType, uint platform, QString devName, QString ipAddr, uint vid, uint pid);
    void showOldScanApp(uint cType, uint platform, QString devName, QString ipAddr, uint vid, uint pid);
    void showNavigationSign(bool val);
};
