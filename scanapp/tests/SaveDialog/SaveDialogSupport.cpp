// Test helpers of the save dialog.
#include "SaveDialogSupport.h"

#include <QDir>
#include <QImage>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSettings>

#include <QElapsedTimer>
#include <QTest>

#include <chrono>
#include <cstdlib>

#include "../ScanDriver/TempSpace.h"
#include "Gui/CustomWidget/Combobox.h"
#include "Gui/CustomWidget/ImgListView.h"
#include "Util/AppPaths.h"
#include "common/ThreadPool.h"
#include "testing/TestEnv.h"

namespace savedlg_test {

namespace {

// Set in setUpWorld and read through privateMounts. It stays false when the process isn't root or
// couldn't enter the namespace, and tests that need a mount then skip.
bool g_mounts = false;

}  // namespace

void setUpWorld()
{
    // Static because KOVREL_ROOT and g_Settings keep pointing into this folder long after the call
    // has returned.
    static kovrel_testing::TempDir root("savedlg-root");
    setenv("KOVREL_ROOT", root.path().c_str(), 1);
    const QString data = QString::fromStdString(root.path()) + "/opt/apps/com.kovrel.kovrel/files/data/tester";
    QDir().mkpath(data);
    g_Settings = new QSettings(data + "/kovrel_scanapp.conf", QSettings::IniFormat);
    std::string why;
    g_mounts = geteuid() == 0 && job_test::enterMountNamespace(&why);
}

bool privateMounts()
{
    return g_mounts;
}

kovrel::ImageInfo writePage(const std::string& path, const QString& name, int width)
{
    QImage picture(width, 40, QImage::Format_RGB888);
    // The red part changes with the width so that pages differ: 40 gives 60, 50 gives 70. The
    // remainder keeps it between 20 and 219, inside the colour range.
    picture.fill(QColor(20 + width % 200, 120, 200));
    // 7874 dots per metre is 200 dpi (200 / 0.0254), the same resolution the record gets below.
    picture.setDotsPerMeterX(7874);
    picture.setDotsPerMeterY(7874);
    EXPECT_TRUE(picture.save(QString::fromStdString(path), "BMP"));
    kovrel::ImageInfo info;
    info.name = name;
    info.filePath = QString::fromStdString(path);
    info.colorMode = kovrel::ColorMode::Color;
    info.resolution = kovrel::Resolution(static_cast<unsigned short>(200));
    info.width = static_cast<std::uint32_t>(width);
    info.height = 40;
    // Three bytes per pixel without the padding a BMP row has in the file: width 50 gives 150
    // here, 152 there.
    info.bytesPerLine = static_cast<std::uint32_t>(width * 3);
    return info;
}

QList<int> tiffWidths(const std::string& tiff)
{
    std::string out;
    QList<int> widths;
    // A failed run gives an empty list, which can't equal the widths a test expects.
    if (kovrel_testing::runProgram({"tiffinfo", tiff}, &out) != 0)
        return widths;
    const QRegularExpression width("Image Width: (\\d+)");
    auto it = width.globalMatch(QString::fromStdString(out));
    while (it.hasNext())
        widths << it.next().captured(1).toInt();
    return widths;
}

int pdfPages(const std::string& pdf)
{
    std::string out;
    if (kovrel_testing::runProgram({"qpdf", "--show-npages", pdf}, &out) != 0)
        return -1;
    return std::atoi(out.c_str());
}

void SaveDialogTest::SetUp()
{
    g_Settings->clear();
}

void SaveDialogTest::TearDown()
{
    // The dialog goes first, so that nothing it might store while being destroyed outlives the
    // clear.
    m_dialog.reset();
    g_Settings->clear();
}

void SaveDialogTest::makeDialog(int rows)
{
    for (int r = 0; r < rows; ++r) {
        const QString name = QString("page%1").arg(r);
        // Each row has its own width, so a page can be recognised in an output file: row 2 is 60
        // pixels wide.
        const kovrel::ImageInfo info = writePage(pageFile(r), name, 40 + 10 * r);
        auto* item = new QStandardItem(name);
        item->setData(QVariant::fromValue(info), Qt::UserRole);
        item->setData(QImage(info.filePath).scaled(105, 102, Qt::KeepAspectRatio), Qt::DecorationRole);
        // Rows are appended, so a test that calls makeDialog again clears m_model first.
        m_model.appendRow(item);
    }
    m_dialog = std::make_unique<SaveImgWidget>();
    m_dialog->setImgModel(&m_model);
    // The constructor loads a folder from the settings; setting the edit afterwards replaces it
    // with the private one.
    child<QLineEdit>("pathEdit")->setText(QString::fromStdString(m_out.path()));
}

void SaveDialogTest::select(std::initializer_list<int> rows)
{
    QItemSelectionModel* selection = child<ImgListView>("imgListView")->selectionModel();
    for (int row : rows)
        selection->select(m_model.index(row, 0), QItemSelectionModel::Select);
}

void SaveDialogTest::setFormat(int format)
{
    Combobox* box = child<Combobox>("formatCbx");
    // Looks the format up by its stored number, not its position: 7 sits at index 6, because 6
    // isn't offered.
    box->setCurrentIndex(box->findData(format, Qt::UserRole, Qt::MatchExactly));
}

std::string SaveDialogTest::pageFile(int row) const
{
    return m_pages.file("page" + std::to_string(row) + ".bmp");
}

}  // namespace savedlg_test
