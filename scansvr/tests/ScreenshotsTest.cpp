// Screenshots of the receiver's painted progress bar and progress windows (build/screenshots/gallery_scansvr),
// taken offscreen; each with the size it must keep.
#include <gtest/gtest.h>


#include "Gui/ProgressBar.h"
#include "Gui/ProgressDlg.h"
#include "TestSupport.h"
#include "testing/Screenshot.h"

namespace {

// Puts a progress bar and two progress windows into known states, hands each to shoot for a named
// picture in one gallery, and fails when the grabbed size differs from the expected one. Each
// widget lives in a scope of its own, so no state carries over to the next picture. Only sizes are
// compared here, not colours.
QSize shoot(QWidget* widget, const char* name)
{
    return kovrel_testing::showAndGrab(widget, "gallery_scansvr", name);
}

TEST(Screenshots, ProgressBarAndWindows)
{
    scansvr_test::ensureApp();
    // 40 and 60 lie on both sides of the centred percentage, whose pen is black at 40 and white at
    // 60.
    for (int value : {0, 40, 60, 100}) {
        ProgressBar bar;
        bar.resize(240, 25);
        bar.setRange(0, 100);
        bar.setValue(value);
        const std::string name = "bar_" + std::to_string(value);
        EXPECT_EQ(shoot(&bar, name.c_str()), QSize(240, 25));
    }
    {
        ProgressBar bar;
        bar.resize(240, 25);
        bar.setRange(0, 0);
        bar.show();
        // The bar must be shown first, as a hidden one ignores ticks; three steps of 20 put the
        // block at column 60.
        for (int tick = 0; tick < 3; ++tick)
            bar.OnTimer();
        EXPECT_EQ(shoot(&bar, "bar_busy_third_tick"), QSize(240, 25));
    }
    {
        ProgressDlg dialog(nullptr);
        dialog.setLabelText(QStringLiteral("保存中，请稍候！"));
        dialog.setRange(0, 4);
        dialog.setValue(3);
        EXPECT_EQ(shoot(&dialog, "window_with_cancel"), QSize(300, 120));
    }
    {
        ProgressDlg dialog(false, nullptr);
        dialog.setLabelText(QStringLiteral("正在处理"));
        dialog.setRange(0, 0);
        EXPECT_EQ(shoot(&dialog, "window_busy_without_cancel"), QSize(300, 80));
    }
}

}  // namespace
