// The working folder's room at an upload: a conversion short of room takes it from the page images the browser keeps
// for documents not in use.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <ostream>

#include "BrowserSupport.h"
#include "DeletionWatch.h"
#include "Common/WorkSpace.h"
#include "Document/GhostScript.h"
#include "Document/ImageProcess.h"
#include "Gui/FileListWidget.h"
#include "OpenCounts.h"
#include "imaging/Bmp.h"

namespace {

constexpr qint64 kMiB = qint64(1) << 20;
// The working folder's file system: half of it is the uploads' reserve; the rest leaves room for the pages kept
// below within their budget (a quarter of that room).
constexpr int kWorkMiB = 128;
// Each page kept is 1000 x 1300 colour pixels (3.9 MB of page image); the upload is a noisy 1000 x 1300 scan.
constexpr int kPageWidth = 1000;
constexpr int kPageHeight = 1300;
// How far the room is short without the page images kept: well beyond what the conversion's small files take.
constexpr qint64 kShortBy = kMiB;

// Bytes a file takes on its file system.
qint64 allocated(const QString& path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? qint64(info.st_blocks) * 512 : 0;
}

// Bytes a file of size bytes takes on the working folder's tmpfs, in whole pages.
qint64 onTmpfs(qint64 size)
{
    const qint64 page = ::sysconf(_SC_PAGESIZE);
    return (size + page - 1) / page * page;
}

// A colour scan of noise: its JPEG (or BMP) holds about as many bytes as its page image.
bool makeNoiseImage(const QString& path, const char* format)
{
    QImage image(kPageWidth, kPageHeight, QImage::Format_RGB888);
    quint32 value = 12345;
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < image.width() * 3; ++x) {
            value = value * 1103515245u + 12345u;
            row[x] = static_cast<uchar>(value >> 16);
        }
    }
    return image.save(path, format, 95);
}

// What the upload's conversion is short of: the room for the copy of the file, for the page image the JPEG tool
// writes, for the pages of a PDF rendered by Ghostscript, or for the page image Qt writes of a BMP (read in place).
enum class Short { WorkCopy, PageImage, RenderedPages, QtPageImage };

struct Case {
    const char* name;
    Short what;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class WorkRoom : public scansvr_test::ReceiverTest, public ::testing::WithParamInterface<Case> {
protected:
    // The bytes the page image files of path's document take.
    qint64 pageImageBytes(const QString& path) const
    {
        const ImageProcess* process = browser()->model()->GetFileInfo(path).pProcess;
        if (process == nullptr)
            return 0;
        qint64 bytes = 0;
        for (const tagTImageInfo& page : process->m_listImages)
            bytes += allocated(page.strImagePath);
        return bytes;
    }
};

// An upload arrives into a folder that is not shown while the working folder is nearly full: one document is
// shown, two others are kept with their page images but not in use. Without those two the room is short (by 1 MiB,
// in bytes, every run); with them it is not. The upload converts at its first opening, with no message, once their
// page images are deleted (aside, while the window answers), and its room comes from the documents not in use: the
// one shown keeps its page images.
TEST_P(WorkRoom, AConversionThatFitsOnceKeptPageImagesGoConverts)
{
    const Case c = GetParam();
    ASSERT_TRUE(mountWork(kWorkMiB));
    const QString page = r->in("page.jpg");
    ASSERT_TRUE(scansvr_test::makeJpeg(page, kPageWidth, kPageHeight, false, 200));
    const QStringList kept{r->root("shown.jpg"), r->root("kept1.jpg"), r->root("kept2.jpg")};
    for (const QString& path : kept)
        ASSERT_TRUE(QFile::copy(page, path));
    QDir().mkpath(r->root("in"));
    browser()->model()->Refresh(false);
    ASSERT_TRUE(r->idle());
    browser()->CellClicked(r->rows().indexOf("shown.jpg"), 1);
    ASSERT_TRUE(r->idle());
    // All three within the budget of page images.
    for (const QString& path : kept)
        ASSERT_GT(pageImageBytes(path), 0) << path;
    const qint64 spare = pageImageBytes(kept[1]) + pageImageBytes(kept[2]);

    // The upload and the bytes its conversion needs in the working folder.
    const bool pdf = c.what == Short::RenderedPages;
    const bool bmp = c.what == Short::QtPageImage;
    const QString name = pdf ? "upload.pdf" : bmp ? "upload.bmp" : "upload.jpg";
    const QString source = r->in(name);
    ASSERT_TRUE(pdf ? scansvr_test::makePdf(source, {"upload"}) : makeNoiseImage(source, bmp ? "BMP" : "JPG"));
    const qint64 copy = bmp ? 0 : onTmpfs(QFileInfo(source).size());
    const qint64 pages = pdf   ? GhostScript::pageImageBound()
                         : bmp ? pageFileBound(kPageWidth, kPageHeight)
                               : static_cast<qint64>(kovrel::bmp::fileBytes(kPageWidth, kPageHeight, 24));
    // Short by kShortBy at the step named, the steps before it fitting.
    const qint64 room = (c.what == Short::WorkCopy ? copy : copy + pages) - kShortBy;
    ASSERT_GE(room + spare, copy + pages) << "the page images not in use make up for the room";

    // Others fill the working folder's file system until room is left.
    const QString filler = r->work(".filler");
    const qint64 fill = freeBytesOf(r->work()) - room;
    ASSERT_GT(fill, 0);
    {
        const int fd = ::open(QFile::encodeName(filler).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::posix_fallocate(fd, 0, onTmpfs(fill)), 0);
        ::close(fd);
    }
    const qint64 left = freeBytesOf(r->work());
    ASSERT_LE(left, room);
    ASSERT_GT(left + onTmpfs(1), room);

    const QString upload = r->root("in/" + name);
    ASSERT_TRUE(QFile::copy(source, upload));
    resetOpenings();
    // The page images given up are deleted aside, held there for a while: the conversion waits for them (it would
    // not fit before they are gone) while the GUI thread answers.
    EXPECT_TRUE(page_deletions::watch().heldWhileTheGuiThreadRuns(page_deletions::kFile, [&]() { r->arrive({upload}); }));
    ASSERT_TRUE(r->idle());
    EXPECT_TRUE(page_deletions::watch().doneOffTheGuiThread(page_deletions::kFile));
    EXPECT_EQ(openingsOf(upload), 1);
    // Its record holds its page (its page images may have gone since: the budget is a quarter of the room left).
    const _tag_TScanileInfo converted = browser()->model()->GetFileInfo(upload);
    ASSERT_EQ(converted.strFilePath, upload) << "the upload was not converted";
    EXPECT_EQ(converted.nPageCount, 1);
    EXPECT_FALSE(browser()->model()->openingFailed(upload));
    // The documents not in use gave their page images up; the one shown kept its own.
    EXPECT_EQ(browser()->model()->GetFileInfo(kept[1]).pProcess, nullptr);
    EXPECT_EQ(browser()->model()->GetFileInfo(kept[2]).pProcess, nullptr);
    EXPECT_GT(pageImageBytes(kept[0]), 0);
}

INSTANTIATE_TEST_SUITE_P(Upload, WorkRoom,
                         ::testing::Values(Case{"WorkCopy", Short::WorkCopy}, Case{"PageImage", Short::PageImage},
                                           Case{"RenderedPages", Short::RenderedPages},
                                           Case{"QtPageImage", Short::QtPageImage}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
