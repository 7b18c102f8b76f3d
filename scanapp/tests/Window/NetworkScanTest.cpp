// The window with the real driver against the scanner simulator on 127.0.0.1 in the program's own
// network namespace: a feeder scan of four pages whose pixels are djpeg's, and a cut connection.
#include <QFile>
#include <QImage>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <cstring>

#include "Gui/CustomWidget/LogDetailInfo.h"
#include "Gui/CustomWidget/ProgressWidget.h"
#include "Gui/CustomWidget/ScanLogWidget.h"
#include "Gui/CustomWidget/ShowLogDelegate.h"
#include "Gui/MainWindow.h"
#include "lldscan/ScanTestSupport.h"
#include "Util/FileLocker.h"
#include "common/FixedPath.h"
#include "WindowTestUtil.h"
#include "testing/ModalAnswerer.h"

namespace {

constexpr uint32_t kWidth = 620;
constexpr uint32_t kHeight = 880;
constexpr unsigned short kDpi = 150;

// Colour feeder parameters in pixels of exactly the pages' size: nothing cut or scaled.
kovrel::ScanParams plainParams()
{
    // Width and height are the same constants the tests pass to jpegPage, which is what allows a
    // byte-for-byte comparison with the decoded source later.
    kovrel::ScanParams p;
    p.source = kovrel::ScanSrc::Adf;
    p.colorMode = kovrel::ColorMode::Color;
    p.resolution = kovrel::Resolution(kDpi);
    p.unit = kovrel::PaperUnit::Pixel;
    p.width = kWidth;
    p.height = kHeight;
    p.imgProc.gamma = 10;
    p.imgProc.imageScale = 100;
    p.imgProc.whiteningData = {0, 0, 0, 0};
    return p;
}

class NetworkScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here bypasses the test body, but TearDown still runs, with sim still null.
        if (!windowtest::privateNetwork())
            GTEST_SKIP() << "no private network namespace";
        // The tests share one window, so pages left by an earlier scan are cleared; otherwise the
        // row count of 4 and the page names would not belong to this scan alone.
        window().progressWidget()->setWindowModality(Qt::NonModal);
        window().cleanImgs();
    }
    void TearDown() override
    {
        if (sim)
            sim->stop();
    }
    static MainWindow& window() { return windowtest::window(); }

    void plug(const scansim::Scenario& s)
    {
        // The simulator must be listening before the device is selected. Its port and the model
        // both come from platform 13, so the two numbers have to change together.
        sim.reset(new scansim::ScanSim(scansim::Dialect::A3, s));
        ASSERT_TRUE(sim->start("127.0.0.1", scansim::scannerPort(13)));
        kovrel::SimpleScannerInfo info = windowtest::modelOfPlatform(13);
        info.m_addr = "127.0.0.1";
        info.m_connType = kovrel::ConnectionType::Network;
        window().onDeviceSelected(info);
        ASSERT_TRUE(window().currentDevice());
    }
    // Waits for the start first: right after onExecScan the scan may not be running yet, and the
    // wait for its end would then succeed at once. The lock file gets its own wait because the
    // running state alone does not show that it is gone, and it must not linger into the next
    // scan.
    void scanAndWait()
    {
        window().onExecScan(plainParams());
        ASSERT_TRUE(windowtest::waitFor("the scan started", [] { return window().isScanRunning(); }, 10000));
        ASSERT_TRUE(windowtest::waitFor("the scan's end", [] { return !window().isScanRunning(); }, 60000));
        ASSERT_TRUE(windowtest::waitFor(
            "the scan's lock file removed",
            [] { return !QFile::exists(QString::fromStdString(fixedPath(kScanRunningLockPath))); }, 5000));
    }

    // Declared before sim, so it is constructed first and destroyed last, covering the simulator's
    // whole life.
    driver_test::ScaledClock clock{50};
    std::unique_ptr<scansim::ScanSim> sim;
};

TEST_F(NetworkScan, FourFeederPagesInOrderWithDjpegsPixels)
{
    scansim::Scenario s;
    for (int i = 0; i < 4; ++i)
        s.pages.push_back(scan_test::jpegPage(kWidth, kHeight, i + 1));
    plug(s);
    kovrel_testing::ModalAnswerer guard;
    scanAndWait();

    QStandardItemModel* model = window().imgModel();
    ASSERT_EQ(model->rowCount(), 4);
    // The first page's leading 15 characters serve as the prefix expected of all four names; the
    // loop adds an underscore and the page number padded to four digits, so the third page ends in
    // _0003.
    const QString start = model->index(0, 0).data().toString().left(15);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(model->index(i, 0).data().toString(), QStringLiteral("%1_%2").arg(start).arg(i + 1, 4, 10, QChar('0')));
        const kovrel::ImageInfo info = model->index(i, 0).data(Qt::UserRole).value<kovrel::ImageInfo>();
        // Three bytes per pixel, to match the layout of the djpeg output.
        const QImage page = QImage(info.filePath).convertToFormat(QImage::Format_RGB888);
        ASSERT_EQ(page.size(), QSize(kWidth, kHeight));
        const scan_test::Picture expected = scan_test::djpeg(s.pages[static_cast<size_t>(i)].jpeg);
        // The offsets below assume three components; with another count they would address the
        // wrong bytes.
        ASSERT_EQ(expected.components, 3);
        bool same = true;
        // Goes row by row because QImage may pad its scan lines, while the expected pixels are
        // packed: row 2 starts at byte 2 * 620 * 3 = 3720.
        for (uint32_t y = 0; y < kHeight && same; ++y)
            same = std::memcmp(page.constScanLine(static_cast<int>(y)), &expected.pixels[y * kWidth * 3], kWidth * 3) == 0;
        EXPECT_TRUE(same) << "the page's pixels are djpeg's";
    }
    QStandardItemModel* log = window().scanLogWidget()->model();
    // The log is not cleared in SetUp, so only its last row is taken as this scan's record.
    const auto entry = log->item(log->rowCount() - 1)->data(ShowLogDelegate::RecordRole).value<LOG::LogDetailInfo>();
    EXPECT_EQ(entry.m_pages, 4u);
    EXPECT_EQ(entry.m_status, kovrel::ScanStatus::Done);
    EXPECT_EQ(entry.m_resolution.x, kDpi);
}

TEST_F(NetworkScan, ACutConnectionEndsTheJobInBoundedTime)
{
    scansim::Scenario s;
    for (int i = 0; i < 3; ++i)
        s.pages.push_back(scan_test::jpegPage(kWidth, kHeight, i + 1));
    s.cutStreamAfterBytes = 60000;
    plug(s);
    kovrel_testing::ModalAnswerer answerer(60000);
    // Queued before the scan starts, since the message box can appear while scanAndWait() is still
    // waiting.
    answerer.thenDone(1, "MessageBox");
    // The limit on the wait for the scan's end is the bound meant by the test's name: a job
    // hanging on the dead connection fails there.
    scanAndWait();
    // The scan can stop running before its message has been answered, so the queue is awaited
    // separately; pending() at 0 shows that the expected box did appear.
    ASSERT_TRUE(windowtest::waitFor("the error message answered", [&] { return answerer.pending() == 0; }, 10000));
    EXPECT_TRUE(kovrel::isError(window().scanStatus())) << static_cast<int>(window().scanStatus());
}

}  // namespace
