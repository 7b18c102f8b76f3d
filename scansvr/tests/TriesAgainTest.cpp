// Files whose opening failed for a passing cause, as the browser tries them again over time: a refusal for room at
// the first listing that finds its room, the others after their pauses and then once at each start, the pause
// outliving a restart, and no try again holding the listing's progress window or a click.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <functional>
#include <iostream>
#include <string>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QSignalSpy>

#include "BrowserSupport.h"
#include "Common/Config.h"
#include "Common/Globals.h"
#include "Common/StringTable.h"
#include "Model/FailedOpenings.h"
#include "Model/FolderModel.h"
#include "Gui/FileListWidget.h"
#include "Gui/ProgressDlg.h"
#include "ModalAnswer.h"
#include "OpenCounts.h"
#include "TestSupport.h"
#include "common/FolderRoom.h"
#include "testing/QtWaits.h"
#include "testing/StubPrograms.h"

using scansvr_test::makeJpeg;
using scansvr_test::makePdf;
using scansvr_test::waitFor;
using scansvr_test::writeAll;

namespace {

using TriesAgain = scansvr_test::ReceiverTest;

using Boxes = scansvr_test::MessageBoxTexts;

// Ghostscript whose page renders are killed by a signal (as the out-of-memory killer does) while the file "fail"
// is in its folder, and wait while "hold" is there (at most 60 s; "held" tells that one waits). Page counts and the
// other renders are the real Ghostscript's.
class FailingGhostscript {
public:
    FailingGhostscript()
    {
        m_stubs.add(kovrel::Program::Ghostscript,
                    "render=no\nfor a in \"$@\"; do case $a in -dFirstPage=*) render=yes;; esac; done\n"
                    "if [ $render = yes ]; then\n"
                    "  [ -e \"$FAKE_DIR/fail\" ] && kill -KILL $$\n"
                    "  n=0\n  while [ -e \"$FAKE_DIR/hold\" ] && [ $n -lt 600 ]; do touch \"$FAKE_DIR/held\"; "
                    "sleep 0.1; n=$((n+1)); done\n"
                    "fi\nexec /usr/bin/gs \"$@\"\n");
    }
    void set(const char* name, bool on) const
    {
        const std::string path = m_stubs.folder() + "/" + name;
        if (on)
            kovrel_testing::writeFile(path, "");
        else
            std::remove(path.c_str());
    }
    bool is(const char* name) const { return QFileInfo::exists(QString::fromStdString(m_stubs.folder() + "/" + name)); }

private:
    scansvr_test::ProgramRoot m_programs;
    kovrel_testing::StubPrograms m_stubs;
};

// Lists the folder shown again and waits for its work: the openings of path it made (-1 when it did not end).
int openingsOfAListing(const scansvr_test::ReceiverWindow& r, const QString& path)
{
    resetOpenings();
    r.browser()->model()->Refresh(false);
    return r.idle() ? openingsOf(path) : -1;
}

// Starts the window again as a user does (whileDown run meanwhile): the openings of path its start made.
int openingsOfARestart(scansvr_test::ReceiverWindow& r, const QString& path, const std::function<void()>& whileDown = {})
{
    resetOpenings();
    r.restart(true, whileDown);
    return openingsOf(path);
}

// A scan refused for room is opened at the first listing that finds the room it lacked, without waiting for a pause
// and without a box of its own; a listing while the room is still short converts nothing.
TEST_F(TriesAgain, ARefusalForRoomIsOpenedAtTheFirstListingThatFindsItsRoom)
{
    ASSERT_TRUE(mountWork(64));
    scansvr_test::SteppedClock clock;
    // 1 MiB left above the uploads' reserve: room for the copy of a scan, none for its 2.4 MB page image.
    ASSERT_TRUE(scansvr_test::leaveAboveReserve(r->work(), qint64(1) << 20));
    const QString path = r->root("scan.jpg");
    ASSERT_TRUE(makeJpeg(path, 800, 1000, false, 200));
    Boxes boxes;
    resetOpenings();
    r->arrive({path});
    ASSERT_TRUE(r->idle());
    const int refused = openingsOf(path);
    EXPECT_EQ(r->rows(), QStringList());
    EXPECT_EQ(boxes.texts, QStringList({GetString(51)}));
    EXPECT_TRUE(browser()->model()->openingFailed(path));

    // Still no room: the listing looks at the free space and leaves the file.
    const int whileShort = openingsOfAListing(*r, path);
    EXPECT_EQ(whileShort, 0);
    EXPECT_EQ(r->rows(), QStringList());

    // The room is back: the next listing opens it, the pause far from over.
    ASSERT_TRUE(QFile::remove(r->work(".filler")));
    const int roomBack = openingsOfAListing(*r, path);
    std::cout << "refused for room (" << refused << " opening); listing while short: " << whileShort
              << " openings; listing once the room is back: " << roomBack << " opening, rows "
              << r->rows().join(",").toStdString() << "; boxes " << boxes.texts.size() << "\n";
    EXPECT_EQ(roomBack, 1);
    EXPECT_EQ(r->rows(), QStringList({"scan.jpg"}));
    EXPECT_FALSE(browser()->model()->openingFailed(path));
    EXPECT_EQ(boxes.texts.size(), 1);
}

// Scans refused for room are opened once their room is back, without a listing or anything the user does: one in
// the folder shown gets its row; one in a folder not shown is made ready, and its folder's listing shows it without
// opening it. Both arrived in this run: like any arrival they may be deleted. A third, deleted while it waited, is
// forgotten rather than tried; a fourth, whose folder was moved and a link put in its place, is not reached beneath
// the root by its try and is forgotten then rather than tried again at each look. No box but the first refusal's.
TEST_F(TriesAgain, RefusalsForRoomAreOpenedOnceTheirRoomIsBackWithoutAListing)
{
    ASSERT_TRUE(mountWork(64));
    // 1 MiB left above the uploads' reserve: room for the copy of a scan, none for its 2.4 MB page image.
    ASSERT_TRUE(scansvr_test::leaveAboveReserve(r->work(), qint64(1) << 20));
    const QString shown = r->root("shown.jpg");
    const QString gone = r->root("gone.jpg");
    QDir().mkpath(r->root("sub"));
    const QString other = r->root("sub/other.jpg");
    QDir().mkpath(r->root("moved"));
    const QString behind = r->root("moved/behind.jpg");
    for (const QString& scan : {shown, gone, other, behind})
        ASSERT_TRUE(makeJpeg(scan, 800, 1000, false, 200));
    FolderModel* model = browser()->model();
    Boxes boxes;
    r->arrive({shown, gone, other, behind});
    ASSERT_TRUE(r->idle());
    for (const QString& scan : {shown, gone, other, behind})
        EXPECT_TRUE(model->openingFailed(scan)) << scan.toStdString();
    EXPECT_EQ(r->rows(), QStringList());

    ASSERT_TRUE(QFile::remove(gone));
    ASSERT_TRUE(QDir().rename(r->root("moved"), r->root("elsewhere")));
    ASSERT_TRUE(QFile::link(r->root("elsewhere"), r->root("moved")));
    resetOpenings();
    ASSERT_TRUE(QFile::remove(r->work(".filler")));
    EXPECT_TRUE(kovrel_testing::waitForQtState(
        "both scans opened, the one in the folder shown its row, the one behind a link forgotten", [&]() {
            return r->rows() == QStringList({"shown.jpg"}) && !model->openingFailed(other) &&
                   !model->openingFailed(behind) && model->pendingRuns() == 0;
        }, 60000));
    const int openingsOnceBack = allOpenings();
    const bool goneWaits = model->openingFailed(gone);
    const bool behindWaits = model->openingFailed(behind);
    resetOpenings();
    model->openFolder(r->root("sub"));
    ASSERT_TRUE(r->idle());
    const int openingsOfItsListing = openingsOf(other);
    std::cout << "the room back: " << openingsOnceBack << " openings without a listing, rows then "
              << r->rows().join(",").toStdString() << " in the folder not shown, opened " << openingsOfItsListing
              << " times by its listing; the deleted scan " << (goneWaits ? "still waits" : "forgotten")
              << ", the one behind a link " << (behindWaits ? "still waits" : "forgotten") << "; boxes "
              << boxes.texts.size() << "\n";
    EXPECT_EQ(openingsOnceBack, 2);
    EXPECT_EQ(openingsOfItsListing, 0);
    EXPECT_FALSE(goneWaits);
    EXPECT_FALSE(behindWaits);
    ASSERT_EQ(r->rows(), QStringList({"other.jpg"}));
    EXPECT_TRUE(model->DeleteOneItem(0));
    EXPECT_FALSE(QFileInfo::exists(other));
    EXPECT_TRUE(model->receivedPaths().contains(shown));
    EXPECT_EQ(boxes.texts, QStringList({GetString(51)}));
}

// The room that comes back is taken as it comes. Four scans are refused for room (each needs its page image of
// 2.4 MB beside its copy); then room for one of them comes back: that one is opened and shown, and the other three
// are not tried while it holds the room (each try would be refused again). Once all the room is back, each of them
// is opened once.
TEST_F(TriesAgain, TheRoomThatComesBackIsTakenAsItComes)
{
    ASSERT_TRUE(mountWork(64));
    ASSERT_TRUE(scansvr_test::leaveAboveReserve(r->work(), qint64(1) << 20));
    constexpr int kScans = 4;
    QStringList scans;
    for (int i = 0; i < kScans; ++i) {
        scans << r->root(QStringLiteral("scan%1.jpg").arg(i));
        ASSERT_TRUE(makeJpeg(scans.last(), 800, 1000, false, 200));
    }
    FolderModel* model = browser()->model();
    Boxes boxes;
    r->arrive(scans);
    ASSERT_TRUE(r->idle());
    for (const QString& scan : scans)
        EXPECT_TRUE(model->openingFailed(scan));

    resetOpenings();
    ASSERT_TRUE(scansvr_test::giveRoomBack(r->work(), qint64(7) << 19));
    const QString marker = QStringLiteral("the test gave room for one scan back");
    OutputString(marker, 3);
    EXPECT_TRUE(kovrel_testing::waitForQtState(
        "one scan shown and a look that finds the room too small for the other three", [&]() {
            return r->rows().size() == 1 && scansvr_test::looksFindingNoneFit(r->log(), marker, kScans - 1) > 0 &&
                   model->pendingRuns() == 0;
        }, 60000));
    const QStringList rowsWithPart = r->rows();
    const int openingsWithPart = allOpenings();
    ASSERT_TRUE(QFile::remove(r->work(".filler")));
    EXPECT_TRUE(kovrel_testing::waitForQtState(
        "every scan shown", [&]() { return r->rows().size() == kScans && model->pendingRuns() == 0; }, 60000));
    std::cout << "room for one of " << kScans << " scans refused for room: rows " << rowsWithPart.join(",").toStdString()
              << " after " << openingsWithPart << " openings; all the room back: " << r->rows().size() << " rows after "
              << allOpenings() << " openings in all\n";
    EXPECT_EQ(openingsWithPart, 1);
    for (const QString& scan : scans)
        EXPECT_EQ(openingsOf(scan), 1) << scan.toStdString();
    EXPECT_EQ(boxes.texts, QStringList({GetString(51)}));
}

// A PDF in the root that Ghostscript fails on, opened once at the test's start: its one box comes then. The pauses
// are counted on a clock that only the test moves: a restart that takes long is still within the pause.
class TriesAgainOfAPdf : public TriesAgain {
protected:
    void SetUp() override
    {
        TriesAgain::SetUp();
        if (!r)
            return;
        gs.set("fail", true);
        path = r->root("doc.pdf");
        ASSERT_TRUE(makePdf(path, {"One", "Two"}));
        EXPECT_EQ(openingsOfAListing(*r, path), 1);
        EXPECT_EQ(boxes.texts, QStringList({GetString(51)}));
        EXPECT_EQ(r->rows(), QStringList());
    }

    scansvr_test::SteppedClock clock{scansvr_test::SteppedClock::Runs::Stopped};
    FailingGhostscript gs;
    QString path;
    Boxes boxes;
};

// A PDF that Ghostscript keeps failing on: a restart keeps its pause (the start neither opens it nor shows a box); it
// is tried after each pause, without a box, and once it has had its tries no listing of the run opens it; the next
// start tries it once, quietly, and no listing of that run again; the start after, with Ghostscript working, opens it.
TEST_F(TriesAgainOfAPdf, APassingFailureKeepsItsPauseOverARestartAndIsTriedOnceAtEachStartAfterItsTries)
{

    // A restart within the pause: the start's listing leaves it.
    const int atRestart = openingsOfARestart(*r, path);
    const int boxesAtRestart = boxes.texts.size() - 1;
    EXPECT_EQ(atRestart, 0);
    EXPECT_EQ(boxesAtRestart, 0);
    EXPECT_TRUE(browser()->model()->openingFailed(path));

    // Each pause over: one try, quiet.
    for (qint64 pause : FailedOpenings::kRetryPausesMs) {
        SCOPED_TRACE(pause);
        clock.advance(std::uint64_t(pause));
        EXPECT_EQ(openingsOfAListing(*r, path), 1);
    }
    // Its tries had: no listing of this run opens it, however long it waits.
    clock.advance(std::uint64_t(FailedOpenings::kRetryPausesMs.back()) * 4);
    const int afterTries = openingsOfAListing(*r, path);
    EXPECT_EQ(afterTries, 0);
    EXPECT_EQ(r->rows(), QStringList());

    // The next start tries it once, quietly, and no listing of that run opens it again, however long it waits.
    clock.advance(std::uint64_t(FailedOpenings::kRetryPausesMs.back()));
    const int atNextStart = openingsOfARestart(*r, path);
    EXPECT_EQ(atNextStart, 1);
    EXPECT_EQ(boxes.texts.size(), 1);
    int laterInThatRun = 0;
    for (int listing = 0; listing < 3; ++listing) {
        clock.advance(std::uint64_t(FailedOpenings::kRetryPausesMs.back()) * 2);
        laterInThatRun += openingsOfAListing(*r, path);
    }
    EXPECT_EQ(laterInThatRun, 0);
    EXPECT_EQ(r->rows(), QStringList());

    // Ghostscript works again: the next start tries it once, and it opens.
    gs.set("fail", false);
    clock.advance(std::uint64_t(FailedOpenings::kRetryPausesMs.back()));
    const int withGhostscript = openingsOfARestart(*r, path);
    std::cout << "restart within the pause: " << atRestart << " openings, " << boxesAtRestart
              << " boxes; after its tries: " << afterTries << " openings; next start: " << atNextStart
              << " opening, later in that run: " << laterInThatRun << "; next start with Ghostscript working: "
              << withGhostscript << " opening, rows " << r->rows().join(",").toStdString() << "; boxes in all "
              << boxes.texts.size() << "\n";
    EXPECT_EQ(withGhostscript, 1);
    EXPECT_EQ(r->rows(), QStringList({"doc.pdf"}));
    EXPECT_EQ(boxes.texts.size(), 1);
}

// The end of a pause that the records store keeps is a wall-clock time: a start after the clock was put back (a day
// here) waits no longer than the longest pause, counted on the monotonic clock, before the file is tried again.
TEST_F(TriesAgainOfAPdf, AKeptPauseIsNoLongerThanTheLongestWhenTheClockWasPutBack)
{
    ASSERT_TRUE(browser()->model()->openingFailed(path));
    gs.set("fail", false);

    const int atStart = openingsOfARestart(*r, path, [&]() { clock.putWallBack(24 * 3600); });
    EXPECT_EQ(atStart, 0);
    clock.advance(std::uint64_t(FailedOpenings::kRetryPausesMs.back()) + 1000);
    const int afterLongestPause = openingsOfAListing(*r, path);
    std::cout << "a start with the clock put back a day: " << atStart << " openings; after the longest pause: "
              << afterLongestPause << " opening, rows " << r->rows().join(",").toStdString() << "\n";
    EXPECT_EQ(afterLongestPause, 1);
    EXPECT_EQ(r->rows(), QStringList({"doc.pdf"}));
    EXPECT_EQ(boxes.texts.size(), 1);
}

// A try again runs after the listing: the listing's progress window is gone once the folder's own rows are there,
// while the try still runs, and a click on a row shows that file meanwhile. The file's row comes when it opens.
TEST_F(TriesAgain, ATryAgainHoldsNeitherTheLoadingBoxNorAClick)
{
    scansvr_test::SteppedClock clock;
    FailingGhostscript gs;
    const QString folder = r->root("f");
    QDir().mkpath(folder);
    const QString pdf = folder + "/doc.pdf";
    const QString jpeg = folder + "/ok.jpg";
    ASSERT_TRUE(makePdf(pdf, {"One"}));
    ASSERT_TRUE(makeJpeg(jpeg, 300, 400, false, 100));
    Boxes boxes;
    gs.set("fail", true);
    browser()->model()->SetCurrentDir(folder, false);
    ASSERT_TRUE(r->idle());
    ASSERT_EQ(r->rows(), QStringList({"ok.jpg"}));

    gs.set("fail", false);
    gs.set("hold", true);
    clock.advance(std::uint64_t(FailedOpenings::kRetryPausesMs[0]));
    browser()->model()->Refresh(false);
    const ::testing::AssertionResult tryRuns =
        waitFor("the try again held in Ghostscript", [&]() { return gs.is("held"); }, 30000);
    EXPECT_TRUE(tryRuns);
    // Its own rows are there and the window is free while the try waits in Ghostscript.
    const ::testing::AssertionResult windowFree = waitFor(
        "the listing done and its progress window gone",
        [&]() { return browser()->model()->refreshDone() && browser()->progressDialog() == nullptr; }, 20000);
    const bool stillTrying = browser()->model()->pendingRuns() > 0;
    EXPECT_TRUE(windowFree);
    EXPECT_TRUE(stillTrying);
    EXPECT_EQ(r->rows(), QStringList({"ok.jpg"}));
    QSignalSpy opened(browser(), &FileListWidget::OpenFileEnd_sig);
    browser()->CellClicked(0, 1);
    const ::testing::AssertionResult clickShown =
        waitFor("the clicked file shown", [&]() { return !opened.isEmpty(); }, 20000);
    EXPECT_TRUE(clickShown);
    if (clickShown) {
        EXPECT_EQ(opened.first().at(0).toString(), jpeg);
    }
    std::cout << "a try again held in Ghostscript: progress window " << (windowFree ? "gone" : "up")
              << ", a click " << (clickShown ? "shown" : "not shown") << "\n";

    gs.set("hold", false);
    ASSERT_TRUE(r->idle());
    QStringList rows = r->rows();
    rows.sort();
    EXPECT_EQ(rows, QStringList({"doc.pdf", "ok.jpg"}));
    EXPECT_EQ(boxes.texts.size(), 1);
}

}  // namespace
