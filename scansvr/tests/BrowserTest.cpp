// The browser of received files: rows and thumbnails, refresh, clicks, arriving files and their batch record, deletion.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <vector>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QHelpEvent>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QSplitter>
#include <QStyle>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include "BrowserSupport.h"
#include "ChangeOnFirstRead.h"
#include "DeletionWatch.h"
#include "ModalAnswer.h"
#include "Common/Globals.h"
#include "Common/ScanLog.h"
#include "Common/Utils.h"
#include "Common/StringTable.h"
#include "Common/WorkSpace.h"
#include "Document/FileIdentity.h"
#include "Model/FolderRules.h"
#include "Document/ImageInfo.h"
#include "Document/ImageProcess.h"
#include "Model/FailedOpenings.h"
#include "Records/ListedRecords.h"
#include "Records/Thumbnails.h"
#include "Gui/DisplayImageWidget.h"
#include "Gui/FileListWidget.h"
#include "Gui/PathLabel.h"
#include "Gui/MainWindow.h"
#include "Gui/OCRText.h"
#include "Image/PageImage.h"
#include "Gui/ProgressBar.h"
#include "Gui/ProgressDlg.h"
#include "Records/RecordsStore.h"
#include "OpenCounts.h"
#include "StoreProbe.h"
#include "TestSupport.h"
#include "ViewWorkWatch.h"
#include "sandbox/Sandbox.h"
#include "testing/ModalAnswerer.h"
#include "testing/StubPrograms.h"
#include "testing/TestEnv.h"
#include "testing/Screenshot.h"
#include "testing/TempDir.h"
#include "testing/Waits.h"

using scansvr_test::makeJpeg;
using scansvr_test::makePdf;
using scansvr_test::readAll;
using scansvr_test::waitFor;
using scansvr_test::writeAll;

namespace {

QList<_tag_TLogInfo> logRecords()
{
    QList<_tag_TLogInfo> records;
    ReadLogRecords(ScanLogPath(), records);
    return records;
}

QString fileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

class Browser : public scansvr_test::ReceiverTest {
protected:
    // Waits until every thumbnail shows its picture (they come from workers after the rows).
    ::testing::AssertionResult picturesShown() const
    {
        return waitFor("every thumbnail pictured", [this]() {
            for (int i = 0; i < browser()->thumbnails()->count(); ++i) {
                if (browser()->thumbnails()->item(i)->icon().isNull())
                    return false;
            }
            return true;
        });
    }

    // JPEG files of different sizes under the root (or a folder of it).
    QStringList jpegs(const QStringList& names, const QString& folder = QString()) const
    {
        QStringList paths;
        int width = 300;
        for (const QString& name : names) {
            const QString path = r->root(folder.isEmpty() ? name : folder + "/" + name);
            QDir().mkpath(QFileInfo(path).absolutePath());
            EXPECT_TRUE(makeJpeg(path, width, width * 4 / 3, false, 200)) << name;
            width += 40;
            paths << path;
        }
        return paths;
    }

private:
};

TEST_F(Browser, TableRowsShowNameSizeTypeAndPages)
{
    EXPECT_EQ(browser()->table()->columnCount(), 5);
    QStringList header;
    for (int c = 0; c < 5; ++c)
        header << browser()->table()->horizontalHeaderItem(c)->text();
    EXPECT_EQ(header, QStringList({"", "文件名称", "大小", "类型", "页数"}));

    struct Case {
        QString path;
        bool folder;
        int size;  // units of 100 bytes
        int pages;
        QString sizeText, typeText, pagesText;
        const char* icon;
    };
    const Case cases[] = {
        {"/r/empty.jpg", false, 0, 1, "0.0KB", "JPG 文件", "1", ":/res/res/img.bmp"},
        {"/r/tiny.tif", false, 1, 2, "0.1KB", "TIF 文件", "2", ":/res/res/img.bmp"},
        {"/r/doc.pdf", false, 123, 3, "12.3KB", "PDF 文件", "3", ":/res/res/PDF.png"},
        {"/r/big.bmp", false, 10486, 0, "1048.6KB", "BMP 文件", "", ":/res/res/img.bmp"},
        {"/r/sub", true, 323, 5, "32.3KB", "文件夹", "5", ":/res/res/folder.png"},
    };
    for (const Case& c : cases) {
        _tag_TScanileInfo record;
        record.strFilePath = c.path;
        record.bFolder = c.folder;
        record.nFileSize = c.size;
        record.nPageCount = c.pages;
        browser()->AddToTable(record, 0);
        QTableWidget* t = browser()->table();
        EXPECT_EQ(t->item(0, 1)->text(), fileName(c.path));
        EXPECT_EQ(t->item(0, 2)->text(), c.sizeText) << c.path;
        EXPECT_EQ(t->item(0, 3)->text(), c.typeText) << c.path;
        EXPECT_EQ(t->item(0, 4)->text(), c.pagesText) << c.path;
        EXPECT_EQ(t->item(0, 0)->checkState(), Qt::Unchecked);
        EXPECT_EQ(t->item(0, 1)->icon().pixmap(16).toImage(), QIcon(c.icon).pixmap(16).toImage()) << c.path;
    }
    EXPECT_EQ(r->rows(), QStringList({"sub", "big.bmp", "doc.pdf", "tiny.tif", "empty.jpg"}));
}

// A day folder's names, as devices name their scans: the browser takes 4 tenths of the window's width and the name
// column all of the table's width that the other columns leave, every column in sight (at 1920 x 1080 the day's
// names are then read whole). A name longer than the column shows whole under the pointer, in the table and under
// the thumbnails.
TEST_F(Browser, TheNameColumnTakesTheFreeWidthAndACutNameShowsWholeUnderThePointer)
{
    const QString day = r->root("20261104");
    ASSERT_TRUE(QDir().mkpath(day));
    QStringList names;
    for (int i = 1; i <= 8; ++i) {
        names << QStringLiteral("20261104%1_%2.jpg")
                     .arg(93015 + 137 * i, 6, 10, QLatin1Char('0'))
                     .arg(i, 4, 10, QLatin1Char('0'));
        ASSERT_TRUE(makeJpeg(day + "/" + names.last(), 120, 160, false, 200));
    }
    names << QStringLiteral("20261104101531_0009.pdf");
    ASSERT_TRUE(makePdf(day + "/" + names.last(), {"One", "Two"}));
    const QString longName = QStringLiteral("20261104111500_") + QString(160, QLatin1Char('x')) + ".jpg";
    names << longName;
    ASSERT_TRUE(makeJpeg(day + "/" + longName, 120, 160, false, 200));
    window()->resize(1920, 1080);
    window()->show();
    browser()->model()->SetCurrentDir(day, false);
    ASSERT_TRUE(r->idle());
    ASSERT_TRUE(picturesShown());
    QStringList rows = r->rows();
    rows.sort();
    names.sort();
    ASSERT_EQ(rows, names);
    kovrel_testing::grabWidget(window(), "scansvr", "day_folder_names");

    // The browser's share of the window: 4 to the page view's 6.
    const QSplitter* splitter = qobject_cast<QSplitter*>(browser()->parentWidget());
    ASSERT_NE(splitter, nullptr);
    const QList<int> sizes = splitter->sizes();
    ASSERT_EQ(sizes.size(), 2);
    EXPECT_NEAR(sizes[0] * 10.0 / (sizes[0] + sizes[1]), 4.0, 0.2) << sizes[0] << " : " << sizes[1];

    // Every column in sight, side by side; the name column takes what the others leave.
    QTableWidget* table = browser()->table();
    const QHeaderView* header = table->horizontalHeader();
    int others = 0;
    for (int c = 0; c < table->columnCount(); ++c) {
        EXPECT_GE(header->sectionViewportPosition(c), 0) << c;
        if (c != 1)
            others += header->sectionSize(c);
    }
    EXPECT_EQ(header->sectionSize(1), table->viewport()->width() - others);
    EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0);

    // The long name cut short shows whole under the pointer, in both views.
    const int row = r->rows().indexOf(longName);
    const auto tipAt = [](QWidget* viewport, const QPoint& at) {
        QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tipAt(table->viewport(), table->visualRect(table->model()->index(row, 1)).center()), longName);
    QToolTip::hideText();
    window()->OnChangeShowMode();
    ASSERT_FALSE(browser()->tableMode());
    QListWidget* list = browser()->thumbnails();
    list->scrollToItem(list->item(row));
    EXPECT_EQ(tipAt(list->viewport(), list->visualItemRect(list->item(row)).center()), longName);
    QToolTip::hideText();
    window()->OnChangeShowMode();
}

TEST_F(Browser, ThumbnailBoxesFollowThePageShape)
{
    struct Case {
        int w, h;
        QSize box;
    };
    const Case cases[] = {
        {100, 120, QSize(96, 128)},  // wider than 97
        {90, 120, QSize(90, 120)},
        {97, 127, QSize(97, 127)},
        {200, 90, QSize(128, 96)},
        {120, 90, QSize(120, 90)},
        {300, 400, QSize(96, 128)},
    };
    // Scans of these shapes in the root, listed as the user meets them.
    for (size_t i = 0; i < std::size(cases); ++i)
        ASSERT_TRUE(makeJpeg(r->root(QString("f%1.jpg").arg(i)), cases[i].w, cases[i].h, false, 200));
    browser()->model()->Refresh(true);
    ASSERT_TRUE(r->idle());
    ASSERT_TRUE(picturesShown());
    ASSERT_EQ(browser()->thumbnails()->count(), static_cast<int>(std::size(cases)));
    for (int i = 0; i < browser()->thumbnails()->count(); ++i) {
        QListWidgetItem* item = browser()->thumbnails()->item(i);
        const Case& c = cases[item->text().mid(1, 1).toInt()];
        EXPECT_EQ(item->toolTip(), item->text());
        EXPECT_EQ(item->sizeHint(), QSize(150, 150));
        EXPECT_EQ(item->checkState(), Qt::Unchecked);
        EXPECT_EQ(item->icon().availableSizes(), QList<QSize>{c.box}) << c.w << "x" << c.h;
    }
}

TEST_F(Browser, RefreshListsFoldersAtOnceAndFilesAsTheirRunsEnd)
{
    for (const char* folder : {"b-folder", "A-folder", "c-folder", ".hidden"})
        QDir().mkpath(r->root(folder));
    const QStringList files = jpegs({"one.jpg", "two.JPG", "three.jpeg", "four.jpg", "five.jpg"});
    makePdf(r->root("doc.pdf"), {"Page"});
    QImage(10, 10, QImage::Format_RGB32).save(r->root("picture.png"));
    QImage(10, 10, QImage::Format_RGB32).save(r->root("picture.bmp"));
    QFile::copy(files[0], r->root(".hidden.jpg"));
    QFile::link(files[0], r->root("link.jpg"));
    QFile::link(r->root("A-folder"), r->root("link-folder"));

    QSignalSpy opened(browser(), &FileListWidget::OpenFileEnd_sig);
    browser()->model()->Refresh(true);
    ASSERT_NE(browser()->progressDialog(), nullptr);
    EXPECT_EQ(browser()->progressDialog()->labelText(), GetString(59));
    EXPECT_EQ(browser()->progressDialog()->windowTitle(), GetString(122));
    ASSERT_TRUE(r->idle());
    const QStringList rows = r->rows();
    ASSERT_EQ(rows.size(), 9);
    EXPECT_EQ(rows.mid(0, 3), QStringList({"A-folder", "b-folder", "c-folder"}));
    QStringList fileRows = rows.mid(3);
    fileRows.sort();
    EXPECT_EQ(fileRows, QStringList({"doc.pdf", "five.jpg", "four.jpg", "one.jpg", "three.jpeg", "two.JPG"}));
    EXPECT_EQ(r->thumbnails(), rows);
    EXPECT_EQ(browser()->model()->listedFiles().size(), 6);
    EXPECT_EQ(browser()->model()->records().size(), 9);
    for (int i = 0; i < browser()->model()->records().size(); ++i)
        EXPECT_EQ(browser()->model()->records()[i].nIndex, i);
    // The last row is the one selected, and each finished file was shown.
    EXPECT_EQ(browser()->table()->currentRow(), 8);
    EXPECT_EQ(browser()->thumbnails()->currentRow(), 8);
    EXPECT_GE(opened.size(), 6);
    EXPECT_FALSE(browser()->upButton()->isEnabled());
    EXPECT_EQ(browser()->pathLabel()->text(), r->root());
    EXPECT_TRUE(browser()->model()->receivedPaths().isEmpty());

    // Into a folder and back up.
    browser()->CellDoubleClicked(0, 1);
    ASSERT_TRUE(r->idle());
    EXPECT_EQ(browser()->model()->currentDir(), r->root("A-folder"));
    EXPECT_TRUE(r->rows().isEmpty());
    EXPECT_TRUE(browser()->upButton()->isEnabled());
    EXPECT_EQ(browser()->model()->upFolder(), r->root());
    // Without files the progress window closes in the final step.
    EXPECT_EQ(browser()->progressDialog(), nullptr);
    browser()->upButton()->click();
    ASSERT_TRUE(r->idle());
    EXPECT_EQ(browser()->model()->currentDir(), r->root());
    EXPECT_EQ(r->rows().size(), 9);
}

TEST_F(Browser, AFolderThatIsGoneShowsNothing)
{
    jpegs({"a.jpg"}, "sub");
    browser()->model()->SetCurrentDir(r->root("sub"), false);
    ASSERT_TRUE(r->idle());
    EXPECT_EQ(r->rows(), QStringList{"a.jpg"});
    EXPECT_TRUE(waitFor("a.jpg's page in the page view", [this]() {
        return !window()->displayWidget()->imageLabel()->pixmap(Qt::ReturnByValue).isNull();
    }));
    QDir(r->root("sub")).removeRecursively();
    browser()->model()->Refresh(false);
    ASSERT_TRUE(r->idle());
    EXPECT_TRUE(r->rows().isEmpty());
    EXPECT_TRUE(r->thumbnails().isEmpty());
    EXPECT_TRUE(window()->displayWidget()->imageLabel()->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_TRUE(browser()->upButton()->isEnabled());
}

// A folder of the root swapped for a link to a private folder: the browser shows nothing of what the link leads to.
TEST_F(Browser, AFolderSwappedForALinkShowsNothingOfWhereItLeads)
{
    kovrel_testing::TempDir outside("kovrel-private");
    ASSERT_TRUE(makeJpeg(QString::fromStdString(outside.file("photo.jpg")), 200, 150, false, 200));
    QDir().mkpath(QString::fromStdString(outside.file("album")));
    jpegs({"a.jpg"}, "d");
    browser()->model()->SetCurrentDir(r->root("d"), false);
    ASSERT_TRUE(r->idle());
    EXPECT_EQ(r->rows(), QStringList{"a.jpg"});
    ASSERT_EQ(rename(r->root("d").toLocal8Bit().constData(), r->root("moved").toLocal8Bit().constData()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), r->root("d").toLocal8Bit().constData()), 0);
    browser()->model()->Refresh(true);
    ASSERT_TRUE(r->idle());
    EXPECT_TRUE(r->rows().isEmpty());
    EXPECT_TRUE(r->thumbnails().isEmpty());
    EXPECT_TRUE(browser()->model()->records().isEmpty());
    unsigned long bytes = 7;
    EXPECT_EQ(FolderModel::GetFolderInfo(r->root("d"), bytes), 0);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(FolderModel::GetFolderInfo(r->root("moved"), bytes), 1);
    EXPECT_GT(bytes, 0u);
    // The root lists the folder under its new name, never the link.
    browser()->model()->SetCurrentDir(r->root(), false);
    ASSERT_TRUE(r->idle());
    EXPECT_EQ(r->rows(), QStringList{"moved"});
}

TEST_F(Browser, ACancelledListingShowsNothing)
{
    QDir().mkpath(r->root("sub"));
    jpegs({"a.jpg", "b.jpg"});
    browser()->model()->Refresh(true);
    // The listing's first step needs this thread, so the cancel is seen before any row.
    browser()->progressDialog()->cancelButton()->click();
    EXPECT_TRUE(g_bSaveImageCancle);
    ASSERT_TRUE(r->idle());
    EXPECT_TRUE(r->rows().isEmpty());
    EXPECT_TRUE(browser()->model()->refreshDone());
    g_bSaveImageCancle = false;
}

TEST_F(Browser, RunsOfAnEarlierRefreshStayOutOfTheNewView)
{
    jpegs({"a1.jpg", "a2.jpg"}, "A");
    QDir().mkpath(r->root("B/inner"));
    scansvr_test::RecordingTool slow(1.0);
    browser()->model()->SetCurrentDir(r->root("A"), true);
    // A's listing hands its files over; then B is shown before their runs end.
    ASSERT_TRUE(waitFor("the runs of A's two files under way",
                        [this]() { return browser()->model()->pendingRuns() == 2; }));
    browser()->model()->SetCurrentDir(r->root("B"), false);
    ASSERT_TRUE(r->idle());
    EXPECT_EQ(r->rows(), QStringList{"inner"});
    EXPECT_EQ(r->thumbnails(), QStringList{"inner"});
    ASSERT_EQ(browser()->model()->records().size(), 1);
    EXPECT_EQ(browser()->model()->records()[0].strFilePath, r->root("B/inner"));
}

TEST_F(Browser, ClicksOpenFilesAndFolders)
{
    QDir().mkpath(r->root("folder"));
    const QStringList files = jpegs({"a.jpg", "b.jpg"});
    browser()->model()->Refresh(true);
    ASSERT_TRUE(r->idle());
    ASSERT_EQ(r->rows().size(), 3);
    QSignalSpy opened(browser(), &FileListWidget::OpenFileEnd_sig);
    QSignalSpy paged(browser(), &FileListWidget::ChangePage_sig);

    // A file.
    const int fileRow = r->rows().indexOf("b.jpg");
    browser()->CellClicked(fileRow, 1);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0][0].toString(), r->root("b.jpg"));
    EXPECT_EQ(opened[0][1].toInt(), 1);
    EXPECT_EQ(paged.size(), 1);
    EXPECT_EQ(browser()->thumbnails()->currentRow(), fileRow);
    EXPECT_EQ(window()->currentFile(), r->root("b.jpg"));
    EXPECT_FALSE(window()->displayWidget()->textPanel()->isVisible());

    // A folder, once: the view empties.
    browser()->CellClicked(0, 1);
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[1][0].toString(), QString());
    EXPECT_EQ(opened[1][1].toInt(), 0);
    EXPECT_FALSE(window()->fileOpen());

    // Rows beyond the records, and the thumbnail already current, do nothing.
    browser()->CellClicked(3, 1);
    browser()->CellClicked(-1, 1);
    browser()->thumbnails()->setCurrentRow(0);
    browser()->ListItemClicked(browser()->thumbnails()->item(0));
    EXPECT_EQ(opened.size(), 2);
    // Another thumbnail opens its file.
    browser()->thumbnails()->setCurrentRow(fileRow == 1 ? 2 : 1);
    browser()->ListItemClicked(browser()->thumbnails()->currentItem());
    EXPECT_EQ(opened.size(), 3);

    // A double click on the folder's thumbnail opens the folder.
    browser()->thumbnails()->setCurrentRow(0);
    browser()->ListItemDoubleClicked(browser()->thumbnails()->item(0));
    ASSERT_TRUE(r->idle());
    EXPECT_EQ(browser()->model()->currentDir(), r->root("folder"));
}

TEST_F(Browser, CheckMarksAreOneSetWhicheverViewShowsThem)
{
    QDir().mkpath(r->root("folder"));
    jpegs({"a.jpg", "b.jpg"});
    browser()->model()->Refresh(true);
    ASSERT_TRUE(r->idle());
    r->check("folder");
    r->check(r->rows()[1]);
    EXPECT_EQ(browser()->GetCheckFiles(), 2);
    browser()->ChangeDisplayMode(false);
    EXPECT_FALSE(browser()->table()->isVisibleTo(browser()));
    EXPECT_TRUE(browser()->thumbnails()->isVisibleTo(browser()));
    // The thumbnails show the same marks, the folder's too.
    EXPECT_EQ(browser()->thumbnails()->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(browser()->thumbnails()->item(1)->checkState(), Qt::Checked);
    EXPECT_EQ(browser()->thumbnails()->item(2)->checkState(), Qt::Unchecked);
    EXPECT_EQ(browser()->GetCheckFiles(), 2);
    // A mark set or taken in one view is the row's mark in both.
    browser()->thumbnails()->item(2)->setCheckState(Qt::Checked);
    browser()->thumbnails()->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(browser()->table()->item(2, 0)->checkState(), Qt::Checked);
    EXPECT_EQ(browser()->table()->item(0, 0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(browser()->model()->checkedNames(), QStringList({r->rows()[1], r->rows()[2]}));
    browser()->ChangeDisplayMode(true);
    EXPECT_EQ(browser()->GetCheckFiles(), 2);
    browser()->CheckAll(false);
    EXPECT_EQ(browser()->GetCheckFiles(), 0);
    EXPECT_EQ(browser()->thumbnails()->item(1)->checkState(), Qt::Unchecked);
    browser()->CheckAll(true);
    EXPECT_EQ(browser()->GetCheckFiles(), 3);
    EXPECT_EQ(browser()->table()->item(0, 0)->checkState(), Qt::Checked);
    // A row that goes takes its mark with it; a new row comes unchecked.
    browser()->model()->Refresh(false);
    ASSERT_TRUE(r->idle());
    EXPECT_EQ(browser()->GetCheckFiles(), 0);
}

TEST_F(Browser, PageCommandsStayWithinTheDocument)
{
    makePdf(r->root("three.pdf"), {"One", "Two", "Three"});
    browser()->model()->Refresh(true);
    ASSERT_TRUE(r->idle());
    ASSERT_EQ(r->rows(), QStringList{"three.pdf"});
    const _tag_TScanileInfo record = browser()->model()->GetFileInfo(r->root("three.pdf"));
    ASSERT_NE(record.pProcess, nullptr);
    EXPECT_EQ(record.nPageCount, 3);
    EXPECT_EQ(browser()->model()->GetScanFileIndex(r->root("none.pdf")), -1);
    QSignalSpy shown(record.pProcess, &ImageProcess::SetImage_sig);
    browser()->ChangePage(r->root("three.pdf"), 2);
    browser()->ChangePage(r->root("three.pdf"), 3);
    browser()->ChangePage(r->root("three.pdf"), -1);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0][0].value<tagTImageInfo>().nPage, 3);

    browser()->Rotate(r->root("three.pdf"), 4, 0);
    browser()->Rotate(r->root("three.pdf"), 2, 3);
    EXPECT_EQ(browser()->model()->pendingRuns(), 0);
    EXPECT_FALSE(record.pProcess->IsFileChange());
    browser()->Rotate(r->root("three.pdf"), 2, 1);
    ASSERT_TRUE(r->idle());
    EXPECT_TRUE(record.pProcess->IsFileChange());
    EXPECT_EQ(shown.size(), 2);

    // OCR of a page the document lacks starts nothing, and leaves no progress window up.
    browser()->table()->setCurrentCell(0, 1);
    browser()->ExecuteOCR(r->root("three.pdf"), 3);
    EXPECT_FALSE(browser()->model()->working());
    EXPECT_EQ(browser()->progressDialog(), nullptr);
}

// A row put before the current one (a folder a listing puts in its place) leaves the current row with the item the
// user chose, in the model and in both views: the commands act on that item.
TEST_F(Browser, TheCurrentRowStaysWithItsItemWhenARowGoesInBeforeIt)
{
    QDir().mkpath(r->root("B"));
    jpegs({"a.jpg", "b.jpg"});
    browser()->model()->Refresh(true);
    ASSERT_TRUE(r->idle());
    const int chosen = r->rows().indexOf("a.jpg");
    browser()->CellClicked(chosen, 1);
    ASSERT_EQ(window()->currentFile(), r->root("a.jpg"));
    ASSERT_EQ(browser()->model()->currentRow(), chosen);

    QDir().mkpath(r->root("A"));
    ASSERT_TRUE(browser()->model()->AddtoList(r->root("A"), true, false, 0));
    ASSERT_EQ(r->rows().indexOf("a.jpg"), chosen + 1);
    EXPECT_EQ(browser()->model()->currentRow(), chosen + 1);
    EXPECT_EQ(browser()->table()->currentRow(), chosen + 1);
    EXPECT_EQ(browser()->thumbnails()->currentRow(), chosen + 1);
    // The context menu's "查看" shows the chosen file.
    QSignalSpy opened(browser(), &FileListWidget::OpenFileEnd_sig);
    browser()->OnCheck();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0][0].toString(), r->root("a.jpg"));
}

TEST_F(Browser, ProgressWindowIsSharedAndCancels)
{
    browser()->CreateProcess(0, "first");
    ProgressDlg* first = browser()->progressDialog();
    ASSERT_NE(first, nullptr);
    g_bSaveImageCancle = true;
    browser()->CreateProcess(5, "second");
    EXPECT_EQ(browser()->progressDialog(), first);
    EXPECT_EQ(first->labelText(), "first");
    EXPECT_FALSE(g_bSaveImageCancle);
    EXPECT_TRUE(first->bar()->busy());
    first->close();  // every close is a cancel
    EXPECT_TRUE(g_bSaveImageCancle);
    EXPECT_EQ(browser()->progressDialog(), nullptr);
    g_bSaveImageCancle = false;
}

TEST_F(Browser, ContextMenuOffersViewAndDelete)
{
    jpegs({"a.jpg"});
    browser()->model()->Refresh(true);
    ASSERT_TRUE(r->idle());
    QStringList entries;
    for (QAction* action : browser()->contextMenu()->actions())
        entries << action->text();
    EXPECT_EQ(entries, QStringList({"查看", "删除"}));
    window()->show();
    // Over a row the menu pops up (closed here from a timer); below the rows nothing comes.
    bool popped = false;
    QTimer::singleShot(100, [&popped]() {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popped = true;
            popup->close();
        }
    });
    const QRect cell = browser()->table()->visualItemRect(browser()->table()->item(0, 1));
    browser()->CustomMenuRequest(cell.center());
    EXPECT_TRUE(popped);
    popped = false;
    bool looked = false;
    QTimer::singleShot(100, [&popped, &looked]() {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popped = true;
            popup->close();
        }
        looked = true;
    });
    browser()->CustomMenuRequest(QPoint(5, browser()->table()->viewport()->height() - 5));
    ASSERT_TRUE(waitFor("the look for a menu below the rows", [&looked]() { return looked; }));
    EXPECT_FALSE(popped);
    // "查看" opens the current row.
    QSignalSpy opened(browser(), &FileListWidget::OpenFileEnd_sig);
    browser()->table()->setCurrentCell(0, 1);
    browser()->contextMenu()->actions()[0]->trigger();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0][0].toString(), r->root("a.jpg"));
}

// ------------------------------------------------------------ arriving files

TEST_F(Browser, ThreeJpegsInTheRootGiveOneRecordOfTheLast)
{
    const QStringList files = jpegs({"s1.jpg", "s2.jpg", "s3.jpg"});
    QSignalSpy opened(browser(), &FileListWidget::OpenFileEnd_sig);
    QStringList selectedAtArrival;
    QObject::connect(browser(), &FileListWidget::OpenFileEnd_sig, [this, &selectedAtArrival](QString path, int) {
        const int row = browser()->table()->currentRow();
        if (row >= 0 && !path.isEmpty())
            selectedAtArrival << browser()->table()->item(row, 1)->text() + "|" + fileName(path);
    });
    r->arrive(files);
    window()->OnAllUpdataFinnished(true);
    ASSERT_TRUE(r->idle());
    ASSERT_EQ(opened.size(), 3);
    QStringList order;
    for (const QList<QVariant>& signal : opened)
        order << fileName(signal[0].toString());
    // Rows in the order the runs finished, each selected as it came, thumbnails in step.
    EXPECT_EQ(r->rows(), order);
    EXPECT_EQ(r->thumbnails(), order);
    EXPECT_EQ(selectedAtArrival, QStringList({order[0] + "|" + order[0], order[1] + "|" + order[1],
                                               order[2] + "|" + order[2]}));
    EXPECT_EQ(browser()->model()->receivedPaths().size(), 3);
    EXPECT_EQ(browser()->model()->currentDir(), r->root());

    const QList<_tag_TLogInfo> records = logRecords();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].strName, order[2]);
    EXPECT_EQ(records[0].nFileCount, 3);
    EXPECT_EQ(records[0].nPageCount, 1);
    EXPECT_EQ(records[0].strFormat, "JPG");
    EXPECT_EQ(records[0].nResolution, 200);
    EXPECT_EQ(records[0].nFileSize, static_cast<int>(QFileInfo(r->root(order[2])).size() / 100.0 + 0.5));
    EXPECT_FALSE(records[0].bFolder);
    EXPECT_EQ(records[0].strTime, QFileInfo(r->root(order[2])).lastModified().toString("yyyy-MM-dd-hh:mm:ss"));
    kovrel_testing::grabWidget(window(), "scansvr", "browser_three_jpegs");
}

QImage argb(const QImage& image)
{
    return image.convertToFormat(QImage::Format_ARGB32);
}

// What an opened page shows once its pictures are ready, compared with a decode of its own page image made at that
// moment: the thumbnail as a scaled read of the file, the page view as the whole image smoothly scaled.
TEST_F(Browser, OpenedPagesShowWhatTheirOwnDecodeGives)
{
    // Uploaded pages (the JPEG tool's bitmaps) and the pages of a listed PDF (rendered PNGs).
    const QStringList files = jpegs({"c1.jpg", "c2.jpg"});
    ASSERT_TRUE(makeJpeg(r->root("g1.jpg"), 420, 300, true, 300));
    DisplayImageWidget* view = window()->displayWidget();
    QSignalSpy fits(view, &DisplayImageWidget::ScaleValueChanged_sig);
    // The file shown, once the page view has fitted the page of the last request made after fitsBefore.
    auto expectShownAsDecoded = [&](int fitsBefore, const QString& name) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(waitFor("the page view fitting the page asked for", [&]() { return fits.size() > fitsBefore; }));
        const QString path = window()->currentFile();
        EXPECT_EQ(fileName(path), name);
        const _tag_TScanileInfo record = browser()->model()->GetFileInfo(path);
        ASSERT_NE(record.pProcess, nullptr);
        const QString image = record.pProcess->m_listImages.first().strImagePath;
        const QList<QListWidgetItem*> items = browser()->thumbnails()->findItems(name, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        ASSERT_TRUE(waitFor("the file's thumbnail pictured", [&]() { return !items.first()->icon().isNull(); }));
        const QIcon icon = items.first()->icon();
        const QSize box = icon.availableSizes().value(0);
        ASSERT_FALSE(box.isEmpty());
        QImageReader reader(image);
        reader.setScaledSize(box);
        EXPECT_EQ(argb(icon.pixmap(box).toImage()), argb(reader.read())) << "thumbnail";
        const QImage shown = view->imageLabel()->pixmap(Qt::ReturnByValue).toImage();
        ASSERT_FALSE(shown.isNull());
        const QImage whole(image);
        EXPECT_EQ(argb(shown), argb(whole.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)))
            << "page view";
    };
    // Each arrival shows its page (decoded once, by its processing thread).
    for (const QString& path : files + QStringList{r->root("g1.jpg")}) {
        const int before = fits.size();
        r->arrive({path});
        window()->OnAllUpdataFinnished(true);
        ASSERT_TRUE(r->idle());
        expectShownAsDecoded(before, fileName(path));
    }
    // A listing opens all four files again; a click shows each.
    ASSERT_TRUE(makePdf(r->root("two.pdf"), {"One", "Two"}));
    browser()->model()->Refresh(true);
    ASSERT_TRUE(r->idle());
    const QStringList rows = r->rows();
    ASSERT_EQ(rows.size(), 4);
    for (int row = 0; row < rows.size(); ++row) {
        const int before = fits.size();
        browser()->CellClicked(row, 1);
        expectShownAsDecoded(before, rows[row]);
    }
}

// Many large files that finish while the GUI thread is busy keep few whole pages decoded ahead: at most
// kMostPreparedPages of them are alive at once (the other runs prepare their thumbnails alone), and still every file
// is listed with its thumbnail and the page shown is what its own decode gives.
TEST_F(Browser, PagesDecodedAheadStayWithinTheirBoundWhileTheGuiThreadIsBusy)
{
    constexpr int kFiles = 8;
    const QSize size(1200, 1600);
    // What a colour page image takes decoded.
    const qint64 pageBytes = qint64(size.width()) * size.height() * 4;
    ASSERT_TRUE(makeJpeg(r->in("page.jpg"), size.width(), size.height(), false, 200));
    QStringList paths;
    for (int i = 0; i < kFiles; ++i) {
        paths << r->root(QString("scan%1.jpg").arg(i));
        ASSERT_TRUE(QFile::copy(r->in("page.jpg"), paths.last()));
    }
    view_work::resetPreparedPages();
    r->arrive(paths);
    // The GUI thread handles no event until every run has ended: their documents wait in its queue meanwhile.
    EXPECT_TRUE(kovrel_testing::waitForState("every run ended", []() {
        return g_nImageProcessThreadNum.load() == 0 && WaitingWorkers(g_nImageProcessThreadNum) == 0;
    }));
    EXPECT_GT(view_work::mostPreparedPages(), 0);
    EXPECT_LE(view_work::mostPreparedPages(), kMostPreparedPages);
    EXPECT_LE(view_work::mostPreparedBytes(), kMostPreparedPages * pageBytes);
    window()->OnAllUpdataFinnished(true);
    ASSERT_TRUE(r->idle());
    EXPECT_EQ(r->rows().size(), kFiles);
    EXPECT_TRUE(picturesShown());
    const ImageProcess* shown = browser()->model()->GetFileInfo(window()->currentFile()).pProcess;
    ASSERT_NE(shown, nullptr);
    const QImage whole(shown->m_listImages.first().strImagePath);
    QLabel* label = window()->displayWidget()->imageLabel();
    EXPECT_TRUE(waitFor("the page view showing the whole page smoothly scaled", [&]() {
        const QImage picture = label->pixmap(Qt::ReturnByValue).toImage();
        return !picture.isNull() &&
               argb(picture) == argb(whole.scaled(picture.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }));
    EXPECT_LE(view_work::mostPreparedPages(), kMostPreparedPages);
}

// The views' work on arrival, listing, click and zoom is done off the GUI thread: the page view's pictures and
// the thumbnails' (made with the page by its processing thread, or from the file's record) are made while the GUI
// thread handles its events, and shown once they are ready.
TEST_F(Browser, ViewWorkIsDoneOffTheGuiThread)
{
    QDir().mkpath(r->root("other"));
    const QStringList files = jpegs({"a.jpg", "b.jpg"}, "sub");
    ASSERT_TRUE(makeJpeg(r->in("arrived.jpg"), 1240, 1754, true, 150));
    DisplayImageWidget* view = window()->displayWidget();
    QSignalSpy fits(view, &DisplayImageWidget::ScaleValueChanged_sig);
    // Every row has its thumbnail's picture.
    auto pictured = [this]() {
        QListWidget* thumbs = browser()->thumbnails();
        for (int i = 0; i < thumbs->count(); ++i) {
            if (thumbs->item(i)->icon().isNull())
                return false;
        }
        return thumbs->count() == browser()->table()->rowCount() && thumbs->count() > 0;
    };
    // The page shown, at half its size.
    auto halfSize = [this]() {
        const tagTImageInfo page = browser()->model()->GetFileInfo(window()->currentFile()).pProcess->m_listImages.first();
        const QSize size(page.nWidth, page.nHeight);
        return size.scaled(size / 2, Qt::KeepAspectRatio);
    };
    int fitsBefore = 0;
    auto fitted = [&fits, &fitsBefore]() { return fits.size() > fitsBefore; };
    struct Step {
        const char* what;
        ViewWork held;
        std::function<void()> act;
        const char* readyWhat;  // the state ready() waits for
        std::function<bool()> ready;
        QList<ViewWork> done;
    };
    const std::vector<Step> steps = {
        {"a listing that opens its files", ViewWork::PagePicture,
         [this]() { browser()->model()->SetCurrentDir(r->root("sub"), false); },
         "every thumbnail pictured and the page fitted", [&]() { return pictured() && fitted(); },
         {ViewWork::Thumbnail, ViewWork::PagePicture}},
        {"a listing from the records", ViewWork::Thumbnail,
         [this]() {
             browser()->model()->SetCurrentDir(r->root("other"), false);
             ASSERT_TRUE(r->idle());
             browser()->model()->SetCurrentDir(r->root("sub"), false);
         },
         "every thumbnail pictured and the page fitted", [&]() { return pictured() && fitted(); },
         {ViewWork::Thumbnail, ViewWork::PagePicture}},
        {"a click", ViewWork::PagePicture, [this]() { browser()->CellClicked(0, 1); }, "the page fitted", fitted,
         {ViewWork::PagePicture}},
        {"a zoom", ViewWork::PagePicture, [view]() { view->ScaleValueChanged(50); }, "the page shown at half its size",
         [&]() { return view->imageLabel()->pixmap(Qt::ReturnByValue).size() == halfSize(); },
         {ViewWork::PagePicture}},
        {"an arrival", ViewWork::PagePicture,
         [this]() {
             ASSERT_TRUE(QFile::copy(r->in("arrived.jpg"), r->root("arrived.jpg")));
             r->arrive({r->root("arrived.jpg")});
         },
         "arrived.jpg shown fitted and every thumbnail pictured",
         [&]() { return fitted() && window()->currentFile() == r->root("arrived.jpg") && pictured(); },
         {ViewWork::Thumbnail, ViewWork::PagePicture}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        fitsBefore = fits.size();
        EXPECT_TRUE(view_work::heldWhileTheGuiThreadRuns(step.held, step.act));
        ASSERT_TRUE(r->idle());
        EXPECT_TRUE(waitFor(step.readyWhat, step.ready));
        for (ViewWork kind : step.done)
            EXPECT_TRUE(view_work::doneOffTheGuiThread(kind)) << int(kind);
    }
    window()->OnAllUpdataFinnished(true);
    ASSERT_TRUE(r->idle());
}

// A long black-and-white page, 5100 x 60000 pixels at 600 dpi (2.54 m: longer than a whole picture of it may be,
// within the bounds), is listed and shown like any other page, its block where it belongs.
TEST_F(Browser, ALongPageIsListedAndShown)
{
    const QSize size(5100, 60000);
    const QString path = r->root("long.tif");
    // A black block 100 to 300 points from the left, 100 to 400 points from the foot.
    const QString ps = r->in("long.ps");
    ASSERT_TRUE(writeAll(ps, "%!PS\n100 100 200 300 rectfill showpage\n"));
    ASSERT_EQ(scansvr_test::run({"gs", "-q", "-dSAFER", "-sDEVICE=tiffg4", "-r600", "-g5100x60000", "-o",
                                 scansvr_test::str(path), scansvr_test::str(ps)}),
              0);
    const QRect block(833, 60000 - 3333, 1667, 2500);  // in page pixels, from the top left
    r->arrive({path});
    window()->OnAllUpdataFinnished(true);
    ASSERT_TRUE(r->idle());
    // The only page the view was asked for, once its picture is ready.
    QLabel* label = window()->displayWidget()->imageLabel();
    EXPECT_TRUE(waitFor("the long page's picture in the page view",
                        [label]() { return !label->pixmap(Qt::ReturnByValue).isNull(); }));
    const QImage shown = label->pixmap(Qt::ReturnByValue).toImage();
    EXPECT_EQ(r->rows(), QStringList{"long.tif"});
    EXPECT_EQ(r->thumbnails(), QStringList{"long.tif"});
    const _tag_TScanileInfo record = browser()->model()->GetFileInfo(path);
    ASSERT_NE(record.pProcess, nullptr);
    ASSERT_EQ(record.pProcess->GetPageNumber(), 1);
    const tagTImageInfo page = record.pProcess->m_listImages.first();
    EXPECT_EQ(QSize(page.nWidth, page.nHeight), size);
    EXPECT_EQ(page.nDpi, 600);
    EXPECT_EQ(page.nColorType, 1);

    // The whole page fitted into the view: the block's middle black, the page beside and above it white.
    ASSERT_FALSE(shown.isNull());
    // Its shape within a shown pixel.
    EXPECT_LE(qAbs(qint64(shown.width()) * size.height() - qint64(shown.height()) * size.width()), size.height());
    const auto at = [&shown, &size](int x, int y) {
        return qGray(shown.pixel(x * shown.width() / size.width(), y * shown.height() / size.height()));
    };
    EXPECT_LT(at(block.center().x(), block.center().y()), 60);
    EXPECT_GT(at(block.right() + 600, block.center().y()), 200);
    EXPECT_GT(at(block.center().x(), block.top() - 3000), 200);
    EXPECT_GT(at(block.center().x(), size.height() / 2), 200);
}

TEST_F(Browser, ABatchEndsWithItsLastRunWhateverFailed)
{
    // A PNG is not taken, a broken JPEG fails (its failure recorded at once): neither holds the record back.
    scansvr_test::MessageBoxTexts answer;
    QStringList batch = jpegs({"good1.jpg", "good2.jpg"});
    writeAll(r->root("broken.jpg"), QByteArray("\xff\xd8\xff\xe0 not really a jpeg", 22));
    QImage(20, 20, QImage::Format_RGB32).save(r->root("picture.png"));
    batch << r->root("broken.jpg") << r->root("picture.png");
    r->arrive(batch);
    window()->OnAllUpdataFinnished(true);
    ASSERT_TRUE(r->idle());
    QList<_tag_TLogInfo> records = logRecords();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].strName, QString());
    EXPECT_EQ(records[0].nPageCount, 0);
    EXPECT_EQ(records[1].nFileCount, 2);
    EXPECT_TRUE(records[1].strName.startsWith("good"));
    EXPECT_EQ(r->rows().size(), 2);

    // The next batch has a record of its own; its end may come after its runs have finished.
    const QStringList next = jpegs({"next.jpg"});
    r->arrive(next);
    ASSERT_TRUE(r->idle());
    EXPECT_EQ(logRecords().size(), 2);
    window()->OnAllUpdataFinnished(true);
    records = logRecords();
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[2].strName, "next.jpg");
    EXPECT_EQ(records[2].nFileCount, 1);

    // A batch whose only file fails is a failed scan (after the file's own failure record).
    writeAll(r->root("bad.jpg"), QByteArray("\xff\xd8\xff\xe0", 4));
    r->arrive({r->root("bad.jpg")});
    window()->OnAllUpdataFinnished(true);
    ASSERT_TRUE(r->idle());
    records = logRecords();
    ASSERT_EQ(records.size(), 5);
    EXPECT_EQ(records[4].nFileSize, 0);
    EXPECT_EQ(records[4].strName, QString());
    // A batch of nothing the browser takes writes nothing.
    r->arrive({r->root("picture.png")});
    window()->OnAllUpdataFinnished(true);
    ASSERT_TRUE(r->idle());
    EXPECT_EQ(logRecords().size(), 5);
    EXPECT_EQ(answer.texts, QStringList({GetString(51), GetString(51)}));
}

TEST_F(Browser, AFolderOfTwoPdfsGivesOneRowAndOneRecord)
{
    QDir().mkpath(r->root("A"));
    ASSERT_TRUE(makePdf(r->root("A/x.pdf"), {"One", "Two"}));
    ASSERT_TRUE(makePdf(r->root("A/y.pdf"), {"One", "Two", "Three"}));
    r->arrive({r->root("A/x.pdf"), r->root("A/y.pdf")});
    // Before the batch ends: one folder row in the root, no rows for the files.
    ASSERT_TRUE(waitFor("the runs of the two PDFs done",
                        [this]() { return browser()->model()->pendingRuns() == 0; }, 120000));
    EXPECT_EQ(r->rows(), QStringList{"A"});
    EXPECT_EQ(r->thumbnails(), QStringList{"A"});
    EXPECT_TRUE(browser()->model()->receivedPaths().contains(r->root("A")));
    window()->OnAllUpdataFinnished(true);
    ASSERT_TRUE(r->idle());
    // Then the browser shows the folder with its files.
    EXPECT_EQ(browser()->model()->currentDir(), r->root("A"));
    QStringList rows = r->rows();
    rows.sort();
    EXPECT_EQ(rows, QStringList({"x.pdf", "y.pdf"}));
    const QList<_tag_TLogInfo> records = logRecords();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].strName, "A");
    EXPECT_TRUE(records[0].bFolder);
    EXPECT_EQ(records[0].nFileCount, 2);
    EXPECT_EQ(records[0].nPageCount, 5);
    const int sizes = static_cast<int>(QFileInfo(r->root("A/x.pdf")).size() / 100.0 + 0.5)
        + static_cast<int>(QFileInfo(r->root("A/y.pdf")).size() / 100.0 + 0.5);
    EXPECT_EQ(records[0].nFileSize, sizes);
    EXPECT_EQ(records[0].strFormat, "PDF");
}

TEST_F(Browser, FilesIntoAListedFolderAreCollectedLikeLooseFiles)
{
    QDir().mkpath(r->root("known"));
    browser()->model()->Refresh(true);
    ASSERT_TRUE(r->idle());
    ASSERT_EQ(r->rows(), QStringList{"known"});
    const QStringList files = jpegs({"k1.jpg"}, "known");
    r->arrive(files);
    window()->OnAllUpdataFinnished(true);
    ASSERT_TRUE(r->idle());
    const QList<_tag_TLogInfo> records = logRecords();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].strName, "k1.jpg");
    EXPECT_FALSE(records[0].bFolder);
    EXPECT_EQ(browser()->model()->currentDir(), r->root("known"));
}

TEST_F(Browser, AFailedBatchWritesAFailureRecord)
{
    {
        kovrel_testing::ModalAnswerer answerer;
        int icon = -1;
        scansvr_test::answerBox(answerer, &icon);
        window()->OnAllUpdataFinnished(false);
        EXPECT_EQ(answerer.answeredTexts(), QStringList{GetString(114)});
        EXPECT_EQ(icon, QMessageBox::Critical);
    }
    EXPECT_EQ(readAll(ScanLogPath()), QByteArray("\x01\x00\x00\x00", 4) + QByteArray(33, '\0'));
}

// ------------------------------------------------------------ work in step with the uploads

// Threads of this process now.
int threadsNow()
{
    return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// Page processing threads of this process now (a QThread's system name is its class name, cut to 15 bytes).
int processingThreadsNow()
{
    int count = 0;
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (readAll("/proc/self/task/" + task + "/comm").trimmed() == "ImageProcessThr")
            ++count;
    }
    return count;
}

// A file keeps its document while it stays as it was opened: folder switches and refreshes open it once per change.
TEST_F(Browser, EachFileIsOpenedOncePerChange)
{
    const QStringList files = jpegs({"a.jpg", "b.jpg"}, "sub");
    QDir().mkpath(r->root("other"));
    resetOpenings();
    browser()->model()->SetCurrentDir(r->root("sub"), false);
    ASSERT_TRUE(r->idle());
    EXPECT_EQ(r->rows().size(), 2);
    struct Step {
        const char* what;
        std::function<void()> act;
        int aOpenings;
        int bOpenings;
    };
    const std::vector<Step> steps = {
        {"away and back", [this]() {
             browser()->model()->SetCurrentDir(r->root("other"), false);
             ASSERT_TRUE(r->idle());
             browser()->model()->SetCurrentDir(r->root("sub"), false);
         }, 1, 1},
        {"up and back", [this]() {
             browser()->upButton()->click();
             ASSERT_TRUE(r->idle());
             browser()->model()->SetCurrentDir(r->root("sub"), false);
         }, 1, 1},
        {"a refresh", [this]() { browser()->model()->Refresh(false); }, 1, 1},
        {"a.jpg rewritten", [this, &files]() {
             ASSERT_TRUE(makeJpeg(files[0], 500, 400, false, 300));
             browser()->model()->Refresh(false);
         }, 2, 1},
        {"a full refresh", [this]() { browser()->model()->Refresh(true); }, 3, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        ASSERT_TRUE(r->idle());
        EXPECT_EQ(openingsOf(files[0]), step.aOpenings);
        EXPECT_EQ(openingsOf(files[1]), step.bOpenings);
        QStringList rows = r->rows();
        rows.sort();
        EXPECT_EQ(rows, QStringList({"a.jpg", "b.jpg"}));
        EXPECT_EQ(r->thumbnails().size(), 2);
        ASSERT_EQ(browser()->model()->records().size(), 2);
        for (int i = 0; i < 2; ++i) {
            const _tag_TScanileInfo record = browser()->model()->records()[i];
            EXPECT_EQ(record.nIndex, i);
            ASSERT_NE(record.pProcess, nullptr);
            EXPECT_EQ(record.pProcess->GetPageNumber(), 1);
            EXPECT_EQ(record.nFileSize, static_cast<int>(QFileInfo(record.strFilePath).size() / 100.0 + 0.5));
        }
        // The shown page is the last row's, as after any refresh.
        EXPECT_TRUE(waitFor("the last row's page in the page view", [this]() {
            return !window()->displayWidget()->imageLabel()->pixmap(Qt::ReturnByValue).isNull();
        }));
    }
    // The rewritten file shows its new page.
    EXPECT_EQ(browser()->model()->GetFileInfo(files[0]).pProcess->m_listImages.first().nWidth, 500);
}

// A file that does not open is not opened again until it changes.
TEST_F(Browser, AFailedOpeningWaitsForItsFileToChange)
{
    const QString broken = r->root("broken.jpg");
    writeAll(broken, QByteArray("\xff\xd8\xff\xe0 not really a jpeg", 22));
    const QStringList good = jpegs({"good.jpg"});
    scansvr_test::MessageBoxTexts answer;
    resetOpenings();
    browser()->model()->Refresh(false);
    ASSERT_TRUE(r->idle());
    EXPECT_EQ(r->rows(), QStringList{"good.jpg"});
    EXPECT_EQ(openingsOf(broken), 1);
    EXPECT_TRUE(browser()->model()->openingFailed(broken));
    for (int i = 0; i < 2; ++i) {
        browser()->model()->Refresh(false);
        ASSERT_TRUE(r->idle());
        EXPECT_EQ(r->rows(), QStringList{"good.jpg"});
        EXPECT_EQ(openingsOf(broken), 1);
        EXPECT_EQ(openingsOf(good[0]), 1);
    }
    // Changed into a file that opens: opened once more, and shown.
    ASSERT_TRUE(makeJpeg(broken, 200, 300, false, 200));
    browser()->model()->Refresh(false);
    ASSERT_TRUE(r->idle());
    QStringList rows = r->rows();
    rows.sort();
    EXPECT_EQ(rows, QStringList({"broken.jpg", "good.jpg"}));
    EXPECT_EQ(openingsOf(broken), 2);
    EXPECT_FALSE(browser()->model()->openingFailed(broken));
    // An upload of the same name is opened whatever failed before.
    writeAll(broken, QByteArray("\xff\xd8\xff\xe0 broken again", 17));
    browser()->model()->Refresh(false);
    ASSERT_TRUE(r->idle());
    EXPECT_EQ(openingsOf(broken), 3);
    r->arrive({broken});
    window()->OnAllUpdataFinnished(true);
    ASSERT_TRUE(r->idle());
    EXPECT_EQ(openingsOf(broken), 4);
    // Each failed opening was told once.
    EXPECT_EQ(answer.texts, QStringList({GetString(51), GetString(51), GetString(51)}));
}

// Only a failure for what the file is waits for the file to change: a file refused for want of room in the working
// folder (filled by others) is opened again at the first listing that finds its room, one whose conversion ran out of
// time and one whose tool ended on a signal at the first listing after their pause, and listed; a damaged file is not
// opened again.
TEST_F(Browser, OnlyAFailureForWhatTheFileIsWaitsForItToChange)
{
    scansvr_test::SteppedClock clock;
    kovrel_testing::StubPrograms stubs;
    const std::string tool = kovrel_testing::programPath("kovrel_jpegtool");
    // The stand-in's next run does what the file "once" says, once; every other run is the build's tool.
    stubs.add("kovrel_jpegtool",
              "if [ -e \"$FAKE_DIR/once\" ]; then how=$(cat \"$FAKE_DIR/once\"); rm -f \"$FAKE_DIR/once\"\n"
              "  case $how in sleep) sleep 60;; kill) kill -SEGV $$;; esac\nfi\n"
              "exec \"" + tool + "\" \"$@\"\n");
    g_strtoolname = QString::fromStdString(stubs.folder() + "/kovrel_jpegtool");
    const ProgramTimeLimits limits = g_timeLimits;
    const struct Case {
        const char* what;
        const char* once;  // what the tool's first run does
        bool room;         // the working folder has no room for the page image at first
        bool damaged;      // the file itself is no JPEG
        bool listedAgain;
    } cases[] = {
        {"the working folder full", "", true, false, true},
        {"the tool out of time", "sleep", false, false, true},
        {"the tool ended by a signal", "kill", false, false, true},
        {"a damaged file", "", false, true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = QString("case%1").arg(n++);
        const QString path = r->root(folder + "/scan.jpg");
        QDir().mkpath(r->root(folder));
        if (c.damaged)
            writeAll(path, QByteArray("\xff\xd8\xff\xe0 not really a jpeg", 22));
        else
            ASSERT_TRUE(makeJpeg(path, 800, 1000, false, 200));
        if (*c.once != '\0')
            kovrel_testing::writeFile(stubs.folder() + "/once", c.once);
        if (std::string(c.once) == "sleep")
            g_timeLimits.jpegTool = 1000;
        const QByteArray work = QFile::encodeName(r->work());
        // 1 MiB left above the uploads' reserve: room for the copy of the file, none for its 2.4 MB page image.
        if (c.room) {
            ASSERT_EQ(mount("tmpfs", work.constData(), "tmpfs", 0, "size=64m,mode=0700"), 0);
            ASSERT_TRUE(scansvr_test::leaveAboveReserve(r->work(), qint64(1) << 20));
        }
        resetOpenings();
        {
            scansvr_test::MessageBoxTexts answer;
            browser()->model()->SetCurrentDir(r->root(folder), false);
            ASSERT_TRUE(r->idle());
        }
        g_timeLimits = limits;
        EXPECT_EQ(openingsOf(path), 1);
        EXPECT_EQ(r->rows(), QStringList());
        if (c.room) {
            EXPECT_TRUE(QFile::remove(r->work(".filler")));
        }
        // Not before its pause; a refusal for room as soon as the room is back.
        browser()->model()->Refresh(false);
        ASSERT_TRUE(r->idle());
        EXPECT_EQ(openingsOf(path), c.room ? 2 : 1);
        clock.advance(FailedOpenings::kRetryPausesMs[0]);
        for (int listing = 0; listing < 2; ++listing) {
            browser()->model()->Refresh(false);
            ASSERT_TRUE(r->idle());
        }
        EXPECT_EQ(openingsOf(path), c.listedAgain ? 2 : 1);
        EXPECT_EQ(r->rows(), c.listedAgain ? QStringList{"scan.jpg"} : QStringList());
        // A failure remembered: the damaged file's, until it changes.
        EXPECT_EQ(browser()->model()->openingFailed(path), !c.listedAgain);
        browser()->model()->SetCurrentDir(r->root(), false);
        ASSERT_TRUE(r->idle());
        if (c.room)
            umount2(work.constData(), MNT_DETACH);
    }
    g_strtoolname = QString::fromStdString(tool);
}

// A PDF of `pages` blank A4 pages sharing one empty content stream (117 KB for 1000 pages).
QByteArray blankPdf(int pages)
{
    QByteArray pdf = "%PDF-1.4\n";
    QList<int> offsets;
    const auto object = [&pdf, &offsets](const QByteArray& body) {
        offsets << pdf.size();
        pdf += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(4 + i) + " 0 R ";
    object("<< /Type /Pages /Count " + QByteArray::number(pages) + " /Kids [" + kids + "] >>");
    object("<< /Length 0 >>\nstream\n\nendstream");
    for (int i = 0; i < pages; ++i)
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 3 0 R >>");
    const int xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (int offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
        QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// The JPEG tool of the build behind a stand-in that, by the name of the received file it converts (the one in the
// root, a folder deep at most, whose bytes its working copy holds), never ends in time ("slow..."), ends on a signal
// ("crash..."), or waits until the test lets it go ("block<n>...": the file go_block<n> in its folder); every other
// file is the build's tool's. Received files must differ in their bytes.
class ToolByName {
public:
    ToolByName()
    {
        const std::string root = g_strRootPath.toStdString();
        m_stubs.add("kovrel_jpegtool",
                    "name=$(basename \"$3\")\n"
                    "for f in \"" + root + "\"/* \"" + root + "\"/*/*; do\n"
                    "  if [ -f \"$f\" ] && cmp -s \"$3\" \"$f\"; then name=$(basename \"$f\"); break; fi\ndone\n"
                    "echo \"$name\" >> \"$FAKE_DIR/names\"\n"
                    "case $name in\n"
                    "  slow*) exec sleep 60;;\n  crash*) kill -SEGV $$;;\n"
                    "  block*) i=0; while [ ! -e \"$FAKE_DIR/go_${name%%.*}\" ] && [ $i -lt 6000 ]; do\n"
                    "      sleep 0.01; i=$((i+1)); done;;\nesac\n"
                    "exec \"" + kovrel_testing::programPath("kovrel_jpegtool") + "\" \"$@\"\n");
        g_strtoolname = QString::fromStdString(m_stubs.folder() + "/kovrel_jpegtool");
    }
    ~ToolByName() { g_strtoolname = QString::fromStdString(kovrel_testing::programPath("kovrel_jpegtool")); }
    void letGo(const QString& name) const { kovrel_testing::writeFile(m_stubs.folder() + "/go_" + name.toStdString(), ""); }
    // The names of the files converted (without their suffix), in the order the runs began.
    QStringList runs() const
    {
        QStringList names;
        const std::string lines = kovrel_testing::readFile(m_stubs.folder() + "/names");
        for (const QString& line : QString::fromStdString(lines).split('\n', Qt::SkipEmptyParts))
            names << line.section('.', 0, 0).section('_', 0, 0);
        return names;
    }

private:
    kovrel_testing::StubPrograms m_stubs;
};

// Files that fail, each in a folder of its own, over six listings with the pauses of the tries again passed between
// them on the receiver's clock (none, none, then each pause, then the last again), in a working folder of 128 MiB
// that keeps page images of other folders' documents. What each listing costs: openings of the file, boxes shown,
// bytes of kept page images given up. A PDF whose pages could never fit the working folder's file system and a
// damaged file are opened once, with a box; a conversion that runs out of time and a tool that crashes are tried
// again after each pause, their box shown at the first try only, and then wait for the next start; a file that
// shrinks while it is copied is opened again once, as the file it now is (cut short: refused, with a box of its
// own). None gives up a kept page image.
TEST_F(Browser, AFailureCostsOnceOrItsBoundedTriesAndGivesUpNoPageImage)
{
    constexpr qint64 kMiB = qint64(1) << 20;
    const QByteArray work = QFile::encodeName(r->work());
    ASSERT_TRUE(mountWork(128));
    scansvr_test::SteppedClock clock;
    ToolByName tool;
    const ProgramTimeLimits limits = g_timeLimits;
    const auto& pauses = FailedOpenings::kRetryPausesMs;
    const qint64 advances[] = {0, 0, pauses[0], pauses[1], pauses[2], pauses[2]};
    // Page images of the documents kept for the files of the folders "keep<n>": once the browser is idle, all there
    // is in the working folder (the failing files keep none).
    const auto keptBytes = [this]() {
        qint64 bytes = 0;
        for (const QFileInfo& file : QDir(r->work()).entryInfoList(QDir::Files))
            bytes += file.size();
        return bytes;
    };
    using Listings = std::vector<int>;
    const struct Case {
        const char* what;
        const char* name;
        std::function<void(const QString&)> make;
        off_t cutAtFirstRead;  // bytes cut from the file by another user at its first read
        Listings opens, boxes;
    } cases[] = {
        {"a PDF of 1000 pages", "never.pdf", [](const QString& p) { writeAll(p, blankPdf(1000)); }, 0,
         {1, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}},
        {"the tool out of time", "slow.jpg", [](const QString& p) { makeJpeg(p, 400, 500, false, 200); }, 0,
         {1, 0, 1, 1, 1, 0}, {1, 0, 0, 0, 0, 0}},
        {"the tool crashing", "crash.jpg", [](const QString& p) { makeJpeg(p, 401, 500, false, 200); }, 0,
         {1, 0, 1, 1, 1, 0}, {1, 0, 0, 0, 0, 0}},
        {"a damaged file", "damaged.jpg",
         [](const QString& p) { writeAll(p, QByteArray("\xff\xd8\xff\xe0 not really a jpeg", 22)); }, 0,
         {1, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}},
        {"a file shrunk while it is copied", "shrunk.jpg", [](const QString& p) { makeJpeg(p, 900, 1200, false, 200); },
         -20000, {1, 1, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Two documents of another folder keep their page images (the one used last is in use).
        const QString keep = QString("keep%1").arg(n++);
        QDir().mkpath(r->root(keep));
        for (const char* name : {"a.jpg", "b.jpg"})
            ASSERT_TRUE(makeJpeg(r->root(keep + "/" + keep + name), 800, 1000, false, 200));
        browser()->model()->SetCurrentDir(r->root(keep), false);
        ASSERT_TRUE(r->idle());
        ASSERT_EQ(r->rows().size(), 2);
        const QString folder = QFileInfo(c.name).completeBaseName();
        const QString path = r->root(folder + "/" + c.name);
        QDir().mkpath(r->root(folder));
        c.make(path);
        std::unique_ptr<scansvr_test::ChangeOnFirstRead> cutter;
        if (c.cutAtFirstRead != 0) {
            cutter = std::make_unique<scansvr_test::ChangeOnFirstRead>(QFile::encodeName(path).toStdString(),
                                                                     c.cutAtFirstRead, work.toStdString(), ".jpg");
            if (!cutter->ready())
                GTEST_SKIP() << "fanotify cannot be had here";
        }
        if (std::string(c.name) == "slow.jpg")
            g_timeLimits.jpegTool = 500;
        Listings opens, boxes;
        std::vector<qint64> givenUp;
        for (int listing = 0; listing < 6; ++listing) {
            clock.advance(quint64(advances[listing]));
            resetOpenings();
            const qint64 before = keptBytes();
            scansvr_test::MessageBoxTexts answer;
            if (listing == 0)
                browser()->model()->SetCurrentDir(r->root(folder), false);
            else
                browser()->model()->Refresh(false);
            ASSERT_TRUE(r->idle());
            opens.push_back(openingsOf(path));
            boxes.push_back(static_cast<int>(answer.texts.size()));
            givenUp.push_back(before - keptBytes());
            if (cutter)
                cutter->stop();
        }
        g_timeLimits = limits;
        std::cout << c.what << ": opens";
        for (size_t i = 0; i < opens.size(); ++i)
            std::cout << " " << opens[i] << "/" << boxes[i] << "/" << givenUp[i];
        std::cout << " (opens/boxes/bytes given up per listing)\n";
        EXPECT_EQ(opens, c.opens);
        EXPECT_EQ(boxes, c.boxes);
        EXPECT_EQ(givenUp, std::vector<qint64>(6, 0));
        EXPECT_EQ(r->rows(), QStringList());
        EXPECT_TRUE(browser()->model()->openingFailed(path));
        ASSERT_GT(keptBytes(), 2 * kMiB);
    }
}

// An upload that arrives while a failed file waits for its try again is converted first: four conversions hold
// every turn, a listing asks for the try again of a file whose tool crashed, then a device's upload asks; when one
// turn is given back, the upload takes it, and the try again comes after it (by the order the conversions began).
TEST_F(Browser, AnUploadGoesBeforeATryAgain)
{
    scansvr_test::SteppedClock clock;
    ToolByName tool;
    scansvr_test::MessageBoxTexts answer;
    QDir().mkpath(r->root("again"));
    ASSERT_TRUE(makeJpeg(r->root("again/crash.jpg"), 400, 500, false, 200));
    browser()->model()->SetCurrentDir(r->root("again"), false);
    ASSERT_TRUE(r->idle());
    ASSERT_EQ(tool.runs(), QStringList{"crash"});
    clock.advance(quint64(FailedOpenings::kRetryPausesMs[0]));

    QDir().mkpath(r->root("busy"));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(makeJpeg(r->root(QString("busy/block%1.jpg").arg(i)), 301 + i, 400, false, 200));
    browser()->model()->SetCurrentDir(r->root("busy"), false);
    ASSERT_TRUE(waitFor("the tool running on the four blocks", [&tool]() { return tool.runs().size() == 5; }));
    browser()->model()->SetCurrentDir(r->root("again"), false);
    ASSERT_TRUE(waitFor("the listing done and the try again waiting for a turn", [this]() {
        return browser()->model()->refreshDone() && WaitingWorkers(g_nImageProcessThreadNum) == 1;
    }));
    const QString upload = r->root("upload.jpg");
    ASSERT_TRUE(makeJpeg(upload, 300, 400, false, 200));
    r->arrive({upload});
    window()->OnAllUpdataFinnished(true);
    ASSERT_TRUE(waitFor("the upload waiting for a turn beside the try again",
                        []() { return WaitingWorkers(g_nImageProcessThreadNum) == 2; }));

    // One turn given back.
    tool.letGo("block0");
    ASSERT_TRUE(waitFor("a conversion begun on the turn given back", [&tool]() { return tool.runs().size() >= 6; }));
    EXPECT_EQ(tool.runs()[5], "upload") << tool.runs().join(' ').toStdString();
    for (const char* name : {"block1", "block2", "block3"})
        tool.letGo(name);
    ASSERT_TRUE(r->idle());
    const QStringList runs = tool.runs();
    std::cout << "conversions in order: " << runs.join(' ').toStdString() << "\n";
    EXPECT_EQ(runs.count("crash"), 2);
    EXPECT_LT(runs.indexOf("upload"), runs.lastIndexOf("crash"));
    EXPECT_EQ(browser()->model()->GetFileInfo(upload).nPageCount, 1);
    // The crash was told at its first try only.
    EXPECT_EQ(answer.texts, QStringList{GetString(51)});
}

// Many devices upload at once, half of them into four folders, while the browser follows each batch to its folder;
// then uploads alternate between two folders. Each file is opened a few times at most, the runs that wait hold no
// thread and log their wait once, and a refresh of an unchanged folder opens nothing.
TEST_F(Browser, UploadsFromManyDevicesStayInStep)
{
    constexpr int kDevices = 8;
    constexpr int kUploadsEach = 6;
    constexpr int kAlternating = 10;
    const QString jpeg = r->in("page.jpg");
    const QString pdf = r->in("page.pdf");
    ASSERT_TRUE(makeJpeg(jpeg, 400, 560, false, 200));
    ASSERT_TRUE(makePdf(pdf, {"One page"}));
    for (int i = 0; i < 4; ++i)
        QDir().mkpath(r->root(QString("dev%1").arg(i)));
    const int waitsBefore = r->log().count("msleep(500)");
    resetOpenings();
    const int threadsBefore = threadsNow();
    int mostThreads = threadsBefore;
    int mostWorkers = 0;
    const auto sampled = [&mostThreads, &mostWorkers](const std::function<bool()>& done) {
        return [&mostThreads, &mostWorkers, done]() {
            mostThreads = std::max(mostThreads, threadsNow());
            mostWorkers = std::max(mostWorkers, processingThreadsNow());
            return done();
        };
    };

    // Each upload is a batch of its own; devices take turns, those of odd number into a folder each.
    QStringList uploaded;
    for (int k = 0; k < kUploadsEach; ++k) {
        for (int d = 0; d < kDevices; ++d) {
            const QString folder = d % 2 == 0 ? QString() : QString("dev%1/").arg(d / 2);
            const bool asPdf = (k + d) % 3 == 0;
            const QString path = r->root(folder + QString("scan_%1_%2.%3").arg(d).arg(k).arg(asPdf ? "pdf" : "jpg"));
            ASSERT_TRUE(QFile::copy(asPdf ? pdf : jpeg, path));
            r->arrive({path});
            window()->OnAllUpdataFinnished(true);
            uploaded << path;
        }
    }
    mostThreads = std::max(mostThreads, threadsNow());
    mostWorkers = std::max(mostWorkers, processingThreadsNow());
    ASSERT_TRUE(waitFor("every device's upload done and the browser settled",
                        sampled([this]() { return r->settled(); }), 600000));
    // Then one upload at a time, alternating between the root and one folder.
    for (int k = 0; k < kAlternating; ++k) {
        const QString path = r->root(QString(k % 2 == 0 ? "alt_%1.jpg" : "dev0/alt_%1.jpg").arg(k));
        ASSERT_TRUE(QFile::copy(jpeg, path));
        r->arrive({path});
        window()->OnAllUpdataFinnished(true);
        uploaded << path;
        ASSERT_TRUE(waitFor("the alternating upload done and the browser settled",
                            sampled([this]() { return r->settled(); }), 120000));
        EXPECT_EQ(browser()->model()->currentDir(), k % 2 == 0 ? r->root() : r->root("dev0"));
    }
    EXPECT_EQ(logRecords().size(), kDevices * kUploadsEach + kAlternating);

    for (const QString& path : uploaded)
        EXPECT_LE(openingsOf(path), 3) << path;
    // The last folder shows each of its files once.
    EXPECT_EQ(browser()->model()->currentDir(), r->root("dev0"));
    EXPECT_EQ(r->rows().size(), kUploadsEach + kAlternating / 2);
    // Four runs at work at most, and as many at most ending after they gave their turn back; the others wait
    // without a thread, each logging its wait once. Beside them: Qt's pool of image threads (one a core at most)
    // and the listings of the refreshes.
    EXPECT_LE(mostWorkers, 2 * 4);
    EXPECT_LE(mostThreads - threadsBefore, 2 * 4 + QThread::idealThreadCount() + 16)
        << "threads before: " << threadsBefore;
    const int waits = r->log().count("msleep(500)") - waitsBefore;
    EXPECT_GT(waits, 0);
    EXPECT_LE(waits, uploaded.size());

    // Refreshes of unchanged folders open nothing.
    const int openings = allOpenings();
    for (const QString& folder : {r->root(), r->root("dev1"), r->root("dev0")}) {
        browser()->model()->SetCurrentDir(folder, false);
        ASSERT_TRUE(r->idle());
        browser()->model()->Refresh(false);
        ASSERT_TRUE(r->idle());
    }
    EXPECT_EQ(allOpenings(), openings);
    EXPECT_EQ(r->rows().size(), kUploadsEach + kAlternating / 2);
    EXPECT_EQ(r->thumbnails().size(), kUploadsEach + kAlternating / 2);
}

// ------------------------------------------------------------ records apart from page images

// Bytes of the files in a folder (the working folder's page images and copies).
qint64 folderBytes(const QString& folder)
{
    qint64 bytes = 0;
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
        bytes += file.size();
    return bytes;
}

// A tmpfs of its own over a folder (the working folder), of size as mount takes it ("256m"), while it lives.
// A folder of 1,000 files, once listed, is shown again from their records: visits and refreshes open none of them,
// though far fewer documents are kept, and every row and thumbnail is there.
TEST_F(Browser, AVisitOfAThousandUnchangedFilesOpensNone)
{
    constexpr int kFiles = 1000;
    const QString page = r->in("small.jpg");
    ASSERT_TRUE(makeJpeg(page, 60, 80, false, 100));
    QDir().mkpath(r->root("many"));
    QDir().mkpath(r->root("other"));
    for (int i = 0; i < kFiles; ++i)
        ASSERT_TRUE(QFile::copy(page, r->root(QString("many/scan%1.jpg").arg(i, 4, 10, QChar('0')))));
    browser()->model()->SetCurrentDir(r->root("many"), false);
    ASSERT_TRUE(r->idle(900000));
    ASSERT_EQ(r->rows().size(), kFiles);
    resetOpenings();
    const std::vector<std::pair<const char*, std::function<void()>>> visits = {
        {"away and back", [this]() {
             browser()->model()->SetCurrentDir(r->root("other"), false);
             ASSERT_TRUE(r->idle());
             browser()->model()->SetCurrentDir(r->root("many"), false);
         }},
        {"up and back", [this]() {
             browser()->upButton()->click();
             ASSERT_TRUE(r->idle());
             browser()->model()->SetCurrentDir(r->root("many"), false);
         }},
        {"a refresh", [this]() { browser()->model()->Refresh(false); }},
    };
    for (const auto& visit : visits) {
        SCOPED_TRACE(visit.first);
        visit.second();
        ASSERT_TRUE(r->idle(900000));
        EXPECT_EQ(allOpenings(), 0);
        ASSERT_EQ(r->rows().size(), kFiles);
        EXPECT_EQ(r->thumbnails(), r->rows());
        ASSERT_EQ(browser()->model()->records().size(), kFiles);
        // The thumbnails' pictures come from workers after the rows.
        int pictured = 0;
        EXPECT_TRUE(waitFor("every thumbnail pictured", [&]() {
            pictured = 0;
            for (int i = 0; i < kFiles; ++i)
                pictured += browser()->thumbnails()->item(i)->icon().isNull() ? 0 : 1;
            return pictured == kFiles;
        }));
        for (int i = 0; i < kFiles; ++i) {
            const _tag_TScanileInfo record = browser()->model()->records()[i];
            EXPECT_EQ(record.nPageCount, 1) << record.strFilePath.toStdString();
            EXPECT_EQ(record.nFileSize, static_cast<int>(QFileInfo(page).size() / 100.0 + 0.5));
        }
        EXPECT_EQ(pictured, kFiles);
    }
    // A click on a row opens its file (again, once) only when its pages are wanted.
    const QString last = r->root(QString("many/scan%1.jpg").arg(kFiles - 1, 4, 10, QChar('0')));
    const int row = r->rows().indexOf(QFileInfo(last).fileName());
    ASSERT_GE(row, 0);
    browser()->CellClicked(row, 1);
    ASSERT_TRUE(r->idle());
    EXPECT_LE(openingsOf(last), 1);
    ASSERT_NE(browser()->model()->GetFileInfo(last).pProcess, nullptr);
    EXPECT_TRUE(waitFor("the clicked file's page in the page view", [this]() {
        return !window()->displayWidget()->imageLabel()->pixmap(Qt::ReturnByValue).isNull();
    }));
}

// The records are bounded by their bytes, thumbnails counted: 100,000 records of scanned pages fit, and past the
// bound the records used longest ago go. A record stands only for the file it was made of.
TEST(ListedRecordsBound, HoldsAHundredThousandScansAndDropsTheOldestPastItsBytes)
{
    scansvr_test::ensureApp();
    // A letter page of dense text with a colour letterhead, scaled into its thumbnail box as the views read it.
    QImage letter(1700, 2200, QImage::Format_RGB32);
    letter.fill(Qt::white);
    {
        QPainter painter(&letter);
        painter.fillRect(100, 80, 1500, 160, QColor(30, 90, 160));
        QFont font("DejaVu Sans");
        font.setPixelSize(26);
        painter.setFont(font);
        for (int line = 0; line < 60; ++line)
            painter.drawText(150, 320 + line * 30, QString("Line %1 of the letter, with a few words on it, and more words to fill it").arg(line));
    }
    const QByteArray thumbnail =
        thumbnails::encode(letter.scaled(96, 128, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    ASSERT_FALSE(thumbnail.isEmpty());
    ListedRecords records;
    FileFacts facts;
    facts.device = 1;
    facts.size = 123456;
    facts.modified = QDateTime::fromMSecsSinceEpoch(1700000000000);
    const auto pathOf = [](int i) { return QString("/home/user/KovrelImages/2024-05/device-%1/scan_%2.jpg").arg(i % 16).arg(i); };
    constexpr int kRecords = 100000;
    for (int i = 0; i < kRecords; ++i) {
        facts.inode = static_cast<ino_t>(1000 + i);
        _tag_TScanileInfo info;
        info.strFilePath = pathOf(i);
        info.strFormat = "JPG";
        info.strTime = "2024-05-01-10:00:00";
        info.nFileSize = 1235;
        info.nPageCount = 1;
        records.put(pathOf(i), facts, info, thumbnail);
    }
    EXPECT_EQ(records.size(), kRecords) << "thumbnail of " << thumbnail.size() << " bytes, " << records.bytes()
                                        << " bytes in all";
    EXPECT_LE(records.bytes(), records.budget());
    std::cout << kRecords << " records: " << records.bytes() / (1 << 20) << " MiB (thumbnail " << thumbnail.size()
              << " bytes)\n";
    // The first is found while its file is the same, and not once another file holds its path.
    facts.inode = 1000;
    ASSERT_NE(records.find(pathOf(0), facts), nullptr);
    EXPECT_EQ(records.find(pathOf(0), facts)->info.nPageCount, 1);
    FileFacts other = facts;
    other.inode = 999;
    EXPECT_EQ(records.find(pathOf(0), other), nullptr);
    EXPECT_EQ(records.find(pathOf(0), facts), nullptr);

    // A smaller bound: the records used longest ago go first.
    ListedRecords few(200 * 1024);
    for (int i = 0; i < 1000; ++i) {
        facts.inode = static_cast<ino_t>(1000 + i);
        few.put(pathOf(i), facts, _tag_TScanileInfo(), thumbnail);
        if (i > 0) {
            facts.inode = 1000;
            few.find(pathOf(0), facts);  // the first stays in use
        }
    }
    EXPECT_LE(few.bytes(), few.budget());
    EXPECT_LT(few.size(), 1000);
    facts.inode = 1000;
    EXPECT_NE(few.peek(pathOf(0)), nullptr);
    EXPECT_EQ(few.peek(pathOf(1)), nullptr);
    EXPECT_NE(few.peek(pathOf(999)), nullptr);
}

// The failures remembered are bounded by their bytes too: past the bound, those noted longest ago go, and the newest
// stay; failures kept from before the run never replace one of this run.
TEST(FailedOpeningsBound, KeepsItsBytesAndDropsTheOldestFirst)
{
    const auto pathOf = [](int i) { return QString("/home/user/KovrelImages/2024-05/device-%1/scan_%2.pdf").arg(i % 16).arg(i); };
    FileFacts facts;
    facts.device = 1;
    facts.size = 117000;
    facts.modified = QDateTime::fromMSecsSinceEpoch(1700000000000);
    const auto factsOf = [&facts](int i) {
        FileFacts of = facts;
        of.inode = static_cast<ino_t>(1000 + i);
        return of;
    };
    constexpr int kFailures = 100000;
    // What outlives the run follows: each failure noted is told, and so is each forgotten past the budget.
    QHash<QString, int> told;
    FailedOpenings failed;
    failed.setOnChange([&told](const QString& path, const KeptFailure* kept) { told[path] += kept ? 1 : -1; });
    for (int i = 0; i < kFailures; ++i)
        failed.noteFailure(pathOf(i), factsOf(i), OpenCause::NotValid);
    EXPECT_LE(failed.bytes(), FailedOpenings::kBudget);
    int kept = 0;
    for (int i = 0; i < kFailures; ++i)
        kept += failed.failed(pathOf(i)) ? 1 : 0;
    EXPECT_GT(kept, 1000);
    EXPECT_LT(kept, kFailures);
    std::cout << kept << " failures in " << failed.bytes() / 1024 << " KiB\n";
    // Those noted last are the ones kept: every failure from the first kept one on, none before it.
    const int firstKept = kFailures - kept;
    EXPECT_FALSE(failed.failed(pathOf(0)));
    EXPECT_FALSE(failed.failed(pathOf(firstKept - 1)));
    EXPECT_TRUE(failed.failed(pathOf(firstKept)));
    EXPECT_TRUE(failed.failed(pathOf(kFailures - 1)));
    EXPECT_EQ(told.value(pathOf(0)), 0);
    EXPECT_EQ(told.value(pathOf(kFailures - 1)), 1);
    // Each kept one waits for its file to change; another file under its path is opened.
    const QString path = pathOf(kFailures - 1);
    EXPECT_EQ(failed.next(path, factsOf(kFailures - 1)), FailedOpenings::Next::Wait);
    EXPECT_EQ(failed.next(path, factsOf(0)), FailedOpenings::Next::Open);
    // Older failures do not replace those of this run, and a path forgotten is opened.
    const quint64 changes = failed.changes();
    KeptFailure older;
    older.facts = factsOf(0);
    failed.addOlder({{path, older}});
    KeptFailure known;
    ASSERT_TRUE(failed.keptOf(path, &known));
    EXPECT_EQ(known.facts.inode, factsOf(kFailures - 1).inode);
    EXPECT_EQ(failed.changes(), changes);
    failed.forget(path);
    EXPECT_FALSE(failed.failed(path));
    EXPECT_GT(failed.changes(), changes);
    EXPECT_EQ(told.value(path), 0);
    // Failures taken from earlier runs are not told again, nor is what clear() drops: they stay kept.
    const int toldBefore = told.size();
    failed.addOlder({{pathOf(0), older}});
    failed.clear();
    EXPECT_EQ(told.size(), toldBefore);
}

// Page images are a cache bounded by bytes, on a working folder of 512 MiB (256 MiB of it above the uploads'
// reserve): folders of large colour scans visited in turn keep at most a quarter of that room in page images (the
// rest given up, those used longest ago first, their rows shown from their records); a file whose page images went
// is made again, once, when it is clicked; and a conversion that finds no room takes the room of page images kept
// but not in use instead of being refused.
TEST_F(Browser, PageImagesAreACacheBoundedByBytes)
{
    constexpr qint64 kMiB = qint64(1) << 20;
    const QByteArray work = QFile::encodeName(r->work());
    // Half of it is the uploads' reserve: 256 MiB of room, a budget of 64 MiB.
    ASSERT_TRUE(mountWork(512));
    const auto pageImageBytes = [this]() {
        qint64 bytes = 0;
        for (const QFileInfo& file : QDir(r->work()).entryInfoList(QDir::Files | QDir::Hidden)) {
            if (file.fileName() != ".filler")
                bytes += file.size();
        }
        return bytes;
    };
    // 12 colour pages of 15.6 MB page images each (187 MB in all), four in each of three folders.
    const QString page = r->in("colour.jpg");
    ASSERT_TRUE(makeJpeg(page, 2000, 2600, false, 300));
    QStringList folders{"f0", "f1", "f2"};
    for (const QString& folder : folders) {
        QDir().mkpath(r->root(folder));
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(QFile::copy(page, r->root(QString("%1/scan%2.jpg").arg(folder).arg(i))));
    }
    const qint64 budget = 256 * kMiB / 4;
    resetOpenings();
    qint64 most = 0;
    for (int round = 0; round < 2; ++round) {
        for (const QString& folder : folders) {
            browser()->model()->SetCurrentDir(r->root(folder), false);
            ASSERT_TRUE(r->idle());
            EXPECT_EQ(r->rows().size(), 4) << folder.toStdString();
            most = std::max(most, pageImageBytes());
            EXPECT_LE(pageImageBytes(), budget) << folder.toStdString() << ", round " << round;
        }
    }
    std::cout << "page images after each visit: at most " << most / kMiB << " MiB\n";
    // Each file was converted once; the second round opened none.
    EXPECT_EQ(allOpenings(), 12);

    // A click on a row whose page images went makes them again: one conversion, shown.
    browser()->model()->SetCurrentDir(r->root("f0"), false);
    ASSERT_TRUE(r->idle());
    const QString first = r->root("f0/scan0.jpg");
    const int row = r->rows().indexOf("scan0.jpg");
    ASSERT_GE(row, 0);
    const int before = openingsOf(first);
    const bool hadPages = browser()->model()->GetFileInfo(first).pProcess != nullptr;
    browser()->CellClicked(row, 1);
    ASSERT_TRUE(r->idle());
    EXPECT_EQ(openingsOf(first), before + (hadPages ? 0 : 1));
    ASSERT_NE(browser()->model()->GetFileInfo(first).pProcess, nullptr);
    EXPECT_EQ(browser()->model()->GetFileInfo(first).pProcess->GetPageNumber(), 1);
    EXPECT_TRUE(waitFor("scan0.jpg's page in the page view", [this]() {
        return !window()->displayWidget()->imageLabel()->pixmap(Qt::ReturnByValue).isNull();
    }));
    // Opening the others again keeps the page images within the budget: those used longest ago go at once.
    for (const QString& name : QStringList{"scan1.jpg", "scan2.jpg", "scan3.jpg"}) {
        browser()->CellClicked(r->rows().indexOf(name), 1);
        ASSERT_TRUE(r->idle());
        EXPECT_LE(pageImageBytes(), budget) << name.toStdString();
    }

    // The working folder filled by others until a new page image does not fit above the uploads' reserve: the page
    // images kept but not in use go instead of the new file being refused.
    ASSERT_GT(pageImageBytes(), 16 * kMiB);
    ASSERT_TRUE(scansvr_test::leaveAboveReserve(r->work(), 8 * kMiB));
    QDir().mkpath(r->root("f3"));
    const QString late = r->root("f3/late.jpg");
    ASSERT_TRUE(QFile::copy(page, late));
    {
        scansvr_test::MessageBoxTexts answer;
        browser()->model()->SetCurrentDir(r->root("f3"), false);
        ASSERT_TRUE(r->idle());
        EXPECT_FALSE(answer.texts.contains(GetString(51)));
    }
    EXPECT_EQ(r->rows(), QStringList{"late.jpg"});
    EXPECT_EQ(openingsOf(late), 1);
}

// A replaced or vanished file lets go of its page images at once: a device that sends one name again and again
// into the folder shown uses the room of one version, and kept documents of files replaced or deleted outside the
// window, or of a folder deleted with its files, go at the next listing, whichever folder it lists.
TEST_F(Browser, AReplacedOrVanishedFileLetsGoAtOnce)
{
    QDir().mkpath(r->root("sub"));
    QDir().mkpath(r->root("gone"));
    browser()->model()->SetCurrentDir(r->root("sub"), false);
    ASSERT_TRUE(r->idle());
    const QString same = r->root("sub/same.jpg");
    qint64 oneVersion = 0;
    for (int version = 0; version < 6; ++version) {
        // Each version a new file under the name, as the FTP server puts it there.
        const QString made = r->in(QString("version%1.jpg").arg(version));
        ASSERT_TRUE(makeJpeg(made, 1200 + version * 8, 1600, false, 200));
        ASSERT_EQ(::rename(QFile::encodeName(made).constData(), QFile::encodeName(same).constData()), 0);
        r->arrive({same});
        window()->OnAllUpdataFinnished(true);
        ASSERT_TRUE(r->idle());
        if (version == 0)
            oneVersion = folderBytes(r->work());
        EXPECT_LE(folderBytes(r->work()), oneVersion * 3 / 2) << "version " << version;
    }
    ASSERT_GT(oneVersion, 1200 * 1600 * 3);
    const _tag_TScanileInfo record = browser()->model()->GetFileInfo(same);
    ASSERT_NE(record.pProcess, nullptr);
    EXPECT_EQ(record.pProcess->m_listImages.first().nWidth, 1200 + 5 * 8);

    // Documents kept out of the view: one of a file replaced, one of a file deleted, those of a deleted folder.
    const QStringList inGone = jpegs({"g1.jpg", "g2.jpg"}, "gone");
    browser()->model()->SetCurrentDir(r->root("gone"), false);
    ASSERT_TRUE(r->idle());
    browser()->model()->SetCurrentDir(r->root(), false);
    ASSERT_TRUE(r->idle());
    const qint64 kept = folderBytes(r->work());
    ASSERT_GT(kept, oneVersion);
    const QString replacement = r->in("replacement.jpg");
    ASSERT_TRUE(makeJpeg(replacement, 100, 100, false, 200));
    ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(same).constData()), 0);
    ASSERT_TRUE(QDir(r->root("gone")).removeRecursively());
    resetOpenings();
    browser()->model()->Refresh(false);
    ASSERT_TRUE(r->idle());
    EXPECT_EQ(folderBytes(r->work()), 0) << kept << " bytes before";
    EXPECT_EQ(allOpenings(), 0);
    // The replaced file is opened (once) when its folder is listed again.
    browser()->model()->SetCurrentDir(r->root("sub"), false);
    ASSERT_TRUE(r->idle());
    EXPECT_EQ(openingsOf(same), 1);
    EXPECT_EQ(browser()->model()->GetFileInfo(same).pProcess->m_listImages.first().nWidth, 100);
}

// What the browser recorded outlives the run: after a restart (the window closed, or the program killed once its
// records were committed) or with the same root chosen again, the first listing opens only the files that changed or
// are new, and not a file whose opening failed for what it is. Closing keeps the records store, private to the user,
// while the working folder goes.
TEST_F(Browser, ARestartOrTheSameRootChosenAgainOpensOnlyChangedAndNewFiles)
{
    const QString store = r->data(RecordsStore::kName);
    QDir().mkpath(r->root("sub"));
    using Again = std::function<void(const std::function<void()>& whileDown)>;
    struct Case {
        const char* what;
        Again again;
    };
    const Case cases[] = {
        {"closed and started again", [&](const std::function<void()>& whileDown) {
             r->restart(true, [&]() {
                 EXPECT_FALSE(QFileInfo::exists(r->work()));
                 struct stat st;
                 ASSERT_EQ(lstat(QFile::encodeName(store).constData(), &st), 0);
                 EXPECT_TRUE(S_ISREG(st.st_mode));
                 EXPECT_EQ(st.st_mode & 07777, 0600u);
                 EXPECT_EQ(st.st_uid, getuid());
                 whileDown();
             });
         }},
        {"killed once its records were committed", [&](const std::function<void()>& whileDown) {
             // Committed soon after the listing, without a close.
             const scansvr_test::StoreProbe probe(r->data());
             const auto committed = [&]() {
                 for (const char* name : {"a.jpg", "b.jpg", "changed.jpg"}) {
                     if (!probe.recordsAsItIs(r->root(name)))
                         return false;
                 }
                 KeptFailure failure;
                 return probe.failure(r->root("broken.jpg"), &failure);
             };
             ASSERT_TRUE(scansvr_test::waitServed("the listing's records and failure committed", committed, 60000));
             r->restart(false, whileDown);
         }},
        {"the same root chosen again", [&](const std::function<void()>& whileDown) {
             browser()->model()->SetCurrentDir(r->root("sub"), false);
             ASSERT_TRUE(r->idle());
             whileDown();
             window()->startServer();
             ASSERT_TRUE(r->idle());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& name : QDir(r->root()).entryList(QDir::Files))
            QFile::remove(r->root(name));
        const QStringList files = jpegs({"a.jpg", "b.jpg", "changed.jpg"});
        const QString broken = r->root("broken.jpg");
        writeAll(broken, QByteArray("\xff\xd8\xff\xe0 not really a jpeg", 22));
        {
            scansvr_test::MessageBoxTexts answer;
            browser()->model()->Refresh(false);
            ASSERT_TRUE(r->idle());
            EXPECT_EQ(answer.texts, QStringList{GetString(51)});
        }
        ASSERT_EQ(r->rows().size(), 4);
        resetOpenings();
        c.again([&]() {
            ASSERT_TRUE(makeJpeg(files[2], 500, 400, false, 300));
            jpegs({"new.jpg"});
        });
        EXPECT_EQ(browser()->model()->currentDir(), r->root());
        for (const QString& path : files.mid(0, 2) + QStringList{broken})
            EXPECT_EQ(openingsOf(path), 0) << path;
        EXPECT_EQ(openingsOf(files[2]), 1);
        EXPECT_EQ(openingsOf(r->root("new.jpg")), 1);
        QStringList rows = r->rows();
        std::sort(rows.begin() + 1, rows.end());
        EXPECT_EQ(rows, QStringList({"sub", "a.jpg", "b.jpg", "changed.jpg", "new.jpg"}));
        EXPECT_EQ(r->thumbnails().size(), r->rows().size());
        EXPECT_TRUE(picturesShown());
        const _tag_TScanileInfo changed = browser()->model()->GetFileInfo(files[2]);
        EXPECT_EQ(changed.nFileSize, static_cast<int>(QFileInfo(files[2]).size() / 100.0 + 0.5));
        EXPECT_EQ(browser()->model()->GetFileInfo(files[0]).nPageCount, 1);
    }
}

// A folder of 5,000 small files that an earlier run recorded: its first visit after the start, and a visit again,
// open none of them and show every row and thumbnail, in step, in a few steps of the GUI thread, not one a file.
// The records are made as that run would have made them: the first file opened, the others copies of it.
TEST_F(Browser, AVisitOfFiveThousandUnchangedFilesOpensNoneInFewSteps)
{
    constexpr int kFiles = 5000;
    const QString many = r->root("many");
    const auto pathOf = [&many](int i) { return many + QString("/scan%1.jpg").arg(i, 4, 10, QChar('0')); };
    QDir().mkpath(many);
    QDir().mkpath(r->root("other"));
    ASSERT_TRUE(makeJpeg(pathOf(0), 60, 80, false, 100));
    browser()->model()->SetCurrentDir(many, false);
    ASSERT_TRUE(r->idle());
    r->restart(true, [&]() {
        // Recorded through the receiver's own store, as that run's listing would have.
        RecordsStore store(r->data());
        const auto read = store.inFolder(many, {QFileInfo(pathOf(0)).fileName()}, {});
        ASSERT_EQ(read.records.size(), 1);
        const FileRecord record = read.records.begin().value();
        const QByteArray bytes = readAll(pathOf(0));
        for (int i = 1; i < kFiles; ++i) {
            ASSERT_TRUE(writeAll(pathOf(i), bytes));
            FileRecord copy = record;
            copy.facts = factsOfPath(pathOf(i));
            copy.info.strFilePath = pathOf(i);
            ASSERT_TRUE(store.putRecord(pathOf(i), copy));
        }
        ASSERT_TRUE(store.flush());
    });
    resetOpenings();
    const std::vector<std::pair<const char*, std::function<void()>>> visits = {
        {"the first visit after the start", [&]() { browser()->model()->SetCurrentDir(many, false); }},
        {"away and back", [&]() {
             browser()->model()->SetCurrentDir(r->root("other"), false);
             ASSERT_TRUE(r->idle());
             browser()->model()->SetCurrentDir(many, false);
         }},
    };
    for (const auto& visit : visits) {
        SCOPED_TRACE(visit.first);
        // The steps of the listing on the GUI thread, and the most rows one of them added.
        int steps = 0;
        int rowsBefore = 0;
        int mostRows = 0;
        browser()->model()->setGuiStepWatch([&]() {
            ++steps;
            const int rows = browser()->table()->rowCount();
            mostRows = std::max(mostRows, rows - rowsBefore);
            rowsBefore = rows;
        });
        QElapsedTimer took;
        took.start();
        visit.second();
        ASSERT_TRUE(r->idle());
        const qint64 ms = took.elapsed();
        browser()->model()->setGuiStepWatch({});
        std::cout << visit.first << ": " << steps << " steps of the GUI thread, at most " << mostRows
                  << " rows in one, " << ms << " ms\n";
        EXPECT_EQ(allOpenings(), 0);
        // A step ends early once it has taken its moment: a slow machine takes more of them, never one a file; and
        // none holds the window for more than a share of the rows.
        EXPECT_LT(steps, kFiles / 20);
        EXPECT_GT(mostRows, 1);
        EXPECT_LE(mostRows, foldermodel::kFilesPerStep);
        ASSERT_EQ(r->rows().size(), kFiles);
        EXPECT_EQ(r->thumbnails(), r->rows());
        ASSERT_EQ(browser()->model()->records().size(), kFiles);
        for (int i = 0; i < kFiles; ++i)
            EXPECT_EQ(browser()->model()->records()[i].nPageCount, 1);
        EXPECT_TRUE(picturesShown());
    }
}

// A records store in doubt is set aside: its files are opened as if there were none, and a new store keeps what they
// show. A store as its last run left it, its write-ahead log beside it, is used.
TEST_F(Browser, ARecordsStoreInDoubtIsSetAsideAndBegunAnew)
{
    const QString path = r->data(RecordsStore::kName);
    const QByteArray encoded = QFile::encodeName(path);
    const QStringList files = jpegs({"a.jpg", "b.jpg"});
    browser()->model()->Refresh(false);
    ASSERT_TRUE(r->idle());
    const auto overwrite = [&](qint64 at, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(at));
        ASSERT_EQ(file.write(bytes), bytes.size());
    };
    struct Case {
        const char* what;
        std::function<void()> tamper;
        bool used;
    };
    const Case cases[] = {
        {"as closed", []() {}, true},
        {"its header overwritten", [&]() { overwrite(0, QByteArray(16, 'x')); }, false},
        {"cut to its first page", [&]() { ASSERT_EQ(truncate(encoded.constData(), 4096), 0); }, false},
        {"of another user", [&]() { ASSERT_EQ(chown(encoded.constData(), 65534, 65534), 0); }, false},
        {"readable by others", [&]() { ASSERT_EQ(chmod(encoded.constData(), 0644), 0); }, false},
        {"a link to a good copy", [&]() {
             const QString copy = r->in("records-copy.db");
             ASSERT_EQ(::rename(encoded.constData(), QFile::encodeName(copy).constData()), 0);
             ASSERT_TRUE(QFile::link(copy, path));
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "of another user" && getuid() != 0)
            continue;
        resetOpenings();
        r->restart(true, [&]() {
            // What the window committed as it closed: its records, in a private file of the user.
            struct stat st;
            ASSERT_EQ(lstat(encoded.constData(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            for (const QString& file : files)
                EXPECT_TRUE(scansvr_test::StoreProbe(r->data()).recordsAsItIs(file)) << file;
            c.tamper();
        });
        for (const QString& file : files)
            EXPECT_EQ(openingsOf(file), c.used ? 0 : 1) << file;
        QStringList rows = r->rows();
        EXPECT_EQ(r->thumbnails(), rows);
        rows.sort();
        EXPECT_EQ(rows, QStringList({"a.jpg", "b.jpg"}));
    }
    window()->close();
    for (const QString& file : files)
        EXPECT_TRUE(scansvr_test::StoreProbe(r->data()).recordsAsItIs(file)) << file;
}

// ------------------------------------------------------------ documents made again aside

// Two received letters of four typed pages (Group 4, 200 dpi: 1.9 MB of page images each) on a working folder of
// 24 MiB (half of it the uploads' reserve), whose page-image budget (3 MiB) holds one of them: with b.tif shown, a.tif's page images are given up.
// The JPEG tool holds its next run until the test lets it go.
class GivenUp : public Browser {
protected:
    void SetUp() override
    {
        Browser::SetUp();
        if (!r)
            return;
        ASSERT_TRUE(mountWork(24));
        a = r->root("a.tif");
        b = r->root("b.tif");
        ASSERT_TRUE(makeLetter(a, "Anna"));
        ASSERT_TRUE(makeLetter(b, "Bert"));
        QDir().mkpath(r->in("out"));
        browser()->model()->Refresh(false);
        ASSERT_TRUE(r->idle());
        tool = std::make_unique<scansvr_test::HeldTool>();
    }

    void TearDown() override
    {
        tool.reset();
        Browser::TearDown();
    }

    // Four letter pages of typed text, as a device scans them.
    bool makeLetter(const QString& path, const QString& name) const
    {
        const QString ps = r->in(name + ".ps");
        writeAll(ps, QString("%!PS\n/Helvetica findfont 36 scalefont setfont\n1 1 4 { 72 700 moveto (%1, page ) show "
                             "3 string cvs show 72 600 moveto (4711 1848 3690) show showpage } for\n")
                         .arg(name)
                         .toUtf8());
        return scansvr_test::run({"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=tiffg4", "-r200",
                                  "-sPAPERSIZE=letter", "-o", scansvr_test::str(path), scansvr_test::str(ps)}) == 0;
    }

    int rowOf(const QString& path) const { return r->rows().indexOf(fileName(path)); }
    ImageProcess* documentOf(const QString& path) const { return browser()->model()->GetFileInfo(path).pProcess; }
    QString out(const QString& name) const { return r->in("out/" + name); }

    // Page images in the working folder, and those of the document shown.
    qint64 pageImageBytes() const
    {
        qint64 bytes = 0;
        for (const QFileInfo& file : QDir(r->work()).entryInfoList({"*.bmp", "*.png"}, QDir::Files))
            bytes += file.size();
        return bytes;
    }
    qint64 shownBytes() const
    {
        ImageProcess* shown = browser()->model()->shownDocument();
        QSet<QString> files;
        for (const tagTImageInfo& page : shown != nullptr ? shown->m_listImages : QList<tagTImageInfo>())
            files << page.strImagePath << page.strPrevPath << page.strRemoveBkPath;
        qint64 bytes = 0;
        for (const QString& file : qAsConst(files))
            bytes += file.isEmpty() ? 0 : QFileInfo(file).size();
        return bytes;
    }
    // The page images kept fit their budget, or, past it, are the document shown alone.
    bool withinBudget() const
    {
        const qint64 all = pageImageBytes();
        return all <= pageImageBudget(freeBytesOf(r->work()), all) || all == shownBytes();
    }

    // b.tif shown, a.tif's page images given up, the tool set to hold its next run.
    void giveUpA()
    {
        browser()->CheckAll(false);
        browser()->CellClicked(rowOf(b), 1);
        ASSERT_TRUE(r->idle());
        ASSERT_TRUE(waitFor("a.tif's page images given up", [this]() { return documentOf(a) == nullptr; }));
        ASSERT_NE(documentOf(b), nullptr);
        ASSERT_EQ(browser()->model()->shownDocument(), documentOf(b));
        tool->reset();
        // The copy of a received TIFF for its page images: only a's (b's page images are kept).
        tool->hold(".tif");
        resetOpenings();
    }

    // While the tool holds the conversion of a.tif, the GUI thread handles events and the progress window (with
    // text label) is up; then the tool goes on.
    void expectMadeAside(int label)
    {
        ASSERT_TRUE(waitFor("the tool holding a.tif's conversion", [this]() { return tool->held(); }));
        EXPECT_TRUE(scansvr_test::handlesEvents());
        EXPECT_TRUE(tool->held());
        EXPECT_EQ(browser()->model()->pendingRuns(), 1);
        EXPECT_EQ(documentOf(a), nullptr);
        ASSERT_NE(browser()->progressDialog(), nullptr);
        EXPECT_TRUE(browser()->progressDialog()->isVisible());
        EXPECT_TRUE(browser()->progressDialog()->isModal());
        EXPECT_EQ(browser()->progressDialog()->labelText(), GetString(label));
        tool->release();
    }

    std::unique_ptr<scansvr_test::HeldTool> tool;
    QString a;
    QString b;
};

// A document whose page images were given up is made again on a processing thread for every road that wants it (a
// click, a page change, a rotation, a save of one file or several, OCR and the OCR panel's save): the GUI thread
// handles events meanwhile with the progress window up; the road then goes on with it, and the page images kept are
// within their budget.
TEST_F(GivenUp, ADocumentIsMadeAgainAsideOnEveryRoad)
{
    std::unique_ptr<kovrel_testing::ModalAnswerer> answerer;
    const auto answering = [&answerer]() {
        answerer = std::make_unique<kovrel_testing::ModalAnswerer>(120000);
        for (int label : {55, 56, 59})
            answerer->passing("ProgressDlg", GetString(label));
        return answerer.get();
    };
    const auto shownIsA = [this]() {
        return documentOf(a) != nullptr && browser()->model()->shownDocument() == documentOf(a);
    };
    struct Road {
        const char* what;
        int label;  // of the progress window while the document is made
        std::function<void()> ask;
        const char* end;  // the state done() waits for
        std::function<bool()> done;
    };
    const Road roads[] = {
        {"a click", 59, [this]() { browser()->CellClicked(rowOf(a), 1); }, "a.tif made again and shown",
         [this, shownIsA]() { return shownIsA() && window()->currentFile() == a; }},
        {"a page change", 59,
         [this]() {
             browser()->table()->setCurrentCell(rowOf(a), 1);
             browser()->ChangePage(a, 2);
         },
         "a.tif made again and shown", shownIsA},
        {"a rotation", 59,
         [this]() {
             browser()->table()->setCurrentCell(rowOf(a), 1);
             browser()->Rotate(a, 1, 1);
         },
         "a.tif made again, shown and turned",
         [this, shownIsA]() { return shownIsA() && documentOf(a)->IsFileChange(); }},
        {"a save of one file", 59,
         [this, &answering]() {
             r->check(fileName(a));
             answering()
                 ->then(scansvr_test::fileDialogSaving(out("one"), scansvr_test::SaveType::Tiff), "FileDialog")
                 .thenClick(GetString(1), "QMessageBox");
             window()->OnFileSave();
         },
         "one.tiff saved", [this]() { return QFile::exists(out("one.tiff")); }},
        {"a save of several", 55,
         [this, &answering]() {
             browser()->CheckAll(true);
             answering()
                 ->then(scansvr_test::fileDialogSaving(r->in("out"), scansvr_test::SaveType::Tiff), "FileDialog")
                 .thenClick(GetString(1), "QMessageBox");
             window()->OnFileSave();
         },
         // A suffix of the kind chosen stays.
         "a.tif saved in the folder chosen", [this]() { return QFile::exists(out("a.tif")); }},
        {"OCR", 59,
         [this]() {
             browser()->table()->setCurrentCell(rowOf(a), 1);
             browser()->ExecuteOCR(QString(), 0);
         },
         "a.tif's text recognised", [this]() { return !browser()->model()->GetFileInfo(a).strTextPath.isEmpty(); }},
        {"the OCR panel's save", 59,
         [this, &answering]() {
             browser()->table()->setCurrentCell(rowOf(a), 1);
             answering()
                 ->then(scansvr_test::ocrSaveDialogSaving(out("searchable"), true), "SaveDialog")
                 .thenClick(GetString(1), "QMessageBox")
                 .showing(GetString(118));
             browser()->OnPressSave();
         },
         "searchable.pdf saved", [this]() { return QFile::exists(out("searchable.pdf")); }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        giveUpA();
        road.ask();
        expectMadeAside(road.label);
        if (answerer != nullptr) {
            EXPECT_TRUE(r->answered(*answerer));
        }
        EXPECT_TRUE(waitFor(road.end, road.done, 120000));
        EXPECT_TRUE(r->idle());
        answerer.reset();
        EXPECT_EQ(openingsOf(a), 1);
        EXPECT_EQ(openingsOf(b), 0);
        EXPECT_EQ(guiThreadOpenings(), 0);
        EXPECT_TRUE(waitFor("the page images kept within their budget", [this]() { return withinBudget(); }))
            << pageImageBytes() << " bytes of page images, " << shownBytes() << " of them shown";
    }
    EXPECT_TRUE(QFile::exists(out("b.tif")));
}

// A request while a document is being made is handled as the user means it: the same row again waits for that run;
// another row that has its document is shown at once, and the document made is not shown when it is ready; a cancel
// shows nothing and leaves no page images of the run.
TEST_F(GivenUp, ARequestDuringAConversionIsHandledAsTheUserMeansIt)
{
    struct Case {
        const char* what;
        std::function<void()> meanwhile;
        bool aShown;
    };
    const Case cases[] = {
        {"the same row again", [this]() { browser()->CellClicked(rowOf(a), 1); }, true},
        {"another row",
         [this]() {
             browser()->CellClicked(rowOf(b), 1);
             EXPECT_EQ(window()->currentFile(), b);
         },
         false},
        {"a cancel", [this]() { browser()->progressDialog()->cancelButton()->click(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        giveUpA();
        QSignalSpy opened(browser(), &FileListWidget::OpenFileEnd_sig);
        browser()->CellClicked(rowOf(a), 1);
        ASSERT_TRUE(waitFor("the tool holding a.tif's conversion", [this]() { return tool->held(); }));
        ASSERT_NE(browser()->progressDialog(), nullptr);
        c.meanwhile();
        tool->release();
        ASSERT_TRUE(r->idle());
        g_bSaveImageCancle = false;
        EXPECT_EQ(openingsOf(a), 1);
        EXPECT_EQ(guiThreadOpenings(), 0);
        QStringList shown;
        for (const QList<QVariant>& signal : opened)
            shown << fileName(signal[0].toString());
        EXPECT_EQ(shown.contains(fileName(a)), c.aShown) << shown.join(' ');
        EXPECT_EQ(browser()->model()->shownDocument() == documentOf(a) && documentOf(a) != nullptr, c.aShown);
        EXPECT_EQ(window()->currentFile(), c.aShown ? a : b);
        // The current row is the shown file's: it chooses what a page change, a turn, a save or OCR acts on.
        const int shownRow = rowOf(c.aShown ? a : b);
        EXPECT_EQ(browser()->table()->currentRow(), shownRow);
        EXPECT_EQ(browser()->thumbnails()->currentRow(), shownRow);
        EXPECT_FALSE(browser()->model()->openingFailed(a));
        EXPECT_TRUE(withinBudget()) << pageImageBytes() << " bytes of page images";
        if (documentOf(a) == nullptr) {
            EXPECT_TRUE(QDir(r->work()).entryList({"a_*"}, QDir::Files).isEmpty())
                << QDir(r->work()).entryList(QDir::Files).join(' ');
        }
    }
}

// The page image files of documents that give them up are deleted aside, on every road that gives them up (a click
// past the budget, an upload over a file, a full refresh): a deletion held on its thread keeps the GUI thread
// answering, and once it goes on the working folder holds the page images of the documents kept, and no others.
TEST_F(GivenUp, PageImagesGivenUpAreDeletedAside)
{
    WorkWatch& deletions = page_deletions::watch();
    struct Road {
        const char* what;
        std::function<void()> act;
    };
    const Road roads[] = {
        {"a click past the budget", [this]() { browser()->CellClicked(rowOf(a), 1); }},
        {"an upload over the file shown",
         [this]() {
             r->arrive({a});
             window()->OnAllUpdataFinnished(true);
         }},
        {"a full refresh", [this]() { browser()->model()->Refresh(true); }},
    };
    giveUpA();
    tool->reset();
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        EXPECT_TRUE(deletions.heldWhileTheGuiThreadRuns(page_deletions::kFile, road.act));
        ASSERT_TRUE(r->idle());
        EXPECT_TRUE(deletions.doneOffTheGuiThread(page_deletions::kFile));
        QStringList kept;
        for (const _tag_TScanileInfo& record : browser()->model()->records()) {
            for (const tagTImageInfo& page : record.pProcess != nullptr ? record.pProcess->m_listImages
                                                                         : QList<tagTImageInfo>())
                kept << QFileInfo(page.strImagePath).fileName();
        }
        kept.sort();
        EXPECT_FALSE(kept.isEmpty());
        EXPECT_EQ(QDir(r->work()).entryList({"*.bmp", "*.png"}, QDir::Files, QDir::Name), kept);
    }
}

// A document's working names stay taken while its page image files wait for deletion: the file opened again meanwhile
// takes other names, and the deletion, once it goes on, leaves the new page images alone.
TEST_F(Browser, AWorkingNameIsNotReusedWhileItsFilesWaitForDeletion)
{
    WorkWatch& deletions = page_deletions::watch();
    const QString pdf = r->root("doc.pdf");
    ASSERT_TRUE(makePdf(pdf, {"One", "Two"}));
    browser()->model()->Refresh(true);
    ASSERT_TRUE(r->idle());
    const auto pagesOf = [this, &pdf]() {
        QStringList pages;
        const ImageProcess* process = browser()->model()->GetFileInfo(pdf).pProcess;
        for (const tagTImageInfo& page : process != nullptr ? process->m_listImages : QList<tagTImageInfo>())
            pages << page.strImagePath;
        return pages;
    };
    const QStringList before = pagesOf();
    ASSERT_EQ(before.size(), 2);
    deletions.reset();
    deletions.hold(page_deletions::kFile);
    // The document goes and the file is opened again while its old page images wait.
    browser()->model()->Refresh(true);
    EXPECT_TRUE(waitFor("the refresh listed and its runs done", [this]() {
        return browser()->model()->refreshDone() && browser()->model()->pendingRuns() == 0;
    }));
    EXPECT_TRUE(waitFor("an old page image's deletion held", [&deletions]() { return deletions.held() > 0; }));
    const QStringList after = pagesOf();
    ASSERT_EQ(after.size(), 2);
    for (const QString& page : after) {
        EXPECT_FALSE(before.contains(page)) << page.toStdString();
        EXPECT_TRUE(QFile::exists(page)) << page.toStdString();
    }
    EXPECT_TRUE(QFile::exists(before.last()));
    deletions.release();
    ASSERT_TRUE(r->idle());
    for (const QString& page : before)
        EXPECT_FALSE(QFile::exists(page)) << page.toStdString();
    for (const QString& page : after)
        EXPECT_TRUE(QFile::exists(page)) << page.toStdString();
    EXPECT_EQ(pagesOf(), after);
}

// ------------------------------------------------------------ deletion

class Deleting : public Browser {
protected:
    // Answers the window's question with OK and a refusal, when one comes, with its button.
    void deleteChecked(bool refusal)
    {
        kovrel_testing::ModalAnswerer answerer;
        answerer.thenClick(GetString(1), "QMessageBox");
        if (refusal)
            answerer.thenClick(GetString(1), "QMessageBox");
        window()->OnDelete();
        refused = answerer.answeredTexts().mid(1);
        EXPECT_EQ(answerer.answeredTexts().value(0), GetString(90));
    }

    QStringList refused;
};

TEST_F(Deleting, OnlyWhatArrivedInThisRunGoes)
{
    // Present before the start: refused, kept.
    jpegs({"old.jpg"});
    browser()->model()->Refresh(true);
    ASSERT_TRUE(r->idle());
    r->check("old.jpg");
    deleteChecked(true);
    EXPECT_EQ(refused, QStringList{GetString(123)});
    EXPECT_TRUE(QFile::exists(r->root("old.jpg")));
    EXPECT_EQ(r->rows(), QStringList{"old.jpg"});

    // Nothing checked: text 82.
    r->check("old.jpg", false);
    {
        kovrel_testing::ModalAnswerer answerer;
        answerer.thenClick(GetString(1), "QMessageBox");
        window()->OnDelete();
        EXPECT_EQ(answerer.answeredTexts(), QStringList{GetString(82)});
    }

    // Three checked, one of them not received: two go, one refusal.
    const QStringList fresh = jpegs({"new1.jpg", "new2.jpg"});
    r->arrive(fresh);
    ASSERT_TRUE(r->idle());
    browser()->CheckAll(true);
    QSignalSpy opened(browser(), &FileListWidget::OpenFileEnd_sig);
    deleteChecked(true);
    EXPECT_EQ(refused, QStringList{GetString(123)});
    // The page view is emptied; the refresh then shows what is left.
    ASSERT_FALSE(opened.isEmpty());
    EXPECT_EQ(opened[0][0].toString(), QString());
    EXPECT_FALSE(QFile::exists(fresh[0]));
    EXPECT_FALSE(QFile::exists(fresh[1]));
    EXPECT_TRUE(QFile::exists(r->root("old.jpg")));
    ASSERT_TRUE(r->idle());
    EXPECT_EQ(r->rows(), QStringList{"old.jpg"});
}

TEST_F(Deleting, AReceivedFolderGoesAMixedOneKeepsWhatWasThere)
{
    const QStringList inA = jpegs({"a1.jpg", "a2.jpg"}, "A");
    const QStringList inM = jpegs({"m1.jpg"}, "M");
    jpegs({"foreign.jpg"}, "M");
    // Arrived, their batch not yet ended: the folders have rows in the root, the files records.
    r->arrive(inA + inM);
    ASSERT_TRUE(waitFor("the runs of the arrived files done",
                        [this]() { return browser()->model()->pendingRuns() == 0; }, 120000));
    QStringList rows = r->rows();
    rows.sort();
    ASSERT_EQ(rows, QStringList({"A", "M"}));
    r->check("A");
    r->check("M");
    deleteChecked(false);
    EXPECT_TRUE(refused.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(r->root("A")));
    EXPECT_FALSE(QFile::exists(inM[0]));
    EXPECT_TRUE(QFile::exists(r->root("M/foreign.jpg")));
    ASSERT_TRUE(r->idle());
    EXPECT_EQ(r->rows(), QStringList{"M"});

    // After the refresh the files inside M have no records: deleting M deletes nothing.
    r->check("M");
    deleteChecked(true);
    EXPECT_EQ(refused, QStringList{GetString(123)});
    EXPECT_TRUE(QFile::exists(r->root("M/foreign.jpg")));
}

// Received files and a received folder whose folder or name was swapped for a link to a private folder (or to a
// file in it) before the user deletes them: nothing outside the root goes, and the rows are refused.
TEST_F(Deleting, ASwappedFileOrFolderTakesNothingOutsideTheRoot)
{
    kovrel_testing::TempDir outside("kovrel-private");
    const QString own = QString::fromStdString(outside.file("photo.jpg"));
    ASSERT_TRUE(makeJpeg(own, 200, 150, false, 200));
    QDir().mkpath(QString::fromStdString(outside.file("e")));
    ASSERT_TRUE(makeJpeg(QString::fromStdString(outside.file("e/p1.jpg")), 200, 150, false, 200));
    const auto swapForLink = [this](const QString& name, const std::string& target) {
        const QByteArray path = r->root(name).toLocal8Bit();
        return rename(path.constData(), (path + ".real").constData()) == 0 && symlink(target.c_str(), path) == 0;
    };

    // A folder that arrived, its batch not ended: its row in the root, its file's record kept.
    r->arrive(jpegs({"p1.jpg"}, "e"));
    ASSERT_TRUE(waitFor("the run of the arrived p1.jpg done",
                        [this]() { return browser()->model()->pendingRuns() == 0; }, 120000));
    ASSERT_EQ(r->rows(), QStringList{"e"});
    ASSERT_TRUE(swapForLink("e", outside.file("e")));
    r->check("e");
    deleteChecked(true);
    EXPECT_EQ(refused, QStringList{GetString(123)});
    EXPECT_TRUE(QFile::exists(QString::fromStdString(outside.file("e/p1.jpg"))));
    EXPECT_TRUE(QFile::exists(r->root("e.real/p1.jpg")));

    // A received file shown in its folder, then the folder or the file's own name swapped.
    for (const QString& swapped : {QString("d"), QString("d/photo.jpg")}) {
        SCOPED_TRACE(swapped.toStdString());
        QFile::remove(r->root("d"));
        QDir(r->root("d")).removeRecursively();
        QDir(r->root("d.real")).removeRecursively();
        const QStringList files = jpegs({"photo.jpg"}, "d");
        r->arrive(files);
        ASSERT_TRUE(r->idle());
        browser()->model()->SetCurrentDir(r->root("d"), false);
        ASSERT_TRUE(r->idle());
        ASSERT_EQ(r->rows(), QStringList{"photo.jpg"});
        ASSERT_TRUE(swapForLink(swapped, swapped == "d" ? outside.path() : own.toStdString()));
        r->check("photo.jpg");
        deleteChecked(true);
        EXPECT_EQ(refused, QStringList{GetString(123)});
        EXPECT_EQ(r->rows(), QStringList{"photo.jpg"});
        EXPECT_TRUE(QFile::exists(own));
        EXPECT_TRUE(QFileInfo(r->root(swapped)).isSymLink());
        browser()->model()->SetCurrentDir(r->root(), false);
        ASSERT_TRUE(r->idle());
    }
}

TEST_F(Deleting, AFileThatCannotBeRemovedKeepsItsRow)
{
    const QStringList files = jpegs({"stuck.jpg"});
    r->arrive(files);
    ASSERT_TRUE(r->idle());
    // A file that is a mount point cannot be unlinked.
    ASSERT_EQ(mount(files[0].toLocal8Bit().constData(), files[0].toLocal8Bit().constData(), nullptr, MS_BIND,
                    nullptr),
              0);
    browser()->table()->setCurrentCell(0, 1);
    {
        kovrel_testing::ModalAnswerer answerer;
        answerer.thenClick(GetString(1), "QMessageBox");
        browser()->OnDelete();
        EXPECT_EQ(answerer.answeredTexts(), QStringList{GetString(123)});
    }
    umount(files[0].toLocal8Bit().constData());
    EXPECT_TRUE(QFile::exists(files[0]));
    EXPECT_EQ(r->rows(), QStringList{"stuck.jpg"});
    EXPECT_EQ(r->thumbnails(), QStringList{"stuck.jpg"});
    const _tag_TScanileInfo record = browser()->model()->GetFileInfo(files[0]);
    ASSERT_NE(record.pProcess, nullptr);
    EXPECT_EQ(record.pProcess->GetPageNumber(), 1);

    // Removable again: the context menu's delete takes it.
    browser()->table()->setCurrentCell(0, 1);
    browser()->OnDelete();
    EXPECT_FALSE(QFile::exists(files[0]));
    ASSERT_TRUE(r->idle());
    EXPECT_TRUE(r->rows().isEmpty());
}

}  // namespace
