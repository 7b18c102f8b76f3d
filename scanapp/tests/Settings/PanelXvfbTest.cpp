// The settings panel on a private X server: the basic and advanced pages of the platform-11 and
// platform-13 families with a preview page on the canvas, clicked with the real pointer, as
// screenshots under <build>/screenshots/settings.
#include <QApplication>
#include <QImage>
#include <QProcess>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

#include "../Gui/GuiTestUtil.h"
#include "Ability/Ability_A3.h"
#include "Ability/Ability_Velmar.h"
#include "Common/MetaTypes.h"
#include "Gui/CustomWidget/RulerWidget.h"
#include "PanelUtil.h"
#include "Util/Logger.h"
#include "testing/Screenshot.h"
#include "testing/TestEnv.h"
#include "testing/QtWaits.h"
#include "testing/Xvfb.h"

using namespace paneltest;
using namespace kovrel;

namespace {

kovrel_testing::Xvfb* g_xvfb = nullptr;

// The colour of the preview page: found on the screen where the canvas shows it.
const QColor PageColour(200, 40, 160);

// Clicks a widget's centre with the real pointer (xdotool), bounded in time.
bool realClick(QWidget* widget)
{
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    QProcess process;
    process.start("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "sleep", "0.1",
                              "click", "1"});
    if (!kovrel_testing::waitForProgramStarted(process, 5000))
        return false;
    const ::testing::AssertionResult ended = kovrel_testing::waitForQtState(
        "xdotool's click ended", [&process] { return process.state() == QProcess::NotRunning; }, 15000);
    if (!ended) {
        ADD_FAILURE() << ended.message();
        process.kill();
        kovrel_testing::waitForProgramEnd(process, 2000);
        return false;
    }
    EXPECT_TRUE(kovrel_testing::waitForXEventsHandled(widget));
    return process.exitCode() == 0;
}

// A page of a preview scan: the page colour with a darker band every 40 rows.
void deliverPreviewPage(SettingWidget& panel)
{
    auto info = std::make_shared<ImageInfo>();
    info->width = 300;
    info->height = 400;
    info->bytesPerLine = 900;
    info->colorMode = ColorMode::Color;
    auto bytes = std::make_shared<QByteArray>(900 * 400, '\0');
    for (int y = 0; y < 400; ++y) {
        const bool band = (y / 20) % 2 == 1;
        for (int x = 0; x < 300; ++x) {
            char* pixel = bytes->data() + y * 900 + x * 3;
            pixel[0] = static_cast<char>(band ? 120 : PageColour.red());
            pixel[1] = static_cast<char>(band ? 20 : PageColour.green());
            pixel[2] = static_cast<char>(band ? 100 : PageColour.blue());
        }
    }
    panel.updatePreviewImg(info, bytes);
}

// Screenshot of the whole screen after the window painted itself whole; null on failure.
QImage shot(QWidget& window, const std::string& name)
{
    window.repaint();
    EXPECT_TRUE(kovrel_testing::waitForXEventsHandled(&window)) << name;
    const std::string path = kovrel_testing::screenshotDir("settings") + "/" + name + ".png";
    std::string picture;
    if (!g_xvfb->screenshot(path, &picture))
        return QImage();
    return QImage::fromData(QByteArray::fromStdString(picture), "PNG");
}

struct PlatformCase {
    const char* name;
    std::shared_ptr<BaseAbility> (*profile)();
};

class PanelOnScreen : public ::testing::TestWithParam<PlatformCase> {};

TEST_P(PanelOnScreen, BasicAndAdvancedPagesWithAPreview)
{
    if (g_xvfb == nullptr)
        GTEST_SKIP() << "Xvfb, xdotool or import is not installed";
    SettingWidget panel;
    panel.updateAbility(GetParam().profile());
    panel.move(60, 40);
    ASSERT_TRUE(guitest::showAndWait(&panel));
    Ui_SettingWidget* ui = panel.form();

    // A manual area on the flatbed, drawn on the canvas, and a preview page over it.
    ASSERT_TRUE(choose(ui->scanSourceBox, QVariant::fromValue(ScanSrc::Flatbed)));
    ASSERT_TRUE(choose(ui->scanPaperBox, QVariant::fromValue(PaperType::Manual)));
    emit ui->rulerWidget->resizeSelectRectSign(QRectF(300, 400, 1500, 2000));
    deliverPreviewPage(panel);
    ASSERT_TRUE(ui->rulerWidget->getIsPreview());

    const std::string base = GetParam().name;
    const QImage basic = shot(panel, base + "-basic");
    ASSERT_FALSE(basic.isNull());
    const QRect canvas(ui->rulerWidget->mapToGlobal(QPoint(0, 0)), ui->rulerWidget->size());
    const QRect page = guitest::colourBox(basic.copy(canvas), PageColour);
    EXPECT_FALSE(page.isEmpty()) << "no preview page on the canvas";
    // The page lies inside the selection: about (300, 400) to (1800, 2400) of 3507 x 5102 pixels.
    EXPECT_GT(page.left(), 19);
    EXPECT_LT(page.width(), canvas.width() / 2);

    ASSERT_TRUE(realClick(ui->seniorSetUpBtn));
    EXPECT_EQ(ui->settingStackedWidget->currentIndex(), 1);
    EXPECT_FALSE(shot(panel, base + "-advanced-image").isNull());
    ASSERT_TRUE(realClick(ui->pageProcessBtn));
    EXPECT_EQ(ui->pageStackedWidget->currentIndex(), 1);
    EXPECT_FALSE(shot(panel, base + "-advanced-page").isNull());
    ASSERT_TRUE(realClick(ui->basicSetUpBtn));
    EXPECT_EQ(ui->settingStackedWidget->currentIndex(), 0);
    // The real close button of the frame closes the panel and drops the preview.
    ASSERT_TRUE(realClick(panel.findChild<QPushButton*>()));
    EXPECT_TRUE(guitest::waitFor("the panel closed", [&] { return !panel.isVisible(); }));
    EXPECT_FALSE(ui->rulerWidget->getIsPreview());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, PanelOnScreen,
    ::testing::Values(
        PlatformCase{"platform11",
                     [] { return std::shared_ptr<BaseAbility>(std::make_shared<Ability_A3>("ZAZ3300 series", 0)); }},
        PlatformCase{"platform13",
                     [] { return std::shared_ptr<BaseAbility>(std::make_shared<Ability_Velmar>("RV470LQN", 0)); }}),
    [](const ::testing::TestParamInfo<PlatformCase>& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    Logger::getLogger()->setSyslogSink([](const char*) {});
    const std::unique_ptr<kovrel_testing::Xvfb> xvfb = kovrel_testing::startXvfbForQt({"xdotool", "import"});
    g_xvfb = xvfb.get();
    int result = 0;
    {
        QApplication app(argc, argv);
        kovrel::registerMetaTypes();
        result = RUN_ALL_TESTS();
    }
    return result;
}
