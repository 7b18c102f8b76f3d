// A push from the device's panel the way a user's push arrives: a scanner on a fake USB bus whose push
// endpoint holds the command and whose bulk endpoints lead to the scanner simulator; the window's own
// monitors see the command and the window scans through the real driver. Fast save leaves one merged
// document that qpdf or tiffinfo accept; without fast save the pages join the list.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Gui/CustomWidget/ProgressWidget.h"
#include "Gui/CustomWidget/StripeRadioButton.h"
#include "Gui/CustomWidget/StripeRadioSW.h"
#include "Gui/MainWindow.h"
#include "Gui/PushSettingDlg.h"
#include "lldscan/ScanTestSupport.h"
#include "Util/FileLocker.h"
#include "common/FixedPath.h"
#include "WindowTestUtil.h"
#include "fakeusb/FakeUsb.h"
#include "testing/ModalAnswerer.h"
#include "testing/TestEnv.h"
#include "ui_PushSettingDlg.h"

using windowtest::filesBelow;
using windowtest::UrlRecorder;
using windowtest::window;

namespace {

// A scan simulator sits behind one end of a socket pair, a fake USB device holds the other end,
// and the shared main window finds that device by itself. SetUp points the push dialog's save path
// at a folder of the test's own; plugAndPush then queues the command, and waitPushedJob follows
// the resulting job to its end. After that the test looks at the saved files, the page list and
// the recorded transfers, and unplugs before the next case. Window and bus outlive the fixture, so
// TearDown restores the path and turns both switches on.
constexpr uint16_t kVendor = 0x7D5C;
constexpr uint16_t kPlatform13 = 0x0D01;  // a platform-13 model of the registry
constexpr uint8_t kBus = 3;
constexpr uint8_t kPushEndpoint = 0x85;
constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 440;
constexpr int kPages = 3;

// The ten bytes of a push command: 150 dpi, colour, paper code 0, the format's index, the feeder, merge.
std::vector<uint8_t> pushCommand(int format, bool merge)
{
    // Bytes not set below stay 0. Format 2 with merge gives 00 01 02 00 02 02 01 00 00 00.
    std::vector<uint8_t> command(10, 0);
    command[1] = 1;
    command[2] = 2;
    command[5] = 2;
    command[4] = static_cast<uint8_t>(format);
    command[6] = merge ? 1 : 0;
    return command;
}

class UsbPush : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(windowtest::fakeUsb(), nullptr);
        ASSERT_TRUE(out.isValid());
        window().progressWidget()->setWindowModality(Qt::NonModal);
        window().cleanImgs();
        PushSettingDlg* dialog = window().pushSettingDlg();
        keptPath = dialog->form()->savePathEdit->text();
        dialog->form()->savePathEdit->setText(out.path());
        dialog->setPushSetting(false);
    }
    void TearDown() override
    {
        // Also covers a test that stopped at a failed assertion before its own unplug; a second
        // call finds nothing left to do.
        unplug();
        PushSettingDlg* dialog = window().pushSettingDlg();
        // Only the form is changed here; setPush ends with setPushSetting, so path and switches
        // are handed over together.
        dialog->form()->savePathEdit->setText(keptPath);
        setPush(true, true);
    }
    void setPush(bool push, bool fastSave)
    {
        PushSettingDlg* dialog = window().pushSettingDlg();
        dialog->form()->pushRbtn->m_switch->setChecked(push);
        dialog->form()->quickSaveRbtn->m_switch->setChecked(fastSave);
        dialog->setPushSetting(false);
    }

    // Plugs a scanner at the address whose panel sends the command and whose pages come from a simulator.
    void plugAndPush(uint8_t address, const std::vector<uint8_t>& command)
    {
        int fds[2];
        // fds[0] goes to the simulator and fds[1] to the fake device. SOCK_CLOEXEC keeps both ends
        // out of the programs the test starts while the device is plugged, such as qpdf and
        // tiffinfo.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        // Dialect 13 has to agree with the product id below, since the driver is chosen from what
        // the device reports and must find a simulator that speaks the same way.
        sim.reset(new scansim::ScanSim(scan_test::dialectOf(13), scenario));
        sim->adopt(fds[0]);
        bridge = fds[1];
        kovrel_testing::FakeUsbDevice described;
        described.vid = kVendor;
        described.pid = kPlatform13;
        described.bus = kBus;
        described.address = address;
        described.product = "Scanner Product";
        kovrel_testing::FakeInterface scan;
        scan.number = 0;
        // Bit 7 of an endpoint address marks the direction towards the host: 0x85 and 0x81 are
        // read, 0x02 is written.
        scan.alts.push_back({"Scanner Data", {{kPushEndpoint, LIBUSB_TRANSFER_TYPE_INTERRUPT, 16},
                                              {0x81, LIBUSB_TRANSFER_TYPE_BULK},
                                              {0x02, LIBUSB_TRANSFER_TYPE_BULK}}});
        described.interfaces.push_back(scan);
        described.implicitClaim = true;  // the monitor reads the push endpoint without claiming
        described.bridgeFd = bridge;
        kovrel_testing::FakeUsb& bus = *windowtest::fakeUsb();
        // Points at the bus's own entry, not at the local description; unplug needs that entry and
        // clears the pointer.
        device = &bus.addDevice(described);
        bus.queueInPacket(*device, kPushEndpoint, command);
    }
    // The device leaves the bus first, then the simulator stops, and the bridge is closed last.
    // Closed earlier, its descriptor number could be reused for another file while the device
    // still refers to it. Each handle is tested and cleared, so calls may be repeated.
    void unplug()
    {
        if (device != nullptr)
            windowtest::fakeUsb()->unplug(*device);
        device = nullptr;
        if (sim)
            sim->stop();
        sim.reset();
        if (bridge >= 0)
            ::close(bridge);
        bridge = -1;
    }
    // Bytes read from the bulk IN endpoint of the device at the address.
    static long bulkBytesIn(uint8_t address)
    {
        long bytes = 0;
        // Only successful transfers count. The address keeps the cases apart, as each plugs its
        // device at a new one.
        for (const kovrel_testing::FakeTransfer& t : windowtest::fakeUsb()->transfers()) {
            if (t.bus == kBus && t.address == address && t.endpoint == 0x81 && t.result == 0)
                bytes += t.transferred;
        }
        return bytes;
    }
    // Waits for the job the push starts and for its end.
    void waitPushedJob()
    {
        // The start has to be seen before the end is awaited: before the push is taken no scan is
        // running either, and the second wait would succeed at once.
        ASSERT_TRUE(windowtest::waitFor("the pushed scan started", [] { return window().isScanRunning(); }, 20000))
            << "no push was taken";
        ASSERT_TRUE(windowtest::waitFor("the pushed scan's end", [] { return !window().isScanRunning(); }, 60000));
        // Awaited separately, because isScanRunning turning false does not by itself show that the
        // file is gone.
        ASSERT_TRUE(windowtest::waitFor(
            "the scan's lock file removed",
            [] { return !QFile::exists(QString::fromStdString(fixedPath(kScanRunningLockPath))); }, 5000));
    }

    driver_test::ScaledClock clock{50};
    scansim::Scenario scenario = [] {
        scansim::Scenario s;
        for (int i = 0; i < kPages; ++i)
            s.pages.push_back(scan_test::jpegPage(kWidth, kHeight, i + 1));
        return s;
    }();
    std::unique_ptr<scansim::ScanSim> sim;
    // -1 means no descriptor; 0 would be a valid one, hence the test for >= 0 in unplug.
    int bridge = -1;
    kovrel_testing::FakeUsbDevice* device = nullptr;
    // Lies under the home folder and not under TMPDIR, so saved documents never appear in the
    // before and after lists of temporary files. The folder goes away with the fixture.
    QTemporaryDir out{QDir::homePath() + "/push-out-XXXXXX"};
    QString keptPath;
};

TEST_F(UsbPush, APanelPushIsScannedOverUsbAndSavedOrListed)
{
    struct Case {
        const char* what;
        bool fastSave;
        int formatIndex;  // 0 TIFF, 2 PDF
        const char* suffix;
    } cases[] = {
        {"fast save to PDF", true, 2, ".pdf"},
        {"fast save to TIFF", true, 0, ".tiff"},
        {"without fast save", false, 2, nullptr},
    };
    const QString temp = qEnvironmentVariable("TMPDIR");
    // The cases use addresses 20, 21 and 22. The increment happens in the call to plugAndPush,
    // which is why the byte count below asks for address - 1.
    uint8_t address = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window().cleanImgs();
        setPush(true, c.fastSave);
        // Taken after the list is emptied and before the push, so that any page file left behind
        // by the save shows as a difference.
        const QStringList before = filesBelow(temp);
        UrlRecorder urls;
        kovrel_testing::ModalAnswerer answerer(60000);
        // Without fast save no answer is queued, so pending is 0 from the start and the wait below
        // returns at once.
        if (c.fastSave)
            answerer.thenDone(1, "MessageBox");
        plugAndPush(address++, pushCommand(c.formatIndex, c.fastSave));
        waitPushedJob();
        ASSERT_TRUE(windowtest::waitFor("the save's message answered", [&] { return answerer.pending() == 0; }, 30000));
        EXPECT_FALSE(window().pushDevice());
        EXPECT_GT(bulkBytesIn(address - 1), 0) << "the pages came over the device's bulk endpoint";

        const QStringList saved = QDir(out.path()).entryList(QDir::Files);
        if (!c.fastSave) {
            EXPECT_TRUE(saved.isEmpty());
            QStandardItemModel* model = window().imgModel();
            ASSERT_EQ(model->rowCount(), kPages);
            for (int row = 0; row < kPages; ++row) {
                const kovrel::ImageInfo info = model->index(row, 0).data(Qt::UserRole).value<kovrel::ImageInfo>();
                // Loading the file and comparing 320 by 440 shows that a whole page was decoded
                // and not just that a row was added.
                EXPECT_EQ(QImage(info.filePath).size(), QSize(kWidth, kHeight)) << info.filePath.toStdString();
            }
            // Needed on this early way out too: the next plugAndPush overwrites device, simulator
            // and bridge.
            unplug();
            continue;
        }
        EXPECT_TRUE(answerer.answeredTexts().value(0).contains(QString::fromUtf8("保存成功")))
            << answerer.answeredTexts().join(" | ").toStdString();
        EXPECT_EQ(window().imgModel()->rowCount(), 0);
        // Exactly one file for three pages shows the merge. It relies on each case deleting its
        // document at the end.
        ASSERT_EQ(saved.size(), 1);
        const std::string document = (out.path() + "/" + saved.at(0)).toStdString();
        EXPECT_TRUE(saved.at(0).endsWith(c.suffix));
        std::string report;
        if (c.formatIndex == 2) {
            EXPECT_EQ(kovrel_testing::runProgram({"qpdf", "--check", document}, &report), 0) << report;
            // Emptied so that atoi finds the page count at the start of the text and not the
            // output of the check.
            report.clear();
            ASSERT_EQ(kovrel_testing::runProgram({"qpdf", "--show-npages", document}, &report), 0);
            EXPECT_EQ(std::atoi(report.c_str()), kPages);
        } else {
            // A multi-page TIFF holds one directory per page and tiffinfo prints a heading for
            // each, so three headings mean three pages.
            ASSERT_EQ(kovrel_testing::runProgram({"tiffinfo", document}, &report), 0) << report;
            EXPECT_EQ(QString::fromStdString(report).count("TIFF Directory at offset"), kPages) << report;
        }
        // The page files existed only for the save.
        EXPECT_EQ(filesBelow(temp), before);
        EXPECT_EQ(urls.urls.size(), 1);
        QFile::remove(QString::fromStdString(document));
        unplug();
    }
}

}  // namespace
