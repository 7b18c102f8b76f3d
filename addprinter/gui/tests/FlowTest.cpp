// The installer window's roads against a private cupsd in a network namespace of the test's own:
// cards, Add, the completion page, the test page, option choices, renaming and failures.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QSet>

#include <memory>

#include "DiscoveryTestSupport.h"
#include "FlowTestEnv.h"
#include "SnmpAgent.h"
#include "addcomplete.h"
#include "addprinters.h"
#include "fakeusb/FakeUsb.h"
#include "mainwindow.h"
#include "networkprintermanager.h"
#include "renameprinterdialog.h"
#include "usbsearch.h"
#include "testing/ModalAnswerer.h"
#include "testing/QtWaits.h"
#include "testing/Screenshot.h"
#include "testing/StubPrograms.h"
#include "testing/TestEnv.h"
#include "testing/WindowWaits.h"

using flow_testing::client;
using flow_testing::queueExists;
using flow_testing::queueUri;
using kovrel_testing::waitForQtState;

namespace {

std::vector<uint8_t> stringDescriptor(const std::string& text)
{
    std::vector<uint8_t> d{static_cast<uint8_t>(2 + 2 * text.size()), LIBUSB_DT_STRING};
    for (char c : text) {
        d.push_back(static_cast<uint8_t>(c));
        d.push_back(0);
    }
    return d;
}

kovrel_testing::FakeControlReply reply(int request, int value, std::vector<uint8_t> data)
{
    kovrel_testing::FakeControlReply r;
    r.requestType = LIBUSB_ENDPOINT_IN;
    r.request = request;
    r.value = value;
    r.data = std::move(data);
    return r;
}

// A USB printer of the maker that answers the hot-plug search's three requests.
kovrel_testing::FakeUsbDevice usbPrinter(uint16_t pid, uint8_t address, const std::string& model,
                                         const std::string& serial)
{
    kovrel_testing::FakeUsbDevice dev;
    dev.vid = 0x7d5c;
    dev.pid = pid;
    dev.bus = 3;
    dev.address = address;
    dev.interfaces.push_back(kovrel_testing::printerInterface(0, "MFG:Kovrel;MDL:" + model + ";CLS:PRINTER;"));
    dev.controlReplies = {reply(LIBUSB_REQUEST_GET_CONFIGURATION, 0, {1}),
                          reply(LIBUSB_REQUEST_GET_DESCRIPTOR, 0x0302, stringDescriptor("Kovrel " + model)),
                          reply(LIBUSB_REQUEST_GET_DESCRIPTOR, 0x0303, stringDescriptor(serial))};
    return dev;
}

ItemData networkRow(const QString& model, const QString& address)
{
    ItemData item;
    item.displayName = model + " (" + address + ")";
    item.address = address;
    item.identifier.insert("SNMP", model);
    item.source = 1;
    return item;
}

// A stand-in lpadmin at lpadmin's place under KOVREL_ROOT while it lives; the real one is back afterwards.
class PlantedLpadmin {
public:
    explicit PlantedLpadmin(const std::string& body) { m_stubs.add(kovrel::Program::Lpadmin, body); }
    ~PlantedLpadmin() { kovrel_testing::StubPrograms::linkReal(kovrel::Program::Lpadmin); }
    PlantedLpadmin(const PlantedLpadmin&) = delete;
    PlantedLpadmin& operator=(const PlantedLpadmin&) = delete;

private:
    kovrel_testing::StubPrograms m_stubs;
};

class WindowFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!flow_testing::inNamespace())
            GTEST_SKIP() << "no private network namespace";
        flow_testing::removeAllQueues();
        window = std::make_unique<MainWindow>();
        window->show();
        page = window->addPage();
        complete = window->completePage();
        // The first search ends (nothing answers in the namespace).
        ASSERT_TRUE(
            waitForQtState("the first search's end", [this] { return !page->mergeTimer()->isActive(); }, 60000));
    }
    void TearDown() override
    {
        // The process-wide USB list hears of the departure while the search still runs.
        for (kovrel_testing::FakeUsbDevice* dev : plugged)
            flow_testing::usbBus().unplug(*dev);
        EXPECT_TRUE(waitForQtState("the USB printers gone from the list",
                                   [] { return usb_printer_list::Instance()->getUsbPrinters().isEmpty(); }));
        window.reset();
    }
    void addRow(const ItemData& item)
    {
        auto* row = new QStandardItem();
        row->setData(QVariant::fromValue(item), Qt::UserRole + 1);
        page->foundModel()->appendRow(row);
        // One more tick of the merge sizes the list, so that its cards are drawn.
        page->mergeTimer()->start();
        ASSERT_TRUE(waitForQtState("the list merged", [this] { return !page->mergeTimer()->isActive(); }));
    }
    // Selects every card and presses Add; returns when the page is unlocked again.
    void addAll()
    {
        page->form().select_all_checkBox->setChecked(true);
        ASSERT_TRUE(waitForQtState("the Add button enabled", [this] { return page->form().Add_btn->isEnabled(); }));
        page->form().Add_btn->click();
        ASSERT_TRUE(waitForQtState("the adding's end", [this] { return page->getIsCloseWindow(); }, 60000));
    }
    void chooseOption(const std::shared_ptr<combobox>& box, int row)
    {
        box->combobox_show();
        ASSERT_TRUE(kovrel_testing::waitForWindowExposed(box->list()));
        const QRect rect = box->list()->visualRect(box->list()->model()->index(row, 0));
        QTest::mousePress(box->list()->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }

    std::unique_ptr<MainWindow> window;
    AddPrinters* page = nullptr;
    AddComplete* complete = nullptr;
    std::vector<kovrel_testing::FakeUsbDevice*> plugged;
};

TEST_F(WindowFlow, UsbAndNetworkCardsBecomeQueuesWithTestPagesOptionsAndNames)
{
    kovrel_testing::SocketPrinter network("127.0.0.1", 9100);
    ASSERT_GT(network.port(), 0);
    plugged.push_back(&flow_testing::usbBus().addDevice(usbPrinter(0x0241, 21, "RX5120", "S1")));
    ASSERT_TRUE(waitForQtState(
        "the USB card listed and merged",
        [this] { return page->foundModel()->rowCount() == 1 && !page->mergeTimer()->isActive(); }, 60000));
    addRow(networkRow("Kovrel KV4583", "127.0.0.1"));
    EXPECT_EQ(page->foundList()->height(), 134);
    kovrel_testing::grabWidget(window.get(), "addprinter_window", "add_page_two_cards");

    {
        kovrel_testing::ModalAnswerer guard;  // no box on this road
        addAll();
    }
    EXPECT_EQ(window->stack()->currentIndex(), 1);
    EXPECT_EQ(queueUri("Kovrel-RX5120"), "usb://Kovrel/RX5120?serial=S1");
    EXPECT_EQ(queueUri("Kovrel-KV4583-series"), "socket://127.0.0.1:9100");
    ASSERT_EQ(complete->queueNames(), QStringList({"Kovrel-RX5120", "Kovrel-KV4583-series"}));
    EXPECT_EQ(complete->printerComboBox()->get_item_size(), 2);
    EXPECT_EQ(complete->form().stackedWidget->count(), 2);
    EXPECT_FALSE(complete->form().stackedWidget->isHidden());
    kovrel_testing::grabWidget(window.get(), "addprinter_window", "completion_page");

    // The test page: one "Test Page" job of the 233-byte banner per queue; the network one reaches its port.
    {
        kovrel_testing::ModalAnswerer answerer;
        answerer.thenClick("确定", "MessageBox");
        complete->form().print_btn->click();
        EXPECT_EQ(answerer.pending(), 0);
        ASSERT_EQ(answerer.answeredTexts().size(), 1);
        EXPECT_TRUE(answerer.answeredTexts().at(0).contains("已将测试页发送给打印机"));
    }
    // lpq names a job by its title.
    for (const char* queue : {"Kovrel-RX5120", "Kovrel-KV4583-series"})
        EXPECT_NE(client({"lpq", "-P", queue}).find("Test Page"), std::string::npos) << client({"lpq", "-P", queue});
    const std::string spool = flow_testing::cupsd().spoolDir();
    int banners = 0;
    for (int job = 1; job <= 4; ++job) {
        char name[32];
        snprintf(name, sizeof name, "/d%05d-001", job);
        if (kovrel_testing::readFile(spool + name).size() == 233)
            ++banners;
    }
    EXPECT_EQ(banners, 2);
    ASSERT_TRUE(network.waitForJobs(1, 90000)) << [] { const std::string log = flow_testing::cupsd().errorLog(); return log.substr(log.size() > 30000 ? log.size() - 30000 : 0); }();
    EXPECT_FALSE(network.jobs().front().empty());

    // An option choice becomes the queue's default; a refused one returns the drop-down.
    auto boxes = complete->optionBoxes("Kovrel-KV4583-series");
    ASSERT_GE(boxes.size(), 2u);
    chooseOption(boxes[0], 1);
    EXPECT_EQ(flow_testing::defaultChoice(flow_testing::queuePpd("Kovrel-KV4583-series"), "OptTray1"), "Installed");
    {
        PlantedLpadmin refusing("exit 1");
        kovrel_testing::ModalAnswerer answerer;
        answerer.thenClick("确定", "MessageBox");
        chooseOption(boxes[1], 1);
        EXPECT_EQ(answerer.pending(), 0);
        EXPECT_TRUE(answerer.answeredTexts().value(0).contains("选项设置失败"));
        EXPECT_EQ(boxes[1]->get_current_index(), 0);
        EXPECT_EQ(boxes[1]->currentText().toStdString(), "Not Installed");
    }
    EXPECT_EQ(flow_testing::defaultChoice(flow_testing::queuePpd("Kovrel-KV4583-series"), "OptTray2"), "NotInstalled");

    // Renaming: another destination's name is refused whatever its letter case; a free one keeps the options.
    ASSERT_TRUE(flow_testing::cupsd().addQueue(
        "Other", std::string(ADDPRINTER_PPD_DIR) + "/Kovrel_RX5120_Series_PCL.ppd", "socket://127.0.0.1:9"));
    complete->form().renamePushBtn->click();
    RenamePrinterDialog* dialog = complete->renameDialog();
    ASSERT_TRUE(waitForQtState("the rename dialog shown", [dialog] { return dialog->isVisible(); }));
    EXPECT_TRUE(complete->layerDialog()->isVisible());
    ASSERT_EQ(dialog->view()->lineEdits().size(), 2);
    QLineEdit* second = dialog->view()->lineEdits().at(1);
    second->setText("OTHER");
    EXPECT_FALSE(dialog->acceptButton()->isEnabled());
    second->setText("Office-Net");
    ASSERT_TRUE(dialog->acceptButton()->isEnabled());
    kovrel_testing::grabWidget(dialog, "addprinter_window", "rename_dialog");
    dialog->acceptButton()->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(complete->layerDialog()->isVisible());
    EXPECT_TRUE(queueExists("Office-Net"));
    EXPECT_FALSE(queueExists("Kovrel-KV4583-series"));
    EXPECT_EQ(flow_testing::defaultChoice(flow_testing::queuePpd("Office-Net"), "OptTray1"), "Installed");
    EXPECT_EQ(complete->queueNames(), QStringList({"Kovrel-RX5120", "Office-Net"}));
    // Rows and pages stay in step: the renamed queue's page is the second one and speaks to its new name.
    auto printers = complete->printerComboBox();
    ASSERT_EQ(printers->get_item_size(), 2);
    EXPECT_EQ(printers->itemText(1).toStdString(), "Office-Net");
    EXPECT_EQ(complete->form().stackedWidget->count(), 2);
    auto renamed = complete->optionBoxes("Office-Net");
    ASSERT_GE(renamed.size(), 2u);
    chooseOption(renamed[1], 1);
    EXPECT_EQ(flow_testing::defaultChoice(flow_testing::queuePpd("Office-Net"), "OptTray2"), "Installed");
    EXPECT_FALSE(queueExists("Kovrel-KV4583-series"));
}

TEST_F(WindowFlow, ARefusedQueueGetsTheFailureBoxAndTheOthersAreMade)
{
    addRow(networkRow("Kovrel RV7330DN", "127.0.0.1"));
    addRow(networkRow("Kovrel W7426 series", "127.0.0.2"));  // its model file is missing: lpadmin refuses
    addRow(networkRow("Kovrel RX5120N", "127.0.0.3"));
    kovrel_testing::ModalAnswerer answerer;
    answerer.thenClick("确定", "MessageBox");
    addAll();
    EXPECT_EQ(answerer.pending(), 0);
    EXPECT_TRUE(answerer.answeredTexts().value(0).contains("打印机添加失败"));
    EXPECT_TRUE(queueExists("Kovrel-RV7330DN-series"));
    EXPECT_TRUE(queueExists("Kovrel-RX5120N-series"));
    EXPECT_FALSE(queueExists("Kovrel-W7426-series-series"));
    EXPECT_EQ(window->stack()->currentIndex(), 1);
    EXPECT_EQ(complete->queueNames(), QStringList({"Kovrel-RV7330DN-series", "Kovrel-RX5120N-series"}));

    // The dialog numbers the names by their place in the list; the refused printer left a gap
    // in the records' indexes, and the second name still renames the second queue.
    complete->form().renamePushBtn->click();
    RenamePrinterDialog* dialog = complete->renameDialog();
    ASSERT_TRUE(waitForQtState("the rename dialog shown", [dialog] { return dialog->isVisible(); }));
    ASSERT_EQ(dialog->view()->lineEdits().size(), 2);
    dialog->view()->lineEdits().at(1)->setText("Third-Card");
    ASSERT_TRUE(dialog->acceptButton()->isEnabled());
    dialog->acceptButton()->click();
    EXPECT_TRUE(queueExists("Third-Card"));
    EXPECT_FALSE(queueExists("Kovrel-RX5120N-series"));
    EXPECT_EQ(complete->queueNames(), QStringList({"Kovrel-RV7330DN-series", "Third-Card"}));
}

// A rename that is done for one queue and not for another: the completion page, its drop-down and
// its records follow what CUPS holds, the user hears which names were not given, and the test page,
// the option choices and a second rename reach the queues under the names they have.
TEST_F(WindowFlow, MixedRenameFollowsTheQueuesCupsHolds)
{
    addRow(networkRow("Kovrel RV7330DN", "127.0.0.1"));
    addRow(networkRow("Kovrel KV4583", "127.0.0.2"));
    addRow(networkRow("Kovrel RX5120N", "127.0.0.3"));
    {
        kovrel_testing::ModalAnswerer guard;
        addAll();
    }
    const QStringList made{"Kovrel-RV7330DN-series", "Kovrel-KV4583-series", "Kovrel-RX5120N-series"};
    ASSERT_EQ(complete->queueNames(), made);
    const std::string ppd = std::string(ADDPRINTER_PPD_DIR) + "/Kovrel_RX5120_Series_PCL.ppd";

    struct Case {
        const char* name;
        QStringList wanted;     // the names typed in the dialog
        QStringList names;      // the queues' names afterwards
        QString notGiven;       // the name the box reports
        std::string takenLate;  // a queue made while the dialog is open
        std::string standIn;    // lpadmin's stand-in: claims to have done what it has not
    };
    const Case cases[] = {
        {"one name taken while the dialog was open, another given",
         {"Taken-Late", "Office-Net", made[2]},
         {made[0], "Office-Net", made[2]},
         "Taken-Late",
         "taken-late",
         ""},
        {"lpadmin says done but CUPS has no such queue",
         {made[0], "Office-Net", "Ghost-Name"},
         {made[0], "Office-Net", made[2]},
         "Ghost-Name",
         "",
         "case \"$*\" in *Ghost-Name*|\"-x Kovrel-RX5120N-series\") exit 0;; esac\n"
         "exec /usr/sbin/lpadmin \"$@\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        complete->form().renamePushBtn->click();
        RenamePrinterDialog* dialog = complete->renameDialog();
        ASSERT_TRUE(waitForQtState("the rename dialog shown", [dialog] { return dialog->isVisible(); }));
        ASSERT_EQ(dialog->view()->lineEdits().size(), 3);
        if (!c.takenLate.empty()) {
            ASSERT_TRUE(flow_testing::cupsd().addQueue(c.takenLate, ppd, "socket://127.0.0.1:9"));
        }
        for (int i = 0; i < 3; ++i)
            dialog->view()->lineEdits().at(i)->setText(c.wanted.at(i));
        ASSERT_TRUE(dialog->acceptButton()->isEnabled());
        std::unique_ptr<PlantedLpadmin> standIn;
        if (!c.standIn.empty())
            standIn = std::make_unique<PlantedLpadmin>(c.standIn);
        const std::string shot = std::to_string(&c - cases);
        kovrel_testing::ModalAnswerer answerer;
        answerer.then(
                    [shot](QWidget* box) {
                        kovrel_testing::grabWidget(box, "addprinter_window", "rename_names_not_given_" + shot);
                        static_cast<QDialog*>(box)->done(1);
                    },
                    "MessageBox");
        dialog->acceptButton()->click();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_TRUE(waitForQtState("the names-not-given message answered",
                                   [&answerer] { return answerer.pending() == 0; }));
        EXPECT_EQ(answerer.answeredTexts().size(), 1);
        EXPECT_TRUE(answerer.answeredTexts().value(0).contains("以下名称未能使用：" + c.notGiven))
            << answerer.answeredTexts().value(0).toStdString();
        EXPECT_FALSE(complete->layerDialog()->isVisible());
        kovrel_testing::grabWidget(window.get(), "addprinter_window", "completion_page_after_mixed_rename_" + shot);

        // The page's names, its records, its drop-down and CUPS agree.
        EXPECT_EQ(complete->queueNames(), c.names);
        QStringList recorded;
        for (const auto& entry : complete->queueCommands())
            recorded << entry.second.section("-p '", 1).section("' -D '", 0, 0);
        EXPECT_EQ(recorded, c.names);
        auto printers = complete->printerComboBox();
        ASSERT_EQ(printers->get_item_size(), 3);
        QStringList rows;
        for (int row = 0; row < 3; ++row)
            rows << printers->itemText(row);
        EXPECT_EQ(QSet<QString>(rows.begin(), rows.end()), QSet<QString>(c.names.begin(), c.names.end()));
        printers->combobox_show();
        EXPECT_TRUE(kovrel_testing::waitForWindowExposed(printers->list()));
        kovrel_testing::deliverPendingEvents();
        kovrel_testing::grabWidget(window.get(), "addprinter_window", "completion_page_printers_after_rename_" + shot);
        printers->combobox_hide();
        EXPECT_EQ(complete->form().stackedWidget->count(), 3);
        for (const QString& queue : c.names)
            EXPECT_TRUE(queueExists(queue.toStdString())) << queue.toStdString();
        EXPECT_FALSE(queueExists("Kovrel-KV4583-series"));
        EXPECT_FALSE(queueExists("Ghost-Name"));
    }

    // The test page reaches every queue under its present name.
    {
        kovrel_testing::ModalAnswerer answerer;
        answerer.thenClick("确定", "MessageBox");
        complete->form().print_btn->click();
        EXPECT_EQ(answerer.pending(), 0);
        EXPECT_TRUE(answerer.answeredTexts().value(0).contains("已将测试页发送给打印机"))
            << answerer.answeredTexts().value(0).toStdString();
    }
    for (const char* queue : {"Kovrel-RV7330DN-series", "Office-Net", "Kovrel-RX5120N-series"})
        EXPECT_NE(client({"lpq", "-P", queue}).find("Test Page"), std::string::npos) << queue;

    // An option choice on the renamed queue's page and on a page whose rename was refused.
    {
        kovrel_testing::ModalAnswerer guard;  // no failure box
        auto renamed = complete->optionBoxes("Office-Net");
        ASSERT_GE(renamed.size(), 1u);
        chooseOption(renamed[0], 1);
        auto kept = complete->optionBoxes("Kovrel-RV7330DN-series");
        ASSERT_GE(kept.size(), 1u);
        chooseOption(kept[0], 1);
    }
    EXPECT_EQ(flow_testing::defaultChoice(flow_testing::queuePpd("Office-Net"), "OptTray1"), "Installed");
    EXPECT_EQ(flow_testing::defaultChoice(flow_testing::queuePpd("Kovrel-RV7330DN-series"), "OptTray1"), "Installed");

    // Reopened, the dialog offers the present names; saving them unchanged renames nothing back.
    complete->form().renamePushBtn->click();
    RenamePrinterDialog* dialog = complete->renameDialog();
    ASSERT_TRUE(waitForQtState("the rename dialog shown", [dialog] { return dialog->isVisible(); }));
    QStringList offered;
    for (QLineEdit* edit : dialog->view()->lineEdits())
        offered << edit->text();
    EXPECT_EQ(offered, QStringList({"Kovrel-RV7330DN-series", "Office-Net", "Kovrel-RX5120N-series"}));
    {
        kovrel_testing::ModalAnswerer guard;
        dialog->acceptButton()->click();
    }
    EXPECT_TRUE(queueExists("Office-Net"));
    EXPECT_FALSE(queueExists("Kovrel-KV4583-series"));
}

TEST_F(WindowFlow, NoQueueMadeKeepsTheAddPageUnlocked)
{
    addRow(networkRow("Kovrel W7426 series", "127.0.0.2"));
    ItemData unknown = networkRow("Kovrel ZZ-0000", "127.0.0.4");  // no model file at all
    addRow(unknown);
    kovrel_testing::ModalAnswerer answerer;
    answerer.thenClick("确定", "MessageBox").thenClick("确定", "MessageBox");
    addAll();
    EXPECT_EQ(answerer.pending(), 0);
    EXPECT_EQ(window->stack()->currentIndex(), 0);
    EXPECT_TRUE(page->getIsCloseWindow());
    EXPECT_TRUE(page->form().Refresh_btn->isEnabled());
    EXPECT_TRUE(page->queueCommands().empty());
}

TEST_F(WindowFlow, ExistingNamesGetTheFirstFreeNumber)
{
    const std::string ppd = std::string(ADDPRINTER_PPD_DIR) + "/Kovrel_RV7330DN_Series_PCL.ppd";
    ASSERT_TRUE(flow_testing::cupsd().addQueue("Kovrel-RV7330DN-series", ppd, "socket://127.0.0.1:9"));
    ASSERT_TRUE(flow_testing::cupsd().addQueue("Kovrel-RV7330DN-series-1", ppd, "socket://127.0.0.1:9"));
    addRow(networkRow("Kovrel RV7330DN", "127.0.0.1"));
    kovrel_testing::ModalAnswerer guard;
    addAll();
    EXPECT_TRUE(queueExists("Kovrel-RV7330DN-series-2"));
    EXPECT_EQ(complete->queueNames(), QStringList({"Kovrel-RV7330DN-series-2"}));
}

TEST_F(WindowFlow, ManualAddressesAnsweredUnknownAndOffline)
{
    std::string why;
    discovery_testing::SnmpAgent agent;
    ASSERT_TRUE(agent.start(flow_testing::tempFolder("agent"),
                            discovery_testing::printerObjects("MFG:Kovrel;MDL:RV7330DN;CLS:PRINTER;", "Kovrel RV7330DN"),
                            &why))
        << why;
    kovrel_testing::SocketPrinter port("127.0.0.1", 9100);
    ASSERT_GT(port.port(), 0);
    page->form().manual_search_pushButton->click();
    EXPECT_EQ(page->form().stackedWidget->currentIndex(), 1);
    auto type = [this](const QString& text) {
        page->form().lineEdit_2->clear();
        QTest::keyClicks(page->form().lineEdit_2, text);
    };
    // The search box ends itself when the search is done, which may come before any poll sees it.
    const QString searching = "正在搜索打印机";

    // The printer answers: its model and AppSocket make the queue on the typed address.
    type("127.0.0.1");
    ASSERT_TRUE(page->form().Add_btn_2->isEnabled());
    {
        kovrel_testing::ModalAnswerer answerer(60000);
        answerer.passing("MessageBox", searching);
        page->form().Add_btn_2->click();
    }
    ASSERT_TRUE(waitForQtState("the adding's end", [this] { return page->getIsCloseWindow(); }, 60000));
    EXPECT_EQ(queueUri("Kovrel-RV7330DN"), "socket://127.0.0.1:9100");
    EXPECT_EQ(window->stack()->currentIndex(), 1);
    window->stack()->setCurrentIndex(0);
    flow_testing::removeAllQueues();

    // Nothing answers: the not-found box, whose "Offline Add" leads to the driver page.
    type("10.99.0.1");
    {
        kovrel_testing::ModalAnswerer answerer(90000);
        answerer.passing("MessageBox", searching).thenClick("脱机安装", "MessageBox");
        page->form().Add_btn_2->click();
        EXPECT_EQ(answerer.pending(), 0);
        EXPECT_TRUE(answerer.answeredTexts().value(0).contains("未发现打印机！"));
    }
    ASSERT_TRUE(waitForQtState("the driver page shown",
                               [this] { return page->form().stackedWidget->currentIndex() == 2; }));
    EXPECT_FALSE(page->form().forwardPushBtn->isEnabled());
    const QList<QStandardItem*> found = page->driverModel()->findItems("Kovrel RV7330DN");
    ASSERT_EQ(found.size(), 1);
    CustomListView* drivers = page->form().driverListView;
    const QModelIndex driver = found.front()->index();
    drivers->scrollTo(driver);
    QTest::mouseClick(drivers->viewport(), Qt::LeftButton, Qt::NoModifier, drivers->visualRect(driver).center());
    EXPECT_EQ(page->chosenDriver().toStdString(), "Kovrel RV7330DN");
    ASSERT_TRUE(page->form().forwardPushBtn->isEnabled());
    {
        kovrel_testing::ModalAnswerer guard;
        page->form().forwardPushBtn->click();
    }
    EXPECT_EQ(queueUri("10.99.0.1"), "socket://10.99.0.1:9100");
    EXPECT_EQ(window->stack()->currentIndex(), 1);
    // A wheel step past either end keeps the driver position inside the list.
    drivers->setDx(0);
    emit drivers->mouseWheelRolled(120);
    EXPECT_EQ(drivers->dx(), 0);
    drivers->setDx(page->driverModel()->rowCount() - 1);
    emit drivers->mouseWheelRolled(-120);
    EXPECT_EQ(drivers->dx(), page->driverModel()->rowCount() - 1);
}

TEST_F(WindowFlow, WindowKeepsItsSizeMovesByItsTitleAndStaysWhileAdding)
{
    EXPECT_EQ(window->windowTitle().toStdString(), "MainWindow");  // main sets the real title
    EXPECT_EQ(window->titleLabel()->text().toStdString(), "添加凯沃打印机");
    window->resize(400, 300);
    EXPECT_EQ(window->size(), QSize(722, 542));
    const QPoint start = window->pos();
    QWidget* bar = window->findChild<QWidget*>("widget");
    ASSERT_NE(bar, nullptr);
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(300, 20));
    QMouseEvent move(QEvent::MouseMove, QPointF(330, 45), bar->mapToGlobal(QPoint(330, 45)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &move);
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(330, 45));
    EXPECT_EQ(window->pos(), start + QPoint(30, 25));
    // While a printer is being added the window refuses to close.
    page->setIsCloseWindow(false);
    window->closeButton()->click();
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    page->setIsCloseWindow(true);
    EXPECT_TRUE(window->close());
}

}  // namespace

// A search result of thousands of network printers, each at its own address,
// reaches the list in one pass of the merge timer, and a second pass adds
// nothing. How long a pass takes is measured by the merge benchmark.
TEST_F(WindowFlow, ThousandsOfNetworkPrintersAreListedInOnePass)
{
    const QList<BonjourInfo> records = discovery_testing::manyBonjourRecords(3003, 1, true);
    page->getManagerMessage()->processingBonjourInfo(records);
    ASSERT_EQ(page->getManagerMessage()->getNetworkManager()->size(), 3003);
    ASSERT_TRUE(QMetaObject::invokeMethod(page, "timeoutRefresh"));
    EXPECT_EQ(page->foundModel()->rowCount(), 3003);
    ASSERT_TRUE(QMetaObject::invokeMethod(page, "timeoutRefresh"));
    EXPECT_EQ(page->foundModel()->rowCount(), 3003);
}
