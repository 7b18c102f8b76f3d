// Failures that pass, as the browser meets them: a PDF page Ghostscript hangs on, ends on a signal or cannot draw
// costs that page alone until a later opening draws it, while one whose run says nothing of the page (its file system
// full, its page image not made) fails the whole opening, as does one whose pages all fail for a passing cause;
// refusals for room in a burst are told with one box, whichever road opened the files.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QSet>
#include <QTableWidget>
#include <QTableWidgetItem>

#include "BrowserSupport.h"
#include "Common/Globals.h"
#include "Common/OpenCause.h"
#include "Common/StringTable.h"
#include "Document/ImageProcess.h"
#include "Model/FailedOpenings.h"
#include "Gui/FileListWidget.h"
#include "Records/FileRecord.h"
#include "StoreProbe.h"
#include "ModalAnswer.h"
#include "TestSupport.h"
#include "common/FolderRoom.h"
#include "testing/StubPrograms.h"
#include "testing/TempDir.h"
#include "testing/Waits.h"

using scansvr_test::makeJpeg;
using scansvr_test::makePdf;
using scansvr_test::waitServed;
using scansvr_test::writeAll;

namespace {

using PassingFailures = scansvr_test::ReceiverTest;

using Boxes = scansvr_test::MessageBoxTexts;

// The pages of the document the browser holds for path (none without a record).
QList<int> documentPages(FileListWidget* browser, const QString& path)
{
    QList<int> pages;
    const ImageProcess* process = browser->model()->GetFileInfo(path).pProcess;
    if (process != nullptr) {
        for (const tagTImageInfo& page : process->m_listImages)
            pages << page.nPage;
    }
    return pages;
}

// The pages of the document the browser holds for path whose image is blank (of one grey all over) or does not read.
QList<int> blankPages(FileListWidget* browser, const QString& path)
{
    QList<int> pages;
    const ImageProcess* process = browser->model()->GetFileInfo(path).pProcess;
    if (process == nullptr)
        return pages;
    for (const tagTImageInfo& page : process->m_listImages) {
        const QImage image = QImage(page.strImagePath).convertToFormat(QImage::Format_Grayscale8);
        bool blank = true;
        for (int y = 0; y < image.height() && blank; ++y) {
            const uchar* row = image.constScanLine(y);
            blank = std::all_of(row, row + image.width(), [&](uchar grey) { return grey == image.constBits()[0]; });
        }
        if (blank)
            pages << page.nPage;
    }
    return pages;
}

// The page images of the working folder.
QSet<QString> workPageImages(const QString& work)
{
    const QStringList names = QDir(work).entryList({"*.png"}, QDir::Files);
    return QSet<QString>(names.begin(), names.end());
}

// The page count the table's row of name shows (its last column); empty without such a row.
QString rowPages(FileListWidget* browser, const QStringList& rows, const QString& name)
{
    QTableWidget* table = browser->table();
    const int row = rows.indexOf(name);
    const QTableWidgetItem* item = row < 0 ? nullptr : table->item(row, table->columnCount() - 1);
    return item == nullptr ? QString() : item->text();
}

// The runs of Ghostscript on page 2 among calls, the stand-ins' record.
int page2Runs(const kovrel_testing::StubPrograms& stubs)
{
    return QString::fromStdString(stubs.calls()).count(QStringLiteral(" -dFirstPage=2 "));
}

// A 3-page PDF whose page 2 Ghostscript hangs on once (stopped at its time, and not run again in that opening), or
// ends on a signal twice in a row, or says twice in a row it could not draw, whatever the exit status, costs that
// page alone at its first listing: the document opens with pages 1 and 3, its row says 2 pages, one warning names
// page 2, and nothing is tried again; made again once its page images were given up, with a Ghostscript that now
// draws page 2, it shows 3 pages, its row and the records store say 3. A page ended on a signal once, or that
// Ghostscript ends without an image once or says once it could not draw (short of memory, it prints so and exits 0
// with the page blank), is rendered again at once: the document opens whole at its first listing, every page as
// drawn. A page whose run says nothing of the page (its file system full once; its page image could not be made,
// twice) fails the whole opening with that passing cause and the refusal box, as do pages that all hang once: no
// row, no page image of it left; its try again after the pause opens it whole, and the records store keeps it
// whole. A page that ends without an image every time is the page's own: it is left out at every opening, the
// warning naming the file and the page.
TEST_F(PassingFailures, APdfPageGhostscriptHangsOnOrCannotDrawCostsThatPageAloneOneItCannotWriteFailsTheOpening)
{
    ASSERT_TRUE(mountWork(128));
    scansvr_test::SteppedClock clock;
    scansvr_test::ProgramRoot programs;
    kovrel_testing::StubPrograms stubs;
    // Page 2's renders do, one after another, what the words of the file "once" say (every time for "always");
    // while the file "every" holds a count, that many renders of any page hang first. Every other render is the
    // real Ghostscript's. "missing" and "vmerror" print what the real one prints when it runs short of memory: the
    // first with a blank page written as the page's image, and status 0; the second alone, status 255. "nofile" has
    // the real one write its page image into a folder that is not there. A render that hangs sleeps far past the
    // time the test gives it, however the limits grow.
    stubs.add(kovrel::Program::Ghostscript,
              "if [ -e \"$FAKE_DIR/every\" ]; then\n"
              "  left=$(cat \"$FAKE_DIR/every\")\n"
              "  if [ \"$left\" -gt 1 ]; then echo $((left - 1)) > \"$FAKE_DIR/every\";\n"
              "  else rm -f \"$FAKE_DIR/every\"; fi\n  exec sleep 600\nfi\n"
              "page2=no; prev=; out=\n"
              "for a in \"$@\"; do [ \"$a\" = -dFirstPage=2 ] && page2=yes; [ \"$prev\" = -o ] && out=$a; prev=$a; "
              "done\n"
              "if [ $page2 = yes ] && [ -e \"$FAKE_DIR/once\" ]; then\n"
              "  words=$(cat \"$FAKE_DIR/once\")\n  [ \"$words\" = always ] && exit 1\n"
              "  how=${words%% *}; rest=${words#\"$how\"}; rest=${rest# }\n"
              "  if [ -n \"$rest\" ]; then echo \"$rest\" > \"$FAKE_DIR/once\"; else rm -f \"$FAKE_DIR/once\"; fi\n"
              "  case $how in\n    killed) kill -KILL $$;;\n    exit1) exit 1;;\n    slow) exec sleep 600;;\n"
              "    full) cat /dev/zero > \"$(dirname \"$out\")/.filler\" 2>/dev/null; exit 1;;\n"
              "    nofile) prev=; for a in \"$@\"; do shift; if [ \"$prev\" = -o ]; then "
              "set -- \"$@\" /nonexistent/page.png; else set -- \"$@\" \"$a\"; fi; prev=$a; done;;\n"
              "    missing) /usr/bin/gs -q -dSAFER -dBATCH -dNOPAUSE -g1400x1920 -sDEVICE=png16m -o \"$out\" "
              "-c showpage\n"
              "      echo '   **** Error: Page drawing error occurred.'\n"
              "      echo '               Could not draw this page at all, page will be missing in the output.'\n"
              "      exit 0;;\n"
              "    vmerror) echo 'Unrecoverable error: VMerror in --runpdf--'; exit 255;;\n  esac\nfi\n"
              "exec /usr/bin/gs \"$@\"\n");
    // A colour scan whose 18.5 MB page image alone is past the page-image budget (a quarter of the 64 MiB above the
    // uploads' reserve): shown, it has the other documents give their page images up, and leaves the room a PDF of
    // three pages holds while it is rendered (24 MB, each page at the most its image can take).
    const QString largeScan = r->in("large.jpg");
    ASSERT_TRUE(makeJpeg(largeScan, 2800, 2200, false, 200));
    const ProgramTimeLimits limits = g_timeLimits;
    enum class Box { None, OpenFailed, PageWarning };
    const struct Case {
        const char* what;
        const char* once;
        int everyHangs;     // renders of any page that hang first
        OpenCause first;    // how the first opening ends
        Box firstBox;       // the box it shows
        int firstRuns;      // of Ghostscript on page 2 in the first listing
        QList<int> listed;  // the pages opened once its listings are done
        QList<int> remade;  // the pages opened when it is made again
    } cases[] = {
        {"killed by a signal once", "killed", 0, OpenCause::Done, Box::None, 2, {1, 2, 3}, {1, 2, 3}},
        {"killed by a signal twice", "killed killed", 0, OpenCause::Done, Box::PageWarning, 2, {1, 3}, {1, 2, 3}},
        {"out of time once", "slow", 0, OpenCause::Done, Box::PageWarning, 1, {1, 3}, {1, 2, 3}},
        {"every page out of time once", "", 3, OpenCause::OutOfTime, Box::OpenFailed, 1, {1, 2, 3}, {1, 2, 3}},
        {"its file system full once", "full", 0, OpenCause::NoRoomNow, Box::OpenFailed, 1, {1, 2, 3}, {1, 2, 3}},
        {"its page image not made twice", "nofile nofile", 0, OpenCause::WorkFileFailed, Box::OpenFailed, 2,
         {1, 2, 3}, {1, 2, 3}},
        {"exited 1 once", "exit1", 0, OpenCause::Done, Box::None, 2, {1, 2, 3}, {1, 2, 3}},
        {"said once it could not draw the page, status 0", "missing", 0, OpenCause::Done, Box::None, 2, {1, 2, 3},
         {1, 2, 3}},
        {"said twice it could not draw the page, status 0", "missing missing", 0, OpenCause::Done, Box::PageWarning,
         2, {1, 3}, {1, 2, 3}},
        {"said twice it ran out of memory, status 255", "vmerror vmerror", 0, OpenCause::Done, Box::PageWarning, 2,
         {1, 3}, {1, 2, 3}},
        {"exited 1 every time", "always", 0, OpenCause::Done, Box::PageWarning, 2, {1, 3}, {1, 3}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = QString("case%1").arg(n++);
        const QString name = QString("three%1.pdf").arg(n - 1);
        const QString path = r->root(folder + "/" + name);
        QDir().mkpath(r->root(folder));
        ASSERT_TRUE(makePdf(path, {"One", "Two", "Three"}));
        kovrel_testing::writeFile(stubs.folder() + "/once", c.once);
        if (c.everyHangs > 0)
            kovrel_testing::writeFile(stubs.folder() + "/every", std::to_string(c.everyHangs));
        // A page that hangs is stopped at a short time; the real Ghostscript keeps its own.
        if (std::string(c.once) == "slow" || c.everyHangs > 0)
            g_timeLimits.pageRender = kovrel_testing::grownMs(3000);
        const bool failedFirst = c.first != OpenCause::Done;
        const QString warning = QString::fromUtf8("警告\n%1\n页面 2").arg(name);
        const QStringList firstBoxes[] = {{}, {GetString(51)}, {warning}};
        const QStringList& expectedFirst = firstBoxes[int(c.firstBox)];
        // Each step has an answerer of its own, alone while it lives: the boxes it took are the step's.
        auto first = std::make_unique<Boxes>();
        // Working names do not tell the file: the page images the first listing leaves are those it added.
        const QSet<QString> imagesBefore = workPageImages(r->work());
        const int runsBefore = page2Runs(stubs);
        browser()->model()->SetCurrentDir(r->root(folder), false);
        ASSERT_TRUE(r->idle());
        const int firstRuns = page2Runs(stubs) - runsBefore;
        g_timeLimits = limits;
        // A box a worker asks for comes up once the window's progress window has gone.
        EXPECT_TRUE(waitServed("the boxes of the first listing",
                               [&]() { return first->texts.size() >= expectedFirst.size(); }));
        const QStringList firstTexts = first->texts;
        first.reset();
        const QList<int> firstPages = documentPages(browser(), path);
        const QList<int> firstBlank = blankPages(browser(), path);
        const QSet<QString> firstImages = workPageImages(r->work()) - imagesBefore;
        QFile::remove(r->work(".filler"));
        // The try again after its pause.
        clock.advance(FailedOpenings::kRetryPausesMs[0]);
        auto again = std::make_unique<Boxes>();
        browser()->model()->Refresh(false);
        ASSERT_TRUE(r->idle());
        const QStringList againTexts = again->texts;
        again.reset();
        const QList<int> pages = documentPages(browser(), path);
        const QString pagesShown = rowPages(browser(), r->rows(), name);
        const scansvr_test::StoreProbe probe(r->data());
        const auto recorded = [&]() {
            FileRecord record;
            return probe.record(path, &record) ? record.info.nPageCount : -1;
        };
        const ::testing::AssertionResult kept =
            waitServed("the records store keeping the pages listed", [&]() { return recorded() == c.listed.size(); });
        std::cout << c.what << ": first listing " << firstPages.size() << " pages (" << firstImages.size()
                  << " page images), " << firstTexts.size() << " boxes; after the pause " << pages.size()
                  << " pages, recorded with " << recorded() << "\n";
        EXPECT_EQ(firstPages, failedFirst ? QList<int>() : c.listed);
        EXPECT_EQ(firstBlank, QList<int>());
        EXPECT_EQ(firstImages.size(), failedFirst ? 0 : c.listed.size());
        EXPECT_EQ(firstTexts, expectedFirst);
        EXPECT_EQ(firstRuns, c.firstRuns);
        if (failedFirst) {
            const QString line = "OpenExistFile: " + path + " not opened: " + causeName(c.first);
            EXPECT_TRUE(r->log().contains(line)) << line.toStdString();
        }
        EXPECT_EQ(pages, c.listed);
        EXPECT_EQ(pagesShown, QString::number(c.listed.size()));
        EXPECT_EQ(blankPages(browser(), path), QList<int>());
        EXPECT_EQ(againTexts, QStringList());
        EXPECT_TRUE(kept);
        EXPECT_FALSE(browser()->model()->openingFailed(path));

        // A large scan arrives and is shown: the PDF's page images are given up, its row stays.
        ASSERT_TRUE(QFile::copy(largeScan, r->root(folder + "/large.jpg")));
        browser()->model()->Refresh(false);
        ASSERT_TRUE(r->idle());
        browser()->CellClicked(r->rows().indexOf("large.jpg"), 1);
        ASSERT_TRUE(r->idle());
        ASSERT_TRUE(waitServed("the PDF's page images given up",
                               [&]() { return browser()->model()->GetFileInfo(path).pProcess == nullptr; }));
        // Its row clicked, the PDF is made again with the Ghostscript of now.
        Boxes remade;
        browser()->CellClicked(r->rows().indexOf(name), 1);
        ASSERT_TRUE(r->idle());
        const QStringList remadeBoxes = c.remade.size() < 3 ? QStringList{warning} : QStringList();
        EXPECT_TRUE(waitServed("the boxes of the opening made again",
                               [&]() { return remade.texts.size() >= remadeBoxes.size(); }));
        std::cout << "  made again: " << documentPages(browser(), path).size() << " pages, its row says "
                  << rowPages(browser(), r->rows(), name).toStdString() << ", " << remade.texts.size() << " boxes\n";
        EXPECT_EQ(documentPages(browser(), path), c.remade);
        EXPECT_EQ(rowPages(browser(), r->rows(), name), QString::number(c.remade.size()));
        EXPECT_EQ(window()->currentFile(), path);
        EXPECT_EQ(window()->pageCount(), c.remade.size());
        EXPECT_EQ(remade.texts, remadeBoxes);
        EXPECT_TRUE(waitServed("the records store keeping the pages made again",
                               [&]() { return recorded() == c.remade.size(); }));
        EXPECT_FALSE(browser()->model()->openingFailed(path));
    }
}

// A 3-page PDF arrives whose page 2 Ghostscript hangs on, as a user meets it: the page is stopped at its time once
// and the upload is shown with pages 1 and 3, its row saying 2 pages, one warning naming page 2, the records store
// keeping 2 pages, nothing left to try again. After a start, with a Ghostscript that draws page 2, its row clicked
// opens it again: 3 pages, no box, its row and the records store saying 3.
TEST_F(PassingFailures, APdfThatArrivesWithAPageGhostscriptHangsOnShowsItsOtherPagesAndALaterOpeningDrawsIt)
{
    scansvr_test::ProgramRoot programs;
    kovrel_testing::StubPrograms stubs;
    // Page 2 does not end within its time (however the limits grow) while the file "hang" is there.
    stubs.add(kovrel::Program::Ghostscript,
              "for a in \"$@\"; do [ \"$a\" = -dFirstPage=2 ] && [ -e \"$FAKE_DIR/hang\" ] && exec sleep 600; done\n"
              "exec /usr/bin/gs \"$@\"\n");
    kovrel_testing::writeFile(stubs.folder() + "/hang", "");
    const ProgramTimeLimits limits = g_timeLimits;
    g_timeLimits.pageRender = kovrel_testing::grownMs(3000);
    const QString name = QStringLiteral("three.pdf");
    const QString path = r->root(name);
    ASSERT_TRUE(makePdf(path, {"One", "Two", "Three"}));
    const QString warning = QString::fromUtf8("警告\n%1\n页面 2").arg(name);
    const scansvr_test::StoreProbe probe(r->data());
    const auto recorded = [&]() {
        FileRecord record;
        return probe.record(path, &record) ? record.info.nPageCount : -1;
    };

    auto arrival = std::make_unique<Boxes>();
    r->arrive({path});
    ASSERT_TRUE(r->idle());
    ASSERT_TRUE(waitServed("the warning of the arrival", [&]() { return !arrival->texts.isEmpty(); }));
    const QStringList arrivalBoxes = arrival->texts;
    arrival.reset();
    g_timeLimits = limits;
    std::cout << "arrived: " << documentPages(browser(), path).size() << " pages, its row says "
              << rowPages(browser(), r->rows(), name).toStdString() << ", " << arrivalBoxes.size() << " boxes, "
              << page2Runs(stubs) << " runs on page 2\n";
    EXPECT_EQ(arrivalBoxes, QStringList{warning});
    EXPECT_EQ(page2Runs(stubs), 1);
    EXPECT_EQ(documentPages(browser(), path), QList<int>({1, 3}));
    EXPECT_EQ(rowPages(browser(), r->rows(), name), QStringLiteral("2"));
    EXPECT_EQ(window()->currentFile(), path);
    EXPECT_EQ(window()->pageCount(), 2);
    EXPECT_FALSE(browser()->model()->openingFailed(path));
    EXPECT_TRUE(waitServed("the records store keeping 2 pages", [&]() { return recorded() == 2; }));

    // The next start; Ghostscript now draws page 2.
    QFile::remove(QString::fromStdString(stubs.folder() + "/hang"));
    r->restart(true);
    Boxes later;
    browser()->CellClicked(r->rows().indexOf(name), 1);
    ASSERT_TRUE(r->idle());
    EXPECT_EQ(documentPages(browser(), path), QList<int>({1, 2, 3}));
    EXPECT_EQ(rowPages(browser(), r->rows(), name), QStringLiteral("3"));
    EXPECT_EQ(window()->currentFile(), path);
    EXPECT_EQ(window()->pageCount(), 3);
    EXPECT_EQ(later.texts, QStringList());
    EXPECT_TRUE(waitServed("the records store keeping 3 pages", [&]() { return recorded() == 3; }));
}

// The boxes the debug log says were raised in text, each as "<file>: <cause>", a scan's file named "a scan", sorted;
// and the refusals for room it tells of.
struct Told {
    QStringList boxes;
    int refusedForRoom = 0;
};
Told toldIn(const QString& log)
{
    Told told;
    const QString opening = QStringLiteral("OpenExistFile: ");
    const QString notOpened = QStringLiteral(" not opened: ");
    for (const QString& line : log.split(QLatin1Char('\n'))) {
        const int at = line.indexOf(opening);
        const int cause = line.indexOf(notOpened, at);
        if (at < 0 || cause < 0)
            continue;
        const QString path = line.mid(at + opening.size(), cause - at - opening.size());
        const QString how = line.mid(cause + notOpened.size()).trimmed();
        if (how.startsWith(causeName(OpenCause::NoRoomNow)))
            ++told.refusedForRoom;
        const QString inABox = QStringLiteral(", told in a box");
        if (!how.endsWith(inABox))
            continue;
        const QString name = QFileInfo(path).fileName();
        told.boxes << (name.startsWith("scan") ? QStringLiteral("a scan") : name) + ": " + how.chopped(inABox.size());
    }
    told.boxes.sort();
    return told;
}

// Refusals for room in one burst raise one box, whichever road opens the files: scans that arrive (uploads), a
// folder of scans never opened that is listed, a full refresh that opens every file again. A damaged JPEG among them
// is its own failure: each road that opens it shows its box. A refusal after a quiet of the burst's gap begins the
// next burst, with a box of its own. Once the room is back, the next listing opens the refused scans without a box.
TEST_F(PassingFailures, RefusalsForRoomInOneBurstRaiseOneBoxOnEveryRoad)
{
    ASSERT_TRUE(mountWork(64));
    // The burst's gap is counted on a clock that only the test moves.
    scansvr_test::SteppedClock clock(scansvr_test::SteppedClock::Runs::Stopped);
    // 1 MiB left above the uploads' reserve: room for the copy of a scan, none for its 2.4 MB page image.
    ASSERT_TRUE(scansvr_test::leaveAboveReserve(r->work(), qint64(1) << 20));
    constexpr int kScans = 4;
    const auto place = [this](const QString& folder) {
        QDir().mkpath(r->root(folder));
        QStringList paths;
        for (int i = 0; i < kScans; ++i) {
            paths << r->root(QString("%1/scan%2.jpg").arg(folder).arg(i));
            EXPECT_TRUE(makeJpeg(paths.last(), 800, 1000, false, 200));
        }
        paths << r->root(folder + "/damaged.jpg");
        writeAll(paths.last(), QByteArray("\xff\xd8\xff\xe0 not really a jpeg", 22));
        return paths;
    };
    const QStringList arrived = place("arrived");
    place("listed");
    const QString room = QStringLiteral("a scan: ") + causeName(OpenCause::NoRoomNow);
    const QString own = QStringLiteral("damaged.jpg: ") + causeName(OpenCause::NotValid);
    const struct Stage {
        const char* what;
        std::function<void()> act;
        QStringList boxes;   // the boxes raised, sorted
        int refusedForRoom;  // the openings refused for room
    } stages[] = {
        {"the scans arrive", [&]() { r->arrive(arrived); }, {room, own}, kScans},
        {"a folder of scans never opened is listed", [&]() { browser()->model()->SetCurrentDir(r->root("listed"), false); },
         {own}, kScans},
        {"a full refresh opens them again", [&]() { browser()->model()->Refresh(true); }, {own}, kScans},
        {"a full refresh after the burst's gap",
         [&]() {
             clock.advance(RoomRefusalBurst::kGapMs);
             browser()->model()->Refresh(true);
         },
         {room, own}, kScans},
        {"the room is back",
         [&]() {
             QFile::remove(r->work(".filler"));
             browser()->model()->Refresh(false);
         },
         {}, 0},
    };
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.what);
        const int logFrom = r->log().size();
        Boxes boxes;
        stage.act();
        ASSERT_TRUE(r->idle());
        const Told told = toldIn(r->log().mid(logFrom));
        std::cout << stage.what << ": " << told.refusedForRoom << " refused for room, "
                  << boxes.raised(GetString(51)) << " boxes raised (" << boxes.texts.size() << " shown): "
                  << told.boxes.join(", ").toStdString() << "\n";
        EXPECT_EQ(told.refusedForRoom, stage.refusedForRoom);
        EXPECT_EQ(told.boxes.join(" | ").toStdString(), stage.boxes.join(" | ").toStdString());
        EXPECT_EQ(boxes.raised(GetString(51)), stage.boxes.size());
        EXPECT_EQ(boxes.texts.count(GetString(51)), boxes.texts.size());
    }
    // Rows come as their runs end.
    QStringList rows = r->rows();
    rows.sort();
    EXPECT_EQ(rows, QStringList({"scan0.jpg", "scan1.jpg", "scan2.jpg", "scan3.jpg"}));
}

}  // namespace
