// Screenshots of the launcher's chooser (build/screenshots/gallery_navi), taken offscreen; each with
// the size the window must keep.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>

#include "Gui/CustomWidget/Combobox.h"
#include "Gui/Navigation.h"
#include "Util/AppPaths.h"
#include "Util/ScannerInfo.h"
#include "testing/Screenshot.h"
#include "ui_Navigation.h"

namespace {

QSize shoot(QWidget* widget, const char* name)
{
    return kovrel_testing::showAndGrab(widget, "gallery_navi", name);
}

// Two found devices, a USB one and a network one, as the search hands them over.
QVector<ScannerInfo> twoDevices()
{
    QVector<ScannerInfo> found(2);
    found[0].m_name = "RV470LQN";
    found[0].m_addr = "usb:001:004";
    found[0].m_platform = 13;
    found[0].m_connType = 1;
    found[1].m_name = "DX1020 series";
    found[1].m_addr = "192.0.2.10";
    found[1].m_platform = 1;
    found[1].m_connType = 2;
    return found;
}

TEST(Screenshots, LauncherChooser)
{
    g_Settings->clear();
    const QSize window(396 + 18, 600 + 18);
    {
        Navigation navigation(nullptr);
        EXPECT_EQ(shoot(&navigation, "navi_first_start"), window);
    }
    {
        Navigation navigation(nullptr);
        navigation.onUpdateDeviceList(twoDevices());
        navigation.form()->devListWidget->setCurrentRow(1);
        EXPECT_EQ(shoot(&navigation, "navi_two_devices"), window);
        navigation.updateLoading(true);
        EXPECT_EQ(shoot(&navigation, "navi_searching"), window);
    }
    {
        Navigation navigation(nullptr);
        navigation.form()->manualSearchBtn->click();
        navigation.form()->ipv6Rbtn->setChecked(true);
        navigation.form()->ipEdit->setText("fe80::1");
        EXPECT_EQ(shoot(&navigation, "navi_manual_ipv6"), window);
    }
    g_Settings->clear();
}

}  // namespace
