// The queue page, the run page and the window against a private cupsd, stand-in pkexec and apt, a private dpkg database.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTableWidget>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "BoxAnswerer.h"
#include "CustomTableWidget.h"
#include "LogManager.h"
#include "MainWindow.h"
#include "RemovePrinter.h"
#include "UninstallFixture.h"
#include "UninstallMsgView.h"
#include "UninstallProgressView.h"
#include "testing/LockHolder.h"
#include "testing/OtherUser.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"

using uninstall_test::UninstallSandbox;

namespace {

using Queues = std::vector<std::pair<std::string, std::string>>;
using Names = std::vector<std::string>;

class UninstallPages : public uninstall_test::SandboxSuite {
protected:
    static void SetUpTestSuite()
    {
        SandboxSuite::SetUpTestSuite();
        if (s_ready) {
            box().applyEnvironment();
            // Records go to the log file, as in the program.
            qInstallMessageHandler(uninstallerMessageHandler);
        }
    }

    // Every row's check box of the queue page, in table order.
    static QList<QCheckBox*> rowBoxes(UninstallMsgView* page)
    {
        auto* table = page->findChild<QTableWidget*>("tableWidget");
        QList<QCheckBox*> boxes;
        for (int r = 0; r < table->rowCount(); ++r)
            boxes << table->cellWidget(r, 0)->findChild<QCheckBox*>();
        return boxes;
    }

    static QCheckBox* selectAll(UninstallMsgView* page)
    {
        return page->findChild<QTableWidget*>("tableWidget")->horizontalHeader()->findChild<QCheckBox*>();
    }

    static QPushButton* button(QWidget* page, const char* name) { return page->findChild<QPushButton*>(name); }

    static int currentPage(MainWindow& window)
    {
        return window.findChild<QStackedWidget*>("stackedWidget")->currentIndex();
    }

    static Names sorted(Names names)
    {
        std::sort(names.begin(), names.end());
        return names;
    }

};

const Queues kFourMakerQueues = {
    {"alpha", "Kovrel RX5120 Series PCL"},
    {"beta", "Kovrel QE517N Series"},
    {"gamma", "Kovrel RM5230DN Series PCL"},
    {"delta", "Kovrel T6047 Series"},
};

TEST_F(UninstallPages, ListsTheMakersQueuesAllChosen)
{
    ASSERT_TRUE(box().setQueues({
        {"exact", "Kovrel RX5120 Series PCL"},
        {"lower", "kovrel rx5130dn series pcl"},      // letter case does not count
        {"blank", "Kovrel  RX5140DN Series PCL"},     // an extra blank does
        {"maker", "Other RX5120 Series PCL"},         // another maker
        {"twice", "Kovrel RX6152QN Series PCL"},      // a value two groups hold
        {"q;u$(o)*te", "Kovrel RV7320 Series PCL"},     // shell characters reach lpadmin as they are
    }));
    QWidget parent;
    UninstallMsgView page(&parent);
    Names listed;
    for (const QString& name : page.listedNames())
        listed.push_back(name.toStdString());
    EXPECT_EQ(sorted(listed), sorted({"exact", "lower", "twice", "twice", "q;u$(o)*te"}));

    auto* table = page.findChild<QTableWidget*>("tableWidget");
    ASSERT_EQ(table->rowCount(), 5);
    EXPECT_EQ(table->columnCount(), 3);
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "序号");
    EXPECT_EQ(table->horizontalHeaderItem(2)->text(), "打印机名称");
    for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(table->item(r, 1)->text(), QString::number(r + 1));
        EXPECT_EQ(table->item(r, 2)->text(), page.listedNames()[r]);
        EXPECT_EQ(table->rowHeight(r), 36);
    }
    for (QCheckBox* row : rowBoxes(&page))
        EXPECT_TRUE(row->isChecked());
    EXPECT_TRUE(selectAll(&page)->isChecked());
    EXPECT_TRUE(button(&page, "uninstall_btn")->isEnabled());
    EXPECT_EQ(button(&page, "uninstall_btn")->text(), "卸载");
    EXPECT_EQ(button(&page, "continue_btn")->text(), "取消");
    EXPECT_EQ(page.findChild<QLabel*>("label")->text(), "您当前添加了如下打印机，若点击卸载驱动，将无法正常使用打印机");
}

// The select-all box in the header stays inside the first section, with or without rows: "序号" is
// drawn whole beside it.
TEST_F(UninstallPages, HeaderBoxLeavesTheSerialNumberWhole)
{
    for (int rows : {0, 1, 6}) {
        SCOPED_TRACE(rows);
        Queues queues;
        for (int i = 0; i < rows; ++i)
            queues.push_back({"q" + std::to_string(i), "Kovrel RM6210DN Series PCL"});
        ASSERT_TRUE(box().setQueues(queues));
        QWidget parent;
        parent.resize(588, 470);
        UninstallMsgView page(&parent);
        parent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent, kovrel_testing::scaledMs(5000)));
        QHeaderView* header = page.findChild<QTableWidget*>("tableWidget")->horizontalHeader();
        QCheckBox* all = selectAll(&page);
        QStyleOptionButton option;
        option.initFrom(all);
        const QRect indicator = all->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, all);
        const int boxRight = all->mapTo(header, indicator.topRight()).x();
        EXPECT_LT(boxRight, header->sectionViewportPosition(1)) << "the box reaches into the second section";
        EXPECT_LE(all->geometry().right(), header->sectionViewportPosition(1)) << "the box's widget too";
        // The text of the second section fits inside it.
        const int textWidth = header->fontMetrics().horizontalAdvance(QString::fromUtf8("序号"));
        EXPECT_GE(header->sectionSize(1), textWidth);
    }
}

TEST_F(UninstallPages, ChoosingRowsEnablesTheButton)
{
    ASSERT_TRUE(box().setQueues(kFourMakerQueues));
    QWidget parent;
    UninstallMsgView page(&parent);
    const QList<QCheckBox*> rows = rowBoxes(&page);
    ASSERT_EQ(rows.size(), 4);
    QPushButton* uninstall = button(&page, "uninstall_btn");

    for (QCheckBox* row : rows)
        row->click();
    EXPECT_FALSE(uninstall->isEnabled());
    EXPECT_FALSE(selectAll(&page)->isChecked());

    rows[2]->click();
    EXPECT_TRUE(uninstall->isEnabled());
    EXPECT_FALSE(selectAll(&page)->isChecked());

    selectAll(&page)->click();  // checks every row
    for (QCheckBox* row : rows)
        EXPECT_TRUE(row->isChecked());
    EXPECT_TRUE(selectAll(&page)->isChecked());
    EXPECT_TRUE(uninstall->isEnabled());

    selectAll(&page)->click();  // and unchecks them again
    for (QCheckBox* row : rows)
        EXPECT_FALSE(row->isChecked());
    EXPECT_FALSE(uninstall->isEnabled());
}

TEST_F(UninstallPages, ScrollBarShowsFromSixRowsAndWheelStopsAtTheEnds)
{
    Queues queues;
    for (int i = 0; i < 6; ++i)
        queues.push_back({"q" + std::to_string(i), "Kovrel RM6210DN Series PCL"});
    for (int rows : {0, 5, 6}) {
        ASSERT_TRUE(box().setQueues(Queues(queues.begin(), queues.begin() + rows)));
        QWidget parent;
        UninstallMsgView page(&parent);
        EXPECT_EQ(page.findChild<QScrollBar*>("verticalScrollBar")->isHidden(), rows < 6) << rows;
        if (rows == 0) {
            EXPECT_TRUE(button(&page, "uninstall_btn")->isEnabled());
        }
    }

    QWidget parent;
    UninstallMsgView page(&parent);
    auto* table = page.findChild<CustomTableWidget*>("tableWidget");
    auto* bar = page.findChild<QScrollBar*>("verticalScrollBar");
    table->setCurrentCell(0, 2);
    for (int i = 0; i < 10; ++i)
        page.updateListViewCurrentIndex(-120);  // towards the end
    EXPECT_EQ(table->dx(), 5);
    EXPECT_EQ(bar->value(), 5);
    page.updateListViewCurrentIndex(-1);
    EXPECT_EQ(table->dx(), 5);
    for (int i = 0; i < 10; ++i)
        page.updateListViewCurrentIndex(480);  // one row per turn, whatever its size
    EXPECT_EQ(table->dx(), 0);
    EXPECT_EQ(bar->value(), 0);
    page.updateListViewCurrentIndex(120);
    page.updateListViewCurrentIndex(0);
    EXPECT_EQ(table->dx(), 0);
}

TEST_F(UninstallPages, HeldJobOrScanLockRefusesTheRun)
{
    ASSERT_TRUE(box().setQueues(kFourMakerQueues));
    ASSERT_TRUE(box().holdJob("gamma"));
    QWidget parent;
    UninstallMsgView page(&parent);
    QSignalSpy sent(&page, &UninstallMsgView::sendUninstallData);
    const QList<QCheckBox*> rows = rowBoxes(&page);
    auto* table = page.findChild<QTableWidget*>("tableWidget");
    int gamma = -1;
    for (int r = 0; r < table->rowCount(); ++r) {
        if (table->item(r, 2)->text() == "gamma")
            gamma = r;
    }
    ASSERT_GE(gamma, 0);

    BoxAnswerer answers;
    button(&page, "uninstall_btn")->click();
    EXPECT_EQ(answers.texts(), QStringList({"打印机正在打印"}));
    EXPECT_EQ(sent.count(), 0);

    // The job's queue left unchosen: the run may go on.
    rows[gamma]->click();
    button(&page, "uninstall_btn")->click();
    ASSERT_EQ(sent.count(), 1);
    EXPECT_EQ(sent[0][0].value<QVector<QString>>().size(), 3);
    EXPECT_EQ(sent[0][1].value<QVector<QString>>().size(), 4);

    // A running scan of either scanning program refuses it; the jobs check comes first.
    {
        kovrel_testing::LockHolder scan(box().scanLock());
        ASSERT_TRUE(scan.holding());
        button(&page, "uninstall_btn")->click();
    }
    unlink(box().scanLock().c_str());
    ASSERT_TRUE(kovrel_testing::writeFile(box().saneLock(), ""));
    button(&page, "uninstall_btn")->click();
    unlink(box().saneLock().c_str());
    rows[gamma]->click();
    kovrel_testing::LockHolder scan(box().scanLock());
    ASSERT_TRUE(scan.holding());
    button(&page, "uninstall_btn")->click();
    EXPECT_EQ(answers.texts(),
              QStringList({"打印机正在打印", "打印机正在扫描", "打印机正在扫描", "打印机正在打印"}));
    EXPECT_EQ(sent.count(), 1);
    box().cupsd().run({"cancel", "-a", "gamma"});
}

// What stands under the scan lock's name when the user presses the button: only a scan that holds
// its lock (or the other scanning program's lock file) refuses the run.
TEST_F(UninstallPages, OnlyARunningScanRefusesTheRun)
{
    enum class Found { Nothing, LeftByKilledScan, PlantedByAnotherUser, HeldByScan, HeldInAnotherUsersFile, SaneLock };
    const struct {
        const char* what;
        Found found;
        bool refused;
    } cases[] = {
        {"no lock file", Found::Nothing, false},
        {"the lock file of a scanner application that was killed", Found::LeftByKilledScan, false},
        {"a lock file another user made", Found::PlantedByAnotherUser, false},
        {"the lock of a running scan", Found::HeldByScan, true},
        {"the lock of another user's running scan", Found::HeldInAnotherUsersFile, true},
        {"the other scanning program's lock file", Found::SaneLock, true},
    };
    ASSERT_TRUE(box().setQueues(kFourMakerQueues));
    QWidget parent;
    UninstallMsgView page(&parent);
    QSignalSpy sent(&page, &UninstallMsgView::sendUninstallData);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string lock = box().scanLock();
        std::unique_ptr<kovrel_testing::LockHolder> scan;
        switch (c.found) {
        case Found::Nothing:
            break;
        case Found::LeftByKilledScan:
            ASSERT_TRUE(kovrel_testing::LockHolder(lock).holding());
            break;
        case Found::PlantedByAnotherUser:
        case Found::HeldInAnotherUsersFile:
            ASSERT_TRUE(kovrel_testing::writeFile(lock, ""));
            ASSERT_EQ(chown(lock.c_str(), kovrel_testing::kOtherUid, kovrel_testing::kOtherUid), 0);
            ASSERT_EQ(chmod(lock.c_str(), c.found == Found::PlantedByAnotherUser ? 0644 : 0666), 0);
            if (c.found == Found::HeldInAnotherUsersFile)
                scan = std::make_unique<kovrel_testing::LockHolder>(lock);
            break;
        case Found::HeldByScan:
            scan = std::make_unique<kovrel_testing::LockHolder>(lock);
            break;
        case Found::SaneLock:
            ASSERT_TRUE(kovrel_testing::writeFile(box().saneLock(), ""));
            break;
        }
        if (scan != nullptr) {
            ASSERT_TRUE(scan->holding());
        }
        BoxAnswerer answers;
        const int before = sent.count();
        button(&page, "uninstall_btn")->click();
        EXPECT_EQ(answers.texts(), c.refused ? QStringList({"打印机正在扫描"}) : QStringList());
        EXPECT_EQ(sent.count() - before, c.refused ? 0 : 1);
        scan.reset();
        unlink(lock.c_str());
        unlink(box().saneLock().c_str());
    }
}

TEST_F(UninstallPages, NoMakerQueuePassesTwoEmptyLists)
{
    ASSERT_TRUE(box().setQueues({{"foreign", "Other X1 Series"}}));
    QWidget parent;
    UninstallMsgView page(&parent);
    QSignalSpy sent(&page, &UninstallMsgView::sendUninstallData);
    EXPECT_EQ(page.findChild<QTableWidget*>("tableWidget")->rowCount(), 0);
    button(&page, "uninstall_btn")->click();
    ASSERT_EQ(sent.count(), 1);
    EXPECT_TRUE(sent[0][0].value<QVector<QString>>().isEmpty());
    EXPECT_TRUE(sent[0][1].value<QVector<QString>>().isEmpty());
}

// The largest difference of a channel between a shown picture and a picture made as small.
int pictureDistance(const QImage& shown, const QImage& picture)
{
    const QImage a = shown.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage b = picture.scaled(shown.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (a.size() != b.size())
        return 255;
    int most = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return most;
}

// The window and its title bar show the uninstaller's own picture (its menu entry's), not the installer's;
// within the rounding of scaling and of the pictures' premultiplied forms.
TEST_F(UninstallPages, WindowShowsTheUninstallersOwnPicture)
{
    ASSERT_TRUE(box().setQueues({}));
    MainWindow window;
    const QImage own(":/icon/icon/icon-kovrel.png");
    const QImage installers(QString::fromStdString(kovrel_testing::sourceDir() + "/addprinter/res/icon/icon-kovrel.png"));
    ASSERT_FALSE(own.isNull());
    ASSERT_FALSE(installers.isNull());
    const QImage windowIcon = window.windowIcon().pixmap(own.size()).toImage();
    const QImage titleBar = window.findChild<QLabel*>("label_2")->pixmap(Qt::ReturnByValue).toImage();
    EXPECT_EQ(titleBar.size(), QSize(20, 20));
    for (const QImage& shown : {windowIcon, titleBar}) {
        EXPECT_LE(pictureDistance(shown, own), 8) << shown.width();
        EXPECT_GT(pictureDistance(shown, installers), 100) << shown.width();
    }
}

TEST_F(UninstallPages, PartialRunDeletesTheChosenQueuesAndKeepsThePackage)
{
    Queues queues = kFourMakerQueues;
    queues[3] = {"d;q$(x)*", "Kovrel T6047 Series"};
    ASSERT_TRUE(box().setQueues(queues));
    MainWindow window;
    UninstallMsgView* page = window.msgView();
    auto* table = page->findChild<QTableWidget*>("tableWidget");
    for (int r = 0; r < table->rowCount(); ++r) {
        if (table->item(r, 2)->text() == "beta")
            rowBoxes(page)[r]->click();
    }
    auto* bar = window.progressView()->findChild<QProgressBar*>("progressBar");
    QList<int> values;
    QObject::connect(bar, &QProgressBar::valueChanged, [&values](int v) { values << v; });

    button(page, "uninstall_btn")->click();
    ASSERT_TRUE(waitUntil("the last page shown", [&]() { return currentPage(window) == 2; }));
    EXPECT_EQ(values, QList<int>({33, 66, 99}));
    EXPECT_EQ(box().queues(), Names({"beta"}));
    EXPECT_TRUE(box().packageInstalled());
    EXPECT_TRUE(box().pkexecArguments().empty());
    // Every name reached lpadmin whole, after "-x".
    EXPECT_NE(box().lpadminCalls().find("|-x|d;q$(x)*\n"), std::string::npos) << box().lpadminCalls();
    EXPECT_TRUE(window.progressView()->getIsCloseWindow());
}

// The package goes first and the queues after it: a purge that does not happen must leave every queue.
TEST_F(UninstallPages, FullRunPurgesThePackageBeforeTheQueues)
{
    ASSERT_TRUE(box().setQueues({{"alpha", "Kovrel RX5120 Series PCL"},
                                 {"beta", "Kovrel QE517N Series"},
                                 {"other", "Other X1 Series"}}));
    box().setFlag("hold", true);
    MainWindow window;
    EXPECT_EQ(window.progressView()->findChild<QLabel*>("label")->text(),
              "正在卸载 com.kovrel.kovrel  1.0.0版本的驱动......");
    BoxAnswerer answers;  // none is expected
    button(window.msgView(), "uninstall_btn")->click();
    EXPECT_EQ(currentPage(window), 1);
    ASSERT_TRUE(waitUntil("the package's removal begun", [&]() { return !box().pkexecArguments().empty(); }));
    // While the package goes the window stays, whichever way it is asked to close.
    EXPECT_FALSE(window.progressView()->getIsCloseWindow());
    EXPECT_FALSE(window.close());
    button(&window, "pushButton")->click();
    box().setFlag("hold", false);

    ASSERT_TRUE(waitUntil("the last page shown", [&]() { return currentPage(window) == 2; }))
        << answers.texts().join(",").toStdString() << kovrel_testing::readFile(box().logFile());
    EXPECT_TRUE(answers.texts().isEmpty());
    EXPECT_EQ(box().pkexecArguments(),
              "--user\nroot\n" + box().place(kovrel::Program::Dpkg) + "\n-P\ncom.kovrel.kovrel\n");
    EXPECT_EQ(box().queuesAtPurge(), "alpha\nbeta\nother\n");  // every queue was still there
    EXPECT_FALSE(box().packageInstalled());
    EXPECT_EQ(box().queues(), Names({"other"}));
    EXPECT_TRUE(window.progressView()->getIsCloseWindow());
    EXPECT_TRUE(window.close());
}

// Every way a purge can fail to happen keeps the package and every queue, and page 0 shows the list as
// CUPS has it then (read again: a queue made meanwhile is listed); a later run goes through.
TEST_F(UninstallPages, PurgeThatDoesNotHappenKeepsEveryQueue)
{
    const struct {
        const char* what;
        const char* flag;  // the stand-in's behaviour, or "" for a pkexec that cannot start
    } cases[] = {
        {"authorisation refused (127)", "refuse"},
        {"authorisation dismissed (126)", "dismiss"},
        {"pkexec cannot start", ""},
    };
    const std::string pkexec = box().place(kovrel::Program::Pkexec);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(box().setQueues({{"alpha", "Kovrel RX5120 Series PCL"}, {"beta", "Kovrel QE517N Series"}}));
        if (*c.flag != '\0')
            box().setFlag(c.flag, true);
        else
            ASSERT_EQ(rename(pkexec.c_str(), (pkexec + ".away").c_str()), 0);
        MainWindow window;
        auto* table = window.msgView()->findChild<QTableWidget*>("tableWidget");
        ASSERT_EQ(table->rowCount(), 2);
        BoxAnswerer answers([&window](MessageBox*) {
            EXPECT_FALSE(window.progressView()->getIsCloseWindow());  // not yet while the box is open
            EXPECT_TRUE(box().setQueues({{"alpha", "Kovrel RX5120 Series PCL"},
                                         {"beta", "Kovrel QE517N Series"},
                                         {"late", "Kovrel T6047 Series"}}));
        });
        button(window.msgView(), "uninstall_btn")->click();
        const bool ended =
            waitUntil("the failed run's end", [&]() { return window.progressView()->getIsCloseWindow(); });
        if (*c.flag != '\0')
            box().setFlag(c.flag, false);
        else
            rename((pkexec + ".away").c_str(), pkexec.c_str());
        ASSERT_TRUE(ended);
        EXPECT_EQ(answers.texts(), QStringList({"驱动卸载失败"}));
        EXPECT_EQ(currentPage(window), 0);
        EXPECT_TRUE(box().packageInstalled());
        EXPECT_EQ(box().queues(), Names({"alpha", "beta", "late"}));
        EXPECT_TRUE(box().lpadminCalls().find("|-x|") == std::string::npos) << box().lpadminCalls();
        QStringList listed;
        for (int r = 0; r < table->rowCount(); ++r)
            listed << table->item(r, 2)->text();
        EXPECT_EQ(listed, QStringList({"alpha", "beta", "late"}));
        for (QCheckBox* row : rowBoxes(window.msgView()))
            EXPECT_TRUE(row->isChecked());
        EXPECT_TRUE(button(window.msgView(), "uninstall_btn")->isEnabled());

        // Allowed this time: the package, then every listed queue.
        button(window.msgView(), "uninstall_btn")->click();
        ASSERT_TRUE(waitUntil("the last page shown", [&]() { return currentPage(window) == 2; }))
            << answers.texts().join(",").toStdString();
        EXPECT_FALSE(box().packageInstalled());
        EXPECT_TRUE(box().queues().empty());
        EXPECT_TRUE(window.close());
        ASSERT_TRUE(box().installPackage());
        unlink((box().stubDir() + "/lpadmin.calls").c_str());
    }
}

// pkexec failed, yet the package is gone: that is success, and the queues go.
TEST_F(UninstallPages, FailedPkexecIsReadFromThePackageState)
{
    ASSERT_TRUE(box().setQueues({{"alpha", "Kovrel RX5120 Series PCL"}}));
    box().setFlag("fail-after-purge", true);
    MainWindow window;
    BoxAnswerer answers;
    button(window.msgView(), "uninstall_btn")->click();
    ASSERT_TRUE(waitUntil("the last page shown", [&]() { return currentPage(window) == 2; }));
    EXPECT_TRUE(answers.texts().isEmpty());
    EXPECT_FALSE(box().packageInstalled());
    EXPECT_TRUE(box().queues().empty());
}

// A queue that stays stops the run with its name; the queues after it are not touched. Page 0 lists
// what is left, the choice the user made kept.
TEST_F(UninstallPages, FailedQueueDeletionStopsTheRun)
{
    for (bool partial : {true, false}) {
        SCOPED_TRACE(partial ? "partial run" : "full run");
        if (!box().packageInstalled()) {
            ASSERT_TRUE(box().installPackage());
        }
        unlink((box().stubDir() + "/pkexec.args").c_str());
        ASSERT_TRUE(box().setQueues({{"alpha", "Kovrel RX5120 Series PCL"},
                                     {"beta", "Kovrel QE517N Series"},
                                     {"gamma", "Kovrel T6047 Series"}}));
        MainWindow window;
        if (partial)
            rowBoxes(window.msgView())[1]->click();
        box().setFlag("lpadmin-fails", true);
        BoxAnswerer answers;
        button(window.msgView(), "uninstall_btn")->click();
        const bool answered = waitUntil("the failure message", [&]() { return !answers.texts().isEmpty(); });
        box().setFlag("lpadmin-fails", false);
        ASSERT_TRUE(answered);
        EXPECT_EQ(answers.texts(), QStringList({"alpha打印机删除失败"}));
        ASSERT_TRUE(waitUntil("the failed run's end", [&]() { return window.progressView()->getIsCloseWindow(); }));
        EXPECT_EQ(currentPage(window), 0);
        EXPECT_EQ(box().queues(), Names({"alpha", "beta", "gamma"}));  // nothing after the failure was touched
        // A partial run never asks for the package; a full one had it purged before the queues.
        EXPECT_EQ(box().pkexecArguments().empty(), partial);
        EXPECT_EQ(box().packageInstalled(), partial);
        const QList<QCheckBox*> rows = rowBoxes(window.msgView());
        ASSERT_EQ(rows.size(), 3);
        EXPECT_TRUE(rows[0]->isChecked());
        EXPECT_EQ(rows[1]->isChecked(), !partial);
        EXPECT_TRUE(rows[2]->isChecked());
        EXPECT_EQ(selectAll(window.msgView())->isChecked(), !partial);
    }
}

TEST_F(UninstallPages, StatusLabelStaysEmptyWithoutApt)
{
    box().setFlag("apt-fails", true);
    UninstallProgressView page;
    EXPECT_TRUE(page.findChild<QLabel*>("label")->text().isEmpty());
}

TEST_F(UninstallPages, HeadlessRemovalDeletesEveryMakerQueue)
{
    ASSERT_TRUE(box().setQueues({
        {"exact", "Kovrel RX5120 Series PCL"},
        {"lower", "KOVREL QE517N SERIES"},
        {"blank", "Kovrel RX5120  Series PCL"},
        {"maker", "Other RX5120 Series PCL"},
        {"twice", "Kovrel RX6152QN Series PCL"},
        {"q;u$(o)*te", "Kovrel RV7320 Series PCL"},
    }));
    ASSERT_TRUE(box().holdJob("exact"));  // jobs do not stop it
    RemovePrinter remover;
    EXPECT_TRUE(remover.start());  // the second deletion of "twice" found it gone: no failure
    EXPECT_TRUE(remover.failedQueues().isEmpty());
    EXPECT_EQ(box().queues(), Names({"blank", "maker"}));
    // The name in two groups is deleted twice; the second attempt fails.
    const std::string calls = box().lpadminCalls();
    int twice = 0;
    for (size_t at = calls.find("|-x|twice\n"); at != std::string::npos; at = calls.find("|-x|twice\n", at + 1))
        ++twice;
    EXPECT_EQ(twice, 2) << calls;
    EXPECT_NE(kovrel_testing::readFile(box().logFile()).find("shellCmd exit with err"), std::string::npos);
}

}  // namespace

// Queue names CUPS takes that are no UTF-8 (or that only look like another
// name once decoded) are listed, checked for jobs and deleted as the bytes
// CUPS gave, in a partial run, a full run and headless; the names shown put
// U+FFFD where a byte is no UTF-8.
// A queue CUPS will not delete (lpadmin refuses) is a failure that names the queue.
TEST_F(UninstallPages, HeadlessRemovalReportsTheQueuesThatStay)
{
    ASSERT_TRUE(box().setQueues({{"alpha", "Kovrel RX5120 Series PCL"},
                                 {"twice", "Kovrel RX6152QN Series PCL"},
                                 {"maker", "Other RX5120 Series PCL"}}));
    box().setFlag("lpadmin-fails", true);
    RemovePrinter remover;
    EXPECT_FALSE(remover.start());
    box().setFlag("lpadmin-fails", false);
    EXPECT_EQ(remover.failedQueues(), QStringList({"alpha", "twice"}));
    EXPECT_EQ(box().queues(), Names({"alpha", "maker", "twice"}));
    const std::string log = kovrel_testing::readFile(box().logFile());
    EXPECT_NE(log.find("alpha打印机删除失败"), std::string::npos) << log;
}

TEST_F(UninstallPages, QueueNamesThatAreNoUtf8AreHandledAsTheirBytes)
{
    const char* const odd[] = {
        "q\xff" "z",                  // a byte that is never UTF-8
        "q\xc3" "z",                  // a sequence cut short
        "q\xed\xa0\x80" "z",          // an encoded surrogate
        "\xe9\x98\x9f\xe5\x88\x97",  // UTF-8 as it should be
    };
    const Names oddNames(std::begin(odd), std::end(odd));
    auto makeQueues = [&]() {
        Queues queues{{"keep", "Kovrel RX5120 Series PCL"}, {"other", "Other X1 Series"}};
        for (const char* name : odd)
            queues.push_back({name, "Kovrel QE517N Series"});
        return box().setQueues(queues);
    };

    // Listed with their shown names; a held job on one of them refuses the run.
    ASSERT_TRUE(makeQueues());
    ASSERT_EQ(sorted(box().queues()), sorted({"keep", "other", odd[0], odd[1], odd[2], odd[3]}))
        << "the scheduler keeps the names as they are";
    {
        QWidget parent;
        UninstallMsgView page(&parent);
        auto* table = page.findChild<QTableWidget*>("tableWidget");
        ASSERT_EQ(table->rowCount(), 5);
        QStringList shown;
        for (int r = 0; r < table->rowCount(); ++r)
            shown << table->item(r, 2)->text();
        for (const char* name : odd) {
            EXPECT_TRUE(shown.contains(QString::fromUtf8(name))) << name;
            for (const QChar c : QString::fromUtf8(name))
                EXPECT_FALSE(c.isSurrogate()) << "shown without the bytes kept inside";
        }
        ASSERT_TRUE(box().holdJob(odd[0]));
        QSignalSpy sent(&page, &UninstallMsgView::sendUninstallData);
        BoxAnswerer answers;
        button(&page, "uninstall_btn")->click();
        EXPECT_EQ(answers.texts(), QStringList({"打印机正在打印"}));
        box().cupsd().run({"cancel", "-a", odd[0]});
        button(&page, "uninstall_btn")->click();
        EXPECT_EQ(answers.texts(), QStringList({"打印机正在打印"})) << "no job left, no refusal";
        ASSERT_EQ(sent.count(), 1);
    }

    // Partial run: every odd name goes, "keep" stays and so does the package.
    {
        MainWindow window;
        auto* table = window.msgView()->findChild<QTableWidget*>("tableWidget");
        for (int r = 0; r < table->rowCount(); ++r) {
            if (table->item(r, 2)->text() == "keep")
                rowBoxes(window.msgView())[r]->click();
        }
        BoxAnswerer answers;
        button(window.msgView(), "uninstall_btn")->click();
        ASSERT_TRUE(waitUntil("the last page or a message",
                              [&]() { return currentPage(window) == 2 || !answers.texts().isEmpty(); }));
        EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join(",").toStdString();
        EXPECT_EQ(sorted(box().queues()), Names({"keep", "other"}));
        EXPECT_TRUE(box().packageInstalled());
        for (const std::string& name : oddNames)
            EXPECT_NE(box().lpadminCalls().find("|-x|" + name + "\n"), std::string::npos) << name;
    }

    // Full run: every maker queue, then the package.
    ASSERT_TRUE(makeQueues());
    {
        MainWindow window;
        BoxAnswerer answers;
        button(window.msgView(), "uninstall_btn")->click();
        ASSERT_TRUE(waitUntil("the last page or a message",
                              [&]() { return currentPage(window) == 2 || !answers.texts().isEmpty(); }));
        EXPECT_TRUE(answers.texts().isEmpty()) << answers.texts().join(",").toStdString();
        EXPECT_EQ(box().queues(), Names({"other"}));
    }

    // Headless.
    ASSERT_TRUE(box().installPackage());
    ASSERT_TRUE(makeQueues());
    RemovePrinter remover;
    EXPECT_TRUE(remover.start());
    EXPECT_EQ(box().queues(), Names({"other"}));
}
