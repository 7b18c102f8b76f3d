// Screenshots of the popups on the dialog bases (build/screenshots/gallery_scanapp), taken offscreen so
// that the same state gives the same pixels; each with the size its frame must keep.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include "Common/ImageInfo.h"
#include "Gui/CustomWidget/AboutDlg.h"
#include "Gui/CustomWidget/BaseDialog.h"
#include "Gui/CustomWidget/BaseDialogWithBtn.h"
#include "Gui/CustomWidget/Combobox.h"
#include "Gui/CustomWidget/EdgeEraseDlg.h"
#include "Gui/CustomWidget/FileExistMsgBox.h"
#include "Gui/CustomWidget/MessageBox.h"
#include "Gui/CustomWidget/ProgressBar.h"
#include "Gui/CustomWidget/ProgressWidget.h"
#include "Gui/CustomWidget/SetFilePathWidget.h"
#include "Gui/CustomWidget/TemplateSaveDialog.h"
#include "Gui/CustomWidget/WhiteningView.h"
#include "testing/Screenshot.h"

namespace {

// Shows the widget, stores its picture under the given name and returns the size it had, so a test
// can check size and picture in one step. The name becomes part of the output and should be unique
// within this file.
QSize shoot(QWidget* widget, const char* name)
{
    return kovrel_testing::showAndGrab(widget, "gallery_scanapp", name);
}

// The frame of a popup plus the 9-pixel shadow margin on every side.
QSize withShadow(int w, int h)
{
    return QSize(w + 18, h + 18);
}

// Each popup lives in its own block and is destroyed before the next one is shown. The text calls
// return without waiting for an answer, so the box can be filled first and then shown by shoot().
TEST(Screenshots, MessageBoxes)
{
    {
        MessageBox box;
        box.TipsInfo(QString::fromUtf8("确定删除当前页吗？"), MessageBox::Delete);
        EXPECT_EQ(shoot(&box, "message_tips_delete"), withShadow(426, 186));
    }
    {
        MessageBox box(QString::fromUtf8("提示"));
        box.WarningInfo(QString::fromUtf8("扫描仪连接失败，请检查设备。"), MessageBox::Ok);
        EXPECT_EQ(shoot(&box, "message_warning_titled"), withShadow(426, 186));
    }
    {
        MessageBox box;
        box.TipsInfoOK(QString::fromUtf8("保存成功"));
        EXPECT_EQ(shoot(&box, "message_tips_ok"), withShadow(426, 186));
    }
    {
        MessageBox box;
        box.TipsInfoSet(QString::fromUtf8("当前无可用的扫描模板，是否去设置？"));
        EXPECT_EQ(shoot(&box, "message_tips_set"), withShadow(426, 186));
    }
    {
        MessageBox box("", QString::fromUtf8("第一行\n第二行\n第三行\n第四行"), QString::fromUtf8("取消"),
                       QString::fromUtf8("设置"), QString::fromUtf8("继续"));
        const QSize size = shoot(&box, "message_four_lines_three_buttons");
        // 444 is 426 + 18, the usual width with its shadow, and 204 is 186 + 18, the usual height.
        // Longer text must make the box taller but never wider.
        EXPECT_EQ(size.width(), 444);
        EXPECT_GT(size.height(), 204);
    }
    {
        MessageBox box;
        box.TipsInfo(QString::fromUtf8("有未保存的页面"), MessageBox::GoSave);
        EXPECT_EQ(shoot(&box, "message_tips_gosave"), withShadow(426, 186));
    }
}

TEST(Screenshots, ProgressDialogs)
{
    {
        ProgressWidget progress(QString::fromUtf8("扫描进度"));
        progress.setRange(0, 100);
        progress.setValue(40);
        progress.setPages(3);
        EXPECT_EQ(shoot(&progress, "progress_scan_40"), withShadow(426, 186));
    }
    {
        ProgressWidget progress(QString::fromUtf8("保存进度"));
        // The same dialog switched to counting saved pages. The total is set before the current
        // page, so that the text can show 3 of 5.
        progress.setWidgetType(SaveProgress);
        progress.setPages(5);
        progress.onCurrSavePage(3);
        EXPECT_EQ(shoot(&progress, "progress_save_3_of_5"), withShadow(426, 186));
    }
    {
        QWidget holder;
        holder.resize(420, 40);
        // The holder is the parent and deletes the bar. It also leaves a margin of 10 at the sides
        // and 16 above and below, so the ends of the bar can be seen in the picture.
        auto* bar = new ProgressBar(&holder);
        bar->setGeometry(10, 16, 400, 8);
        bar->setRange(0, 7);
        // 3 of 7 does not divide evenly: the filled part would be 171.4 of the 400 pixels, which
        // shows how the bar draws a fraction.
        bar->setValue(3);
        shoot(&holder, "progress_bar_3_of_7");
    }
}

// The about box and the file-exists box have their size checked; the other four popups are just
// recorded as pictures.
TEST(Screenshots, OtherPopups)
{
    {
        AboutDlg about(QString::fromUtf8("关于"));
        about.setInfomation(QString::fromUtf8("凯沃扫描应用软件"), QString::fromUtf8("版本：1.1.0"),
                            QString::fromUtf8("版权所有"));
        EXPECT_EQ(shoot(&about, "about"), withShadow(428, 234));
    }
    {
        FileExistMsgBox box(QString::fromUtf8("文件/tmp/a.pdf已存在，是否替换？"));
        EXPECT_EQ(shoot(&box, "file_exists"), withShadow(426, 186));
    }
    {
        // Declared before the dialog, which is given a pointer to it, so the model is still alive
        // when the dialog is destroyed.
        QStandardItemModel model;
        kovrel::ImageInfo info;
        info.name = "page1";
        auto* item = new QStandardItem("page1");
        item->setData(QVariant::fromValue(info), Qt::UserRole);
        model.appendRow(item);
        SetFilePathWidget rename(QString::fromUtf8("修改文件名"), &model);
        // The text is entered before the shot, so the picture holds the dialog's reaction to a
        // name with a space. Nothing is confirmed.
        rename.nameEdit()->setText("a b");
        shoot(&rename, "rename_refused");
    }
    {
        WhiteningView whitening;
        shoot(&whitening, "whitening");
    }
    {
        EdgeEraseDlg erase;
        shoot(&erase, "edge_erase");
    }
    {
        TemplateSaveDialog dialog(QString::fromUtf8("保存模板名称"));
        shoot(&dialog, "template_name");
    }
}

// The two dialog bases alone, as derived dialogs set them up, and the drop-down.
TEST(Screenshots, DialogBases)
{
    BaseDialogWithBtn withButtons(QString::fromUtf8("标题"));
    BaseDialog titleOnly(QString::fromUtf8("标题"));
    // Pointers to the common frameless base let one loop prepare both. The dialogs themselves are
    // local to the test and outlive the array's use.
    const std::pair<kovrel::widgets::FramelessDialog*, const char*> bases[] = {{&withButtons, "base_with_buttons"},
                                                                              {&titleOnly, "base_title_only"}};
    for (const auto& base : bases) {
        // Flags and translucency are set before the first show: changing window flags hides a
        // visible widget, and translucency has to be known when the native window is created.
        base.first->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
        base.first->setAttribute(Qt::WA_TranslucentBackground);
        base.first->setShadow();
        base.first->resize(400, 220);
        // No shadow margin is added here. resize() sets the outer size, so the shadow lies inside
        // the 400 x 220, whereas withShadow() starts from the inner frame.
        EXPECT_EQ(shoot(base.first, base.second), QSize(400, 220));
    }
    QWidget holder;
    holder.resize(260, 60);
    // Owned by the holder, which gives the box a plain surround. The list is not opened, so the
    // picture shows the closed state.
    auto* box = new Combobox(&holder);
    box->setGeometry(10, 14, 220, 32);
    box->addItem(QString::fromUtf8("USB搜索"));
    box->addItem(QString::fromUtf8("网络搜索"));
    shoot(&holder, "combobox");
}

}  // namespace
