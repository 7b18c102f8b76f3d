// The installer window's whole road with a network printer that its own searches find: a peer network
// namespace with the real snmpd, SLP and mDNS answering as the printer and the command-channel simulator on
// its port 9100, a private cupsd, and the window on a private X server (offscreen when none can be had).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "InstallerCups.h"
#include "PrinterNetwork.h"
#include "addcomplete.h"
#include "addprinters.h"
#include "fakeusb/FakeUsb.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "renameprinterdialog.h"
#include "testing/ModalAnswerer.h"
#include "testing/QtWaits.h"
#include "testing/Screenshot.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/WindowWaits.h"
#include "testing/Xvfb.h"

using kovrel_testing::waitForQtState;

namespace {

// The printer's command channel reports the multipurpose feeder (bit 9) and tray 3 (bit 12), not tray 2,
// and answers only after some seconds, as a printer waking up does: the wait box ticks meanwhile.
constexpr uint16_t kOptionBits = 0x1200;
constexpr int kOptionsReplyDelayMs = 2600;
const char* const kPrinterAddress = "10.75.0.2";

discovery_testing::PrinterNetwork* g_network = nullptr;
std::unique_ptr<kovrel_testing::CupsdFixture> g_cupsd;
kovrel_testing::Xvfb* g_xvfb = nullptr;
std::string g_setupError;

// The defaults of the installable units in the scheduler's copy of a queue's PPD.
std::map<std::string, std::string> queueOptions(const std::string& queue)
{
    const std::string ppd = installer_testing::queuePpd(*g_cupsd, queue);
    std::map<std::string, std::string> defaults;
    for (const char* unit : {"MultipurposeFeeder", "OptTray2", "OptTray3"})
        defaults[unit] = installer_testing::defaultChoice(ppd, unit);
    return defaults;
}

// A whole X screen into the program's screenshot folder (under Xvfb only).
void screen(const std::string& name)
{
    if (g_xvfb == nullptr)
        return;
    // The last changes painted and drawn by the server.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible()) {
            EXPECT_TRUE(kovrel_testing::waitForXEventsHandled(widget)) << name;
            break;
        }
    }
    EXPECT_TRUE(g_xvfb->screenshot(kovrel_testing::screenshotDir("addprinter_window") + "/" + name + ".png"));
}

TEST(WindowSearchRoad, FoundPrinterIsInstalledWithTheOptionsItReports)
{
    if (!g_network->up)
        GTEST_SKIP() << "no private network with a printer: " << g_network->why;
    ASSERT_NE(g_cupsd, nullptr) << g_setupError;
    auto window = std::make_unique<MainWindow>();
    window->show();
    window->activateWindow();
    AddPrinters* page = window->addPage();
    AddComplete* complete = window->completePage();

    // The searches find the printer: one card at its address, none for the unsupported model beside it.
    ASSERT_TRUE(waitForQtState("the printer's card listed",
        [page] {
            for (const ItemData& item : AddPrinters::getItemDataFromModel(page->foundModel())) {
                if (item.address == kPrinterAddress)
                    return true;
            }
            return false;
        },
        120000))
        << "no card for the printer";
    ASSERT_TRUE(waitForQtState("the search's end", [page] { return !page->mergeTimer()->isActive(); }, 120000))
        << "the search did not end";
    const QList<ItemData> cards = AddPrinters::getItemDataFromModel(page->foundModel());
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(cards[0].address.toStdString(), kPrinterAddress);
    EXPECT_EQ(cards[0].identifier.value("SNMP").toStdString(), discovery_testing::kPrinterModel);
    EXPECT_TRUE(cards[0].displayName.contains("RX6120DN")) << cards[0].displayName.toStdString();
    EXPECT_EQ(page->foundList()->height(), 134);
    screen("search_found_card_xvfb");

    // The user picks the card and adds it; the wait box of the option read-out ticks until the printer answers.
    const QModelIndex card = page->foundList()->model()->index(0, 0);
    QTest::mouseClick(page->foundList()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      page->foundList()->visualRect(card).center());
    // The card reports its state when it is painted next.
    ASSERT_TRUE(waitForQtState("the Add button enabled", [page] { return page->form().Add_btn->isEnabled(); }, 5000));
    EXPECT_EQ(page->form().select_all_checkBox->checkState(), Qt::Checked);
    std::vector<int> progress;
    QString boxText;
    {
        kovrel_testing::ModalAnswerer answerer(60000);
        answerer.then(
            [&progress, &boxText](QWidget* dialog) {
                auto* box = qobject_cast<MessageBox*>(dialog);
                ASSERT_NE(box, nullptr);
                boxText = kovrel_testing::labelTexts(box);
                progress.push_back(box->form().progressBar->value());
                QObject::connect(box->form().progressBar, &QProgressBar::valueChanged,
                                 [&progress](int value) { progress.push_back(value); });
                // The box on the screen while the printer is still silent.
                QTimer::singleShot(1200, box, [] { screen("options_wait_box_xvfb"); });
            },
            "MessageBox");
        page->form().Add_btn->click();
        EXPECT_EQ(answerer.pending(), 0);
    }
    ASSERT_TRUE(waitForQtState("the adding's end", [page] { return page->getIsCloseWindow(); }, 60000));
    EXPECT_TRUE(boxText.contains("正在获取打印机信息")) << boxText.toStdString();
    // The value when the box came up, at least one tick of 10, and the full bar at the answer.
    ASSERT_GE(progress.size(), 3u);
    for (size_t i = 1; i + 1 < progress.size(); ++i)
        EXPECT_EQ(progress[i], progress[i - 1] + 10) << "tick " << i;
    EXPECT_EQ(progress.back(), 100) << "the bar is full when the printer has answered";

    // The queue on the printer's AppSocket port, its PPD holding what the printer reported.
    ASSERT_EQ(window->stack()->currentIndex(), 1);
    const QStringList queues = complete->queueNames();
    ASSERT_EQ(queues.size(), 1);
    const std::string queue = queues[0].toStdString();
    EXPECT_EQ(queue, "Kovrel-RX6120DN");
    EXPECT_EQ(installer_testing::queueUri(*g_cupsd, queue), std::string("socket://") + kPrinterAddress + ":9100");
    std::map<std::string, std::string> options = queueOptions(queue);
    EXPECT_EQ(options["MultipurposeFeeder"], "Installed");
    EXPECT_EQ(options["OptTray3"], "Installed");
    EXPECT_EQ(options["OptTray2"], "NotInstalled");
    screen("completion_page_xvfb");

    // The rename dialog over the completion page; a new name keeps the options read from the printer.
    complete->form().renamePushBtn->click();
    RenamePrinterDialog* dialog = complete->renameDialog();
    ASSERT_TRUE(waitForQtState("the rename dialog shown", [dialog] { return dialog->isVisible(); }, 10000));
    ASSERT_EQ(dialog->view()->lineEdits().size(), 1);
    QLineEdit* name = dialog->view()->lineEdits().at(0);
    name->clear();
    QTest::keyClicks(name, "Office-Found");
    ASSERT_TRUE(dialog->acceptButton()->isEnabled());
    screen("rename_dialog_xvfb");
    dialog->acceptButton()->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(installer_testing::queueExists(*g_cupsd, queue));
    options = queueOptions("Office-Found");
    EXPECT_EQ(options["MultipurposeFeeder"], "Installed");
    EXPECT_EQ(options["OptTray3"], "Installed");
    EXPECT_EQ(options["OptTray2"], "NotInstalled");
    EXPECT_EQ(complete->queueNames(), QStringList({"Office-Found"}));
    window.reset();
}

}  // namespace

// The namespace, the peer and the X server come before any thread; the fake (empty) USB bus is in
// place before the window's USB context is made, so that no device of the machine is seen.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    g_network = new discovery_testing::PrinterNetwork;
    g_network->optionBits = kOptionBits;
    g_network->optionsReplyDelayMs = kOptionsReplyDelayMs;
    g_network->start();
    // The X server's sockets are the namespace's own.
    std::unique_ptr<kovrel_testing::Xvfb> xvfb = kovrel_testing::startXvfbForQt({"import"});
    g_xvfb = xvfb.get();
    if (g_xvfb == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (g_network->up) {
        // The CUPS SNMP backend of the search reads its configuration from the scheduler's folder.
        const std::string snmpConf = kovrel_testing::readFile(g_network->dir.file("cups/snmp.conf"));
        g_cupsd = installer_testing::startScheduler(&g_setupError);
        // The root keeps the backend folder that the printer network made.
        if (g_cupsd != nullptr) {
            kovrel_testing::writeFile(g_cupsd->serverRoot() + "/snmp.conf", snmpConf);
            if (!installer_testing::makeInstallerRoot(g_network->dir.file("root"), *g_cupsd, {}, &g_setupError))
                g_cupsd.reset();
        }
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        initInstallerResources();
        QTranslator texts;
        texts.load(":/localizable/localizable/zh_CN.qm");
        app.installTranslator(&texts);
        // Left in place until the process ends: the USB search's threads may still ask it.
        new kovrel_testing::FakeUsb;
        result = RUN_ALL_TESTS();
    }
    g_cupsd.reset();
    if (g_network->up && g_network->stop() != 0) {
        fprintf(stderr, "the printer's services did not come up cleanly in the peer\n");
        result = 1;
    }
    delete g_network;
    return result;
}
