// Screenshot of the save dialog (build/screenshots/gallery_scanapp_save), taken offscreen, with the
// frame size it must keep.
#include <QLineEdit>

#include <gtest/gtest.h>

#include "SaveDialogSupport.h"
#include "testing/Screenshot.h"
#include "testing/WindowWaits.h"

namespace {

using savedlg_test::SaveDialogTest;

TEST_F(SaveDialogTest, ScreenshotOfThreePages)
{
    makeDialog(3);
    // A fixed folder text: the test's own folder has a new name each run.
    for (QLineEdit* edit : m_dialog->findChildren<QLineEdit*>())
        if (edit->text().startsWith('/'))
            edit->setText("/home/user/scans");
    m_dialog->show();
    ASSERT_TRUE(kovrel_testing::waitForWindowExposed(m_dialog.get()));
    kovrel_testing::deliverPendingEvents();
    EXPECT_FALSE(kovrel_testing::grabWidget(m_dialog.get(), "gallery_scanapp_save", "save_three_pages").empty());
    EXPECT_EQ(m_dialog->size(), QSize(744 + 18, 602 + 18));
    m_dialog->hide();
}

}  // namespace
