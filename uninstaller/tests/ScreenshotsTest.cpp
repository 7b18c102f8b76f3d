// Screenshots of the uninstaller's window and message boxes (build/screenshots/gallery_uninstaller),
// taken offscreen against the tests' private cupsd; each with the size it must keep.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QStackedWidget>

#include "BoxAnswerer.h"
#include "MainWindow.h"
#include "MessageBox.h"
#include "UninstallFixture.h"
#include "UninstallMsgView.h"
#include "testing/Screenshot.h"
#include "testing/WindowWaits.h"

namespace {

// An empty grab is a non-fatal failure naming the picture, so later pictures are still taken. The
// size is returned for callers that pin it.
QSize shoot(QWidget* widget, const std::string& name)
{
    kovrel_testing::deliverPendingEvents();
    EXPECT_FALSE(kovrel_testing::grabWidget(widget, "gallery_uninstaller", name).empty()) << name;
    return widget->size();
}

class UninstallerScreenshots : public uninstall_test::SandboxSuite {
protected:
    // Hides the base's static function of the same name, so it has to call that one itself to
    // start the sandbox. The window runs inside this process, which therefore needs the sandbox's
    // environment too; after a failed start nothing is applied and SetUp fails each test.
    static void SetUpTestSuite()
    {
        SandboxSuite::SetUpTestSuite();
        if (s_ready)
            box().applyEnvironment();
    }
};

TEST_F(UninstallerScreenshots, MessageBoxOfEveryIcon)
{
    // The kinds are held as int because 3 is given by number; the loop casts each to MSG_TIP_TYPE.
    const std::pair<int, const char*> cases[] = {{MSG_TIP_SUCCESS, "box_success"}, {MSG_TIP_ERROR, "box_error"},
                                                 {MSG_TIP_WARNING, "box_warning"}, {3, "box_no_icon"},
                                                 {MSG_TIP_QUESTION, "box_question"}};
    for (const auto& c : cases) {
        MessageBox box;
        // The box lives on the stack, so Qt must not delete it when it closes.
        box.setAttribute(Qt::WA_DeleteOnClose, false);
        box.setMessageBox(QString::fromUtf8("打印机正在打印"), static_cast<MSG_TIP_TYPE>(c.first));
        box.show();
        ASSERT_TRUE(kovrel_testing::waitForWindowExposed(&box));
        EXPECT_EQ(shoot(&box, c.second), QSize(276, 175));
        box.hide();
    }
}

TEST_F(UninstallerScreenshots, WindowPages)
{
    ASSERT_TRUE(box().setQueues({{"alpha", "Kovrel RX5120 Series PCL"},
                                 {"beta", "Kovrel QE517N Series"},
                                 {"gamma", "Kovrel RM5230DN Series PCL"},
                                 {"delta", "Kovrel T6047 Series"},
                                 {"epsilon", "Kovrel RX6152QN Series PCL"},
                                 {"zeta", "Kovrel RV7320 Series PCL"}}));
    MainWindow window;
    window.show();
    ASSERT_TRUE(kovrel_testing::waitForWindowExposed(&window));
    EXPECT_EQ(shoot(&window, "queue_page_six_queues"), QSize(588, 470));

    // A held job on a chosen queue: the refusal box over the dimmed window.
    ASSERT_TRUE(box().holdJob("alpha"));
    {
        // The answerer has to be in place before the click: its callback takes both pictures while
        // the box is up, and texts() is compared as soon as click() returns.
        BoxAnswerer answers([&window](MessageBox* refusal) {
            shoot(refusal, "refusal_box");
            shoot(&window, "queue_page_dimmed");
        });
        window.msgView()->findChild<QPushButton*>("uninstall_btn")->click();
        EXPECT_EQ(answers.texts(), QStringList({QString::fromUtf8("打印机正在打印")}));
    }

    // The other two pages are selected by index, without running a removal.
    auto* stack = window.findChild<QStackedWidget*>("stackedWidget");
    stack->setCurrentIndex(1);
    shoot(&window, "run_page");
    stack->setCurrentIndex(2);
    shoot(&window, "success_page");
}

}  // namespace
