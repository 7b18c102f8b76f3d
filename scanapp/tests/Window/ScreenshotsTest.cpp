// Screenshots of the device chooser, the push settings dialog and the empty main window
// (build/screenshots/gallery_scanapp_window), taken offscreen; each with the size it must keep.
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSettings>

#include <gtest/gtest.h>

#include "Gui/CustomWidget/Combobox.h"
#include "Gui/MainWindow.h"
#include "Gui/PushSettingDlg.h"
#include "Gui/SelectScanner.h"
#include "Util/AppPaths.h"
#include "WindowTestUtil.h"
#include "testing/Screenshot.h"
#include "ui_SelectScanner.h"

namespace {

// Each test brings a widget into a known state, then shoot shows and grabs it under a file name
// and returns the size, which the chooser test compares. Dialogs read stored settings when they
// are built, so keys are set or removed before construction and removed again afterwards.
QSize shoot(QWidget* widget, const char* name)
{
    return kovrel_testing::showAndGrab(widget, "gallery_scanapp_window", name);
}

std::vector<kovrel::SimpleScannerInfo> twoDevices()
{
    std::vector<kovrel::SimpleScannerInfo> found;
    found.emplace_back("Usb Model", kovrel::Platform(11), "1-2:1.0", std::make_pair<unsigned short, unsigned short>(2, 1),
                       kovrel::ConnectionType::Usb);
    found.emplace_back("Net Model", kovrel::Platform(13), "10.1.2.3", std::make_pair<unsigned short, unsigned short>(0, 0),
                       kovrel::ConnectionType::Network);
    return found;
}

TEST(Screenshots, DeviceChooser)
{
    // A choice stored by an earlier test would be read back by the constructor, and the
    // first-start picture would then depend on the test order.
    g_Settings->remove("SelectScaner");
    // 414 by 618 pixels, the same in all four states: filling the list, searching or going manual
    // must not resize the dialog.
    const QSize chooser(396 + 18, 600 + 18);
    {
        SelectScanner dialog;
        EXPECT_EQ(shoot(&dialog, "chooser_first_start"), chooser);
    }
    {
        SelectScanner dialog;
        dialog.onUpdateDeviceList(twoDevices());
        dialog.form()->devListWidget->setCurrentRow(1);
        EXPECT_EQ(shoot(&dialog, "chooser_two_devices"), chooser);
        dialog.updateLoading(true);
        EXPECT_EQ(shoot(&dialog, "chooser_searching"), chooser);
    }
    {
        SelectScanner dialog;
        dialog.form()->manualRbtn->click();
        dialog.form()->ipv6Rbtn->setChecked(true);
        dialog.form()->ipEdit->setText("fe80::1");
        EXPECT_EQ(shoot(&dialog, "chooser_manual_ipv6"), chooser);
    }
    g_Settings->remove("SelectScaner");
}

TEST(Screenshots, PushSettingsAndMainWindow)
{
    // Stored before the dialog is built; without it the path row would show the home folder.
    QSettings().setValue("PushSettingDlg/SavePath", "/home/user/scans");
    {
        PushSettingDlg dialog;
        shoot(&dialog, "push_settings");
    }
    QSettings().remove("PushSettingDlg");

    // This is the shared window, so the new size stays for tests that follow.
    MainWindow& w = windowtest::window();
    w.resize(1200, 800);
    shoot(&w, "main_window_empty");
}

}  // namespace
