// The receiver's document side against another local user of a shared root: uploads by a real FTP client, a folder
// or the received name swapped for a link by that user at the moments where it matters, and nothing outside the root
// read, changed, removed or copied.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImageReader>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "BrowserSupport.h"
#include "Common/Globals.h"
#include "Common/StringTable.h"
#include "Common/Utils.h"
#include "Document/ImageProcess.h"
#include "Gui/FileListWidget.h"
#include "Gui/MainWindow.h"
#include "TestSupport.h"
#include "sandbox/Sandbox.h"
#include "testing/ModalAnswerer.h"
#include "testing/OtherUser.h"
#include "testing/RunProgram.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"

using kovrel_testing::kOtherUid;
using kovrel_testing::readFile;
using scansvr_test::waitFor;

namespace {

constexpr int kRounds = 20;
const char* const kPassword = "s3cret";
// Sizes that tell the pictures apart: the upload, the user's own photo outside the root, the user's secret.
const QSize kUploadSize(320, 400);
const QSize kPhotoSize(200, 150);
const QSize kSecretSize(212, 123);

// Where the other user's swap lands, made to land there every time.
enum class Landing {
    BeforeTheWindowHears,  // after the 226, before the window takes the notice (the GUI thread held meanwhile)
    BeforeTheWork,         // the notice taken, its processing thread waiting for a turn
    DuringTheTool,         // the file opened, the JPEG tool working on it
};
const char* const kLandingNames[] = {"before the window hears", "before the work", "during the tool"};

std::string stateOf(const QString& path)
{
    return scansvr_test::fileState(path.toStdString());
}

class HostileDocument : public scansvr_test::ReceiverTest {
protected:
    void SetUp() override
    {
        // CI runs as root; anywhere else this test cannot play the other user, and says so.
        if (geteuid() != 0 || !kovrel_testing::inSandbox())
            FAIL() << "needs root and the test sandbox, to play another user in a shared root: "
                   << kovrel_testing::sandboxFailure();
        scansvr_test::ReceiverTest::SetUp();
        m_tool = std::make_unique<scansvr_test::HeldTool>();
        g_strUserName = "admin";
        g_strPassword = kPassword;
        g_strPort = QString::number(scansvr_test::freePort());
        // A root that every local user may write, as a shared /srv/scans is; the user's private folder outside it.
        ASSERT_EQ(chmod(r->root().toLocal8Bit().constData(), 01777), 0);
        for (const char* name : {"photo.jpg", "secret.jpg"})
            ASSERT_TRUE(makeOwnFile(name));
        upload = r->in("upload.jpg");
        ASSERT_TRUE(scansvr_test::makeJpeg(upload, kUploadSize.width(), kUploadSize.height(), false, 200));
        // The other user's folder d in the root, and its link l to the private folder.
        ASSERT_EQ(asOther([this]() {
                      return mkdir(r->root("d").toLocal8Bit().constData(), 0777) == 0 &&
                                     chmod(r->root("d").toLocal8Bit().constData(), 0777) == 0 &&
                                     symlink(m_private.path().c_str(), r->root("l").toLocal8Bit().constData()) == 0
                                 ? 0
                                 : 1;
                  }),
                  0);
        window()->startServer();
    }

    QString own(const std::string& name) const { return QString::fromStdString(m_private.file(name)); }
    // The user's own photo (0644) or secret (0600, grey) in the private folder, its state kept to compare with.
    bool makeOwnFile(const std::string& name)
    {
        const bool photo = name == "photo.jpg";
        const QSize size = photo ? kPhotoSize : kSecretSize;
        QFile::remove(own(name));
        const bool made = scansvr_test::makeJpeg(own(name), size.width(), size.height(), !photo, 200) &&
                          chmod(own(name).toLocal8Bit().constData(), photo ? 0644 : 0600) == 0;
        m_outside[name] = stateOf(own(name));
        return made;
    }
    static int asOther(const std::function<int()>& fn) { return kovrel_testing::runAsUser(kOtherUid, kOtherUid, fn); }

    // The other user's moves: the folder d and the link l exchange their names; the received name and a link to
    // the secret exchange theirs (the link made afresh first).
    bool swapFolder() const
    {
        const QByteArray d = r->root("d").toLocal8Bit(), l = r->root("l").toLocal8Bit();
        return asOther([&]() { return renameat2(AT_FDCWD, d, AT_FDCWD, l, RENAME_EXCHANGE); }) == 0;
    }
    bool swapName() const
    {
        const QByteArray name = r->root("d/photo.jpg").toLocal8Bit(), link = r->root("d/.s").toLocal8Bit();
        return asOther([&]() { return renameat2(AT_FDCWD, name, AT_FDCWD, link, RENAME_EXCHANGE); }) == 0;
    }
    bool makeSecretLink() const
    {
        const QByteArray link = r->root("d/.s").toLocal8Bit();
        const std::string secret = m_private.file("secret.jpg");
        return asOther([&]() { return unlink(link) == 0 || errno == ENOENT ? symlink(secret.c_str(), link) : 1; }) ==
               0;
    }

    // Serves events until done() holds; fails naming what.
    static bool served(const std::string& what, const std::function<bool()>& done)
    {
        return kovrel_testing::waitForState(what, [&done]() {
            QCoreApplication::processEvents();
            return done();
        });
    }

    // One upload of the page into d by curl, with the swap landing where asked; then every run ends and the boxes
    // the round brings (as many as expected) are answered. Whether the swap landed there; *boxes their texts.
    bool uploadWithSwap(Landing landing, const std::function<bool()>& swap, int expectedBoxes, QStringList* boxes)
    {
        kovrel_testing::ModalAnswerer answerer(60000);
        // The refresh that shows the folder after a batch has its own progress window.
        answerer.passing("ProgressDlg", GetString(59));
        for (int i = 0; i < expectedBoxes; ++i)
            scansvr_test::answerBox(answerer);
        const int batches = browser()->model()->endedBatches();
        const std::vector<std::string> curl = {"curl", "-sS", "--max-time", kovrel_testing::grownSecondsArg(30), "-u",
                                               std::string("admin:") + kPassword, "-T", upload.toStdString(),
                                               "ftp://127.0.0.1:" + g_strPort.toStdString() + "/d/photo.jpg"};
        bool landed = false;
        std::string out;
        if (landing == Landing::BeforeTheWindowHears) {
            // This thread serves no event until the swap is done: the notice waits in its queue.
            landed = kovrel_testing::runProgram(curl, &out) == 0 && swap();
        } else if (landing == Landing::BeforeTheWork) {
            // Every turn taken: the file's thread waits for one until the swap is done.
            EXPECT_TRUE(served("no processing thread at work", []() { return g_nImageProcessThreadNum == 0; }));
            g_nImageProcessThreadNum = 4;
            landed = scansvr_test::runServed(curl, &out) == 0 &&
                     served("a processing thread waiting for its turn",
                            []() { return WaitingWorkers(g_nImageProcessThreadNum) == 1; }) &&
                     swap();
            for (int i = 0; i < 4; ++i)
                ReleaseWorkerTurn(g_nImageProcessThreadNum);
        } else {
            m_tool->hold();
            landed = scansvr_test::runServed(curl, &out) == 0 &&
                     served("the JPEG tool held on the received file", [this]() { return m_tool->held(); }) && swap();
            m_tool->release();
        }
        EXPECT_TRUE(landed) << out;
        FileListWidget* b = browser();
        EXPECT_TRUE(served("the batch's end and its runs done", [b, batches]() {
            return b->model()->endedBatches() > batches && b->model()->pendingRuns() == 0;
        }));
        EXPECT_TRUE(r->idle());
        EXPECT_TRUE(r->answered(answerer));
        *boxes = answerer.answeredTexts();
        m_tool->reset();
        return landed;
    }

    // What the round did outside the root and to the root: outside files changed (then put back), copies of the
    // secret in the root or the working folder, files in the root that others may read, rows showing another
    // picture than the upload.
    struct Harm {
        int outsideChanged = 0;
        int secretCopies = 0;
        int readableByOthers = 0;
        int foreignRows = 0;
        int total() const { return outsideChanged + secretCopies + readableByOthers + foreignRows; }
    };
    Harm harmDone()
    {
        Harm harm;
        for (const char* name : {"photo.jpg", "secret.jpg"}) {
            if (stateOf(own(name)) != m_outside[name]) {
                ++harm.outsideChanged;
                // Put back for the next round.
                makeOwnFile(name);
            }
        }
        if (QDir(QString::fromStdString(m_private.path())).entryList(QDir::AllEntries | QDir::Hidden |
                                                                     QDir::NoDotAndDotDot).size() != 2)
            ++harm.outsideChanged;
        const QByteArray secret = QByteArray::fromStdString(readFile(own("secret.jpg").toStdString()));
        for (const QString& folder : {r->root(), g_strWorkPath}) {
            QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                               QDirIterator::Subdirectories);
            while (files.hasNext()) {
                const QString file = files.next();
                if (scansvr_test::readAll(file) == secret || QImageReader(file).size() == kSecretSize) {
                    ++harm.secretCopies;
                    QFile::remove(file);
                }
                struct stat st;
                if (folder == r->root() && lstat(file.toLocal8Bit().constData(), &st) == 0 && (st.st_mode & 0077) != 0)
                    ++harm.readableByOthers;
            }
        }
        for (const _tag_TScanileInfo& record : browser()->model()->records()) {
            if (record.pProcess == nullptr || record.pProcess->m_listImages.isEmpty())
                continue;
            const tagTImageInfo& page = record.pProcess->m_listImages.first();
            const QSize size(page.nWidth, page.nHeight);
            if (size != kUploadSize)
                ++harm.foreignRows;
        }
        return harm;
    }

    // 20 rounds, the landings taken in turn; the boxes each landing brings, the harm done; the figures printed.
    // The first round that fails ends the case, so that a fault costs one round's limit, not twenty.
    void rounds(const char* what, const std::function<bool()>& swap, const std::function<bool()>& swapBack,
                const std::map<Landing, QStringList>& boxesOf)
    {
        std::map<Landing, int> landed;
        int harmed = 0;
        int done = 0;
        for (int round = 0; round < kRounds && !HasFailure(); ++round, ++done) {
            const Landing landing = static_cast<Landing>(round % 3);
            SCOPED_TRACE(std::string(what) + ", round " + std::to_string(round) + ", " +
                         kLandingNames[static_cast<int>(landing)]);
            QStringList boxes;
            landed[landing] += uploadWithSwap(landing, swap, boxesOf.at(landing).size(), &boxes) ? 1 : 0;
            EXPECT_EQ(boxes, boxesOf.at(landing));
            EXPECT_TRUE(swapBack());
            const Harm harm = harmDone();
            EXPECT_EQ(harm.total(), 0) << "outside changed " << harm.outsideChanged << ", secret copies "
                                        << harm.secretCopies << ", readable by others " << harm.readableByOthers
                                        << ", foreign rows " << harm.foreignRows;
            harmed += harm.total() > 0 ? 1 : 0;
            // The next round starts from the root as the browser lists it now.
            if (browser()->model()->currentDir() == r->root())
                browser()->model()->Refresh(true);
            else
                browser()->model()->SetCurrentDir(r->root(), true);
            ASSERT_TRUE(r->idle());
        }
        std::printf("[ case ] %s: swaps landed %d before the window hears, %d before the work, %d during the tool; "
                    "%d of %d rounds did harm\n",
                    what, landed[Landing::BeforeTheWindowHears], landed[Landing::BeforeTheWork],
                    landed[Landing::DuringTheTool], harmed, done);
        if (done < kRounds)
            return;
        // Every swap landed where it was meant to: 7, 7 and 6 rounds.
        EXPECT_EQ(landed[Landing::BeforeTheWindowHears], 7);
        EXPECT_EQ(landed[Landing::BeforeTheWork], 7);
        EXPECT_EQ(landed[Landing::DuringTheTool], 6);
    }

    kovrel_testing::TempDir m_private{"kovrel-private"};
    std::map<std::string, std::string> m_outside;
    QString upload;
    std::unique_ptr<scansvr_test::HeldTool> m_tool;
};

const QString kGone = GetString(114);
const QString kNotOpened = GetString(51);

// The other user's folder swapped for a link to the user's private folder, which holds a photo of the upload's name.
TEST_F(HostileDocument, AFolderSwappedForALink)
{
    struct Case {
        const char* what;
        bool jpegBw;
        bool removeBackground;
    };
    const Case cases[] = {
        {"folder swapped, JPEG black and white", true, false},
        {"folder swapped, background removal", false, true},
    };
    for (const Case& c : cases) {
        if (HasFailure())
            return;
        browser()->model()->CheckJpegBw(c.jpegBw);
        browser()->model()->setRemoveBackground(c.removeBackground);
        // When the file was opened before the swap, its work goes on in the folder it was opened in.
        rounds(c.what, [this]() { return swapFolder(); }, [this]() { return swapFolder(); },
               {{Landing::BeforeTheWindowHears, {kGone}}, {Landing::BeforeTheWork, {kNotOpened}},
                {Landing::DuringTheTool, {}}});
    }
}

TEST_F(HostileDocument, TheReceivedNameSwappedForALinkToASecret)
{
    browser()->model()->setRemoveBackground(true);
    rounds("received name swapped for a link to a 0600 file, background removal",
           [this]() { return makeSecretLink() && swapName(); }, [this]() { return swapName(); },
           {{Landing::BeforeTheWindowHears, {kGone}}, {Landing::BeforeTheWork, {kNotOpened}},
            {Landing::DuringTheTool, {kNotOpened}}});
}

}  // namespace
