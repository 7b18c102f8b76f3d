// Screenshots of the launcher's chooser (build/screenshots/gallery_navi), taken offscreen; each with
// the size the window must keep.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTest>

#include "Gui/CustomWidget/Combobox.h"
#include "Gui/Navigation.h"
#include "Util/AppPaths.h"
#include "Util/ScannerInfo.h"
#include "testing/Screenshot.h"
#include "ui_Navigation.h"

namespace {

QSize shoot(QWidget* widget, const char* name)
{
    widget->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(widget, 3000)) << name;
    QTest::qWait(30);
    EXPECT_FALSE(kovrel_testing::grabWidget(widget, "gallery_navi", name).empty()) << name;
    const QSize size = widget->size();
    widget->hide();
    return size;
}

ScannerInfo device(const QString& name, const QString& addr, uint platform, uint connType)
{
    ScannerInfo info;
    info.m_name = name;
    info.m_addr = addr;
    info.m_platform = platform;
    info.m_connType = connType;
    return info;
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
        navigation.onUpdateDeviceList({device("RV470LQN", "usb:001:004", 13, 1),
                                       device("DX1020 series", "192.0.2.10", 1, 2)});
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
