// The working folder's room: conversions held against its free space, and received files that no genuine file of
// their kind could be (sparse, oversized) refused before their copy. The working folder is a small tmpfs mounted
// in this program's own mount namespace, so that nothing fills the machine's disk even where the old road would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <iostream>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Common/Globals.h"
#include "Common/ReceivedFile.h"
#include "Common/StringTable.h"
#include "Common/WorkSpace.h"
#include "DocSupport.h"
#include "Document/ImageProcess.h"
#include "ModalAnswer.h"
#include "TestSupport.h"
#include "imaging/PageBounds.h"
#include "sandbox/Sandbox.h"
#include "testing/TempDir.h"

using namespace scansvr_test;

namespace {

constexpr int kTextOpenFailed = 51;
constexpr qint64 kMiB = qint64(1) << 20;

// Bytes in use on the file system of a folder.
qint64 usedBytes(const QString& folder)
{
    struct statvfs info;
    if (statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return -1;
    return qint64(info.f_blocks - info.f_bfree) * qint64(info.f_frsize);
}

// A working folder on a tmpfs of sizeMiB, mounted for the test's life.
class SmallWorkFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kovrel_testing::inSandbox())
            GTEST_SKIP() << kovrel_testing::sandboxFailure();
    }
    void TearDown() override
    {
        g_strRootPath = QStringLiteral("/");
        if (m_mounted)
            umount2(QFile::encodeName(g_strWorkPath).constData(), MNT_DETACH);
    }
    ::testing::AssertionResult mountWork(int sizeMiB)
    {
        QDir().mkpath(g_strWorkPath);
        const std::string options = "size=" + std::to_string(sizeMiB) + "m,mode=0700";
        if (mount("tmpfs", QFile::encodeName(g_strWorkPath).constData(), "tmpfs", 0, options.c_str()) != 0)
            return ::testing::AssertionFailure() << "cannot mount a tmpfs on " << g_strWorkPath.toStdString();
        m_mounted = true;
        return ::testing::AssertionSuccess();
    }
    QStringList workFiles() const { return QDir(g_strWorkPath).entryList(QDir::Files | QDir::Hidden); }

    DocFolders folders;
    bool m_mounted = false;
};

using WorkSpace = SmallWorkFolder;

// The JPEG tool holds the page images of a conversion against the free space of the folder they go to: the
// 24-page duplex letter (24 bitmaps of 4.2 MB) does not fit 16 MiB and is refused (3) before a page is written;
// a page that fits converts.
TEST_F(WorkSpace, TheJpegToolRefusesPageImagesThatDoNotFit)
{
    ASSERT_TRUE(mountWork(16));
    const QString letters = folders.in("letters.tif");
    ASSERT_TRUE(makeScan(letters, Scan::DuplexLetters));
    const QString page = folders.in("page.jpg");
    ASSERT_TRUE(makeJpeg(page, 1700, 2200, false, 200));
    const qint64 before = usedBytes(g_strWorkPath);
    const kovrel_testing::RunResult refused = measuredTool(g_strWorkPath, "BMP", letters, g_strWorkPath + "/out.bmp");
    EXPECT_EQ(refused.status(), 4) << refused.err;
    EXPECT_NE(refused.err.find("do not fit"), std::string::npos) << refused.err;
    EXPECT_EQ(workFiles(), QStringList());
    EXPECT_EQ(usedBytes(g_strWorkPath), before);
    std::cout << "duplex letter into 16 MiB: status " << refused.status() << "\n";

    const kovrel_testing::RunResult fits = measuredTool(g_strWorkPath, "BMP", page, g_strWorkPath + "/out.bmp");
    EXPECT_EQ(fits.status(), 1) << fits.err;
    EXPECT_EQ(workFiles(), QStringList{"out.bmp"});
}

// The receiver's openers: a TIFF whose page images do not fit the working folder and a PDF whose rendered pages
// may not (3 pages of up to 8 MB each in 16 MiB) are refused with "文件打开失败！" and leave nothing there; a
// JPEG and a PDF of one page open.
TEST_F(WorkSpace, OpeningsThatDoNotFitAreRefusedWithTheirMessage)
{
    ASSERT_TRUE(mountWork(16));
    ASSERT_TRUE(makeScan(folders.in("letters.tif"), Scan::DuplexLetters));
    ASSERT_TRUE(makePdf(folders.in("three.pdf"), {"One", "Two", "Three"}));
    ASSERT_TRUE(makePdf(folders.in("one.pdf"), {"One"}));
    ASSERT_TRUE(makeJpeg(folders.in("page.jpg"), 1700, 2200, false, 200));
    const struct {
        const char* name;
        const char* type;
        int pages;  // 0: refused
    } cases[] = {
        {"letters.tif", "TIFF", 0},
        {"three.pdf", "PDF", 0},
        {"page.jpg", "JPG", 1},
        {"one.pdf", "PDF", 1},
    };
    for (const auto& c : cases) {
        ModalAnswer answer;
        ImageProcess doc;
        EXPECT_EQ(doc.OpenExistFile(folders.in(c.name), c.type, false), c.pages) << c.name;
        EXPECT_EQ(doc.wasRefused(), c.pages == 0) << c.name;
        EXPECT_EQ(answer.texts, c.pages == 0 ? QStringList{GetString(kTextOpenFailed)} : QStringList()) << c.name;
        EXPECT_EQ(workFiles().size(), c.pages) << c.name << ": " << workFiles().join(", ").toStdString();
        doc.ClearFile();
    }
}

// Received files that no genuine file of their kind could be are not copied for work: a sparse JPEG of 6 GiB
// with a real JPEG's bytes at its start (another user's file in a shared root), a sparse TIFF of 20 GiB, and a
// PDF larger than the working folder's free space. Each is refused before anything is written there, with the
// open's message; ReceivedFile itself makes no copy of the sparse ones. A JPEG beside them opens.
TEST_F(WorkSpace, SparseAndOversizedFilesAreRefusedBeforeTheirCopy)
{
    ASSERT_TRUE(mountWork(16));
    kovrel_testing::TempDir root("kovrel-shared-root");
    const QString rootPath = QString::fromStdString(root.path());
    auto sparse = [&](const QString& name, const QString& start, qint64 size) {
        const QString path = rootPath + "/" + name;
        return QFile::copy(start, path) && ::truncate(QFile::encodeName(path).constData(), size) == 0;
    };
    ASSERT_TRUE(makeJpeg(folders.in("start.jpg"), 300, 200, false, 200));
    ASSERT_TRUE(makeScan(folders.in("start.tif"), Scan::BlankBacks));
    ASSERT_TRUE(sparse("huge.jpg", folders.in("start.jpg"), qint64(6) << 30));
    ASSERT_TRUE(sparse("huge.tif", folders.in("start.tif"), qint64(20) << 30));
    // 20 MiB of a real PDF's bytes and what follows them, every block on the disk.
    ASSERT_TRUE(makePdf(rootPath + "/large.pdf", {"One"}));
    {
        QFile pdf(rootPath + "/large.pdf");
        ASSERT_TRUE(pdf.open(QIODevice::Append));
        const QByteArray comment = "%" + QByteArray(1022, 'x') + "\n";
        for (int i = 0; i < 20 * 1024; ++i)
            ASSERT_EQ(pdf.write(comment), comment.size());
    }
    ASSERT_TRUE(QFile::copy(folders.in("start.jpg"), rootPath + "/page.jpg"));

    const struct {
        const char* name;
        const char* type;
        int pages;
    } cases[] = {
        {"huge.jpg", "JPG", 0},
        {"huge.tif", "TIF", 0},
        {"large.pdf", "PDF", 0},
        {"page.jpg", "JPG", 1},
    };
    g_strRootPath = rootPath;
    for (const auto& c : cases) {
        const QString path = rootPath + "/" + c.name;
        struct stat info;
        ASSERT_EQ(stat(QFile::encodeName(path).constData(), &info), 0);
        std::cout << c.name << ": " << info.st_size << " bytes, " << info.st_blocks * 512 << " on the disk\n";
        const qint64 before = usedBytes(g_strWorkPath);
        ModalAnswer answer;
        ImageProcess doc;
        EXPECT_EQ(doc.OpenExistFile(path, c.type, false), c.pages) << c.name;
        EXPECT_EQ(doc.wasRefused(), c.pages == 0) << c.name;
        EXPECT_EQ(answer.texts, c.pages == 0 ? QStringList{GetString(kTextOpenFailed)} : QStringList()) << c.name;
        if (c.pages == 0) {
            EXPECT_EQ(usedBytes(g_strWorkPath), before) << c.name;
        }
        doc.ClearFile();
        EXPECT_EQ(workFiles(), QStringList()) << c.name;
    }
    for (const char* name : {"huge.jpg", "huge.tif"}) {
        ReceivedFile file;
        ASSERT_TRUE(file.open(rootPath, rootPath + "/" + name)) << name;
        EXPECT_NE(file.workCopyRefusal(), QString()) << name;
        EXPECT_FALSE(file.copyTo(g_strWorkPath + "/copy")) << name;
        EXPECT_FALSE(QFileInfo::exists(g_strWorkPath + "/copy")) << name;
    }
}

// The largest genuine file of each kind, and sparse files: a file is sparse when it holds less than an eighth of
// its size on its disk, once it is larger than 1 MiB.
TEST(WorkCopyBounds, LargestGenuineFilesAndSparseFiles)
{
    using namespace kovrel::imaging;
    const qint64 jpeg = static_cast<qint64>(kMaxJpegFileBytes);
    const struct {
        const char* name;
        const char* type;
        qint64 size, allocated;
        bool refused;
    } cases[] = {
        {"the largest page's JPEG", "JPG", jpeg, jpeg, false},
        {"a byte more", "JPEG", jpeg + 1, jpeg + 1, true},
        {"a TIFF of 16 GiB", "TIF", qint64(16) << 30, qint64(16) << 30, false},
        {"a TIFF of more", "TIFF", (qint64(16) << 30) + 1, qint64(17) << 30, true},
        {"a PDF of 8 GiB", "PDF", qint64(8) << 30, qint64(8) << 30, false},
        {"a PDF of more", "PDF", (qint64(8) << 30) + 1, qint64(9) << 30, true},
        {"a BMP of the largest page at 8 bytes a pixel", "BMP", qint64(kMaxPagePixels) * 8, qint64(kMaxPagePixels) * 8,
         false},
        {"a PNG of more", "PNG", qint64(kMaxPagePixels) * 8 + 1, qint64(kMaxPagePixels) * 8 + 1, true},
        {"a 6 GiB JPEG of 143 KB on its disk", "JPG", qint64(6) << 30, 143 * 1024, true},
        {"a 100 MB JPEG of 12.5 MB", "JPG", 100000000, 12500000, false},
        {"a 100 MB JPEG of 12 MB", "JPG", 100000000, 12000000, true},
        {"a small file kept beside its inode", "JPG", 4000, 0, false},
        {"1 MiB without a block", "JPG", 1 << 20, 0, false},
        {"a byte more without a block", "JPG", (1 << 20) + 1, 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(!workCopyRefusal(c.type, c.size, c.allocated).isEmpty(), c.refused) << c.name;
}

}  // namespace
