// The save dialog as the user meets it, on a private X server: three pages saved as one PDF with
// the dialog's own buttons, screenshots of the dialog and of its progress, the file checked by qpdf.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "Common/MetaTypes.h"
#include "Gui/CustomWidget/Combobox.h"
#include "Gui/CustomWidget/ProgressWidget.h"
#include "SaveDialogSupport.h"
#include "Util/Logger.h"
#include "testing/ModalAnswerer.h"
#include "testing/Screenshot.h"
#include "testing/TestEnv.h"
#include "testing/WindowWaits.h"
#include "testing/Xvfb.h"

namespace {

kovrel_testing::Xvfb* g_xvfb = nullptr;

// The whole screen, once this process has handled the X server's events and the server has drawn the
// last paint.
std::string screen(const std::string& name)
{
    QWidget* shown = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        shown = shown == nullptr && widget->isVisible() ? widget : shown;
    EXPECT_TRUE(shown == nullptr || kovrel_testing::waitForXEventsHandled(shown)) << name;
    const std::string path = kovrel_testing::screenshotDir("savedialog") + "/" + name + ".png";
    EXPECT_TRUE(g_xvfb->screenshot(path)) << path;
    return path;
}

using SaveDialogXvfbTest = savedlg_test::SaveDialogTest;

}  // namespace

TEST_F(SaveDialogXvfbTest, ThreePagesSavedAsOnePdf)
{
    if (g_xvfb == nullptr)
        GTEST_SKIP() << "Xvfb or import is not installed";
    makeDialog(3);
    m_dialog->show();
    ASSERT_TRUE(kovrel_testing::waitForWindowExposed(m_dialog.get()));
    setFormat(3);
    child<QCheckBox>("checkAllChx")->click();
    child<QCheckBox>("mergeChx")->click();
    child<QLineEdit>("mergeEdit")->setText("three");
    const std::string dialogShot = screen("dialog");

    QPushButton* save = nullptr;
    for (QPushButton* button : m_dialog->findChildren<QPushButton*>())
        if (button->text() == "保存" && button->window() == m_dialog.get())
            save = button;
    ASSERT_NE(save, nullptr);
    ASSERT_TRUE(save->isEnabled());

    kovrel_testing::ModalAnswerer answerer(120000);
    // The save dialog stays open (and modal) after the message.
    answerer
        .then(
            [](QWidget* message) {
                screen("saved");
                static_cast<QDialog*>(message)->done(1);
            },
            "MessageBox")
        .then([](QWidget*) {}, "SaveImgWidget");
    {
        savedlg_test::PoolGate gate;
        QTest::mouseClick(save, Qt::LeftButton);
        ProgressWidget* progress = m_dialog->progressWidget();
        ASSERT_TRUE(kovrel_testing::waitForWindowExposed(progress));
        screen("progress");
        EXPECT_TRUE(progress->isVisible());
    }
    ASSERT_TRUE(kovrel_testing::waitForQtState("the message answered", [&] { return answerer.pending() == 0; },
                                               120000));
    EXPECT_TRUE(answerer.answeredTexts().at(0).contains("保存成功"));

    std::string out;
    EXPECT_EQ(kovrel_testing::runProgram({"qpdf", "--check", outFile("three.pdf")}, &out), 0) << out;
    EXPECT_EQ(savedlg_test::pdfPages(outFile("three.pdf")), 3);
    m_dialog->onCloseClicked();
    EXPECT_FALSE(m_dialog->isVisible());
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    Logger::getLogger()->setSyslogSink([](const char*) {});
    savedlg_test::setUpWorld();
    const std::unique_ptr<kovrel_testing::Xvfb> xvfb = kovrel_testing::startXvfbForQt({"import"});
    g_xvfb = xvfb.get();
    int result = 0;
    {
        QApplication app(argc, argv);
        kovrel::registerMetaTypes();
        result = RUN_ALL_TESTS();
    }
    return result;
}
