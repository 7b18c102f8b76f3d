// The scan road of the main window with a scripted device: order and names of the pages, blank pages,
// insert scans, refusals, cancel, ID-card passes, the lock file and the scan log; device choice and
// templates; page edits; the save button and push fast save through the save dialog.
#include <QCheckBox>
#include <QDialog>
#include <QHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <functional>
#include <future>
#include <vector>
#include <string>

#include "Ability/BaseAbility.h"
#include "Gui/CustomWidget/AboutDlg.h"
#include "Gui/CustomWidget/ButtonWithMenu.h"
#include "Gui/CustomWidget/Combobox.h"
#include "Gui/CustomWidget/CustomDoubleSpinBox.h"
#include "Gui/CustomWidget/EdgeEraseDlg.h"
#include "Gui/CustomWidget/MainPreviewWidget.h"
#include "Gui/CustomWidget/ImageListView.h"
#include "Gui/CustomWidget/LogDetailInfo.h"
#include "Gui/CustomWidget/ProgressWidget.h"
#include "Gui/CustomWidget/ScanLogWidget.h"
#include "Gui/CustomWidget/SetFilePathWidget.h"
#include "Gui/CustomWidget/ShowLogDelegate.h"
#include "Gui/MainWindow.h"
#include "Gui/PushSettingDlg.h"
#include "Gui/SaveImgWidget.h"
#include "Gui/SelectScanner.h"
#include "Gui/CustomWidget/StripeRadioButton.h"
#include "Gui/CustomWidget/StripeRadioSW.h"
#include "ui_PushSettingDlg.h"
#include "Util/AppPaths.h"
#include "Util/FileLocker.h"
#include "common/FixedPath.h"
#include "Util/ImageProcessUtils.h"
#include "common/ThreadPool.h"
#include "PoolGate.h"
#include "TempSpace.h"
#include "WindowTestUtil.h"
#include "testing/ModalAnswerer.h"
#include "testing/Screenshot.h"
#include "testing/StubPrograms.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"
#include "testing/WindowWaits.h"
#include "ui_MainWindow.h"

using windowtest::ScriptedDevice;
using windowtest::filesBelow;
using windowtest::UrlRecorder;
using windowtest::window;

namespace {

// The fixture's wait and the tests ask for the lock file through this one function, so a check
// that the file exists during a job and a check that it is gone afterwards look at the same path.
QString lockPath()
{
    return QString::fromStdString(fixedPath(kScanRunningLockPath));
}

// The fixture neither creates nor destroys the window it works on. SetUp() therefore brings back
// what an earlier test may have changed: the chosen device, the page list, the planted memory and
// the modality of the progress dialog. A test that changes other window state has to put it back
// itself.
class ScanRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        MainWindow& w = window();
        // A new choice is made only when no device or one of another platform is current. That
        // happens, for example, after the test that changes to platform 11 in the middle of a job,
        // and after the choice of platform 14 in the DeviceChoice tests.
        if (!w.currentDevice() || static_cast<int>(w.currentDevice()->info.m_platform) != 13)
            w.onDeviceSelected(windowtest::modelOfPlatform(13));
        // A fatal failure in SetUp() keeps the test body from running, so the bodies may use
        // currentDevice() without a check of their own.
        ASSERT_TRUE(w.currentDevice());
        // Tests count rows from 0 and compare whole name lists, so no page of an earlier test may
        // stay in the model.
        w.cleanImgs();
        // 4096 lies well above the limit of 400 that LowMemoryIsRefused pins down. That test ends
        // with 0 planted; without this line the next scan would be refused and its wait for the
        // start would run out.
        windowtest::plantMemory(4096);
        // The progress dialog stays open through a job; modal, it would stand in the way of the
        // answerers of the messages under test.
        w.progressWidget()->setWindowModality(Qt::NonModal);
    }

    // Starts a job with the drop-down's template and waits for its completion.
    void scan(windowtest::Script script)
    {
        // The script has to be in place before the click, because the click starts the job that
        // reads it. Its fields are the number of pages, the pages that are blank, the page after
        // which the device holds (-1 for no hold, 0 for before the first page) and the status the
        // job ends with. The reset also empties the device's record of jobs.
        ScriptedDevice::instance().reset(script);
        window().onScanBtnClicked();
        // A fatal assertion inside a helper ends only the helper, not the test that called it. A
        // test that goes on to index the pages therefore asserts the row count itself, as the
        // four-page test does.
        waitDone();
    }
    void waitDone()
    {
        // The end of a job is read from the running flag going down, so the flag must first be
        // seen up. Without this wait the next one would be satisfied at once by a job that has not
        // begun. The start and the end have separate limits, so a failure tells which of them did
        // not come.
        ASSERT_TRUE(windowtest::waitFor("the scan started", [] { return window().isScanRunning(); }, 5000));
        ASSERT_TRUE(windowtest::waitFor("the scan's end", [] { return !window().isScanRunning(); }, 20000));
        // The completion is queued after the consumer's end.
        ASSERT_TRUE(windowtest::waitFor("the scan's lock file removed",
                                        [] { return !QFile::exists(lockPath()); }, 5000));
    }

    QStringList names() const
    {
        // Reads the name the list shows, while record() reads the page record stored in another
        // role of the same item. The two can differ, which is why the rename tests check both.
        QStringList list;
        for (int row = 0; row < window().imgModel()->rowCount(); ++row)
            list << window().imgModel()->index(row, 0).data(Qt::DisplayRole).toString();
        return list;
    }
    kovrel::ImageInfo record(int row) const
    {
        // Returns a copy, so a record taken before an edit can be compared with the one after it.
        // For a row that does not exist the index is invalid and the result is a default record
        // with an empty file path, not a crash.
        return window().imgModel()->index(row, 0).data(Qt::UserRole).value<kovrel::ImageInfo>();
    }
    LOG::LogDetailInfo lastLog() const
    {
        // Needs at least one log row: in an empty model rowCount() - 1 is -1, for which there is
        // no item. Call it after a job has ended, since the record is added at the job's
        // completion.
        QStandardItemModel* model = window().scanLogWidget()->model();
        return model->item(model->rowCount() - 1)->data(ShowLogDelegate::RecordRole).value<LOG::LogDetailInfo>();
    }
    // Counts the rows of the scan log widget. Rows of earlier jobs may still be there, so tests
    // compare with a count taken before their job. It has nothing to do with
    // windowtest::logCount(), which counts entries of a given text.
    int logCount() const { return window().scanLogWidget()->model()->rowCount(); }
};

TEST_F(ScanRoad, FourFeederPagesArriveInOrderWithTheirPixels)
{
    const int logsBefore = logCount();
    kovrel_testing::ModalAnswerer guard;  // no message may open
    scan({4, {}, -1, kovrel::ScanStatus::Done});

    const QStringList list = names();
    ASSERT_EQ(list.size(), 4);
    // The first 15 characters are the time stamp in the form yyyyMMdd_HHmmss: 8 + 1 + 6. It is
    // taken from the first page and expected on all four, so the pages of one job share one stamp
    // even if the clock moves on between them. The page number follows, padded to four digits: i =
    // 0 gives _0001.
    const QString start = list.at(0).left(15);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(list.at(i), QStringLiteral("%1_%2").arg(start).arg(i + 1, 4, 10, QChar('0')));
    for (int i = 0; i < 4; ++i) {
        // The trailing slash in the comparison below matters: without it a file in a sibling
        // folder whose name merely begins like the page folder's would pass too.
        const kovrel::ImageInfo info = record(i);
        EXPECT_TRUE(info.filePath.startsWith(window().pageFolder() + "/")) << info.filePath.toStdString();
        const QImage image(info.filePath);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(64, 48));
        // The scripted device paints every page in a grey of its own, so this proves that the
        // pixels arrived in order too. Names alone could be right while the images were swapped.
        EXPECT_EQ(qGray(image.pixel(10, 10)), windowtest::pageValue(i + 1));
    }
    // The private page folder is closed to others.
    EXPECT_EQ(QFile::permissions(window().pageFolder()) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

    ScriptedDevice& device = ScriptedDevice::instance();
    ASSERT_EQ(device.jobs.size(), 1u);
    // The device notes whether the lock file was there while it ran the job. Together with the
    // next check this shows that the lock covers the job and goes with it.
    EXPECT_TRUE(device.lockSeen.at(0));
    EXPECT_FALSE(QFile::exists(lockPath()));
    // If getTemplate() returns by value, binding the reference to a member of the temporary keeps
    // that temporary alive to the end of the scope, so the comparisons below read valid data
    // either way.
    const kovrel::ScanParams& tpl =
        window().currentDevice()->ability->getTemplate(window().form()->templateBox->currentIndex()).params;
    EXPECT_EQ(device.jobs.at(0).resolution.x, tpl.resolution.x);
    EXPECT_EQ(device.jobs.at(0).colorMode, tpl.colorMode);
    EXPECT_EQ(device.jobs.at(0).paper, tpl.paper);

    // Asserted rather than expected, because lastLog() needs the row to be there.
    ASSERT_EQ(logCount(), logsBefore + 1);
    const LOG::LogDetailInfo entry = lastLog();
    EXPECT_EQ(entry.m_pages, 4u);
    EXPECT_EQ(entry.m_status, kovrel::ScanStatus::Done);
    EXPECT_EQ(entry.m_deviceName, window().currentDevice()->info.m_name);
    // The current row follows the pages as they arrive: after four pages it is row 3, the last
    // one.
    EXPECT_EQ(window().form()->leftList->currentIndex().row(), 3);
}

TEST_F(ScanRoad, BlankSecondPageIsDroppedAndReported)
{
    // The answerer must exist before the scan starts. The message opens while the scan is being
    // waited for, and with nobody to answer it the modal dialog would hold up the test.
    kovrel_testing::ModalAnswerer answerer;
    // The value 1 is QDialog::Accepted, the result of the confirming button. The string is the
    // class the dialog must have, so an answer meant for one kind of dialog is not spent on
    // another.
    answerer.thenDone(1, "MessageBox");
    scan({4, {2}, -1, kovrel::ScanStatus::Done});
    // waitDone() ends with the removal of the lock file, and the message about blank pages may
    // open after that. The text may be read only once nothing is pending.
    ASSERT_TRUE(windowtest::waitFor("the blank page message answered", [&] { return answerer.pending() == 0; }, 5000));
    EXPECT_TRUE(answerer.answeredTexts().value(0).contains(QString::fromUtf8("当前扫描中包含空白页")))
        << answerer.answeredTexts().value(0).toStdString();
    const QStringList list = names();
    ASSERT_EQ(list.size(), 3);
    // Page numbers count the pages fed, not the pages kept. With page 2 of 4 blank the names end
    // in 0001, 0003 and 0004, so a gap in the list shows where a page was dropped.
    EXPECT_TRUE(list.at(0).endsWith("_0001"));
    EXPECT_TRUE(list.at(1).endsWith("_0003"));
    EXPECT_TRUE(list.at(2).endsWith("_0004"));
}

TEST_F(ScanRoad, InsertScanFillsTheRowsAfterTheCurrentOne)
{
    scan({5, {}, -1, kovrel::ScanStatus::Done});
    ASSERT_EQ(window().imgModel()->rowCount(), 5);
    const QStringList before = names();
    // The scan left its last page, row 4, current. Moving to row 2 puts the insert in the middle,
    // where pages appended at the end by mistake would be noticed.
    window().form()->leftList->setCurrentIndex(window().imgModel()->index(2, 0));

    ScriptedDevice::instance().reset({3, {}, -1, kovrel::ScanStatus::Done});
    {
        kovrel_testing::ModalAnswerer answerer;
        answerer.thenDone(1, "MessageBox");  // "确定": scan with the current settings
        window().onInsertBtnClicked();
        // Checked straight after the slot returns: the question is modal, so the answer has been
        // given by then, although the scan it starts has only begun.
        EXPECT_EQ(answerer.pending(), 0);
    }
    waitDone();
    const QStringList after = names();
    ASSERT_EQ(after.size(), 8);
    EXPECT_EQ(after.mid(0, 3), before.mid(0, 3));
    EXPECT_TRUE(after.at(3).endsWith("_0001"));
    EXPECT_TRUE(after.at(4).endsWith("_0002"));
    EXPECT_TRUE(after.at(5).endsWith("_0003"));
    // Expected layout for three pages inserted after row 2 of five: rows 0 to 2 unchanged, new
    // pages at 3 to 5, and the old rows 3 and 4 now at 6 and 7. The last new page, row 5, ends up
    // current.
    EXPECT_EQ(after.mid(6), before.mid(3));
    EXPECT_EQ(window().form()->leftList->currentIndex().row(), 5);
}

TEST_F(ScanRoad, SecondRequestWhileScanningIsRefusedAsBusy)
{
    ScriptedDevice& device = ScriptedDevice::instance();
    // Holding after the first page keeps the job running for as long as the test needs. scan()
    // cannot be used here, because it waits for an end that does not come before release().
    device.reset({3, {}, 1, kovrel::ScanStatus::Done});
    window().onScanBtnClicked();
    ASSERT_TRUE(device.waitHeld(10000));
    EXPECT_TRUE(QFile::exists(lockPath()));
    {
        kovrel_testing::ModalAnswerer answerer;
        answerer.thenDone(1, "MessageBox");
        window().onScanBtnClicked();
        // The refusal is given inside the click itself, while the first job is still held. No
        // waiting is needed, and the lock file stays with the first job.
        EXPECT_EQ(answerer.pending(), 0);
        EXPECT_TRUE(answerer.answeredTexts().value(0).contains(QString::fromUtf8("扫描仪忙。")));
    }
    device.release();
    waitDone();
    // One job and three pages: the refused request never reached the device and took nothing from
    // the running job.
    EXPECT_EQ(device.jobs.size(), 1u);
    EXPECT_EQ(window().imgModel()->rowCount(), 3);
}

TEST_F(ScanRoad, LowMemoryIsRefused)
{
    struct Case {
        long memory;
        // The limit is inclusive: 400 is enough and 399 is not. A value of 0 is refused as well,
        // so it does not pass as "unknown, go on".
        bool refused;
    } cases[] = {{399, true}, {400, false}, {0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.memory);
        windowtest::plantMemory(c.memory);
        ScriptedDevice::instance().reset({1, {}, -1, kovrel::ScanStatus::Done});
        if (c.refused) {
            kovrel_testing::ModalAnswerer answerer;
            answerer.thenDone(1, "MessageBox");
            window().onScanBtnClicked();
            EXPECT_EQ(answerer.pending(), 0);
            EXPECT_TRUE(answerer.answeredTexts().value(0).contains(
                QString::fromUtf8("内存或磁盘空间不足，请释放后，重启扫描任务。")));
            // A refusal has to leave no trace. A running flag or a lock file left behind would
            // make the next case look like a second request during a scan.
            EXPECT_FALSE(window().isScanRunning());
            EXPECT_FALSE(QFile::exists(lockPath()));
        } else {
            window().onScanBtnClicked();
            waitDone();
            EXPECT_EQ(ScriptedDevice::instance().jobs.size(), 1u);
        }
    }
}

TEST_F(ScanRoad, CancelAfterTwoPagesKeepsThemAndReportsTheStatus)
{
    ScriptedDevice& device = ScriptedDevice::instance();
    // The device stops after page 2 of 4. The test never calls release(), so the abort itself has
    // to let the held job go; otherwise waitDone() runs into its limit.
    device.reset({4, {}, 2, kovrel::ScanStatus::Done});
    window().onScanBtnClicked();
    ASSERT_TRUE(device.waitHeld(10000));
    kovrel_testing::ModalAnswerer answerer;
    answerer.thenDone(1, "MessageBox");
    window().onAbortScan();
    // The dialog's cancelling state is checked before waitDone(), because it must be there as soon
    // as onAbortScan() returns. The disabled button keeps a second click from asking again, and
    // the abort count of 1 below confirms a single request.
    EXPECT_FALSE(window().progressWidget()->cancelButton()->isEnabled());
    EXPECT_EQ(window().progressWidget()->stateLabel()->text(), QString::fromUtf8("正在取消..."));
    waitDone();
    ASSERT_TRUE(windowtest::waitFor("the cancel message answered", [&] { return answerer.pending() == 0; }, 5000));
    EXPECT_EQ(device.aborts, 1);
    EXPECT_EQ(window().scanStatus(), kovrel::ScanStatus::Cancelled);
    // Pages delivered before the cancel are kept, and the log record counts those two pages, not
    // the four the script would have given.
    EXPECT_EQ(window().imgModel()->rowCount(), 2);
    EXPECT_EQ(lastLog().m_status, kovrel::ScanStatus::Cancelled);
    EXPECT_EQ(lastLog().m_pages, 2u);
}

// Pages that come faster than they are written wait in the driver, not in memory: the driver's
// page hand-over returns only while fewer than two of the job's pages are in post-processing.
TEST_F(ScanRoad, DriverHandsOverNoFurtherPageWhileTwoAreInProcessing)
{
    // The test needs one worker for the job and at least one more to process pages. With a single
    // worker the hand-over limit cannot be observed in this way.
    const unsigned workers = ThreadPool::instance().workerCount();
    if (workers < 2)
        GTEST_SKIP() << "one pool worker: the pages are processed after the job";
    ScriptedDevice& device = ScriptedDevice::instance();
    // A hold at 0 stops the job before its first page. By then it already has its worker, so the
    // blockers queued below can fill the rest of the pool without taking the job's place.
    device.reset({6, {}, 0, kovrel::ScanStatus::Done});
    window().onScanBtnClicked();
    ASSERT_TRUE(device.waitHeld(10000));
    // The job holds one worker; the others are kept busy, so the pages' tasks wait in the queue.
    std::promise<void> open;
    // A shared future, because every blocker waits on its own copy of the same signal. If the test
    // returns early, the unfulfilled promise is destroyed, and that also makes the future ready,
    // so the blockers do not hang.
    std::shared_future<void> opened = open.get_future().share();
    std::vector<std::future<void>> started, blockers;
    // Starts at 1 because the job occupies one worker: with four workers three blockers are queued
    // and the pool is full.
    for (unsigned i = 1; i < workers; ++i) {
        // A promise can only be moved; held through a shared pointer, it leaves the lambda
        // copyable and stays alive until the task has reported that it runs.
        auto running = std::make_shared<std::promise<void>>();
        started.push_back(running->get_future());
        blockers.push_back(ThreadPool::instance().enqueue([opened, running] {
            running->set_value();
            kovrel_testing::waitForReady("the workers let go", opened, 120000);
        }));
    }
    // Every blocker must really be running before the device is released. One worker still free
    // could process pages, the driver would then be let on, and more than two pages would be
    // counted.
    for (auto& s : started)
        ASSERT_TRUE(kovrel_testing::waitForReady("a worker held", s, 60000));
    device.release();
    // Time for the device to hand over more pages than allowed.
    windowtest::waitFor("a pause for pages beyond the two allowed", [] { return false; }, 500);
    {
        // The job's thread changes this counter while the test reads it, so the read takes the
        // device's mutex.
        std::lock_guard<std::mutex> lock(device.mutex);
        // The check is for exactly two, not for at most two. No page can be finished while all
        // workers are held, so a count of 2 also shows that the second page does not wait for the
        // processing of the first.
        EXPECT_EQ(device.delivered, 2);
    }
    // The signal must come before the wait for the blockers, since they end only when it is given
    // or their own limit runs out.
    open.set_value();
    for (auto& b : blockers)
        kovrel_testing::waitForReady("a held worker's task ended", b, 60000);
    waitDone();
    EXPECT_EQ(device.delivered, 6);
    EXPECT_EQ(window().imgModel()->rowCount(), 6);
}

TEST_F(ScanRoad, CancelGoesToTheJobsDeviceAfterADeviceChange)
{
    ScriptedDevice& device = ScriptedDevice::instance();
    device.reset({2, {}, 1, kovrel::ScanStatus::Done});
    window().onScanBtnClicked();
    ASSERT_TRUE(device.waitHeld(10000));
    // Keeps hold of the device the job runs on, so that the next assertion can show that the
    // window really has another one when the cancel is asked for.
    const auto jobDevice = window().currentDevice();
    window().onDeviceChanged(windowtest::modelOfPlatform(11));
    ASSERT_NE(window().currentDevice(), jobDevice);
    kovrel_testing::ModalAnswerer answerer;
    answerer.thenDone(1, "MessageBox");
    window().onAbortScan();
    waitDone();
    // The abort has to go to the device that was current when the job began, not to the one that
    // is current now. The one page delivered before the hold stays in the list.
    EXPECT_EQ(device.aborts, 1);
    EXPECT_EQ(window().imgModel()->rowCount(), 1);
}

TEST_F(ScanRoad, IdCardJobCompletesOnceWithBothSidesOnOnePage)
{
    ScriptedDevice& device = ScriptedDevice::instance();
    device.reset({1, {}, -1, kovrel::ScanStatus::Done});
    // A copy this time, not a reference: idScan is switched on for this one job and the stored
    // template must not change. The parameters then go straight to onExecScan(), past the template
    // choice of the scan button.
    kovrel::ScanParams params =
        window().currentDevice()->ability->getTemplate(window().form()->templateBox->currentIndex()).params;
    params.idScan = true;
    const int logsBefore = logCount();
    kovrel_testing::ModalAnswerer answerer;
    answerer.thenClick(QString::fromUtf8("继续"), "MessageBox");
    window().onExecScan(params);
    // The prompt comes between the two passes, so it is answered before the job can end. Only the
    // button with this text leads on to the back side.
    ASSERT_TRUE(windowtest::waitFor("the back side prompt answered", [&] { return answerer.pending() == 0; }, 10000));
    EXPECT_TRUE(answerer.answeredTexts().value(0).contains(QString::fromUtf8("请将证件的背面放置在稿台上")));
    waitDone();
    ASSERT_TRUE(windowtest::waitFor("the ID scan's log record", [&] { return logCount() == logsBefore + 1; }, 5000));
    // Two passes on the device, front and back, yet a single completion for the user: one log
    // record and, further down, one page.
    EXPECT_EQ(device.jobs.size(), 2u);
    // Give a wrong second completion the time to arrive.
    windowtest::waitFor("a pause for a wrong second completion", [] { return false; }, 400);
    // Counted again after the pause. A completion reported for each pass would raise the count by
    // two, and the second one could come after the first check had passed.
    EXPECT_EQ(logCount(), logsBefore + 1);
    EXPECT_EQ(window().scanStatus(), kovrel::ScanStatus::Done);
    // Front and back are put on one sheet.
    ASSERT_EQ(window().imgModel()->rowCount(), 1);
    const QImage sheet(record(0).filePath);
    EXPECT_FALSE(sheet.isNull());
    // One scripted page is 48 pixels high. A sheet that carries both sides must be higher, so this
    // fails if only one side was kept.
    EXPECT_GT(sheet.height(), 48);
}

// Ink of a rendered widget: its pixels that differ clearly from its most common colour.
int inkPixels(QWidget* widget)
{
    // One fixed 32-bit format makes pixel values comparable as plain numbers, whatever format the
    // grab delivers.
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb background = 0;
    // Starting at -1 lets the first colour be taken in any case. An empty image has no colours, so
    // both loops do nothing and the result is 0 ink.
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    int ink = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const QRgb p = it.key();
        // The differences of the three channels are added and must exceed 90. On white, a grey of
        // 220 differs by 3 * 35 = 105 and counts as ink, while 230 differs by 75 and does not.
        // Soft shading of the button face is thus ignored, and a plain face of one colour gives 0.
        if (std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
                std::abs(qBlue(p) - qBlue(background)) > 90)
            ink += it.value();
    }
    return ink;
}

// Every picture-only button of the window shows its picture in each state the form names a
// picture for; screenshots of the window with pages and of the dialogs of its right column.
TEST_F(ScanRoad, EveryPictureButtonShowsItsPicture)
{
    MainWindow& w = window();
    Ui_MainWindow* ui = w.form();
    scan({2, {}, -1, kovrel::ScanStatus::Done});
    ui->leftList->setCurrentIndex(w.imgModel()->index(0, 0));
    w.show();
    // Grabs are taken only once the window is exposed, so that layout and style have been applied.
    ASSERT_TRUE(kovrel_testing::waitForWindowExposed(&w));
    struct Case {
        const char* name;
        QAbstractButton* button;
        bool pressedPicture;
        bool disabledPicture;
    };
    // The two flags say which further states have a picture of their own. States without one are
    // skipped: closeBtn, for example, is checked in its normal state only, and the navigation
    // buttons are not checked pressed.
    const Case cases[] = {
        {"zoominBtn", ui->zoominBtn, true, true},    {"zoomoutBtn", ui->zoomoutBtn, true, true},
        {"fitBtn", ui->fitBtn, true, true},          {"helpBtn", ui->helpBtn, true, false},
        {"logBtn", ui->logBtn, true, false},         {"aboutBtn", ui->aboutBtn, true, false},
        {"firstBtn", ui->firstBtn, false, true},     {"previousBtn", ui->previousBtn, false, true},
        {"nextBtn", ui->nextBtn, false, true},       {"lastBtn", ui->lastBtn, false, true},
        {"hiddenBtn", ui->hiddenBtn, false, false},  {"maximizeBtn", ui->maximizeBtn, false, false},
        {"closeBtn", ui->closeBtn, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The button's own state is kept and put back at the end of the round. The screenshot of
        // the whole window below would otherwise show buttons enabled or disabled by this loop.
        const bool enabled = c.button->isEnabled();
        c.button->setEnabled(true);
        EXPECT_GT(inkPixels(c.button), 20) << "normal";
        if (c.pressedPicture) {
            // setDown() only changes how the button is drawn and emits no clicked(), so the close,
            // hide and help buttons can be shown pressed without doing anything.
            c.button->setDown(true);
            EXPECT_GT(inkPixels(c.button), 20) << "pressed";
            c.button->setDown(false);
        }
        if (c.disabledPicture) {
            c.button->setEnabled(false);
            EXPECT_GT(inkPixels(c.button), 20) << "disabled";
        }
        c.button->setEnabled(enabled);
    }
    EXPECT_FALSE(kovrel_testing::grabWidget(&w, "window", "main-window-with-pages").empty());

    kovrel_testing::ModalAnswerer answerer;
    // Builds an answer for a given picture name. The inner lambda takes the name by value because
    // it runs later, when the dialog is open and this call has long returned. It also closes the
    // dialog, which lets the click that opened it return.
    const auto shoot = [](const char* name) {
        return [name](QWidget* dialog) {
            kovrel_testing::grabWidget(dialog, "window", name);
            static_cast<QDialog*>(dialog)->done(0);
        };
    };
    // The About box shows the build's version line whole.
    int versionWidth = -1;
    int versionRoom = -1;
    // Measures before shoot() closes the dialog. Both widths start at -1, so if this answer never
    // ran, the check for a width above 0 fails instead of comparing two untouched values.
    const auto about = [&](QWidget* dialog) {
        QLabel* line = static_cast<AboutDlg*>(dialog)->secondLabel();
        // Compares the width the text needs in the label's font with the width the label offers. A
        // cut-off line keeps its full text, so a check of the text alone would not notice it.
        versionWidth = line->fontMetrics().horizontalAdvance(line->text());
        versionRoom = line->contentsRect().width();
        shoot("about")(dialog);
    };
    // Answers are used in the order they are queued, so this order must match the two clicks
    // below.
    answerer.then(shoot("scan-log"), "ScanLogWidget").then(about, "AboutDlg");
    ui->logBtn->click();
    ui->aboutBtn->click();
    EXPECT_EQ(answerer.pending(), 0);
    EXPECT_GT(versionWidth, 0);
    EXPECT_LE(versionWidth, versionRoom);
    w.hide();
    w.cleanImgs();
}

TEST_F(ScanRoad, DriverErrorIsShownAndKeepsThePages)
{
    kovrel_testing::ModalAnswerer answerer;
    answerer.thenDone(1, "MessageBox");
    scan({2, {}, -1, kovrel::ScanStatus::UnknownError});
    ASSERT_TRUE(windowtest::waitFor("the driver error message answered",
                                    [&] { return answerer.pending() == 0; }, 5000));
    // The status the driver ends with must reach both the window and the log record unchanged, not
    // as a general failure.
    EXPECT_EQ(window().scanStatus(), kovrel::ScanStatus::UnknownError);
    EXPECT_EQ(lastLog().m_status, kovrel::ScanStatus::UnknownError);
}

TEST_F(ScanRoad, FourRightTurnsRestoreAPageAndDeletingRemovesItsFile)
{
    scan({1, {}, -1, kovrel::ScanStatus::Done});
    ASSERT_EQ(window().imgModel()->rowCount(), 1);
    const QModelIndex index = window().imgModel()->index(0, 0);
    // The edit buttons work on the selection, so the test selects the page explicitly and does not
    // rely on what the scan left selected.
    window().form()->leftList->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    const QImage before(record(0).filePath);
    for (int turn = 0; turn < 4; ++turn) {
        window().onRotateBtnClicked();
        // The turn is computed off the GUI thread, and the file may be read only after the result
        // has been taken over. A 64 x 48 page is 48 x 64 after turns 1 and 3, and 64 x 48 again
        // after turns 2 and 4.
        ASSERT_TRUE(windowtest::waitFor("the turn done", [] { return !window().hasPendingEdits(); }, 10000));
        EXPECT_EQ(QImage(record(0).filePath).size(), turn % 2 == 0 ? QSize(48, 64) : QSize(64, 48));
    }
    const QImage after(record(0).filePath);
    // Both sides are brought to one pixel format first, because image equality also depends on the
    // format, and writing the page again may have changed that without changing a pixel.
    EXPECT_EQ(after.convertToFormat(QImage::Format_Grayscale8), before.convertToFormat(QImage::Format_Grayscale8));

    // Noted before the deletion: afterwards the row is gone and with it the only record of the
    // path.
    const QString file = record(0).filePath;
    kovrel_testing::ModalAnswerer answerer;
    answerer.thenDone(1, "MessageBox");
    window().onDeleteBtnClicked();
    EXPECT_EQ(window().imgModel()->rowCount(), 0);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(window().getWindowStatus(), MainWindow::Empty);
}

TEST_F(ScanRoad, RotationResultForARemovedRowIsDropped)
{
    scan({2, {}, -1, kovrel::ScanStatus::Done});
    window().form()->leftList->selectionModel()->select(window().imgModel()->index(0, 0),
                                                        QItemSelectionModel::ClearAndSelect);
    window().onRotateBtnClicked();
    window().imgModel()->removeRow(0);  // the row goes before the result arrives
    ASSERT_TRUE(windowtest::waitFor("the turn's end", [] { return !window().hasPendingEdits(); }, 10000));
    ASSERT_EQ(window().imgModel()->rowCount(), 1);
    // The page left had been row 1 and is now row 0, the row number of the turned page. A result
    // applied by row number would land on it, so its unchanged 64 x 48 shows that results are
    // matched to their page.
    EXPECT_EQ(QImage(record(0).filePath).size(), QSize(64, 48));
}

// A page of the list made from a file of our own (a larger page than the scripted device gives);
// a marked page has a dark block in its top left corner, which shows how it is turned.
QModelIndex addPage(const QString& folder, int width, int height, int dpi, int row, bool marked = false)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    // Three values stay well apart in these tests: 90 for the page, 10 for the mark and 255 for
    // whitened parts.
    image.fill(90);
    if (marked) {
        // Written line by line, because image lines are padded to a multiple of four bytes. In
        // this format one pixel is one byte, so width / 8 bytes cover an eighth of the width.
        for (int y = 0; y < height / 8; ++y)
            std::memset(image.scanLine(y), 10, static_cast<size_t>(width / 8));
    }
    // Dots per inch become dots per metre: 300 / 0.0254 gives 11811. With dpi = 0 image and record
    // both carry no resolution, which the refusal test for whitening needs.
    image.setDotsPerMeterX(qRound(dpi / 0.0254));
    image.setDotsPerMeterY(qRound(dpi / 0.0254));
    // Name and path are made from the row alone. A second page added at the same row gets the same
    // name and overwrites the file of the first, so a test that needs different files must use
    // different rows.
    const QString path = QStringLiteral("%1/page%2.bmp").arg(folder).arg(row);
    EXPECT_TRUE(image.save(path, "BMP"));
    kovrel::ImageInfo info;
    info.name = QStringLiteral("page%1").arg(row);
    info.filePath = path;
    info.colorMode = kovrel::ColorMode::Gray;
    info.resolution = kovrel::Resolution(static_cast<unsigned short>(dpi));
    info.width = static_cast<std::uint32_t>(width);
    info.height = static_cast<std::uint32_t>(height);
    info.bytesPerLine = static_cast<std::uint32_t>(image.bytesPerLine());
    auto* item = new QStandardItem(info.name);
    // The record is attached before the item goes into the model, so whatever reacts to the
    // inserted row already finds it. After insertRow() the item belongs to the model.
    item->setData(QVariant::fromValue(info), Qt::UserRole);
    window().imgModel()->insertRow(row, item);
    return window().imgModel()->index(row, 0);
}

TEST_F(ScanRoad, WhiteningInsetsEachSideByItsMarginAndRecoverySwapsBack)
{
    const QString folder = qEnvironmentVariable("TMPDIR");
    const QModelIndex index = addPage(folder, 2480, 3508, 300, 0);
    // Both are needed: the current row decides which page the preview shows, and the selection
    // decides which page is edited.
    window().form()->leftList->setCurrentIndex(index);
    window().form()->leftList->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    EdgeEraseDlg* dialog = window().edgeEraseDlg();
    // The margins are in millimetres and all different, so that two sides mixed up cannot give the
    // right rectangle.
    dialog->topBox()->setValue(15);
    dialog->bottomBox()->setValue(10);
    dialog->leftBox()->setValue(5);
    dialog->rightBox()->setValue(1);
    {
        kovrel_testing::ModalAnswerer answerer;
        answerer.thenDone(1, "EdgeEraseDlg");
        window().onWhitenBtnClicked();
        EXPECT_EQ(answerer.pending(), 0);
    }
    // Pixels per millimetre at 300 dpi, about 11.811. The top margin of 15 mm gives 177.165. Width
    // loses left and right, 5 + 1 = 6 mm, and height loses top and bottom, 15 + 10 = 25 mm.
    const double mm = 300 / 25.4;
    const QRectF selection = window().form()->previewContents->pageSelection();
    EXPECT_NEAR(selection.y(), 177.17, 0.01);
    EXPECT_NEAR(selection.x(), 5 * mm, 0.01);
    EXPECT_NEAR(selection.width(), 2480 - 6 * mm, 0.01);
    EXPECT_NEAR(selection.height(), 3508 - 25 * mm, 0.01);
    // Accepting the dialog only proposes the rectangle. The window then waits in its clipping
    // state for the user to accept it, and no scan may begin until that is settled.
    EXPECT_EQ(window().getWindowStatus(), MainWindow::Clipping);
    EXPECT_FALSE(window().form()->scanBtn->isEnabled());

    const QString original = record(0).filePath;
    // A rectangle other than the proposed one, as if the user had dragged it. The pixel at (10,
    // 10) lies outside it and must turn white; the one at (1000, 1000) lies inside and must keep
    // its 90.
    window().onPreviewClipAccepted(QRect(100, 100, 2000, 3000));
    ASSERT_TRUE(windowtest::waitFor("the whitening done", [] { return !window().hasPendingEdits(); }, 20000));
    EXPECT_EQ(window().getWindowStatus(), MainWindow::Editable);
    const kovrel::ImageInfo whitened = record(0);
    // Whitening writes a new file and keeps the path of the old one in the record. The original
    // must stay on disk, as recovery switches back to it.
    EXPECT_EQ(whitened.oldFilePath, original);
    EXPECT_NE(whitened.filePath, original);
    EXPECT_EQ(qGray(QImage(whitened.filePath).pixel(10, 10)), 255);
    EXPECT_EQ(qGray(QImage(whitened.filePath).pixel(1000, 1000)), 90);
    // A whitened page offers recovery and no second whitening. The two buttons change places again
    // after the recovery.
    EXPECT_FALSE(window().form()->whitenBtn->isEnabled());
    EXPECT_TRUE(window().form()->recoveryBtn->isEnabled());

    window().onRecoveryBtnClicked();
    const kovrel::ImageInfo recovered = record(0);
    EXPECT_EQ(recovered.filePath, original);
    // Recovery also deletes the whitened file, which no record refers to any more.
    EXPECT_FALSE(QFile::exists(whitened.filePath));
    EXPECT_EQ(qGray(QImage(recovered.filePath).pixel(10, 10)), 90);
    EXPECT_TRUE(window().form()->whitenBtn->isEnabled());
    EXPECT_FALSE(window().form()->recoveryBtn->isEnabled());
}

// The corner of a marked page where its dark block lies now: "top left", "top right", ...
std::string markCorner(const QString& file)
{
    const QImage image = QImage(file).convertToFormat(QImage::Format_Grayscale8);
    if (image.isNull())
        return "unreadable";
    // The last column is width - 1, so the point as far from the right edge as x = 5 is from the
    // left is width - 1 - 5, that is width - 6. The same holds for the height.
    const int w = image.width() - 6;
    const int h = image.height() - 6;
    std::string corner;
    // 50 lies between the mark's 10 and the page's 90. Whitened parts at 255 are not dark either,
    // so a page whose mark was whitened away gives "none".
    const auto dark = [&image](int x, int y) { return qGray(image.pixel(x, y)) < 50; };
    // All four corners are tested and collected instead of stopping at the first. A page with
    // marks in two corners gives a longer text that equals no expected value.
    if (dark(5, 5))
        corner += "top left ";
    if (dark(w, 5))
        corner += "top right ";
    if (dark(w, h))
        corner += "bottom right ";
    if (dark(5, h))
        corner += "bottom left ";
    return corner.empty() ? "none" : corner.substr(0, corner.size() - 1);
}

// Every request to edit a page is carried out, one after the other in the order of the requests,
// also those made while an earlier edit of the page still computes (the pool held, or a real
// A4 page at 300 dpi whose turn takes its time).
TEST_F(ScanRoad, EditsOfOnePageRunOneAfterTheOtherInTheOrderAsked)
{
    MainWindow& w = window();
    Ui_MainWindow* ui = w.form();
    // The edits go through the real buttons. click() does nothing on a disabled button, so these
    // cases also need the buttons to stay enabled while an earlier edit is still pending.
    const auto right = [ui] { ui->rotateRBtn->click(); };
    const auto left = [ui] { ui->rotateLBtn->click(); };
    const auto recover = [ui] { ui->recoveryBtn->click(); };
    // Whitens all but a square that lies inside the page whichever way it is turned.
    const auto whiten = [&w] {
        // The record is read when the request is made, and a turn still pending has not swapped
        // its sides yet. For 620 x 877 the side is 310 and the square runs from 155 to 465 both
        // ways, which also fits into 877 x 620. The mark of 77 x 109 pixels lies outside it in
        // every orientation.
        const kovrel::ImageInfo info = w.imgModel()->index(0, 0).data(Qt::UserRole).value<kovrel::ImageInfo>();
        const int side = int(std::min(info.width, info.height)) / 2;
        w.onPreviewClipAccepted(QRect(side / 2, side / 2, side, side));
    };
    struct Case {
        const char* what;
        QSize page;
        bool whitenedFirst;  // the page is whitened (and that finished) before the requests
        bool holdPool;       // the requests are made while every worker of the pool is held
        std::vector<std::function<void()>> requests;
        int gapMs;           // between the requests, events running
        std::string corner;  // where the mark ends
        bool turnedSideways;
        bool whitened;       // the page shows a whitened file at the end
    };
    const QSize a4(2480, 3508);  // 300 dpi
    const QSize small(620, 877);
    // One right turn takes the mark from top left to top right, two to bottom right, three to
    // bottom left. In the last case the turn applies to the whitened file, and recovery goes back
    // to the untouched original, so the mark is at top left and the page upright.
    const Case cases[] = {
        {"two clicks on 右转 150 ms apart", a4, false, false, {right, right}, 150, "bottom right", false, false},
        {"right, right", small, false, true, {right, right}, 0, "bottom right", false, false},
        {"right, left", small, false, true, {right, left}, 0, "top left", false, false},
        {"three rights", small, false, true, {right, right, right}, 0, "bottom left", true, false},
        {"right, then whitening of the turned page", small, false, true, {right, whiten}, 0, "none", true, true},
        {"whitened page: right, then recovery", small, true, true, {right, recover}, 0, "top left", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty list, since it puts its page at row 0 and reads the
        // result from there.
        w.cleanImgs();
        const QModelIndex index = addPage(qEnvironmentVariable("TMPDIR"), c.page.width(), c.page.height(), 300, 0, true);
        ui->leftList->setCurrentIndex(index);
        ui->leftList->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
        const QString original = record(0).filePath;
        if (c.whitenedFirst) {
            whiten();
            ASSERT_TRUE(windowtest::waitFor("the whitening done", [&w] { return !w.hasPendingEdits(); }, 30000));
            ASSERT_TRUE(record(0).filePath.endsWith(".whiten"));
            ASSERT_TRUE(ui->recoveryBtn->isEnabled());
        }
        kovrel_testing::ModalAnswerer guard;  // no message may open
        {
            // The gate lives only in this block. While it holds the workers, all requests are made
            // before the first edit can compute; at the closing brace the pool is free and the
            // queued edits run.
            std::unique_ptr<PoolGate> gate(c.holdPool ? new PoolGate : nullptr);
            for (const auto& request : c.requests) {
                request();
                // The wait runs events, as they would run between two clicks of a user, so the
                // second request can meet an edit that is still computing.
                if (c.gapMs > 0)
                    QTest::qWait(c.gapMs);
            }
        }
        ASSERT_TRUE(windowtest::waitFor("every edit done", [&w] { return !w.hasPendingEdits(); }, 60000));
        const kovrel::ImageInfo page = record(0);
        EXPECT_EQ(markCorner(page.filePath), c.corner);
        const QSize size = c.turnedSideways ? c.page.transposed() : c.page;
        EXPECT_EQ(QImage(page.filePath).size(), size);
        // Record and file must agree: a turn that rewrote the file but left the width and height
        // in the record would pass the check before and fail here.
        EXPECT_EQ(QSize(int(page.width), int(page.height)), size);
        EXPECT_EQ(page.filePath.endsWith(".whiten"), c.whitened);
        if (c.whitened)
            EXPECT_EQ(page.oldFilePath, original);
        else
            EXPECT_EQ(page.filePath, original);
        // A page that ends without whitening may leave no whitened file next to it, which matters
        // most in the recovery case.
        EXPECT_FALSE(QFile::exists(original + ".whiten") && !c.whitened);
    }
    w.cleanImgs();
}

// A whitening that cannot write its page (the page folder's disk is full) says so with the text of
// its failure and leaves the page as it was and open to every later edit.
TEST_F(ScanRoad, EditThatCannotWriteItsPageShowsTheFailureAndLeavesThePageEditable)
{
    // Mounting a small file system needs a private mount namespace, which not every machine
    // allows. There the test is skipped and does not count as failed.
    if (!job_test::inPrivateMountNamespace())
        GTEST_SKIP() << "no private mount namespace";
    MainWindow& w = window();
    // The size is given in KB, so this is a file system of 4 MB: enough for the page, and small
    // enough to be filled quickly.
    job_test::Tmpfs space(4096);
    ASSERT_TRUE(space.mounted()) << space.why();
    const QString folder = QString::fromStdString(space.path());
    const QModelIndex index = addPage(folder, 600, 800, 300, 0, true);
    w.form()->leftList->setCurrentIndex(index);
    w.form()->leftList->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    const kovrel::ImageInfo before = record(0);
    // What is left of the disk takes less than a page.
    const std::string filler = space.path() + "/filler";
    // The page takes 600 * 800 = 480000 bytes of pixels as an uncompressed bitmap. With about 100
    // KB left, the whitened copy cannot be written whole.
    ASSERT_TRUE(job_test::fillFileSystem(filler, 100 * 1024));

    {
        kovrel_testing::ModalAnswerer answerer;
        answerer.thenDone(1, "MessageBox");
        w.onPreviewClipAccepted(QRect(50, 50, 500, 700));
        ASSERT_TRUE(windowtest::waitFor("the whitening's end", [&w] { return !w.hasPendingEdits(); }, 20000));
        ASSERT_TRUE(windowtest::waitFor("the out-of-room message answered",
                                        [&answerer] { return answerer.pending() == 0; }, 10000));
        EXPECT_TRUE(answerer.answeredTexts().value(0).contains(
            QString::fromUtf8("内存或磁盘空间不足，请释放后，重启扫描任务。")))
            << answerer.answeredTexts().value(0).toStdString();
    }
    const kovrel::ImageInfo after = record(0);
    EXPECT_EQ(after.filePath, before.filePath);
    // An empty old path is the sign of a page that is not whitened. Had the failed edit set it,
    // the page would offer recovery to a file it already shows.
    EXPECT_TRUE(after.oldFilePath.isEmpty());
    EXPECT_EQ(markCorner(after.filePath), "top left");
    EXPECT_FALSE(QFile::exists(before.filePath + ".whiten"));  // no part of the whitened page stays
    EXPECT_TRUE(w.form()->whitenBtn->isEnabled());

    // With room again, the page takes a whitening and a turn as ever.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(filler)));
    // From here on no message is expected, so the answerer has nothing queued.
    kovrel_testing::ModalAnswerer guard;
    w.onPreviewClipAccepted(QRect(50, 50, 500, 700));
    // Asked for without waiting for the whitening. The turn must work on its result, so the file
    // with the .whiten ending is the one that ends up 800 x 600, and the mark is gone.
    w.onRotateBtnClicked();
    ASSERT_TRUE(windowtest::waitFor("the whitening and the turn done", [&w] { return !w.hasPendingEdits(); }, 20000));
    const kovrel::ImageInfo edited = record(0);
    EXPECT_EQ(edited.filePath, before.filePath + ".whiten");
    EXPECT_EQ(markCorner(edited.filePath), "none");
    EXPECT_EQ(QImage(edited.filePath).size(), QSize(800, 600));
    w.cleanImgs();
}

// Rotation requests that hold no current page log "curRowTask is invalid." (the other pages still
// turn); a choice in the rotate-all menu leaves the menu without a selection.
TEST_F(ScanRoad, RotationWithoutTheCurrentPageIsLoggedAndTheMenuDropsItsChoice)
{
    MainWindow& w = window();
    Ui_MainWindow* ui = w.form();
    // A choice in the rotate-all menu by a click on its pop-up list.
    const auto clickRotateAll = [ui](int item) {
        ButtonWithMenu* menu = ui->rotateAllBtn;
        // The list has to be open before visualRect() is asked, because only then are its rows
        // laid out and able to take a real click.
        menu->showPopup();
        QListView* list = menu->listview();
        const QRect rect = list->visualRect(menu->model()->index(item, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    };
    // The menu's signal of a choice whose row is still selected in its list.
    const auto chooseRotateAll = [ui](int item) {
        // The row is selected first and the signal sent by hand, which shows that the handler
        // itself clears the selection. In a real click the closing list might have done so.
        ButtonWithMenu* menu = ui->rotateAllBtn;
        const QModelIndex index = menu->model()->index(item, 0);
        menu->listview()->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
        emit menu->triggered(index);
    };
    const std::string error = "curRowTask is invalid.";
    struct Case {
        const char* what;
        int pages;
        std::vector<int> selected;  // rows selected (the current row is row 0)
        std::function<void()> request;
        int errors;
        std::vector<bool> turned;  // per row
    };
    // The message depends on whether the current page, row 0, is among those to turn, not on
    // whether anything turns. With only row 1 selected there is one message and row 1 still turns.
    // Rotate-all takes every page whatever is selected, so it logs only for an empty list.
    const Case cases[] = {
        {"右转 with nothing selected", 2, {}, [&w] { w.onRotateBtnClicked(); }, 1, {false, false}},
        {"左转 with nothing selected", 2, {}, [&w] { w.onContraRotateBtnClicked(); }, 1, {false, false}},
        {"右转 of a page that is not the current one", 2, {1}, [ui] { ui->rotateRBtn->click(); }, 1, {false, true}},
        {"右转 of the current page", 2, {0}, [ui] { ui->rotateRBtn->click(); }, 0, {true, false}},
        {"rotate-all of an empty list", 0, {}, [&] { chooseRotateAll(0); }, 1, {}},
        {"rotate-all of two pages", 2, {}, [&] { chooseRotateAll(1); }, 0, {true, true}},
        {"rotate-all of two pages, clicked", 2, {}, [&] { clickRotateAll(0); }, 0, {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w.cleanImgs();
        for (int row = 0; row < c.pages; ++row)
            addPage(qEnvironmentVariable("TMPDIR"), 64, 48, 200, row);
        ui->leftList->selectionModel()->clear();
        // NoUpdate makes row 0 current without selecting it. Setting the current row through the
        // view would select it too, and the cases with nothing selected could not be set up.
        if (c.pages > 0)
            ui->leftList->selectionModel()->setCurrentIndex(w.imgModel()->index(0, 0), QItemSelectionModel::NoUpdate);
        for (int row : c.selected)
            ui->leftList->selectionModel()->select(w.imgModel()->index(row, 0), QItemSelectionModel::Select);
        // The log keeps entries of earlier cases, so only the difference counts.
        const int errorsBefore = windowtest::logCount(error);
        c.request();
        ASSERT_TRUE(windowtest::waitFor("the turns done", [&w] { return !w.hasPendingEdits(); }, 20000));
        EXPECT_EQ(windowtest::logCount(error) - errorsBefore, c.errors);
        for (int row = 0; row < c.pages; ++row)
            EXPECT_EQ(QImage(record(row).filePath).size(), c.turned[row] ? QSize(48, 64) : QSize(64, 48)) << row;
        EXPECT_FALSE(ui->rotateAllBtn->listview()->selectionModel()->hasSelection());
        EXPECT_TRUE(ui->rotateAllBtn->frame()->isHidden());
    }
    w.cleanImgs();
}

TEST_F(ScanRoad, WhiteningAPageWithoutResolutionIsRefused)
{
    const QModelIndex index = addPage(qEnvironmentVariable("TMPDIR"), 200, 300, 0, 0);
    window().form()->leftList->setCurrentIndex(index);
    kovrel_testing::ModalAnswerer answerer;
    // The answers are queued in the order the dialogs open: the margins are confirmed first, and
    // only then does the missing resolution lead to the message. Without a resolution, millimetres
    // cannot be turned into pixels, so the window must not enter its clipping state.
    answerer.thenDone(1, "EdgeEraseDlg").thenDone(1, "MessageBox");
    window().onWhitenBtnClicked();
    EXPECT_EQ(answerer.pending(), 0);
    EXPECT_NE(window().getWindowStatus(), MainWindow::Clipping);
}

// Names of the rows in order.
QStringList rowNames()
{
    QStringList list;
    for (int row = 0; row < window().imgModel()->rowCount(); ++row)
        list << window().imgModel()->index(row, 0).data(Qt::DisplayRole).toString();
    return list;
}

// Answers the rename dialog: types the name, then confirms (or cancels when confirm is false).
kovrel_testing::ModalAnswerer::Action typeName(const QString& name, bool confirm, std::function<void()> meanwhile = {})
{
    // Everything is captured by value, because the answer runs when the dialog opens, after the
    // caller's arguments are gone.
    return [=](QWidget* w) {
        auto* dialog = static_cast<SetFilePathWidget*>(w);
        dialog->nameEdit()->setText(name);
        // Runs while the dialog is open and the name typed but not confirmed. Tests use it to
        // change the rows under the dialog.
        if (meanwhile)
            meanwhile();
        // Confirming calls the dialog's own slot, not done(1), so that its check of the name takes
        // place. A name already in use must be stopped there.
        if (confirm)
            dialog->onConfirmClicked();
        else
            dialog->done(0);
    };
}

TEST_F(ScanRoad, RenameChangesTheShownNameAndTheRecordNotTheFile)
{
    const QString folder = qEnvironmentVariable("TMPDIR");
    for (int row = 0; row < 3; ++row)
        addPage(folder, 40, 30, 300, row);
    const kovrel::ImageInfo before = record(1);
    // The lambda limits the life of the file object: the file is closed again before the rename,
    // and its content is kept for comparison.
    const QByteArray bytes = [&] {
        QFile f(before.filePath);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    ASSERT_FALSE(bytes.isEmpty());

    // Through the list's edit button (queued), as a click on the row's pencil gives it.
    kovrel_testing::ModalAnswerer answerer;
    answerer.then(typeName(QString::fromUtf8("合同 第2页 "), false), "SetFilePathWidget")  // rejected
        .then(typeName(QString::fromUtf8("合同第2页"), true), "SetFilePathWidget");
    // The signal is delivered later, through the event loop, so the test has to wait for the first
    // answer before it can look at the names or send the signal again.
    emit window().form()->leftList->editButtonClicked(window().imgModel()->index(1, 0));
    ASSERT_TRUE(windowtest::waitFor("the rejected name answered",
                                    [&] { return answerer.answered().size() == 1; }, 10000));
    EXPECT_EQ(rowNames(), (QStringList{"page0", "page1", "page2"}));
    EXPECT_EQ(answerer.answeredTexts().value(0).contains(QString::fromUtf8("修改文件名")), true)
        << answerer.answeredTexts().value(0).toStdString();
    emit window().form()->leftList->editButtonClicked(window().imgModel()->index(1, 0));
    ASSERT_TRUE(windowtest::waitFor("the accepted name answered", [&] { return answerer.pending() == 0; }, 10000));
    // The dialog's exec() has returned inside that wait, the name set; what the model posted goes too.
    kovrel_testing::deliverPendingEvents();

    EXPECT_EQ(rowNames(), (QStringList{"page0", QString::fromUtf8("合同第2页"), "page2"}));
    const kovrel::ImageInfo after = record(1);
    EXPECT_EQ(after.name, QString::fromUtf8("合同第2页"));
    // Only the shown name and the name in the record change. The path, the bytes and the number of
    // bitmap files stay as they were, so no file is renamed or copied.
    EXPECT_EQ(after.filePath, before.filePath);
    EXPECT_EQ(after.width, before.width);
    QFile file(after.filePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    EXPECT_EQ(QDir(folder).entryList({"*.bmp"}, QDir::Files).size(), 3);
}

TEST_F(ScanRoad, RenameToAnotherPagesNameIsRefusedAndChangesNothing)
{
    const QString folder = qEnvironmentVariable("TMPDIR");
    for (int row = 0; row < 2; ++row)
        addPage(folder, 40, 30, 300, row);
    kovrel_testing::ModalAnswerer answerer;
    // Three steps: the taken name is confirmed, the message about it is acknowledged, and the name
    // dialog is answered again, this time with cancel. The message's text is therefore at position
    // 1 of the answered texts, not at 0.
    answerer.then(typeName("page1", true), "SetFilePathWidget")
        .thenDone(1, "MessageBox")
        .thenDone(0, "SetFilePathWidget");
    window().onListRowEditBtnClicked(window().imgModel()->index(0, 0));
    EXPECT_EQ(answerer.pending(), 0);
    EXPECT_TRUE(answerer.answeredTexts().value(1).contains(QString::fromUtf8("文件名重复,请修改后再保存")))
        << answerer.answeredTexts().value(1).toStdString();
    EXPECT_EQ(rowNames(), (QStringList{"page0", "page1"}));
    EXPECT_EQ(record(0).name, QString("page0"));
}

TEST_F(ScanRoad, RenameFollowsItsPageWhenRowsChangeWhileTheDialogIsOpen)
{
    const QString folder = qEnvironmentVariable("TMPDIR");
    for (int row = 0; row < 3; ++row)
        addPage(folder, 40, 30, 300, row);
    struct Case {
        const char* what;
        std::function<void()> meanwhile;
        QStringList expected;
    };
    const Case cases[] = {
        // A row before it goes: the rename still lands on page1.
        {"row before removed", [] { window().imgModel()->removeRow(0); }, {"renamed", "page2"}},
        // Its own row goes: nothing is written anywhere.
        {"own row removed", [] { window().imgModel()->removeRow(0); }, {"page2"}},
    };
    // The second case goes on with the rows the first one leaves, "renamed" and "page2". Both
    // cases remove row 0: with target 1 that is the row before the page, with target 0 it is the
    // page itself.
    int target = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kovrel_testing::ModalAnswerer answerer;
        answerer.then(typeName("renamed", true, c.meanwhile), "SetFilePathWidget");
        window().onListRowEditBtnClicked(window().imgModel()->index(target, 0));
        EXPECT_EQ(answerer.pending(), 0);
        EXPECT_EQ(rowNames(), c.expected);
        // The record's name has to follow the shown name in every row, so a rename that reached
        // the wrong row would be noticed in either place.
        for (int row = 0; row < window().imgModel()->rowCount(); ++row)
            EXPECT_EQ(record(row).name, c.expected.at(row));
        target = 0;
    }
}

// The row that is current and selected after rows are added or removed, and what the window shows.
TEST_F(ScanRoad, CurrentRowAfterRowsAreAddedOrRemoved)
{
    const QString folder = qEnvironmentVariable("TMPDIR");
    struct Case {
        const char* what;
        int rows;                 // pages before
        int current;              // current (and only selected) row before
        QList<int> removed;       // rows selected and deleted with the delete button
        int insertAt;             // a page inserted at this row instead (-1: none)
        QString currentName;      // the page that is current afterwards (empty: none)
        QString pageIndex;
        bool firstPrev, nextLast; // navigation buttons enabled
        MainWindow::MainWindowStatus status;
    };
    // Names are given when a page is made and do not change when rows move. Removing row 2 of five
    // makes "page1" current at row 1, shown as "2/4"; removing row 1 while row 3 is current moves
    // "page3" to row 2, shown as "3/4". A page put into an empty list does not become current, so
    // the index reads "0/1" and the status stays Empty.
    const Case cases[] = {
        // A removed current row hands over to the row before it, or to the new first row.
        {"middle row removed: the one before", 5, 2, {2}, -1, "page1", "2/4", true, true, MainWindow::Editable},
        {"last row removed: the one before", 5, 4, {4}, -1, "page3", "4/4", true, false, MainWindow::Editable},
        {"first row removed: the new first", 5, 0, {0}, -1, "page1", "1/4", false, true, MainWindow::Editable},
        {"row before the current removed", 5, 3, {1}, -1, "page3", "3/4", true, true, MainWindow::Editable},
        {"two rows around the current removed", 5, 2, {1, 3}, -1, "page2", "2/3", true, true, MainWindow::Editable},
        {"current and the row after removed", 5, 2, {2, 3}, -1, "page1", "2/3", true, true, MainWindow::Editable},
        {"the first two removed", 5, 1, {0, 1}, -1, "page2", "1/3", false, true, MainWindow::Editable},
        {"down to one row", 2, 1, {0}, -1, "page1", "1/1", false, false, MainWindow::Editable},
        {"the only row removed", 1, 0, {0}, -1, "", "0/0", false, false, MainWindow::Empty},
        {"every row removed", 3, 1, {0, 1, 2}, -1, "", "0/0", false, false, MainWindow::Empty},
        {"inserted before the current", 3, 1, {}, 0, "page1", "3/4", true, true, MainWindow::Editable},
        {"inserted after the current", 3, 1, {}, 3, "page1", "2/4", true, true, MainWindow::Editable},
        {"inserted into an empty list", 0, -1, {}, 0, "", "0/1", false, false, MainWindow::Empty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window().cleanImgs();
        // Checks that the reset worked before anything is built on it, so that a leftover of the
        // last case is not taken for a fault of this one.
        ASSERT_EQ(window().getWindowStatus(), MainWindow::Empty);
        for (int row = 0; row < c.rows; ++row)
            addPage(folder, 40, 30, 300, row);
        QListView* list = window().form()->leftList;
        if (c.current >= 0)
            list->setCurrentIndex(window().imgModel()->index(c.current, 0));
        if (!c.removed.isEmpty()) {
            // The selection is the rows to delete; the current row stays where it is.
            QItemSelection selection;
            // The rows need not be neighbours, as in {1, 3}, so each is added as a range of its
            // own and all are applied in one step.
            for (int row : c.removed)
                selection.select(window().imgModel()->index(row, 0), window().imgModel()->index(row, 0));
            list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        }
        if (!c.removed.isEmpty()) {
            // The paths are collected first, because the records go with their rows.
            QStringList gone;
            for (int row : c.removed)
                gone << record(row).filePath;
            kovrel_testing::ModalAnswerer answerer;
            answerer.thenDone(1, "MessageBox");
            window().onDeleteBtnClicked();
            EXPECT_EQ(answerer.pending(), 0);
            for (const QString& file : gone)
                EXPECT_FALSE(QFile::exists(file)) << file.toStdString();
        }
        if (c.insertAt >= 0)
            addPage(folder, 40, 30, 300, c.insertAt);

        const int rows = window().imgModel()->rowCount();
        const QModelIndex current = list->currentIndex();
        if (c.currentName.isEmpty()) {
            EXPECT_FALSE(current.isValid());
        } else {
            ASSERT_TRUE(current.isValid());
            EXPECT_EQ(current.data(Qt::DisplayRole).toString(), c.currentName);
            if (!c.removed.isEmpty()) {
                // Selected again: the current row and nothing else.
                const QModelIndexList selected = list->selectionModel()->selectedIndexes();
                ASSERT_EQ(selected.size(), 1);
                EXPECT_EQ(selected.at(0), current);
            }
        }
        EXPECT_EQ(window().form()->scannedPage->text(), QString::fromUtf8("已扫描的项目(%1)").arg(rows));
        EXPECT_EQ(window().form()->pageIndex->text(), c.pageIndex);
        EXPECT_EQ(window().getWindowStatus(), c.status);
        if (c.status != MainWindow::Empty) {
            EXPECT_EQ(window().form()->firstBtn->isEnabled(), c.firstPrev);
            EXPECT_EQ(window().form()->previousBtn->isEnabled(), c.firstPrev);
            EXPECT_EQ(window().form()->nextBtn->isEnabled(), c.nextLast);
            EXPECT_EQ(window().form()->lastBtn->isEnabled(), c.nextLast);
        } else {
            // isVisibleTo() tells whether a widget would show if the window did, so these checks
            // also hold while the window is hidden.
            EXPECT_TRUE(window().form()->emptyTips->isVisibleTo(&window()));
            EXPECT_FALSE(window().form()->preview->isVisibleTo(&window()));
            EXPECT_FALSE(window().form()->firstBtn->isVisibleTo(&window()));
        }
    }
    window().cleanImgs();
}

// Free space of the temporary folder (a tmpfs of a given size) and available memory at a scan request.
TEST_F(ScanRoad, LowSpaceOrMemoryIsRefusedWithItsOwnStatus)
{
    if (!job_test::inPrivateMountNamespace())
        GTEST_SKIP() << "no private mount namespace";
    struct Case {
        long memoryMB;
        unsigned long tmpfsMB;
        kovrel::ScanStatus refusal;  // Done: the scan runs
    };
    // Space must exceed 200 MB, so 200 is refused and 201 runs, while memory of exactly 400 MB is
    // enough. Where both are short, as with 399 and 200, memory is reported, so it is the first to
    // be checked.
    const Case cases[] = {
        {4096, 200, kovrel::ScanStatus::NoDiskSpace},
        {4096, 16, kovrel::ScanStatus::NoDiskSpace},
        {4096, 201, kovrel::ScanStatus::Done},
        {399, 1024, kovrel::ScanStatus::NoMemory},
        {399, 200, kovrel::ScanStatus::NoMemory},
        {400, 201, kovrel::ScanStatus::Done},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.memoryMB) + " MB memory, " + std::to_string(c.tmpfsMB) + " MB space");
        // The size is taken in KB, hence the factor 1024.
        job_test::Tmpfs space(c.tmpfsMB * 1024);
        ASSERT_TRUE(space.mounted()) << space.why();
        // Declared after the file system, so it is destroyed before it: the temporary folder is
        // set back first, and only then does the file system go.
        job_test::TmpDirOverride tmp(space.path());
        windowtest::plantMemory(c.memoryMB);
        ScriptedDevice::instance().reset({1, {}, -1, kovrel::ScanStatus::Done});
        if (c.refusal != kovrel::ScanStatus::Done) {
            kovrel_testing::ModalAnswerer answerer;
            answerer.thenDone(1, "MessageBox");
            window().onScanBtnClicked();
            EXPECT_EQ(answerer.pending(), 0);
            EXPECT_TRUE(answerer.answeredTexts().value(0).contains(
                QString::fromUtf8("内存或磁盘空间不足，请释放后，重启扫描任务。")));
            // Both refusals show the same text, so only the stored status tells which of the two
            // resources was short.
            EXPECT_EQ(window().lastRefusal(), c.refusal);
            EXPECT_FALSE(window().isScanRunning());
            EXPECT_FALSE(QFile::exists(lockPath()));
            EXPECT_TRUE(ScriptedDevice::instance().jobs.empty());
        } else {
            kovrel_testing::ModalAnswerer guard;  // no message may open
            window().onScanBtnClicked();
            waitDone();
            // An accepted scan sets the stored refusal back to Done; the reason of an earlier case
            // must not remain.
            EXPECT_EQ(window().lastRefusal(), kovrel::ScanStatus::Done);
            EXPECT_EQ(ScriptedDevice::instance().jobs.size(), 1u);
        }
    }
}

TEST_F(ScanRoad, SaveButtonShowsTheSaveDialogWithTheWindowsPagesOnlyWhenThereArePages)
{
    SaveImgWidget* dialog = window().saveImgWidget();
    ASSERT_NE(dialog, nullptr);
    // The dialog is a child of the window and belongs to it, so the test must not delete it.
    EXPECT_EQ(dialog->parent(), &window());
    {
        kovrel_testing::ModalAnswerer answerer;
        answerer.thenDone(1, "MessageBox");
        window().onSaveBtnClicked();
        EXPECT_EQ(answerer.pending(), 0);
        EXPECT_TRUE(answerer.answeredTexts().value(0).contains(QString::fromUtf8("请扫描图片后再进行保存")));
    }
    EXPECT_FALSE(dialog->isVisible());

    scan({2, {}, -1, kovrel::ScanStatus::Done});
    ASSERT_EQ(window().imgModel()->rowCount(), 2);
    ASSERT_TRUE(window().form()->saveBtn->isEnabled());
    window().form()->saveBtn->click();
    // The click returns while the dialog is still open. What it shows is noted here and judged
    // after onCancelClicked(), so that a failed assertion cannot leave the dialog open for the
    // tests that follow.
    const bool shown = dialog->isVisible();
    auto* list = dialog->findChild<QListView*>("imgListView");
    auto* all = dialog->findChild<QCheckBox*>("checkAllChx");
    auto* count = dialog->findChild<QLabel*>("checkNumLab");
    // Checked with a condition and not an assertion for the same reason: a missing child must not
    // end the test before the dialog is closed. The assertions follow below.
    if (list != nullptr && all != nullptr && count != nullptr) {
        // The dialog works on the window's own model, not on a copy, so closing it must leave the
        // rows alone, as the last check shows.
        EXPECT_EQ(list->model(), window().imgModel());
        all->click();
        EXPECT_EQ(count->text(), QString::fromUtf8("已选2个"));
        EXPECT_EQ(list->selectionModel()->selectedRows().size(), 2);
    }
    dialog->onCancelClicked();
    EXPECT_TRUE(shown);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(all, nullptr);
    ASSERT_NE(count, nullptr);
    EXPECT_FALSE(dialog->isVisible());
    // The rows stay with the window.
    EXPECT_EQ(window().imgModel()->rowCount(), 2);
}

// A push command: resolution index, colour, paper code, format, source, merge.
QByteArray pushCommand(int paper, int format = 0, bool merge = false)
{
    // Ten bytes, all zero except the three set below, so every other setting takes its index 0.
    // pushCommand(0, 2, true), for example, has 2 in byte 4 and 1 in byte 6.
    QByteArray command(10, '\0');
    command[3] = static_cast<char>(paper);
    command[4] = static_cast<char>(format);
    command[6] = merge ? 1 : 0;
    return command;
}

// Puts a recorder in the place of the window's save job. A push scan runs as usual up to the
// hand-over, and the request ends in "saved" without anything being written.
class PushIntake : public ScanRoad {
protected:
    void SetUp() override
    {
        ScanRoad::SetUp();
        // The recorder captures the fixture, so it must be taken out again before the fixture is
        // destroyed. TearDown() does that with a null saver, which gives the window back its own
        // way of saving.
        window().setPushSaver([this](const PushSaveRequest& request) { saved.push_back(request); });
        setPush(true, true);
    }
    void TearDown() override
    {
        window().setPushSaver(nullptr);
        // The window outlives the test, so a setting switched off in a test is switched on again
        // here.
        setPush(true, true);
    }
    void setPush(bool push, bool fastSave)
    {
        PushSettingDlg* dialog = window().pushSettingDlg();
        // Setting the switches alone changes only the form; setPushSetting() then takes their
        // values over as the settings in force.
        dialog->form()->pushRbtn->m_switch->setChecked(push);
        dialog->form()->quickSaveRbtn->m_switch->setChecked(fastSave);
        dialog->setPushSetting(false);
    }
    std::vector<PushSaveRequest> saved;
};

TEST_F(PushIntake, FastSaveHandsThePagesToTheSaveJobOnly)
{
    const kovrel::SimpleScannerInfo model = windowtest::modelOfPlatform(13);
    ScriptedDevice::instance().reset({3, {}, -1, kovrel::ScanStatus::Done});
    window().pushScanSlot(model, pushCommand(0));
    waitDone();
    // With fast save the pages go to the save job and never enter the window's list.
    EXPECT_EQ(window().imgModel()->rowCount(), 0);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.at(0).pages.size(), 3);
    EXPECT_EQ(saved.at(0).quality, 90);
    EXPECT_TRUE(saved.at(0).autoOpen);
    EXPECT_EQ(saved.at(0).directory, window().pushSettingDlg()->getPushSetting().getSavePath());
    // The file name is the job's time stamp of 15 characters, without an ending.
    EXPECT_EQ(saved.at(0).fileName.size(), 15);
    // The push device is kept only for the length of its job. Left in place, it could be taken for
    // the device of the next one.
    EXPECT_FALSE(window().pushDevice());
    // The device of a push job is a USB device whatever the registry row says.
    ASSERT_EQ(ScriptedDevice::instance().jobs.size(), 1u);
    EXPECT_TRUE(ScriptedDevice::instance().jobs.at(0).pushScan);
}

TEST_F(PushIntake, WithoutFastSaveThePagesJoinTheList)
{
    // Overrides what SetUp() switched on: push scanning stays on and only the fast save is off.
    setPush(true, false);
    ScriptedDevice::instance().reset({2, {}, -1, kovrel::ScanStatus::Done});
    window().pushScanSlot(windowtest::modelOfPlatform(13), pushCommand(0));
    waitDone();
    EXPECT_EQ(window().imgModel()->rowCount(), 2);
    EXPECT_TRUE(saved.empty());
}

TEST_F(PushIntake, FastSavePagesOfAFailedJobAreSavedAndTheErrorShown)
{
    ScriptedDevice::instance().reset({2, {}, -1, kovrel::ScanStatus::UnknownError});
    kovrel_testing::ModalAnswerer answerer;
    answerer.thenDone(1, "MessageBox");
    window().pushScanSlot(windowtest::modelOfPlatform(13), pushCommand(0));
    waitDone();
    EXPECT_EQ(answerer.pending(), 0);
    ASSERT_EQ(saved.size(), 1u);
    // An error at the end does not throw away the pages already delivered: both are handed to the
    // save job, and the user sees the message as well.
    EXPECT_EQ(saved.at(0).pages.size(), 2);
}

TEST_F(PushIntake, PushWhileScanningIsRefusedAndLeavesNoPushDevice)
{
    ScriptedDevice& device = ScriptedDevice::instance();
    // Held before its first page, the job from the scan button is sure to be running when the push
    // arrives.
    device.reset({2, {}, 0, kovrel::ScanStatus::Done});
    window().onScanBtnClicked();
    ASSERT_TRUE(device.waitHeld(10000));
    {
        kovrel_testing::ModalAnswerer answerer;
        answerer.thenDone(1, "MessageBox");
        window().pushScanSlot(windowtest::modelOfPlatform(13), pushCommand(0));
        EXPECT_EQ(answerer.pending(), 0);
        EXPECT_TRUE(answerer.answeredTexts().value(0).contains(QString::fromUtf8("扫描仪忙。")));
    }
    // The refused push must not leave its device behind, since the running job belongs to the
    // device chosen in the window.
    EXPECT_FALSE(window().pushDevice());
    device.release();
    waitDone();
    EXPECT_EQ(device.jobs.size(), 1u);
}

TEST_F(PushIntake, PaperWithoutASizeNeverReachesTheDevice)
{
    const kovrel::SimpleScannerInfo model = windowtest::modelOfPlatform(13);
    int sizeless = 0;
    for (int code : {32, 33, 44}) {
        SCOPED_TRACE(code);
        kovrel::ScanParams params;
        kovrel::Format format = kovrel::Format(0);
        // Only codes that can be parsed but give no width are of interest. Which of these three do
        // so depends on the model's ability, so the others are passed over.
        if (!window().currentDevice()->ability->parsePushCmd(pushCommand(code), params, format) || params.width > 0)
            continue;
        ++sizeless;
        ScriptedDevice::instance().reset({1, {}, -1, kovrel::ScanStatus::Done});
        kovrel_testing::ModalAnswerer guard;
        window().pushScanSlot(model, pushCommand(code));
        // A start may come later than the slot's return, so the test gives it some time before it
        // concludes that there was none.
        windowtest::waitFor("a pause for a push that must start no scan", [] { return false; }, 300);
        EXPECT_FALSE(window().isScanRunning());
        EXPECT_TRUE(ScriptedDevice::instance().jobs.empty());
        EXPECT_FALSE(window().pushDevice());
    }
    // Without this check the test would pass without testing anything if every code were skipped.
    EXPECT_GT(sizeless, 0);
}

TEST_F(ScanRoad, ZoomStaysBetween20And400AndStatesFollowTheList)
{
    EXPECT_EQ(window().getWindowStatus(), MainWindow::Empty);
    EXPECT_FALSE(window().form()->insertBtn->isEnabled());
    EXPECT_TRUE(window().form()->emptyTips->isVisibleTo(&window()));
    scan({2, {}, -1, kovrel::ScanStatus::Done});
    window().form()->leftList->selectionModel()->select(window().imgModel()->index(0, 0),
                                                        QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(window().getWindowStatus(), MainWindow::Editable);
    EXPECT_TRUE(window().form()->deleteBtn->isEnabled());
    // From 380 one step goes to the upper limit and not past it, and from 40 one step reaches the
    // lower limit of 20.
    window().onZoomFactorChange(380);
    window().onZoomInBtnClicked();
    EXPECT_EQ(window().zoomFactor(), 400);
    EXPECT_FALSE(window().form()->zoominBtn->isEnabled());
    // The slot is called directly, because the button is disabled by now and would swallow a
    // click. The limit must hold in the slot as well.
    window().onZoomInBtnClicked();
    EXPECT_EQ(window().zoomFactor(), 400);
    window().onZoomFactorChange(40);
    window().onZoomOutBtnClicked();
    EXPECT_EQ(window().zoomFactor(), 20);
    EXPECT_FALSE(window().form()->zoomoutBtn->isEnabled());
    EXPECT_EQ(window().form()->zoompercent->text(), "20%");
    window().onZoomFitBtnClicked();
    EXPECT_EQ(window().zoomFactor(), 100);
    EXPECT_TRUE(window().form()->zoominBtn->isEnabled());
    EXPECT_TRUE(window().form()->zoomoutBtn->isEnabled());
    // Pages without a selection are a state of their own, different from an empty list: deleting
    // needs a selected page and is off, while clearing the whole list is still possible.
    window().form()->leftList->selectionModel()->clearSelection();
    EXPECT_EQ(window().getWindowStatus(), MainWindow::NoSelection);
    EXPECT_FALSE(window().form()->deleteBtn->isEnabled());
    EXPECT_TRUE(window().form()->cleanBtn->isEnabled());
}

// Has no setup of its own: its tests choose their device themselves, and the ScanRoad fixture goes
// back to platform 13 when it needs it.
class DeviceChoice : public ::testing::Test {};

TEST_F(DeviceChoice, UnsupportedPlatformKeepsTheDevice)
{
    MainWindow& w = window();
    w.onDeviceSelected(windowtest::modelOfPlatform(13));
    const auto before = w.currentDevice();
    const QString text = w.form()->devsBtn->text();
    for (int platform : {7, 1}) {
        kovrel::SimpleScannerInfo other = windowtest::modelOfPlatform(platform);
        // An empty name means that there is no model of this platform to try, so the case is left
        // out.
        if (other.m_name.isEmpty())
            continue;
        kovrel_testing::ModalAnswerer answerer;
        answerer.thenDone(1, "MessageBox");
        w.onDeviceChanged(other);
        EXPECT_EQ(answerer.pending(), 0);
        EXPECT_TRUE(answerer.answeredTexts().value(0).contains(QString::fromUtf8("未知错误。")));
        // A refused change has to keep the very same device object, not a newly made one of the
        // same model, and the button's text with it.
        EXPECT_EQ(w.currentDevice(), before);
        EXPECT_EQ(w.form()->devsBtn->text(), text);
    }
}

TEST_F(DeviceChoice, StoredTemplateIndexIsClampedAndWrittenBack)
{
    MainWindow& w = window();
    const kovrel::SimpleScannerInfo model = windowtest::modelOfPlatform(14);
    // 99 lies beyond the end of the template list. It must become count - 1 in three places: the
    // drop-down, the device's ability and the stored setting, so that the next start does not meet
    // the bad index again.
    g_Settings->setValue(model.m_name + "/templateIndex", 99);
    w.onDeviceSelected(model);
    const int count = w.currentDevice()->ability->getTemplates().size();
    ASSERT_GT(count, 0);
    EXPECT_EQ(w.form()->templateBox->currentIndex(), count - 1);
    EXPECT_EQ(w.currentDevice()->ability->m_templateIndex, count - 1);
    EXPECT_EQ(g_Settings->value(model.m_name + "/templateIndex").toInt(), count - 1);

    g_Settings->remove(model.m_name + "/templateIndex");
    w.onDeviceSelected(model);
    EXPECT_EQ(g_Settings->value(model.m_name + "/templateIndex").toInt(), 0);  // written also when unchanged
    EXPECT_TRUE(w.form()->scanBtn->isEnabled());
    // The device name on the button is shortened to fit, so its text may be at most 208 pixels
    // wide in the button's font.
    EXPECT_LE(w.form()->devsBtn->fontMetrics().horizontalAdvance(w.form()->devsBtn->text()), 208);
}

TEST_F(DeviceChoice, DevicesButtonWithoutLauncherOpensTheChooser)
{
    MainWindow& w = window();
    w.show();
    w.onDevsBtnClicked();
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.selectScanner()->isVisible());
    w.selectScanner()->hide();
}


// Push jobs with fast save through the window's own save dialog into a private push folder.
class PushFastSave : public PushIntake {
protected:
    void SetUp() override
    {
        PushIntake::SetUp();
        // PushIntake::SetUp() has just installed the recorder. Taking it out again sends the pages
        // through the window's own save dialog, while the switches set there stay on.
        window().setPushSaver(nullptr);
        ASSERT_TRUE(out.isValid());
        PushSettingDlg* dialog = window().pushSettingDlg();
        // Kept before it is overwritten, so that TearDown() can put the path back before the base
        // class resets the rest.
        keptPath = dialog->form()->savePathEdit->text();
        dialog->form()->savePathEdit->setText(out.path());
        dialog->setPushSetting(false);
    }
    void TearDown() override
    {
        PushSettingDlg* dialog = window().pushSettingDlg();
        dialog->form()->savePathEdit->setText(keptPath);
        dialog->setPushSetting(false);
        PushIntake::TearDown();
    }
    // Outside the temporary folder, which holds the page files.
    QTemporaryDir out{QDir::homePath() + "/push-out-XXXXXX"};
    QString keptPath;
};

TEST_F(PushFastSave, MergedDocumentLandsInThePushFolderAndThePageFilesAreRemoved)
{
    struct Case {
        int formatIndex;  // 0 TIFF, 2 PDF in every family's push formats
        const char* suffix;
    } cases[] = {{2, ".pdf"}, {0, ".tiff"}};
    const QString temp = qEnvironmentVariable("TMPDIR");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suffix);
        // A list of what is there before the job, not an expectation of an empty folder: other
        // files may lie in the temporary folder, and only a difference matters.
        const QStringList before = filesBelow(temp);
        // Records the addresses the window asks to have opened, so that the opening of the folder
        // can be checked. It has to be in place before the job starts.
        UrlRecorder urls;
        kovrel_testing::ModalAnswerer answerer(30000);
        answerer.thenDone(1, "MessageBox");
        ScriptedDevice::instance().reset({3, {}, -1, kovrel::ScanStatus::Done});
        window().pushScanSlot(windowtest::modelOfPlatform(13), pushCommand(0, c.formatIndex, true));
        waitDone();
        ASSERT_TRUE(windowtest::waitFor("the saved message answered", [&] { return answerer.pending() == 0; }, 30000));
        EXPECT_TRUE(answerer.answeredTexts().value(0).contains(QString::fromUtf8("保存成功")));
        EXPECT_EQ(window().imgModel()->rowCount(), 0);

        const QStringList saved = QDir(out.path()).entryList(QDir::Files);
        // One merged document for three pages. The count holds for the second case too, because
        // each case removes its document at the end.
        ASSERT_EQ(saved.size(), 1);
        const std::string document = (out.path() + "/" + saved.at(0)).toStdString();
        // Named after the time of the job: yyyyMMdd_HHmmss.
        EXPECT_EQ(QFileInfo(saved.at(0)).completeBaseName().size(), 15);
        EXPECT_TRUE(saved.at(0).endsWith(c.suffix));
        std::string report;
        if (c.formatIndex == 2) {
            EXPECT_EQ(kovrel_testing::runProgram({"qpdf", "--check", document}, &report), 0) << report;
            // Emptied so that the number read below comes from the page count alone and not from
            // the text of the check before it.
            report.clear();
            ASSERT_EQ(kovrel_testing::runProgram({"qpdf", "--show-npages", document}, &report), 0);
            EXPECT_EQ(std::atoi(report.c_str()), 3);
        } else {
            ASSERT_EQ(kovrel_testing::runProgram({"tiffinfo", document}, &report), 0) << report;
            // tiffinfo prints this line once for each page of the file, so three of them mean
            // three pages.
            EXPECT_EQ(QString::fromStdString(report).count("TIFF Directory at offset"), 3) << report;
        }
        // The page files existed only for the save; none is left behind.
        EXPECT_EQ(filesBelow(temp), before);
        ASSERT_EQ(urls.urls.size(), 1);
        // After the save the folder is opened, not the document, and it is opened once for the
        // whole job.
        EXPECT_EQ(urls.urls.at(0).toLocalFile(), out.path());
        QFile::remove(QString::fromStdString(document));
    }
}

// The help button: xdg-open (a stand-in at its place) is waited for off the GUI thread; a failure,
// a missing document or a missing xdg-open shows the message, an opened document none.
TEST_F(ScanRoad, HelpButtonShowsTheMessageWhenTheDocumentDoesNotOpen)
{
    const QString message = QString::fromUtf8("帮助文件打开错误或者不存在！");
    const std::string xdgOpen = kovrel::programPath(kovrel::Program::XdgOpen);
    QTemporaryDir docs;
    // The space in the name is deliberate: the path has to reach xdg-open as a single argument,
    // without being split or quoted.
    const QString document = docs.path() + "/manual new.pdf";
    struct Case {
        const char* what;
        const char* body;  // of the stand-in xdg-open; null: none is installed
        bool documentThere;
        bool message;
    };
    // The viewers run until the test lets them end (at most 5 s).
    const char* const untilReleased =
        "n=0; while [ ! -e \"$FAKE_DIR/go\" ] && [ $n -lt 100 ]; do sleep 0.05; n=$((n+1)); done\n";
    // The table below keeps only pointers into these two strings, so they must live as long as it
    // does.
    const std::string noViewer = std::string(untilReleased) + "exit 3\n";
    const std::string viewer = std::string(untilReleased) + "exit 0\n";
    const Case cases[] = {
        {"no viewer for PDF", noViewer.c_str(), true, true},
        {"the viewer opens the document", viewer.c_str(), true, false},
        {"the document is missing", "exit 0\n", false, true},
        {"xdg-open is not installed", nullptr, true, true},
    };
    const QString savedDocument = g_HelpDocPath;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kovrel_testing::StubPrograms programs;
        // Clears the place first, so that a case without a body really finds no program there.
        std::remove(xdgOpen.c_str());
        if (c.body != nullptr)
            programs.add(kovrel::Program::XdgOpen, c.body);
        QFile::remove(document);
        if (c.documentThere) {
            QFile file(document);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("%PDF-1.4\n");
        }
        g_HelpDocPath = document;

        kovrel_testing::ModalAnswerer answerer(15000);
        if (c.message)
            answerer.thenClick(QString::fromUtf8("确定"), "MessageBox");
        window().form()->helpBtn->click();
        // Only these cases get as far as starting xdg-open. With a missing document it must not be
        // called at all, which the empty call list at the end confirms.
        if (c.body != nullptr && c.documentThere) {
            ASSERT_TRUE(windowtest::waitFor("xdg-open called", [&] { return !programs.calls().empty(); }));
            EXPECT_TRUE(kovrel_testing::childNamed("xdg-open")) << "the click waited for xdg-open";
            // The viewer's loop looks for this file and ends once it is there, with 3 for the
            // failure and 0 for success.
            kovrel_testing::writeFile(programs.folder() + "/go", "");
        }
        if (c.message) {
            ASSERT_TRUE(windowtest::waitFor("the help message answered",
                                            [&] { return answerer.pending() == 0; }, 12000));
            EXPECT_TRUE(answerer.answeredTexts().value(0).contains(message))
                << answerer.answeredTexts().value(0).toStdString();
        } else {
            // Ended and heard: no message comes.
            ASSERT_TRUE(windowtest::waitFor("xdg-open ended", [] { return !kovrel_testing::childNamed("xdg-open"); }));
            kovrel_testing::deliverPendingEvents();
        }
        // Exactly one call with the document's path is expected, or none at all. A second attempt
        // would add a line and fail the comparison.
        const std::string expected = c.body != nullptr && c.documentThere ? "xdg-open " + document.toStdString() + "\n" : "";
        EXPECT_EQ(programs.calls(), expected);
    }
    // The path is a global that other tests read too, so it goes back to its earlier value.
    g_HelpDocPath = savedDocument;
}

}  // namespace
