// The receiver on a root whose file system numbers its files anew each time the kernel loads them again (FAT,
// exFAT, FUSE): a real exFAT file system (exfat-fuse over an image file), and the test seam's renumbering on the
// file system at hand. After a renumbering a received file is deleted, saved unchanged and written back as on any
// other root, and another file put under its name is still refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <cstdio>
#include <optional>
#include <string>

#include "BrowserSupport.h"
#include "Common/Globals.h"
#include "Common/StringTable.h"
#include "Document/ImageProcess.h"
#include "Gui/FileListWidget.h"
#include "Gui/MainWindow.h"
#include "RenumberedInodes.h"
#include "TestSupport.h"
#include "testing/ModalAnswerer.h"
#include "testing/TestEnv.h"
#include "testing/TempDir.h"
#include "testing/Waits.h"

namespace {

enum class Renumbering {
    Exfat,  // a real exFAT file system: the kernel forgets what nothing holds (a cache drop)
    Seam,   // the test seam's renumbering on the file system at hand
};

std::string nameOf(const ::testing::TestParamInfo<Renumbering>& info)
{
    return info.param == Renumbering::Exfat ? "exFAT" : "seam";
}

// Descriptors open in this process now.
int openDescriptors()
{
    return static_cast<int>(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

ino_t inodeOf(const QString& path)
{
    struct stat st;
    return stat(path.toLocal8Bit().constData(), &st) == 0 ? st.st_ino : 0;
}

class FatRoot : public scansvr_test::ReceiverTest, public ::testing::WithParamInterface<Renumbering> {
protected:
    void SetUp() override
    {
        scansvr_test::ReceiverTest::SetUp();
        if (IsSkipped())
            return;
        if (GetParam() == Renumbering::Seam) {
            m_seam.emplace();
            return;
        }
        const std::string missing = scansvr_test::ExfatMount::missing();
        if (!missing.empty())
            GTEST_SKIP() << "no exFAT root can be mounted here: " << missing;
        const std::string image = m_image.file("root.img");
        ASSERT_EQ(m_mount.make(image), "");
        ASSERT_EQ(m_mount.mount(image, r->root().toStdString()), "");
        // A file that nothing holds, to see the file system number its files anew.
        ASSERT_TRUE(kovrel_testing::writeFile(r->root(".control").toStdString(), "control"));
        browser()->model()->Refresh(true);
        ASSERT_TRUE(r->idle());
    }


    // What a cache drop does: files that nothing holds get new numbers. On exFAT the kernel is made to forget them
    // until the control file has a new number.
    void renumber() const
    {
        if (GetParam() == Renumbering::Seam) {
            m_seam->renumber();
            return;
        }
        const QString control = r->root(".control");
        const ino_t before = inodeOf(control);
        EXPECT_TRUE(kovrel_testing::waitForState("a file that nothing holds numbered anew", [&]() {
            sync();
            EXPECT_TRUE(kovrel_testing::writeFile("/proc/sys/vm/drop_caches", "2"));
            return inodeOf(control) != before;
        }));
    }

    // Files that have arrived and been processed.
    void arrive(const QStringList& paths) const
    {
        r->arrive(paths);
        window()->OnAllUpdataFinnished(true);
        ASSERT_TRUE(r->idle());
    }

    // Deletes the checked rows, the question answered with OK; the refusals that follow, answered too.
    QStringList deleteChecked(int refusals) const
    {
        kovrel_testing::ModalAnswerer answerer;
        answerer.thenClick(GetString(1), "QMessageBox");
        for (int i = 0; i < refusals; ++i)
            answerer.thenClick(GetString(1), "QMessageBox");
        window()->OnDelete();
        EXPECT_EQ(answerer.answeredTexts().value(0), GetString(90));
        return answerer.answeredTexts().mid(1);
    }

    kovrel_testing::TempDir m_image{"kovrel-exfat"};
    scansvr_test::ExfatMount m_mount;
    std::optional<scansvr_test::RenumberedInodes> m_seam;
};

// Two received pictures; the kernel then forgets what nothing holds. The first is deleted; under the second's name
// stands a copy of its bytes, which is refused and stays.
TEST_P(FatRoot, AReceivedFileIsDeletedAfterARenumbering)
{
    const QString scan = r->root("scan.jpg");
    const QString other = r->root("other.jpg");
    ASSERT_TRUE(scansvr_test::makeJpeg(scan, 320, 400, false, 200));
    ASSERT_TRUE(scansvr_test::makeJpeg(other, 300, 200, false, 200));
    arrive({scan, other});
    QStringList rows = r->rows();
    rows.sort();
    ASSERT_EQ(rows, QStringList({"other.jpg", "scan.jpg"}));
    const ino_t received = inodeOf(scan);
    const ino_t control = inodeOf(r->root(".control"));
    renumber();
    if (GetParam() == Renumbering::Exfat) {
        // Nothing holds the received file: it has a new number too.
        EXPECT_NE(inodeOf(scan), received);
        std::printf("[ case ] exFAT: a file nothing holds numbered %lu, then %lu; "
                    "the received file %lu, then %lu\n",
                    static_cast<unsigned long>(control), static_cast<unsigned long>(inodeOf(r->root(".control"))),
                    static_cast<unsigned long>(received), static_cast<unsigned long>(inodeOf(scan)));
    }
    // The copy is made in a later second than the file: exFAT through FUSE keeps times to the second.
    const qint64 changed = QFileInfo(other).lastModified().toSecsSinceEpoch();
    ASSERT_TRUE(kovrel_testing::waitForState("a second after other.jpg was last changed", [changed]() {
        return QDateTime::currentSecsSinceEpoch() > changed + 1;
    }));
    ASSERT_TRUE(QFile::rename(other, r->root("kept.jpg")));
    ASSERT_TRUE(QFile::copy(r->root("kept.jpg"), other));

    r->check("scan.jpg");
    r->check("other.jpg");
    EXPECT_EQ(deleteChecked(1), QStringList{GetString(123)});
    EXPECT_FALSE(QFile::exists(scan));
    EXPECT_TRUE(QFile::exists(other));
    ASSERT_TRUE(r->idle());
    EXPECT_FALSE(r->rows().contains("scan.jpg"));
}

// A folder of received pictures, its batch not yet ended (its row in the root), deleted whole after a renumbering.
TEST_P(FatRoot, AReceivedFolderIsDeletedAfterARenumbering)
{
    ASSERT_TRUE(QDir().mkpath(r->root("batch")));
    const QStringList files = {r->root("batch/p1.jpg"), r->root("batch/p2.jpg")};
    for (const QString& file : files)
        ASSERT_TRUE(scansvr_test::makeJpeg(file, 320, 400, false, 200));
    r->arrive(files);
    ASSERT_TRUE(scansvr_test::waitFor("the runs of the batch's two pictures done",
                                      [this]() { return browser()->model()->pendingRuns() == 0; }, 120000));
    ASSERT_EQ(r->rows(), QStringList{"batch"});
    renumber();
    r->check("batch");
    EXPECT_EQ(deleteChecked(0), QStringList());
    EXPECT_FALSE(QFileInfo::exists(r->root("batch")));
    ASSERT_TRUE(r->idle());
    EXPECT_EQ(r->rows(), QStringList());
}

// An unchanged received PDF saved as a copy after a renumbering: a byte-for-byte copy.
TEST_P(FatRoot, AnUnchangedPdfIsSavedAfterARenumbering)
{
    const QString pdf = r->root("letter.pdf");
    ASSERT_TRUE(scansvr_test::makePdf(pdf, {"First", "Second"}));
    arrive({pdf});
    const _tag_TScanileInfo record = browser()->model()->GetFileInfo(pdf);
    ASSERT_NE(record.pProcess, nullptr);
    renumber();
    kovrel_testing::ModalAnswerer answerer;
    EXPECT_TRUE(record.pProcess->saveFile(r->root("copy.pdf"), "PDF"));
    EXPECT_EQ(scansvr_test::readAll(r->root("copy.pdf")), scansvr_test::readAll(pdf));
    EXPECT_EQ(answerer.answeredTexts(), QStringList());
}

// Background removal on an upload, the kernel forgetting what nothing holds while the JPEG tool works on it: the
// cleaned file takes the received one's place, and after a second renumbering it is deleted.
TEST_P(FatRoot, AFileWrittenBackAfterARenumberingIsDeletedAfterTheNext)
{
    const QString scan = r->root("scan.jpg");
    ASSERT_TRUE(scansvr_test::makeJpeg(scan, 320, 400, false, 200));
    const QByteArray received = scansvr_test::readAll(scan);
    scansvr_test::HeldTool tool;
    tool.hold();
    browser()->model()->setRemoveBackground(true);
    {
        kovrel_testing::ModalAnswerer answerer;
        r->arrive({scan});
        ASSERT_TRUE(kovrel_testing::waitForState("the JPEG tool held on the received file", [&tool]() {
            QCoreApplication::processEvents();
            return tool.held();
        }));
        renumber();
        tool.release();
        window()->OnAllUpdataFinnished(true);
        ASSERT_TRUE(r->idle());
        EXPECT_EQ(answerer.answeredTexts(), QStringList());
    }
    EXPECT_NE(scansvr_test::readAll(scan), received);
    const _tag_TScanileInfo record = browser()->model()->GetFileInfo(scan);
    ASSERT_NE(record.pProcess, nullptr);
    EXPECT_EQ(record.pProcess->GetPageNumber(), 1);

    renumber();
    r->check("scan.jpg");
    EXPECT_EQ(deleteChecked(0), QStringList());
    EXPECT_FALSE(QFile::exists(scan));
}

// More received files than a process could hold open, then the kernel forgets what nothing holds: every one is
// deleted from the browser, and no descriptor of them is held meanwhile (a held file keeps its room on the disk).
TEST_P(FatRoot, EveryReceivedFileIsDeletedAfterARenumbering)
{
    constexpr int kFiles = 600;
    // Small BMP pages: the receiver reads them itself, without the JPEG tool.
    const QString page = r->in("page.bmp");
    QImage pixels(16, 16, QImage::Format_Grayscale8);
    pixels.fill(200);
    ASSERT_TRUE(pixels.save(page, "BMP"));
    QStringList paths;
    for (int i = 0; i < kFiles; ++i) {
        paths << r->root(QString::asprintf("scan_%03d.bmp", i));
        ASSERT_TRUE(QFile::copy(page, paths.last()));
    }
    const int descriptors = openDescriptors();
    arrive(paths);
    ASSERT_EQ(r->rows().size(), kFiles);
    const int held = openDescriptors() - descriptors;
    std::printf("[ case ] %d received files: %d more descriptors open\n", kFiles, held);
    EXPECT_LT(held, kFiles / 20);
    renumber();
    for (const QString& path : paths)
        r->check(QFileInfo(path).fileName());
    EXPECT_EQ(deleteChecked(0), QStringList());
    EXPECT_EQ(QDir(r->root()).entryList(QDir::Files), QStringList());
    ASSERT_TRUE(r->idle());
    EXPECT_EQ(r->rows(), QStringList());
}

// Two rows whose names differ only in the case of their letters, saved into one folder: names are compared ignoring
// case, so the later row gets " (2)" and each keeps a file of its own, on this root (exFAT takes such names for one)
// and in a folder elsewhere (which does not).
TEST_P(FatRoot, RowsWhoseNamesDifferOnlyInCaseGetFilesOfTheirOwn)
{
    ASSERT_TRUE(scansvr_test::makeJpeg(r->root("Scan.jpg"), 320, 400, false, 200));
    ASSERT_TRUE(scansvr_test::makePdf(r->root("scan.pdf"), {"First", "Second"}));
    arrive({r->root("Scan.jpg"), r->root("scan.pdf")});
    const QString elsewhere = r->in("out");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // Its pages, as tiffinfo counts them.
    const auto pages = [](const QString& path) {
        std::string out;
        return kovrel_testing::runProgram({"tiffinfo", path.toStdString()}, &out) == 0
                   ? static_cast<int>(QString::fromStdString(out).count("Image Width"))
                   : -1;
    };
    for (const QString& folder : {r->root(), elsewhere}) {
        SCOPED_TRACE(folder.toStdString());
        r->check("Scan.jpg");
        r->check("scan.pdf");
        g_strLastPath = folder;
        kovrel_testing::ModalAnswerer answerer(120000);
        answerer.passing("ProgressDlg", GetString(55));
        answerer.then(scansvr_test::fileDialogSaving(folder, scansvr_test::SaveType::Tiff), "FileDialog")
            .thenClick(GetString(1), "QMessageBox")
            .showing(GetString(118))
            .named("the save's success");
        window()->OnFileSave();
        EXPECT_TRUE(r->answered(answerer));
        ASSERT_TRUE(r->idle());
        EXPECT_EQ(pages(folder + "/Scan.tiff"), 1);
        EXPECT_EQ(pages(folder + "/scan (2).tiff"), 2);
        QStringList saved = QDir(folder).entryList({"*.tiff"}, QDir::Files);
        saved.sort();
        EXPECT_EQ(saved, QStringList({"Scan.tiff", "scan (2).tiff"}));
    }
    g_strLastPath.clear();
}

INSTANTIATE_TEST_SUITE_P(Roots, FatRoot, ::testing::Values(Renumbering::Exfat, Renumbering::Seam), nameOf);

}  // namespace
