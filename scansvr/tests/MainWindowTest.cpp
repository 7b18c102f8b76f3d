// The main window's FTP server: start, restart, ports, root folder checks, arrivals; settings dialog; clean-up.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QToolTip>
#include <QFileInfo>
#include <QListWidget>
#include <QSignalSpy>
#include <QTableWidget>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Common/Globals.h"
#include "Common/Startup.h"
#include "Common/StringTable.h"
#include "Common/Utils.h"
#include "FtpServer.h"
#include "Common/ScanLog.h"
#include "DocSupport.h"
#include "Document/ImageProcess.h"
#include "Gui/DisplayImageWidget.h"
#include "Gui/FileListWidget.h"
#include "Gui/PathLabel.h"
#include "Gui/LogDialog.h"
#include "Gui/ProgressDlg.h"
#include "Gui/MainWindow.h"
#include "Gui/SettingsDialog.h"
#include "TestSupport.h"
#include "sandbox/Sandbox.h"
#include "testing/ModalAnswerer.h"
#include "testing/StubPrograms.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"

using kovrel_testing::readFile;
using kovrel_testing::TempDir;
using kovrel_testing::writeFile;

namespace {

const char* const kPassword = "s3cret";  // the login the FTP probe script uses

using scansvr_test::greets;

// Whether the port is free to listen on.
bool portFree(int port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::Any, static_cast<quint16>(port));
}

// A device's control connection to the receiver, each reply awaited.
class Device {
public:
    bool login(int port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        return scansvr_test::waitConnected(m_socket) && reply().startsWith("220")
            && command("USER admin").startsWith("331") && command(QByteArray("PASS ") + kPassword).startsWith("230");
    }
    QByteArray command(const QByteArray& line)
    {
        m_socket.write(line + "\r\n");
        return reply();
    }
    // QUIT, and the server closes the connection.
    bool quit()
    {
        return command("QUIT").startsWith("221")
            && kovrel_testing::waitForStateWith(
                "the connection closed", [this] { return m_socket.state() == QAbstractSocket::UnconnectedState; },
                5000, [this] { m_socket.waitForDisconnected(kovrel_testing::kBlockingStepMs); });
    }
    // The connection cut without a word.
    void drop() { m_socket.abort(); }

private:
    // The last line of the next reply, "" when none came.
    QByteArray reply()
    {
        for (;;) {
            if (!scansvr_test::waitForLine(m_socket))
                return {};
            const QByteArray line = m_socket.readLine();
            if (line.size() > 3 && line[3] == ' ')
                return line;
        }
    }

    QTcpSocket m_socket;
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scansvr_test::ensureApp();
        chmod(m_dir.path().c_str(), 0755);
        setenv("KOVREL_ROOT", m_dir.path().c_str(), 1);
        // The receiver's outside programs are the machine's own, at their places under the root.
        kovrel_testing::StubPrograms::linkAllReal(m_dir.path());
        mkdir(m_dir.file("data").c_str(), 0700);
        mkdir(m_dir.file("root").c_str(), 0755);
        scansvr_test::useDataFolder(m_dir.file("data"));
        EnsureWorkPath();
        writeFile(m_dir.file("data/kovrelscanserver.conf"), "[KovrelScanServer]\nOpenDebug=true\n");
        g_strUserName = "admin";
        g_strPassword = kPassword;
        g_strPort = QString::number(scansvr_test::freePort());
        g_strRootPath = QString::fromStdString(m_dir.file("root"));
        g_strtoolname = QString::fromStdString(kovrel_testing::programPath("kovrel_jpegtool"));
        m_window = std::make_unique<MainWindow>();
        m_window->InitFolderAndFiles();
        idle();
    }

    void TearDown() override
    {
        idle();
        m_window.reset();
        unsetenv("KOVREL_ROOT");
    }

    std::string log() const { return readFile(m_dir.file("data/KovrelScanServerLog.txt")); }
    QString listening() const { return "Listening at " + FtpServer::lanIp(); }
    int port() const { return g_strPort.toInt(); }
    // The names in the browser's table, in row order.
    QStringList rows() const
    {
        QStringList texts;
        QTableWidget* table = m_window->fileListWidget()->table();
        for (int i = 0; i < table->rowCount(); ++i)
            texts << table->item(i, 1)->text();
        return texts;
    }
    // Whether the window has settled: no refresh, run or progress window under way.
    bool settled() const
    {
        const FileListWidget* b = m_window->fileListWidget();
        return b->model()->refreshDone() && b->model()->pendingRuns() == 0 && b->progressDialog() == nullptr;
    }
    // Waits until the browser has no refresh, run or progress window under way.
    ::testing::AssertionResult idle() const
    {
        return scansvr_test::waitFor("the window settled: no listing, run or progress window under way",
                                     [this]() { return settled(); }, 120000);
    }
    // The boxes of answerer answered; one that can no longer come (the batch ended, the window settled) fails at once.
    ::testing::AssertionResult batchBoxesAnswered(kovrel_testing::ModalAnswerer& answerer) const
    {
        const FolderModel* model = m_window->fileListWidget()->model();
        return answerer.waitAnswered([this, model]() { return model->endedBatches() > 0 && settled(); });
    }

    TempDir m_dir;
    std::unique_ptr<MainWindow> m_window;
};

TEST_F(MainWindowTest, ListensAndRestartsOnTheSamePort)
{
    m_window->startServer();
    EXPECT_EQ(m_window->statusText(), listening());
    EXPECT_TRUE(greets(port()));
    EXPECT_EQ(m_window->fileListWidget()->model()->currentDir(), g_strRootPath);

    m_window->startServer();
    EXPECT_EQ(m_window->statusText(), listening());
    EXPECT_TRUE(greets(port()));

    const std::string text = log();
    EXPECT_NE(text.find("\tstartserver===>Enter\r\n"), std::string::npos);
    EXPECT_NE(text.find("\tStart Server, root path=" + g_strRootPath.toStdString() + ", port=" + g_strPort.toStdString()
                  + ", user=admin\r\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("\t" + listening().toStdString() + "\r\n"), std::string::npos);
    EXPECT_NE(text.find("\tstartserver===>Leave\r\n"), std::string::npos);
    EXPECT_EQ(text.find(kPassword), std::string::npos);
}

TEST_F(MainWindowTest, ATakenPortShowsNotListening)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::Any, 0));
    g_strPort = QString::number(holder.serverPort());
    m_window->startServer();
    EXPECT_EQ(m_window->statusText(), "Not listening");
    EXPECT_NE(log().find("\tNot listening\r\n"), std::string::npos);

    // The restart action tries again.
    g_strPort = QString::number(scansvr_test::freePort());
    m_window->startServer();
    EXPECT_EQ(m_window->statusText(), listening());
}

// "Connected to" stays while a device is logged in; once none is, the status says where the server listens
// again, however the last session ended. A server that no longer listens keeps saying so.
TEST_F(MainWindowTest, TheStatusFollowsTheLoggedInDevices)
{
    kovrel_testing::ModalAnswerer guard;
    m_window->startServer();
    ASSERT_EQ(m_window->statusText(), listening());
    const QString connected = "Connected to 127.0.0.1";
    auto shows = [this](const QString& text) {
        return scansvr_test::waitFor("the status \"" + text.toStdString() + "\"",
                                     [&]() { return m_window->statusText() == text; });
    };
    Device first;
    Device second;
    ASSERT_TRUE(first.login(port()));
    EXPECT_TRUE(shows(connected));
    ASSERT_TRUE(second.login(port()));
    ASSERT_TRUE(first.quit());
    // The server has handled the first session's end, and handed it to the window, before it answers the second
    // device: delivered now, it leaves the status as it is.
    ASSERT_TRUE(second.command("NOOP").startsWith("200"));
    kovrel_testing::deliverPendingEvents();
    EXPECT_EQ(m_window->statusText(), connected);
    ASSERT_TRUE(second.quit());
    EXPECT_TRUE(shows(listening()));

    // A device whose connection breaks off.
    Device third;
    ASSERT_TRUE(third.login(port()));
    EXPECT_TRUE(shows(connected));
    third.drop();
    EXPECT_TRUE(shows(listening()));

    // A restart on a taken port ends the old server's sessions: "Not listening" stays.
    Device fourth;
    ASSERT_TRUE(fourth.login(port()));
    EXPECT_TRUE(shows(connected));
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::Any, 0));
    g_strPort = QString::number(holder.serverPort());
    m_window->startServer();
    EXPECT_EQ(m_window->statusText(), "Not listening");
    // The old server had ended, its sessions' ends handed to the window, before the restart went on.
    kovrel_testing::deliverPendingEvents();
    EXPECT_EQ(m_window->statusText(), "Not listening");
}

// The server's state stays in view in every state the status bar has, whatever passes over it: each menu
// opened with its actions hovered and closed, a status tip shown and ended (menus and tool buttons send
// empty ones), a tool tip. The bar is compared as the user sees it, before and after.
TEST_F(MainWindowTest, TheStatusStaysThroughMenusAndTips)
{
    kovrel_testing::ModalAnswerer guard;
    m_window->resize(900, 600);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get(), kovrel_testing::scaledMs(5000)));
    QStatusBar* bar = m_window->statusBar();
    QList<QMenu*> menus;
    for (QAction* title : m_window->menuBar()->actions())
        menus << title->menu();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->title(), "文件");
    EXPECT_EQ(menus[1]->title(), "图片");
    EXPECT_EQ(menus[2]->title(), "帮助");

    auto passOver = [&]() {
        for (QMenu* menu : menus) {
            menu->popup(m_window->mapToGlobal(QPoint(20, 20)));
            EXPECT_TRUE(scansvr_test::waitFor("the menu shown", [menu]() { return menu->isVisible(); }))
                << menu->title().toStdString();
            for (QAction* action : menu->actions()) {
                if (!action->isSeparator())
                    menu->setActiveAction(action);
            }
            menu->hide();
        }
        for (const QString& tip : {QString("a tip"), QString()}) {
            QStatusTipEvent event(tip);
            QApplication::sendEvent(m_window.get(), &event);
        }
        QToolTip::showText(m_window->mapToGlobal(QPoint(40, 40)), "a tool tip", m_window.get());
        QToolTip::hideText();
        QApplication::processEvents();
    };
    auto expectStays = [&](const QString& text) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(m_window->statusText(), text);
        const QImage before = bar->grab().toImage();
        int dark = 0;
        const QImage grey = before.convertToFormat(QImage::Format_Grayscale8);
        for (int y = 0; y < grey.height(); ++y) {
            for (int x = 0; x < grey.width(); ++x)
                dark += qGray(grey.pixel(x, y)) < 128 ? 1 : 0;
        }
        EXPECT_GT(dark, 20) << "the state is drawn";
        passOver();
        EXPECT_EQ(m_window->statusText(), text);
        EXPECT_TRUE(bar->grab().toImage() == before) << "the bar shows what it showed";
    };

    m_window->startServer();
    expectStays(listening());
    Device device;
    ASSERT_TRUE(device.login(port()));
    ASSERT_TRUE(scansvr_test::waitFor("the status \"Connected to 127.0.0.1\"",
                                      [this]() { return m_window->statusText() == "Connected to 127.0.0.1"; }));
    expectStays("Connected to 127.0.0.1");
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::Any, 0));
    g_strPort = QString::number(holder.serverPort());
    m_window->startServer();
    expectStays("Not listening");
    m_window->hide();
}

TEST_F(MainWindowTest, ANewPortFromTheSettingsMovesTheServer)
{
    m_window->startServer();
    const int oldPort = port();
    ASSERT_TRUE(greets(oldPort));
    const int newPort = scansvr_test::freePort();
    kovrel_testing::ModalAnswerer answerer;
    answerer.then(
        [newPort](QWidget* dialog) {
            QLineEdit* field = dialog->findChild<QLineEdit*>("lineEditPort");
            field->clear();
            QTest::keyClicks(field, QString::number(newPort));
            dialog->findChild<QPushButton*>("btnOK")->click();
        },
        "SettingsDialog");
    m_window->OnSetting();
    EXPECT_EQ(answerer.answered(), QStringList {"SettingsDialog"});
    EXPECT_EQ(port(), newPort);
    EXPECT_EQ(m_window->statusText(), listening());
    EXPECT_TRUE(greets(newPort));
    EXPECT_TRUE(portFree(oldPort));
}

TEST_F(MainWindowTest, CancelledSettingsLeaveTheServer)
{
    m_window->startServer();
    kovrel_testing::ModalAnswerer answerer;
    answerer.then(
        [](QWidget* dialog) {
            dialog->findChild<QLineEdit*>("lineEditPort")->setText("4000");
            dialog->findChild<QPushButton*>("btnCancel")->click();
        },
        "SettingsDialog");
    const QString before = g_strPort;
    m_window->OnSetting();
    EXPECT_EQ(g_strPort, before);
    EXPECT_TRUE(greets(port()));
}

TEST_F(MainWindowTest, AnUnwritableRootKeepsTheRunningServer)
{
    m_window->startServer();
    const int oldPort = port();
    const std::string readOnly = m_dir.file("readonly");
    mkdir(readOnly.c_str(), 0755);
    if (geteuid() == 0) {
        // Root may write into any folder; a read-only file system it may not.
        if (!kovrel_testing::inSandbox())
            GTEST_SKIP() << kovrel_testing::sandboxFailure();
        ASSERT_EQ(mount("tmpfs", readOnly.c_str(), "tmpfs", MS_RDONLY, nullptr), 0);
    } else {
        chmod(readOnly.c_str(), 0555);
    }
    g_strRootPath = QString::fromStdString(readOnly);
    g_strPort = QString::number(scansvr_test::freePort());
    kovrel_testing::ModalAnswerer answerer;
    int icon = -1;
    scansvr_test::answerBox(answerer, &icon);
    m_window->startServer();
    EXPECT_EQ(answerer.answeredTexts(), QStringList {GetString(100)});
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(m_window->statusText(), listening());
    EXPECT_TRUE(greets(oldPort));
    EXPECT_FALSE(greets(port()));
    if (geteuid() == 0)
        umount(readOnly.c_str());
}

TEST_F(MainWindowTest, AMissingRootIsMadeAgain)
{
    g_strRootPath = QString::fromStdString(m_dir.file("gone/deeper"));
    m_window->startServer();
    EXPECT_EQ(m_window->statusText(), listening());
    struct stat st;
    ASSERT_EQ(stat(m_dir.file("gone/deeper").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_NE(st.st_mode & 0777, 0777u);
}

// The FTP server runs on a thread of its own: an upload is received and answered while the GUI thread does nothing
// else than wait for the client (no event of the window is handled meanwhile).
TEST_F(MainWindowTest, UploadsAreServedWhileTheGuiThreadIsBusy)
{
    m_window->startServer();
    ASSERT_TRUE(scansvr_test::makeJpeg(QString::fromStdString(m_dir.file("busy.jpg")), 320, 400, false, 200));
    std::string out;
    EXPECT_EQ(kovrel_testing::runProgram({"curl", "-sS", "--max-time", kovrel_testing::grownSecondsArg(20), "-u",
                                          std::string("admin:") + kPassword, "-T", m_dir.file("busy.jpg"),
                                          "ftp://127.0.0.1:" + g_strPort.toStdString() + "/"},
                                         &out),
              0)
        << out;
    EXPECT_EQ(readFile(m_dir.file("root/busy.jpg")), readFile(m_dir.file("busy.jpg")));
    ASSERT_TRUE(idle());
}

TEST_F(MainWindowTest, UploadsReachTheBrowserBatchByBatch)
{
    m_window->startServer();
    for (const char* name : {"a", "b", "c"})
        ASSERT_TRUE(scansvr_test::makeJpeg(QString::fromStdString(m_dir.file(std::string(name) + ".jpg")), 320, 400,
                                           false, 200));
    ASSERT_TRUE(scansvr_test::makePdf(QString::fromStdString(m_dir.file("x.pdf")), {"One", "Two"}));
    ASSERT_TRUE(scansvr_test::makePdf(QString::fromStdString(m_dir.file("y.pdf")), {"Three"}));
    const std::string url = "ftp://127.0.0.1:" + g_strPort.toStdString();
    const std::string login = std::string("admin:") + kPassword;
    std::string out;
    QSignalSpy opened(m_window->fileListWidget(), &FileListWidget::OpenFileEnd_sig);
    ASSERT_EQ(
        scansvr_test::runServed(
            {"curl", "-sS", "--max-time", kovrel_testing::grownSecondsArg(30), "-u", login, "-T",
                "{" + m_dir.file("a.jpg") + "," + m_dir.file("b.jpg") + "," + m_dir.file("c.jpg") + "}", url + "/"},
            &out),
        0)
        << out;
    ASSERT_TRUE(scansvr_test::waitServed("the batch's end", [this]() { return m_window->fileListWidget()->model()->endedBatches() == 1; }));
    ASSERT_TRUE(idle());
    // The device has gone.
    EXPECT_TRUE(scansvr_test::waitFor("the status back at where the server listens",
                                      [this]() { return m_window->statusText() == listening(); }))
        << m_window->statusText().toStdString();
    QStringList finished;
    for (const QList<QVariant>& signal : opened)
        finished << QFileInfo(signal[0].toString()).fileName();
    EXPECT_EQ(rows(), finished);
    ASSERT_EQ(rows().size(), 3);
    QList<_tag_TLogInfo> records;
    ASSERT_TRUE(ReadLogRecords(ScanLogPath(), records));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].strName, finished.last());
    EXPECT_EQ(records[0].nFileCount, 3);

    // A folder of two PDFs by lftp: one row, then the folder is shown.
    mkdir(m_dir.file("upload").c_str(), 0755);
    mkdir(m_dir.file("upload/A").c_str(), 0755);
    rename(m_dir.file("x.pdf").c_str(), m_dir.file("upload/A/x.pdf").c_str());
    rename(m_dir.file("y.pdf").c_str(), m_dir.file("upload/A/y.pdf").c_str());
    const std::string script = "set ftp:passive-mode on; set net:max-retries 1; set net:timeout "
        + kovrel_testing::grownSecondsArg(20) + "; open -u admin," + std::string(kPassword) + " -p "
        + g_strPort.toStdString() + " 127.0.0.1; mirror -R " + m_dir.file("upload/A") + " /A; bye";
    ASSERT_EQ(scansvr_test::runServed({"lftp", "-c", script}, &out), 0) << out;
    ASSERT_TRUE(scansvr_test::waitServed("the folder batch's end",
                                         [this]() { return m_window->fileListWidget()->model()->endedBatches() == 2; }));
    ASSERT_TRUE(idle());
    FileListWidget* browser = m_window->fileListWidget();
    EXPECT_EQ(browser->model()->currentDir(), g_strRootPath + "/A");
    QStringList inA = rows();
    inA.sort();
    EXPECT_EQ(inA, QStringList({"x.pdf", "y.pdf"}));
    records.clear();
    ASSERT_TRUE(ReadLogRecords(ScanLogPath(), records));
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[1].strName, "A");
    EXPECT_TRUE(records[1].bFolder);
    EXPECT_EQ(records[1].nPageCount, 3);
    EXPECT_EQ(records[1].nFileCount, 2);
    EXPECT_NE(log().find("\tOnUpdateFinished, the name " + g_strRootPath.toStdString() + "/A/y.pdf\r\n"),
              std::string::npos);
    EXPECT_NE(log().find("\tOnAllUpdataFinnished, the result 1\r\n"), std::string::npos);

    // The log viewer lists both.
    LogDialog viewer(nullptr);
    EXPECT_TRUE(viewer.recordsText().startsWith(QStringLiteral("第1个扫描任务\n扫描结果：完成\n  文件名称：")));
    EXPECT_TRUE(viewer.recordsText().contains(QStringLiteral("第2个扫描任务\n扫描结果：完成\n  文件夹名称：A\n")));
}

TEST_F(MainWindowTest, AFailedUploadShowsTheTransferError)
{
    m_window->startServer();
    // The box follows the probe's whole session, which a loaded machine may stretch well past ten seconds.
    kovrel_testing::ModalAnswerer answerer(60000);
    int icon = -1;
    scansvr_test::answerBox(answerer, &icon);
    std::string out = "";
    scansvr_test::runServed(
        scansvr_test::pythonPeer("ftp_probe.py", 30, {"abort-control", g_strPort.toStdString(), "100000"}), &out);
    ASSERT_TRUE(batchBoxesAnswered(answerer)) << out;
    EXPECT_EQ(answerer.answeredTexts(), QStringList {GetString(114)});
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(m_window->fileListWidget()->model()->endedBatches(), 1);
    EXPECT_TRUE(rows().isEmpty());
    // A failure record in a new data folder: 37 bytes.
    EXPECT_EQ(readFile(m_dir.file("data/kzScanServerLog.log")), std::string("\x01\x00\x00\x00", 4) + std::string(33, '\0'));
    EXPECT_NE(log().find("\tOnAllUpdataFinnished, the result 0\r\n"), std::string::npos);
}

// A client that sends a third of a JPEG and goes, its data connection reset before its control connection:
// nothing arrives, and the batch is recorded as failed.
TEST_F(MainWindowTest, ACutUploadIsAFailedBatch)
{
    m_window->startServer();
    kovrel_testing::ModalAnswerer answerer(60000);
    scansvr_test::answerBox(answerer);
    const QString page = QString::fromStdString(m_dir.file("cut.jpg"));
    ASSERT_TRUE(scansvr_test::makeJpeg(page, 1700, 2200, false, 200));
    std::string out;
    scansvr_test::runServed(scansvr_test::pythonPeer("ftp_probe.py", 30,
                                                     {"data-end", g_strPort.toStdString(), "reset-then-control",
                                                      page.toStdString()}),
                            &out);
    EXPECT_EQ(out, "gone ok\n");
    ASSERT_TRUE(batchBoxesAnswered(answerer)) << out;
    ASSERT_TRUE(idle());
    EXPECT_EQ(answerer.answeredTexts(), QStringList {GetString(114)});
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(g_strRootPath + "/cut.jpg"));
    EXPECT_EQ(log().find("\tOnUpdateFinished"), std::string::npos) << log();
    EXPECT_NE(log().find("\tOnAllUpdataFinnished, the result 0\r\n"), std::string::npos);
    EXPECT_EQ(readFile(m_dir.file("data/kzScanServerLog.log")), std::string("\x01\x00\x00\x00", 4) + std::string(33, '\0'));
}

TEST_F(MainWindowTest, ArrivalsAndBatchEndsOnTheirOwn)
{
    kovrel_testing::ModalAnswerer answerer;
    scansvr_test::answerBox(answerer);
    scansvr_test::answerBox(answerer);
    scansvr_test::answerBox(answerer);
    FileListWidget* browser = m_window->fileListWidget();
    m_window->OnUpdateFinished(QString::fromStdString(m_dir.file("root/none.jpg")));
    EXPECT_EQ(answerer.answeredTexts(), QStringList {GetString(114)});
    EXPECT_EQ(browser->model()->pendingRuns(), 0);

    // A file the browser takes counts; one it does not take does not.
    writeFile(m_dir.file("root/one.jpg"), "1");
    writeFile(m_dir.file("root/notes.txt"), "1");
    m_window->OnUpdateFinished(QString::fromStdString(m_dir.file("root/one.jpg")));
    m_window->OnUpdateFinished(QString::fromStdString(m_dir.file("root/notes.txt")));
    EXPECT_EQ(browser->model()->pendingRuns(), 1);
    // One byte is no JPEG: its opening fails, told with its box.
    ASSERT_TRUE(scansvr_test::waitFor("one.jpg's failure box answered", [&]() { return answerer.pending() == 1; }));
    m_window->OnAllUpdataFinnished(false);
    EXPECT_EQ(answerer.answeredTexts(), QStringList({GetString(114), GetString(51), GetString(114)}));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(rows().isEmpty());

    // The count starts again after each batch's end.
    m_window->OnAllUpdataFinnished(true);
    EXPECT_EQ(answerer.answeredTexts().size(), 3);
    // The file's failure record, the failed batch's at once, then the batch whose one file failed.
    QList<_tag_TLogInfo> records;
    ASSERT_TRUE(ReadLogRecords(ScanLogPath(), records));
    EXPECT_EQ(records.size(), 3);
}

// One file that reaches the browser by two roads at once, or arrives twice, has one row, one thumbnail
// and one record: a refresh that lists the root while the file arrives (the window's first refresh meets
// the first upload), and the same name uploaded again.
TEST_F(MainWindowTest, AFileArrivingDuringARefreshOrAgainIsListedOnce)
{
    FileListWidget* browser = m_window->fileListWidget();
    const QString page = QString::fromStdString(m_dir.file("root/text.jpg"));
    const QString other = QString::fromStdString(m_dir.file("root/other.jpg"));
    ASSERT_TRUE(scansvr_test::makeJpeg(other, 300, 400, false, 200));
    struct Case {
        const char* name;
        std::function<void()> before;  // what the browser does as the upload is reported
        int uploads;
    };
    const std::vector<Case> cases = {
        {"full refresh", [browser]() { browser->model()->Refresh(true); }, 1},
        {"refresh keeping records", [browser]() { browser->model()->Refresh(false); }, 1},
        {"same name twice", []() {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(page);
        browser->model()->Refresh(true);
        ASSERT_TRUE(idle());
        ASSERT_EQ(rows(), QStringList({"other.jpg"}));
        ASSERT_TRUE(scansvr_test::makeJpeg(page, 320, 400, false, 200));
        c.before();
        for (int i = 0; i < c.uploads; ++i) {
            m_window->OnUpdateFinished(page);
            m_window->OnAllUpdataFinnished(true);
            ASSERT_TRUE(idle());
        }
        QStringList shown = rows();
        shown.sort();
        EXPECT_EQ(shown, QStringList({"other.jpg", "text.jpg"}));
        EXPECT_EQ(browser->thumbnails()->count(), 2);
        const QList<_tag_TScanileInfo>& records = browser->model()->records();
        EXPECT_EQ(std::count_if(records.begin(), records.end(),
                      [&page](const _tag_TScanileInfo& r) { return r.strFilePath == page; }),
                  1);
        for (int i = 0; i < records.size(); ++i)
            EXPECT_EQ(records[i].nIndex, i);
        const _tag_TScanileInfo record = browser->model()->GetFileInfo(page);
        EXPECT_NE(record.pProcess, nullptr);
        EXPECT_EQ(record.nPageCount, 1);
        // The upload's record is the one kept: the file may be deleted as a received one.
        EXPECT_TRUE(browser->model()->receivedPaths().contains(page));
        EXPECT_EQ(browser->model()->currentDir(), g_strRootPath);
    }
}

// Watches the message boxes while a test runs: the most shown at one moment.
class BoxWatch {
public:
    BoxWatch()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this]() {
            int shown = 0;
            for (QWidget* w : QApplication::topLevelWidgets())
                shown += qobject_cast<QMessageBox*>(w) != nullptr && w->isVisible();
            most = std::max(most, shown);
        });
        m_timer.start(5);
    }
    int most = 0;

private:
    QTimer m_timer;
};

int failureRecords()
{
    QList<_tag_TLogInfo> records;
    ReadLogRecords(ScanLogPath(), records);
    int failures = 0;
    for (const _tag_TLogInfo& r : records)
        failures += r.strName.isEmpty() && r.nPageCount == 0;
    return failures;
}

// What the first message box of a test showed: the box is held open (the
// answerer's step waits inside it until done() holds, serving events) and is
// closed afterwards. The test goes on only once the box has closed: it runs
// inside the box's event loop.
struct HeldBox {
    QString text;
    QString informative;
    bool shown = false;
};
// The box with its count is saved as a screenshot under the given name.
void holdFirstBox(kovrel_testing::ModalAnswerer& answerer, HeldBox& held, const std::string& what,
                  std::function<bool()> done, const std::string& screenshot)
{
    answerer.then(
        [&held, what, done, screenshot](QWidget* w) {
            QPointer<QMessageBox> box = qobject_cast<QMessageBox*>(w);
            scansvr_test::waitFor(what, done, 120000);
            if (!box)
                return;
            box->grab().save(QString::fromStdString(kovrel_testing::binaryDir() + "/tests/" + screenshot));
            held.shown = true;
            held.text = box->text();
            held.informative = box->informativeText();
            box->reject();
        },
        "QMessageBox");
}

// A burst of failed uploads through the real server: every failed batch is
// recorded, and the failures that come while the error box is up are counted
// into it instead of opening a box inside the box for each.
TEST_F(MainWindowTest, ABurstOfFailedUploadsKeepsOneCountedBox)
{
    m_window->startServer();
    const int sessions = 300;
    QProcess burst;
    QStringList burstArgs;
    for (const std::string& arg :
         scansvr_test::pythonPeer("upload_burst.py", 30, {g_strPort.toStdString(), std::to_string(sessions), "4"}))
        burstArgs << QString::fromStdString(arg);
    burst.start(burstArgs.takeFirst(), burstArgs);
    int refused = -1;
    auto burstDone = [&]() {
        if (refused < 0 && burst.state() == QProcess::NotRunning)
            sscanf(burst.readAllStandardOutput().constData(), "sessions %*d stor-failed %d", &refused);
        return refused >= 0 && failureRecords() >= refused;
    };
    BoxWatch watch;
    HeldBox held;
    {
        kovrel_testing::ModalAnswerer answerer(180000);
        holdFirstBox(answerer, held, "the burst's end and each refused upload recorded", burstDone,
                     "scansvr_counted_upload_failures.png");
        ASSERT_TRUE(answerer.waitAnswered([&]() { return burstDone() && settled(); }, 150000)) << failureRecords();
        ASSERT_TRUE(scansvr_test::waitFor("the burst's end and each refused upload recorded", burstDone, 150000))
            << failureRecords();
    }
    EXPECT_GT(refused, sessions / 2);
    EXPECT_EQ(failureRecords(), refused);
    EXPECT_TRUE(held.shown);
    EXPECT_EQ(held.text, GetString(114));
    EXPECT_EQ(held.informative, RepeatCountText(refused));
    EXPECT_EQ(watch.most, 1);

    // The next upload is served as usual.
    ASSERT_TRUE(scansvr_test::makeJpeg(QString::fromStdString(m_dir.file("after.jpg")), 120, 80, false, 200));
    std::string out;
    ASSERT_EQ(scansvr_test::runServed({"curl", "-sS", "--max-time", kovrel_testing::grownSecondsArg(30), "-u",
                                       std::string("admin:") + kPassword, "-T", m_dir.file("after.jpg"),
                                       "ftp://127.0.0.1:" + g_strPort.toStdString() + "/"},
                                      &out),
              0)
        << out;
    ASSERT_TRUE(scansvr_test::waitFor("after.jpg listed", [this]() { return rows().contains("after.jpg"); }));
    EXPECT_EQ(watch.most, 1);
}

// Hostile files through the real server: PostScript sent as a PDF that prints
// "Page 1000000", a JPEG whose header claims 26000 x 26000 pixels. Each is
// refused at once and recorded as a failure, one box counts them, the work
// folder stays small, and an ordinary file uploaded with them is listed.
TEST_F(MainWindowTest, HostileFilesAreRefusedAndTheNextUploadIsServed)
{
    m_window->startServer();
    const QByteArray postscript = "%!PS\n(Page 1000000\n) print quit\n";
    QStringList hostile;
    for (int i = 1; i <= 4; ++i) {
        const QString name = QStringLiteral("print%1.pdf").arg(i);
        writeFile(m_dir.file(name.toStdString()), postscript.toStdString());
        hostile << name;
    }
    ASSERT_TRUE(scansvr_test::makeClaimingJpeg(QString::fromStdString(m_dir.file("bomb.jpg")), 26000, 26000));
    hostile << "bomb.jpg";
    ASSERT_TRUE(scansvr_test::makeJpeg(QString::fromStdString(m_dir.file("after.jpg")), 120, 80, false, 200));

    BoxWatch watch;
    // The largest file in the work folder while the files are prepared.
    qint64 largest = 0;
    QTimer sizes;
    QObject::connect(&sizes, &QTimer::timeout, [&largest]() {
        for (const QFileInfo& f : QDir(g_strWorkPath).entryInfoList(QDir::Files))
            largest = std::max(largest, f.size());
    });
    sizes.start(5);

    QElapsedTimer clock;
    clock.start();
    qint64 listedAfter = -1;
    auto done = [&]() {
        if (listedAfter < 0 && rows().contains("after.jpg"))
            listedAfter = clock.elapsed();
        return listedAfter >= 0 && failureRecords() == hostile.size();
    };
    QStringList files;
    for (const QString& name : hostile)
        files << QString::fromStdString(m_dir.file(name.toStdString()));
    files << QString::fromStdString(m_dir.file("after.jpg"));
    QProcess upload;
    upload.start("curl", {"-sS", "--max-time", QString::fromStdString(kovrel_testing::grownSecondsArg(60)), "-u",
                          QStringLiteral("admin:") + kPassword, "-T", "{" + files.join(",") + "}",
                          "ftp://127.0.0.1:" + g_strPort + "/"});
    HeldBox held;
    {
        kovrel_testing::ModalAnswerer answerer(180000);
        holdFirstBox(answerer, held, "after.jpg listed and each hostile file recorded as a failure", done,
                     "scansvr_counted_refused_files.png");
        // Four workers at most prepare files: the ordinary one is listed only once the hostile ones let go of them.
        ASSERT_TRUE(answerer.waitAnswered([&]() { return done() && settled(); }, 90000))
            << rows().join(",").toStdString() << " " << failureRecords();
        ASSERT_TRUE(scansvr_test::waitFor("after.jpg listed and each hostile file recorded as a failure", done, 90000))
            << rows().join(",").toStdString() << " " << failureRecords();
    }
    std::cout << "ordinary file listed " << listedAfter << " ms after the upload began\n";
    ASSERT_TRUE(scansvr_test::waitFor("curl's end", [&upload]() { return upload.state() == QProcess::NotRunning; }));
    EXPECT_EQ(upload.exitCode(), 0) << upload.readAllStandardError().toStdString();
    ASSERT_TRUE(idle());
    EXPECT_EQ(rows(), QStringList{"after.jpg"});
    EXPECT_LT(largest, 16 << 20) << largest;
    EXPECT_TRUE(held.shown);
    EXPECT_EQ(held.text, GetString(51));
    EXPECT_EQ(held.informative, RepeatCountText(hostile.size()));
    EXPECT_EQ(watch.most, 1);
    // Nothing of the refused files is left behind: the working files are the listed file's page images.
    const _tag_TScanileInfo after = m_window->fileListWidget()->model()->GetFileInfo(g_strRootPath + "/after.jpg");
    ASSERT_NE(after.pProcess, nullptr);
    QStringList own;
    for (const tagTImageInfo& page : after.pProcess->m_listImages)
        own << QFileInfo(page.strImagePath).fileName() << QFileInfo(page.strPrevPath).fileName();
    for (const QFileInfo& f : QDir(g_strWorkPath).entryInfoList(QDir::Files))
        EXPECT_TRUE(own.contains(f.fileName())) << f.fileName().toStdString();
}

TEST_F(MainWindowTest, ShowRequestShowsTheWindow)
{
    g_pMainWindow = m_window.get();
    ASSERT_FALSE(m_window->isVisible());
    ShowMainWindow(SIGRTMIN + 1);
    EXPECT_TRUE(m_window->isVisible());
    g_pMainWindow = nullptr;
    ShowMainWindow(SIGRTMIN + 1);  // no window: only the record
    EXPECT_NE(log().find("\tShowMainWindow sig = " + std::to_string(SIGRTMIN + 1) + "\r\n"), std::string::npos);
}

// However deep the folder shown, its path never widens the browser: the page view keeps its room, and the label
// keeps the folder itself in sight.
TEST_F(MainWindowTest, ADeepFolderKeepsThePageViewInSight)
{
    m_window->resize(1200, 800);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    const int windowWidth = m_window->width();
    const int viewWidth = m_window->displayWidget()->width();
    ASSERT_GT(viewWidth, 300);

    // 15 folders of 240 bytes, most of a path's 4,096.
    QString deep = g_strRootPath;
    for (int level = 0; level < 15; ++level)
        deep += "/" + QString(80, QChar(0x6587)) + QString::number(level);  // 文…: 240 bytes and the level
    ASSERT_TRUE(QDir().mkpath(deep));
    m_window->fileListWidget()->model()->SetCurrentDir(deep, false);
    ASSERT_TRUE(idle());
    QApplication::processEvents();

    PathLabel* label = m_window->fileListWidget()->pathLabel();
    EXPECT_EQ(label->text(), deep);
    EXPECT_EQ(m_window->width(), windowWidth);
    EXPECT_EQ(m_window->displayWidget()->width(), viewWidth);
    EXPECT_LE(label->width(), m_window->fileListWidget()->width());
    const QString shown = label->shownText(label->contentsRect().width());
    ASSERT_TRUE(shown.startsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(deep.endsWith(shown.mid(1))) << shown.toStdString();
    m_window->hide();
}

// A settings dialog driven by hand.
class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scansvr_test::ensureApp();
        g_strPort = "2121";
        g_strUserName = "admin";
        g_strPassword = "qorbez";
        g_strRootPath = "/home/u/KovrelImages";
    }
    QLineEdit* field(SettingsDialog& d, const char* name) { return d.findChild<QLineEdit*>(name); }
};

TEST_F(SettingsDialogTest, ShowsTheSettingsWithTheirPasswordHidden)
{
    SettingsDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), GetString(35));
    EXPECT_EQ(field(dialog, "lineEditPort")->text(), "2121");
    EXPECT_EQ(field(dialog, "lineEditUserName")->text(), "admin");
    EXPECT_EQ(field(dialog, "lineEditPassword")->text(), "qorbez");
    EXPECT_EQ(field(dialog, "lineEditPassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field(dialog, "lineEditRootPath")->text(), "/home/u/KovrelImages");
    EXPECT_TRUE(field(dialog, "lineEditRootPath")->isReadOnly());
    EXPECT_TRUE(dialog.findChild<QPushButton*>("btnOK")->isDefault());
    EXPECT_EQ(dialog.size(), QSize(335, 235));
    // A picture to look at.
    dialog.show();
    EXPECT_TRUE(dialog.grab().save(QString::fromStdString(kovrel_testing::binaryDir() + "/tests/scansvr_settings.png")));
}

// A root folder of a name that is no UTF-8 reads in its field as the rows show it, and OK keeps it as it is.
TEST_F(SettingsDialogTest, TheRootFolderReadsAsTheRowsAndIsKeptAsItself)
{
    // "/home/u/扫描<U+2028>2026" in GB18030: a line separator among Chinese characters.
    const QString root = QFile::decodeName("/home/u/" + QByteArray::fromHex("c9a8c3e88136a635") + "2026");
    g_strRootPath = root;
    SettingsDialog dialog;
    dialog.show();
    EXPECT_EQ(field(dialog, "lineEditRootPath")->text().toStdString(),
              QStringLiteral("/home/u/扫描\uFFFD2026").toStdString());
    dialog.findChild<QPushButton*>("btnOK")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(QFile::encodeName(g_strRootPath), QFile::encodeName(root));
}

TEST_F(SettingsDialogTest, OkTakesOnlyAUsablePortAndLogin)
{
    struct Case {
        const char* typedPort;  // typed key by key, through the field's validator
        const char* user;
        const char* password;
        bool accepted;
    };
    const Case cases[] = {
        {"3000", "scanner", "pw2", true},
        {"80", "scanner", "pw2", true},  // unfinished input stands and is a port
        {"", "scanner", "pw2", false},
        {"0", "scanner", "pw2", false},
        {"3000", "", "pw2", false},
        {"3000", "scanner", "", false},
    };
    for (const Case& c : cases) {
        SetUp();
        SettingsDialog dialog;
        dialog.show();
        field(dialog, "lineEditPort")->clear();
        QTest::keyClicks(field(dialog, "lineEditPort"), c.typedPort);
        field(dialog, "lineEditUserName")->setText(c.user);
        field(dialog, "lineEditPassword")->setText(c.password);
        dialog.findChild<QPushButton*>("btnOK")->click();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted) << c.typedPort << c.user << c.password;
        EXPECT_EQ(dialog.isVisible(), !c.accepted);
        EXPECT_EQ(g_strPort, c.accepted ? QString(c.typedPort) : QString("2121"));
        EXPECT_EQ(g_strUserName, c.accepted ? QString(c.user) : QString("admin"));
        EXPECT_EQ(g_strPassword, c.accepted ? QString(c.password) : QString("qorbez"));
    }
    // A port the field would not let be typed is refused as well.
    SettingsDialog dialog;
    dialog.show();
    field(dialog, "lineEditPort")->setText("70000");
    dialog.findChild<QPushButton*>("btnOK")->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(g_strPort, "2121");
}

// OK with a login field left empty says what is missing and keeps the dialog open.
TEST_F(SettingsDialogTest, OkWithoutALoginSaysWhatIsMissing)
{
    struct Case {
        const char* user;
        const char* password;
        const char* message;
    };
    const Case cases[] = {
        {"", "pw2", "用户名不能为空！"},
        {"scanner", "", "密码不能为空！"},
        {"", "", "用户名和密码不能为空！"},
    };
    SettingsDialog dialog;
    dialog.show();
    QLabel* message = dialog.findChild<QLabel*>("labelMessage");
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->text().isEmpty());
    for (const Case& c : cases) {
        field(dialog, "lineEditPort")->setText("3000");
        field(dialog, "lineEditUserName")->setText(c.user);
        field(dialog, "lineEditPassword")->setText(c.password);
        dialog.findChild<QPushButton*>("btnOK")->click();
        EXPECT_TRUE(dialog.isVisible()) << c.message;
        EXPECT_EQ(message->text(), QString::fromUtf8(c.message));
        EXPECT_TRUE(message->isVisible());
        // The message sits inside the dialog, between the fields and the buttons.
        EXPECT_TRUE(dialog.rect().contains(message->geometry())) << c.message;
        EXPECT_EQ(g_strUserName, "admin");
        EXPECT_EQ(g_strPassword, "qorbez");
    }
    EXPECT_TRUE(dialog.grab().save(
        QString::fromStdString(kovrel_testing::binaryDir() + "/tests/scansvr_settings_missing_login.png")));
    // With both filled in, the dialog takes them and closes.
    field(dialog, "lineEditUserName")->setText("scanner");
    field(dialog, "lineEditPassword")->setText("pw2");
    dialog.findChild<QPushButton*>("btnOK")->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(g_strUserName, "scanner");
}

TEST_F(SettingsDialogTest, CancelAndCloseChangeNothing)
{
    for (int way = 0; way < 2; ++way) {
        SettingsDialog dialog;
        dialog.show();
        field(dialog, "lineEditPort")->setText("4000");
        field(dialog, "lineEditUserName")->setText("other");
        if (way == 0)
            dialog.findChild<QPushButton*>("btnCancel")->click();
        else
            dialog.close();
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(g_strPort, "2121");
        EXPECT_EQ(g_strUserName, "admin");
    }
}

TEST_F(SettingsDialogTest, BrowseChoosesTheRootInTheFolderDialog)
{
    TempDir dir;
    mkdir(dir.file("scans").c_str(), 0755);
    g_strLastPath = QString::fromStdString(dir.path());
    SettingsDialog dialog;
    QString title;
    kovrel_testing::ModalAnswerer answerer;
    answerer.then([](QWidget* d) { d->findChild<QPushButton*>("btnBrowse")->click(); }, "SettingsDialog")
        .then([](QWidget* d) { d->findChild<QPushButton*>("cancel")->click(); }, "FileDialog")
        .then([](QWidget* d) { d->findChild<QPushButton*>("btnBrowse")->click(); }, "SettingsDialog")
        .then(
            [&title](QWidget* d) {
                title = d->windowTitle();
                QListWidget* list = d->findChild<QListWidget*>("fileList");
                emit list->itemDoubleClicked(list->findItems("scans", Qt::MatchExactly).first());
                d->findChild<QLineEdit*>("fileName")->clear();
                d->findChild<QLineEdit*>("fileName")->setText("x");  // a name without "/": the folder shown
                d->findChild<QPushButton*>("ok")->click();
            },
            "FileDialog")
        .then([](QWidget* d) { d->findChild<QPushButton*>("btnCancel")->click(); }, "SettingsDialog");
    dialog.exec();
    EXPECT_EQ(title, GetString(91));
    EXPECT_EQ(field(dialog, "lineEditRootPath")->text().toStdString(), dir.file("scans"));
    EXPECT_EQ(g_strRootPath, "/home/u/KovrelImages");  // cancelled: the setting stays
    g_strLastPath.clear();
}

// A program named as asked (a copy of sleep), run as root or another user, ended with the test.
class NamedProcess {
public:
    NamedProcess(const TempDir& dir, const std::string& name, bool asNobody = false)
    {
        const std::string program = dir.file(name);
        writeFile(program, readFile("/bin/sleep"));
        chmod(program.c_str(), 0755);
        const kovrel_testing::ExecVectors vectors(asNobody ? std::vector<std::string> {"setpriv", "--reuid=nobody",
                                                      "--regid=nogroup", "--clear-groups", program, "60"}
                                                           : std::vector<std::string> {program, "60"});
        m_pid = fork();
        if (m_pid == 0) {
            execvp(vectors.argv()[0], vectors.argv());
            _exit(127);
        }
        // Until exec has happened the child still carries the test's name.
        scansvr_test::waitFor(
            "the child running as " + name,
            [this, name]() {
                std::string comm = readFile("/proc/" + std::to_string(m_pid) + "/comm");
                return comm == name.substr(0, 15) + "\n";
            },
            10000);
    }
    ~NamedProcess()
    {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

class InstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kovrel_testing::inSandbox())
            GTEST_SKIP() << kovrel_testing::sandboxFailure();
        scansvr_test::ensureApp();
        chmod(m_dir.path().c_str(), 0755);
        mkdir(m_dir.file("data").c_str(), 0700);
        scansvr_test::useDataFolder(m_dir.file("data"));
    }
    TempDir m_dir;
};

TEST_F(InstanceTest, OnlyTheSameUsersProcessOfTheExactNameCounts)
{
    EXPECT_EQ(GetPerPID(), -1);
    {
        NamedProcess decoy(m_dir, "kovrel_scansvr2");
        NamedProcess other(m_dir, "kovrel_scansvr", true);
        NamedProcess prefix(m_dir, "xkovrel_scansvr");
        EXPECT_EQ(GetPerPID(), -1);
    }
    NamedProcess mine(m_dir, "kovrel_scansvr");
    EXPECT_EQ(GetPerPID(), mine.pid());
}

// An instance that has ended but is not reaped yet can show no window: a new start must not hand over to it.
TEST_F(InstanceTest, AnEndedInstanceDoesNotCount)
{
    NamedProcess ended(m_dir, "kovrel_scansvr");
    kill(ended.pid(), SIGKILL);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(ended.pid()), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(GetPerPID(), -1);
}

TEST_F(InstanceTest, CleanUpRemovesOnlyTheWorkingFolder)
{
    const std::string data = m_dir.file("data");
    const std::set<std::string> kept = {"Config.dat", "kovrelscanserver.conf", "kzScanServerLog.log",
        "KovrelScanServerLog.txt", "kovrel_scanapp.conf", "Config.dat.bak", ".hidden", "page_20250101120000.bmp"};
    for (const std::string& name : kept)
        writeFile(data + "/" + name, "keep");
    mkdir((data + "/navi").c_str(), 0700);
    auto fillWork = [&]() {
        ASSERT_TRUE(EnsureWorkPath());
        mkdir((g_strWorkPath.toStdString() + "/doc").c_str(), 0700);
        writeFile(g_strWorkPath.toStdString() + "/scan_20250101120000.bmp", "work");
        writeFile(g_strWorkPath.toStdString() + "/doc/OFD.xml", "work");
        symlink(data.c_str(), (g_strWorkPath.toStdString() + "/link").c_str());
    };
    struct stat st;

    // Another instance of this user shares the working folder: it stays.
    fillWork();
    {
        NamedProcess other(m_dir, "kovrel_scansvr");
        MainWindow::DeleteAllDataFile();
        EXPECT_EQ(stat(g_strWorkPath.toStdString().c_str(), &st), 0);
    }
    // Another user's instance, or a name that only contains ours, does not count.
    {
        NamedProcess theirs(m_dir, "kovrel_scansvr", true);
        NamedProcess decoy(m_dir, "kovrel_scansvr2");
        MainWindow::DeleteAllDataFile();
        EXPECT_NE(stat(g_strWorkPath.toStdString().c_str(), &st), 0);
    }
    for (const std::string& name : kept)
        EXPECT_EQ(readFile(data + "/" + name), "keep") << name;
    EXPECT_EQ(stat((data + "/navi").c_str(), &st), 0);

    // The folder a link in the working folder pointed to is untouched.
    fillWork();
    MainWindow::DeleteAllDataFile();
    EXPECT_NE(stat(g_strWorkPath.toStdString().c_str(), &st), 0);
    for (const std::string& name : kept)
        EXPECT_EQ(readFile(data + "/" + name), "keep") << name;
}

}  // namespace
