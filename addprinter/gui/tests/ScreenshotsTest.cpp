// Screenshots of the installer's boxes and rename dialog (build/screenshots/gallery_addprinter), taken
// offscreen; each with the size it must keep.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTimer>

#include "messagebox.h"
#include "renameprinterdialog.h"
#include "testing/Screenshot.h"

namespace {

// Hands back the size from the grab for the tests to compare; the widget stays the caller's to
// free.
QSize shoot(QWidget* widget, const std::string& name)
{
    return kovrel_testing::showAndGrab(widget, "gallery_addprinter", name);
}

TEST(Screenshots, MessageBoxOfEveryType)
{
    struct Case {
        MSG_BOX_TYPE type;
        const char* text;
        const char* name;
    };
    const Case cases[] = {
        {MSG_BOX_PROGRESS, "正在获取打印机信息，请稍后...", "box_progress"},
        {MSG_BOX_NOT_FOUND, "未发现打印机！", "box_not_found"},
        {MSG_BOX_TIPS, "打印机添加失败", "box_tips"},
        {MSG_BOX_SUCCESS, "已将测试页发送给打印机", "box_success"},
        {static_cast<MSG_BOX_TYPE>(7), "x", "box_as_made"},
    };
    for (const Case& c : cases) {
        auto* box = new MessageBox();
        // The loop deletes the box itself, so a close must not delete it first.
        box->setAttribute(Qt::WA_DeleteOnClose, false);
        box->setMessageBox(c.type, QString::fromUtf8(c.text));
        if (c.type == MSG_BOX_PROGRESS) {
            // With the timer stopped, only the four calls below move the bar, so the picture does
            // not depend on elapsed time.
            box->timer()->stop();
            for (int tick = 0; tick < 4; ++tick)
                box->onProgressChange();
        }
        // A wrong size is recorded without leaving the loop, so the box is still freed and the
        // remaining types are still shot.
        EXPECT_EQ(shoot(box, c.name), QSize(420, 232));
        delete box;
    }
}

TEST(Screenshots, RenameDialog)
{
    RenamePrinterDialog dialog;
    dialog.updateCustomView({"Kovrel_RV470LQN", "Kovrel_DX2100"});
    EXPECT_EQ(shoot(&dialog, "rename_two_names"), QSize(420, 308));
    // Index 1 exists because two names were passed in; a name with a space must leave the dialog's
    // size unchanged.
    dialog.view()->lineEdits().at(1)->setText("bad name");
    EXPECT_EQ(shoot(&dialog, "rename_refused"), QSize(420, 308));
}

}  // namespace
