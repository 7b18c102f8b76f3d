// DbusServer: the launcher's object on the session bus, which routes a chosen device to a scanner application.
#include "Gui/DbusServer.h"

#include "Util/Logger.h"

// Sorts platform numbers between the two scanner applications and turns calls on the object into
// Qt signals. A device arrives in execScanApp, scanAppRoute chooses its application, and the
// matching signal carries it on; nothing is started or stored here. Requests to show the window
// end in showNavigationSign.
ScanAppRoute scanAppRoute(uint platform)
{
    switch (platform) {
    case 11:
    case 13:
    case 14:
        return ScanAppRoute::NewApp;
    case 12:
    case 15:
    case 18:
    case 252:
    case 253:
        return ScanAppRoute::OldApp;
    default:
        // An unsigned number has no negative case, so 0 to 10 go to the older application, while
        // unlisted ones such as 16 or 254 give None.
        return platform <= 10 ? ScanAppRoute::OldApp : ScanAppRoute::None;
    }
}

DbusServer::DbusServer(QObject* parent)
    : QObject(parent)
{
}

void DbusServer::printMsg(QString msg)
{
    KLOG_INFO("%s", msg.toUtf8().constData());
}

void DbusServer::showNavigationSlot(bool val)
{
    emit showNavigationSign(val);
}

void DbusServer::showNavigationSlot()
{
    showNavigationSlot(true);
}

void DbusServer::execScanApp(uint cType, uint platform, QString devName, QString ipAddr, uint vid, uint pid)
{
    KLOG_INFO("cType: %d platform: %d devName: %s ipAddr: %s vid: %d pid: %d", cType, platform,
              devName.toUtf8().constData(), ipAddr.toUtf8().constData(), vid, pid);
    switch (scanAppRoute(platform)) {
    case ScanAppRoute::NewApp:
        emit showNewScanApp(cType, platform, devName, ipAddr, vid, pid);
        break;
    case ScanAppRoute::OldApp:
        // The older application takes any USB device as the text "USB".
        if (ipAddr.contains("usb", Qt::CaseSensitive))
            ipAddr = "USB";
        emit showOldScanApp(cType, platform, devName, ipAddr, vid, pid);
        break;
    case ScanAppRoute::None:
        // Platform 16, for instance, is logged above and then dropped without a signal.
        break;
    }
}
