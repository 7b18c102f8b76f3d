// Benchmark host of the receiver's browser (not a test): uploads from many devices at once, and folder refreshes.
//
//   scansvr_work_bench uploads <jpegtool> <page.jpg> <page.pdf> <plain|processing> [devices] [each] [alternating]
//       devices x each uploads at once (devices of odd number into a folder each, 4 folders), one upload a batch,
//       then `alternating` uploads one at a time between the root and one folder (remove background on with
//       "processing")
//   scansvr_work_bench refresh <jpegtool> <document> [refreshes]
//       the document in a folder, shown once, then that folder refreshed `refreshes` times
//   scansvr_work_bench visits <jpegtool> <page.jpg> <document> [folders] [small] [large] [visits] [many]
//       the month: `small` copies of page.jpg and `large` copies of the document spread over the root and `folders`
//       folders, each visited in turn `visits` times (openings per visit of unchanged folders, seconds per visit);
//       a folder of `many` copies of page.jpg visited twice (rows, then every thumbnail's picture); the receiver
//       closed and started again, the root and each folder listed once more; the same root chosen again; a click
//       on a document whose page images were given up. Each step: openings, seconds and the longest time the GUI
//       thread answered no timer; at the end the most bytes in the working folder
//   scansvr_work_bench firststart <jpegtool> <page.jpg> [many]
//       the first start over a root of `many` copies of page.jpg that no records file knows: each is opened; the
//       seconds until the browser is idle and the receiver's own processor time (not the JPEG tool's)
//   scansvr_work_bench stalls <jpegtool> <pages folder> [rounds]
//       the files of `pages folder` (large scans) in a folder of the root, listed (its first visit), then each row
//       clicked and the page shown zoomed to 50, 100 and 200 %, `rounds` times: the longest time the GUI thread
//       answered no timer in each of these steps
//   scansvr_work_bench click <jpegtool> <document> [copies]
//       `copies` copies of the document in a folder, listed once; then each row whose page images were given up is
//       clicked: the longest time the GUI thread did not answer until the page was shown, and the bytes of page
//       images in the working folder afterwards against their budget (which follows the working folder's free
//       space: put TMPDIR on a small file system for a small budget)
//   scansvr_work_bench save <jpegtool> <document> <page> ...
//       the document in the root, saved as PDF and as TIFF through the window's save command (its file dialog and
//       message box answered), then each page file in the root turned right through the window's command: the
//       longest time the GUI thread answered no timer from each command until its end was shown
//
// Prints the openings of received files, the most threads at once, the seconds until the browser was idle and the
// size of the debug log. Peak memory: run it under /usr/bin/time -v.
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include "Common/FileNames.h"
#include "Common/Globals.h"
#include "Common/PageFileDeletions.h"
#include "Common/Startup.h"
#include "Gui/DisplayImageWidget.h"
#include "Common/WorkSpace.h"
#include "Document/ImageProcess.h"
#include "Gui/FileListWidget.h"
#include "Gui/MainWindow.h"
#include "OpenCounts.h"

namespace {

int threadsNow()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// The process's peak memory (resident) starts again from what it holds now.
void resetPeakMemory()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// The process's peak memory since the start or the last reset, in MB.
double peakMemoryMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() * 1024 / 1e6;
    }
    return 0;
}

// The longest time the GUI thread left a 5 ms timer unanswered while it was watched.
class StallWatch {
public:
    StallWatch()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this]() {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    // The longest stall since start, in seconds.
    double stop()
    {
        m_timer.stop();
        m_longest = std::max(m_longest, m_clock.nsecsElapsed() - m_last);
        return m_longest / 1e9;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// Serves events for ms milliseconds: the pictures asked for meanwhile are put up.
void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        usleep(2000);
    }
}

// The receiver's window in private folders, with what the runs measure.
struct Receiver {
    QTemporaryDir data;
    QTemporaryDir root;
    QTemporaryDir home;
    MainWindow* window = nullptr;
    int mostThreads = 0;
    qint64 mostWorkBytes = 0;
    qint64 mostToDelete = 0;  // bytes of page images handed over for deleting and not deleted yet
    int polls = 0;

    explicit Receiver(const char* tool, bool start = true)
    {
        qputenv("HOME", QFile::encodeName(home.path()));
        g_strDataPath = data.path();
        g_strWorkPath = g_strDataPath + "/" + KOVREL_SCANSVR_WORK_FOLDER;
        QFile conf(g_strDataPath + "/kovrelscanserver.conf");
        if (conf.open(QIODevice::WriteOnly))
            conf.write("[KovrelScanServer]\nOpenDebug=true\n");
        conf.close();
        EnsureWorkPath();
        // The receiver starts programs by absolute path only.
        g_strtoolname = QFileInfo(QString::fromLocal8Bit(tool)).absoluteFilePath();
        g_strRootPath = root.path();
        g_strPort = QStringLiteral("0");
        if (start)
            this->start();
    }
    // The window made and the root listed, as the program starts.
    void start()
    {
        EnsureWorkPath();
        window = new MainWindow();
        window->resize(1200, 800);
        window->InitFolderAndFiles();
        idle();
    }
    // The window still open is closed, and its page image files are gone, before the folders go.
    ~Receiver()
    {
        if (window != nullptr)
            close();
        waitForPageFileDeletions(lastPageFileDeletion());
    }
    // The window closed as the user closes it: its working folder goes.
    void close()
    {
        idle();
        window->close();
        delete window;
        window = nullptr;
    }
    FileListWidget* browser() const { return window->fileListWidget(); }
    QString in(const QString& name) const { return name.isEmpty() ? root.path() : root.path() + "/" + name; }
    // Serves events until no refresh, run or progress window is under way; the seconds it took.
    double idle()
    {
        QElapsedTimer timer;
        timer.start();
        FileListWidget* b = browser();
        while (!(b->model()->refreshDone() && b->model()->pendingRuns() == 0 && b->progressDialog() == nullptr)) {
            mostThreads = std::max(mostThreads, threadsNow());
            mostToDelete = std::max(mostToDelete, pageFileBytesToDelete());
            if (++polls % 25 == 0)
                mostWorkBytes = std::max(mostWorkBytes, workBytes());
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            usleep(2000);
        }
        mostWorkBytes = std::max(mostWorkBytes, workBytes());
        return timer.elapsed() / 1000.0;
    }
    // Bytes of the files in the working folder now.
    static qint64 workBytes()
    {
        qint64 bytes = 0;
        for (const QFileInfo& file : QDir(g_strWorkPath).entryInfoList(QDir::Files | QDir::Hidden))
            bytes += file.size();
        return bytes;
    }
    // The file arrives as the FTP server's thread writes it (QFile::copy syncs it), the window serving its events
    // meanwhile, and is then handed to the window.
    void upload(const QString& from, const QString& to)
    {
        std::future<bool> copied = std::async(std::launch::async, [from, to]() { return QFile::copy(from, to); });
        while (copied.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        window->OnUpdateFinished(to);
        window->OnAllUpdataFinnished(true);
    }
    qint64 logBytes() const { return QFileInfo(g_strDataPath + "/KovrelScanServerLog.txt").size(); }
};

int uploads(int argc, char** argv)
{
    const QString jpeg = QString::fromLocal8Bit(argv[3]);
    const QString pdf = QString::fromLocal8Bit(argv[4]);
    const bool processing = QByteArray(argv[5]) == "processing";
    const int devices = argc > 6 ? std::atoi(argv[6]) : 8;
    const int each = argc > 7 ? std::atoi(argv[7]) : 25;
    const int alternating = argc > 8 ? std::atoi(argv[8]) : 30;
    Receiver r(argv[2]);
    r.browser()->model()->m_bRemoveBackground = processing;
    for (int i = 0; i < 4; ++i)
        QDir().mkpath(r.in(QStringLiteral("dev%1").arg(i)));
    resetOpenings();
    QStringList files;
    QElapsedTimer all;
    all.start();
    for (int k = 0; k < each; ++k) {
        for (int d = 0; d < devices; ++d) {
            const QString folder = d % 2 == 0 ? QString() : QStringLiteral("dev%1/").arg(d / 2 % 4);
            const bool asPdf = (k + d) % 3 == 0;
            files << r.in(folder + QStringLiteral("scan_%1_%2.%3").arg(d).arg(k).arg(asPdf ? "pdf" : "jpg"));
            r.upload(asPdf ? pdf : jpeg, files.last());
        }
    }
    // The GUI thread is watched from the last upload of the burst on (the copies above are the benchmark's).
    StallWatch watch;
    watch.start();
    const double burstIdle = r.idle();
    const double burstHeld = watch.stop();
    const double burstPeak = peakMemoryMB();
    const int burstOpenings = allOpenings();
    const int burstThreads = r.mostThreads;
    watch.start();
    for (int k = 0; k < alternating; ++k) {
        files << r.in(QString::fromLatin1(k % 2 == 0 ? "alt_%1.jpg" : "dev0/alt_%1.jpg").arg(k));
        r.upload(jpeg, files.last());
        r.idle();
    }
    const double alternatingHeld = watch.stop();
    int most = 0;
    for (const QString& file : files)
        most = std::max(most, openingsOf(file));
    std::printf("uploads: %d at once + %d alternating, %s\n", devices * each, alternating,
                processing ? "remove background" : "no processing");
    std::printf("  burst: %d openings, %d threads at most, idle %.1f s after the last upload, GUI thread held %.2f s "
                "at most meanwhile, peak memory %.0f MB\n",
                burstOpenings, burstThreads, burstIdle, burstHeld, burstPeak);
    std::printf("  all: %d openings (%d at most for one file), %d threads at most, %.1f s in all; GUI thread held "
                "%.2f s at most while uploads alternated\n",
                allOpenings(), most, r.mostThreads, all.elapsed() / 1000.0, alternatingHeld);
    std::printf("  debug log: %lld bytes\n", static_cast<long long>(r.logBytes()));
    return 0;
}

int refresh(int argc, char** argv)
{
    const QString document = QString::fromLocal8Bit(argv[3]);
    const int refreshes = argc > 4 ? std::atoi(argv[4]) : 3;
    Receiver r(argv[2]);
    QDir().mkpath(r.in(QStringLiteral("big")));
    QFile::copy(document, r.in(QStringLiteral("big/") + QFileInfo(document).fileName()));
    resetOpenings();
    r.browser()->model()->SetCurrentDir(r.in(QStringLiteral("big")), false);
    const double first = r.idle();
    const int pages = r.browser()->model()->records().isEmpty() ? 0 : r.browser()->model()->records().first().nPageCount;
    std::printf("refresh of a folder holding %s (%d pages)\n", qPrintable(QFileInfo(document).fileName()), pages);
    std::printf("  first showing: %.2f s, %d openings\n", first, allOpenings());
    for (int i = 0; i < refreshes; ++i) {
        const int before = allOpenings();
        r.browser()->model()->Refresh(false);
        const double took = r.idle();
        std::printf("  refresh %d: %.2f s, %d openings\n", i + 1, took, allOpenings() - before);
    }
    std::printf("  %d threads at most\n", r.mostThreads);
    return 0;
}

// What one step of the month did: seconds until the browser was idle, openings and the longest time the GUI thread
// answered no timer.
struct Step {
    double seconds = 0;
    int openings = 0;
    double held = 0;

    void add(const Step& other)
    {
        seconds += other.seconds;
        openings += other.openings;
        held = std::max(held, other.held);
    }
    void print(const char* what) const
    {
        std::printf("  %s: %d openings, %.2f s, GUI thread held %.2f s at most\n", what, openings, seconds, held);
    }
};

// Runs act (on the GUI thread) and serves events until the browser is idle, watching the GUI thread meanwhile.
Step measured(Receiver& r, StallWatch& watch, const std::function<void()>& act)
{
    Step step;
    const int before = allOpenings();
    watch.start();
    QElapsedTimer took;
    took.start();
    act();
    r.idle();
    step.seconds = took.elapsed() / 1000.0;
    step.held = watch.stop();
    step.openings = allOpenings() - before;
    return step;
}

// The table row of the file name (the row count when it is not listed).
int rowOf(const Receiver& r, const QString& name)
{
    const QTableWidget* table = r.browser()->table();
    int row = 0;
    while (row < table->rowCount() && table->item(row, 1)->text() != name)
        ++row;
    return row;
}

// Thumbnails of the view that show a picture.
int pictured(const FileListWidget* browser)
{
    int count = 0;
    for (int i = 0; i < browser->thumbnails()->count(); ++i)
        count += browser->thumbnails()->item(i)->icon().isNull() ? 0 : 1;
    return count;
}

// Serves events until every thumbnail shows its picture (at most 60 s); the seconds it took.
double picturesIn(Receiver& r)
{
    QElapsedTimer took;
    took.start();
    while (pictured(r.browser()) < r.browser()->thumbnails()->count() && took.elapsed() < 60000)
        settle(50);
    return took.elapsed() / 1000.0;
}

// The month: the root and `folders` folders holding `small` copies of page.jpg and `large` copies of the document,
// visited in turn `rounds` times; then a folder of `many` small scans visited twice; the receiver closed and
// started again, each folder and the many visited once more; the same root chosen again; and a click on a document
// whose page images were given up.
int visits(int argc, char** argv)
{
    const QString page = QString::fromLocal8Bit(argv[3]);
    const QString document = QString::fromLocal8Bit(argv[4]);
    const int folders = argc > 5 ? std::atoi(argv[5]) : 5;
    const int small = argc > 6 ? std::atoi(argv[6]) : 200;
    const int large = argc > 7 ? std::atoi(argv[7]) : 4;
    const int rounds = argc > 8 ? std::atoi(argv[8]) : 10;
    const int many = argc > 9 ? std::atoi(argv[9]) : 5000;
    Receiver r(argv[2], false);
    // The root is visited as the folders are.
    QStringList names{r.in(QString())};
    for (int f = 0; f < folders; ++f) {
        names << r.in(QStringLiteral("folder%1").arg(f));
        QDir().mkpath(names.last());
    }
    for (int i = 0; i < small; ++i)
        QFile::copy(page, names[i % names.size()] + QStringLiteral("/scan%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
    for (int i = 0; i < large; ++i)
        QFile::copy(document, names[i % names.size()] + QStringLiteral("/document%1.tif").arg(i));
    const QString manyFolder = r.in(QStringLiteral("many"));
    QDir().mkpath(manyFolder);
    for (int i = 0; i < many; ++i)
        QFile::copy(page, manyFolder + QStringLiteral("/scan%1.jpg").arg(i, 5, 10, QLatin1Char('0')));
    std::printf("visits: the root and %d folders holding %d small scans and %d copies of %s, each visited %d times; "
                "a folder of %d small scans; a restart\n",
                folders, small, large, qPrintable(QFileInfo(document).fileName()), rounds, many);
    resetOpenings();
    StallWatch watch;
    // The start lists the root: its first visit.
    Step first = measured(r, watch, [&r]() { r.start(); });
    Step later;
    double slowest = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const QString& folder : names) {
            if (round == 0 && folder == names.first())
                continue;
            const Step visit = measured(r, watch, [&]() { r.browser()->model()->SetCurrentDir(folder, false); });
            if (round == 0) {
                first.add(visit);
            } else {
                later.add(visit);
                slowest = std::max(slowest, visit.seconds);
            }
        }
    }
    const int laterVisits = (rounds - 1) * names.size();
    std::printf("  first visits: %d openings, %.1f s in all, GUI thread held %.2f s at most\n", first.openings,
                first.seconds, first.held);
    if (laterVisits > 0)
        std::printf("  later visits: %.1f openings a visit, %.2f s a visit (%.2f s at most), GUI thread held %.2f s "
                    "at most\n",
                    double(later.openings) / laterVisits, later.seconds / laterVisits, slowest, later.held);

    // The folder of many small scans: its first visit opens each; a visit again shows rows, then thumbnails.
    resetPeakMemory();
    measured(r, watch, [&]() { r.browser()->model()->SetCurrentDir(manyFolder, false); })
        .print(qPrintable(QStringLiteral("folder of %1 scans, first visit").arg(many)));
    std::printf("    peak memory meanwhile: %.0f MB\n", peakMemoryMB());
    measured(r, watch, [&]() { r.browser()->model()->SetCurrentDir(names.first(), false); });
    Step again = measured(r, watch, [&]() { r.browser()->model()->SetCurrentDir(manyFolder, false); });
    again.print(qPrintable(QStringLiteral("folder of %1 scans, visited again (rows)").arg(many)));
    std::printf("    %d rows; every thumbnail's picture %.2f s later\n", r.browser()->table()->rowCount(),
                picturesIn(r));

    // The next morning: closed, started again (the root listed), then each folder and the many visited.
    watch.start();
    QElapsedTimer closing;
    closing.start();
    r.close();
    std::printf("  closing: %.2f s, GUI thread held %.2f s at most\n", closing.elapsed() / 1000.0, watch.stop());
    measured(r, watch, [&r]() { r.start(); }).print("restart: the root listed");
    Step morning;
    for (const QString& folder : names.mid(1))
        morning.add(measured(r, watch, [&]() { r.browser()->model()->SetCurrentDir(folder, false); }));
    morning.print("restart: each folder's first visit");
    measured(r, watch, [&]() { r.browser()->model()->SetCurrentDir(manyFolder, false); })
        .print(qPrintable(QStringLiteral("restart: folder of %1 scans (rows)").arg(many)));
    std::printf("    every thumbnail's picture %.2f s later\n", picturesIn(r));

    // A click on a document whose page images were given up (at the restart, or past their budget since).
    bool clicked = false;
    for (const QString& folder : names) {
        measured(r, watch, [&]() { r.browser()->model()->SetCurrentDir(folder, false); });
        for (int row = 0; row < r.browser()->table()->rowCount() && !clicked; ++row) {
            const QString name = r.browser()->table()->item(row, 1)->text();
            const _tag_TScanileInfo record = r.browser()->model()->GetFileInfo(folder + "/" + name);
            if (!record.strFilePath.endsWith(QLatin1String(".tif")) || record.pProcess != nullptr)
                continue;
            Step click = measured(r, watch, [&]() { r.browser()->CellClicked(row, 1); });
            click.print(qPrintable(QStringLiteral("click on %1 (%2 pages), its page images given up")
                                       .arg(QFileInfo(record.strFilePath).fileName())
                                       .arg(record.nPageCount)));
            clicked = true;
        }
        if (clicked)
            break;
    }
    if (!clicked)
        std::printf("  click: no document had its page images given up\n");

    // The same root chosen again in the settings, from a folder.
    measured(r, watch, [&]() { r.browser()->model()->SetCurrentDir(names.last(), false); });
    measured(r, watch, [&r]() { r.window->startServer(); }).print("the same root chosen again");

    std::printf("  working folder: %.0f MB at most (%.0f MB of them waiting for deletion at most), %.0f MB at the "
                "end; %d threads at most\n",
                r.mostWorkBytes / 1e6, r.mostToDelete / 1e6, Receiver::workBytes() / 1e6, r.mostThreads);
    return 0;
}

// The receiver's own processor seconds so far (its threads, not the programs it ran).
double ownCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int firstStart(int argc, char** argv)
{
    const QString page = QString::fromLocal8Bit(argv[3]);
    const int many = argc > 4 ? std::atoi(argv[4]) : 5000;
    Receiver r(argv[2], false);
    for (int i = 0; i < many; ++i)
        QFile::copy(page, r.in(QStringLiteral("scan%1.jpg").arg(i, 5, 10, QLatin1Char('0'))));
    resetOpenings();
    StallWatch watch;
    const double cpu = ownCpuSeconds();
    const Step start = measured(r, watch, [&r]() { r.start(); });
    start.print(qPrintable(QStringLiteral("first start over %1 new scans").arg(many)));
    std::printf("    receiver processor time %.2f s (%.2f ms a scan)\n", ownCpuSeconds() - cpu,
                (ownCpuSeconds() - cpu) * 1000 / std::max(many, 1));
    return 0;
}

int stalls(int argc, char** argv)
{
    const QDir pages(QString::fromLocal8Bit(argv[3]));
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 1;
    constexpr int kSettleMs = 3000;
    Receiver r(argv[2]);
    const QString folder = r.in(QStringLiteral("pages"));
    QDir().mkpath(folder);
    const QStringList names = pages.entryList(QDir::Files, QDir::Name);
    for (const QString& name : names)
        QFile::copy(pages.filePath(name), folder + "/" + name);
    std::printf("stalls: a folder of %d large scans, %d rounds (longest time the GUI thread answered no timer)\n",
                int(names.size()), rounds);
    // Shown, so that the page view paints what it shows.
    r.window->show();
    StallWatch watch;
    DisplayImageWidget* view = r.window->displayWidget();
    double listing = 0, clicks = 0, zooms = 0, listingSeconds = 0, listingPeak = 0;
    resetPeakMemory();
    for (int round = 0; round < rounds; ++round) {
        // The first visit of the folder opens every file (a full refresh in later rounds).
        watch.start();
        QElapsedTimer took;
        took.start();
        if (round == 0)
            r.browser()->model()->SetCurrentDir(folder, false);
        else
            r.browser()->model()->Refresh(true);
        r.idle();
        listingSeconds += took.elapsed() / 1000.0;
        settle(kSettleMs);
        listing = std::max(listing, watch.stop());
        if (round == 0)
            listingPeak = peakMemoryMB();
        for (int row = 0; row < r.browser()->table()->rowCount(); ++row) {
            watch.start();
            r.browser()->CellClicked(row, 1);
            r.idle();
            settle(kSettleMs);
            clicks = std::max(clicks, watch.stop());
            for (int percent : {50, 100, 200}) {
                watch.start();
                view->ScaleValueChanged(percent);
                view->imageLabel()->repaint();
                settle(kSettleMs / 3);
                zooms = std::max(zooms, watch.stop());
            }
        }
    }
    std::printf("  listing: %.2f s at most (%.1f s a listing until idle); peak memory during the first: %.0f MB\n",
                listing, listingSeconds / rounds, listingPeak);
    std::printf("  click on a row: %.2f s at most\n", clicks);
    std::printf("  zoom to 50, 100 or 200 %%: %.2f s at most\n", zooms);
    std::printf("  %d threads at most\n", r.mostThreads);
    return 0;
}

// Bytes of the page images in the working folder, and of a document's own.
qint64 pageImageBytes()
{
    qint64 bytes = 0;
    const QStringList images{QStringLiteral("*.bmp"), QStringLiteral("*.png")};
    for (const QFileInfo& file : QDir(g_strWorkPath).entryInfoList(images, QDir::Files))
        bytes += file.size();
    return bytes;
}

qint64 documentBytes(const ImageProcess* process)
{
    qint64 bytes = 0;
    for (const tagTImageInfo& page : process != nullptr ? process->m_listImages : QList<tagTImageInfo>())
        bytes += QFileInfo(page.strImagePath).size();
    return bytes;
}

int click(int argc, char** argv)
{
    const QString document = QString::fromLocal8Bit(argv[3]);
    const int copies = argc > 4 ? std::atoi(argv[4]) : 3;
    Receiver r(argv[2]);
    QDir().mkpath(r.in(QStringLiteral("big")));
    QStringList paths;
    for (int i = 0; i < copies; ++i) {
        paths << r.in(QStringLiteral("big/copy%1.tif").arg(i));
        QFile::copy(document, paths.last());
    }
    r.browser()->model()->SetCurrentDir(r.in(QStringLiteral("big")), false);
    const double listed = r.idle();
    std::printf("click: %d copies of %s listed in %.1f s; page images %.0f MB\n", copies,
                qPrintable(QFileInfo(document).fileName()), listed, pageImageBytes() / 1e6);
    StallWatch watch;
    for (const QString& path : paths) {
        if (r.browser()->model()->GetFileInfo(path).pProcess != nullptr)
            continue;
        const int row = rowOf(r, QFileInfo(path).fileName());
        const Step step = measured(r, watch, [&]() { r.browser()->CellClicked(row, 1); });
        const qint64 bytes = pageImageBytes();
        std::printf("  click on %s: shown after %.1f s, the GUI thread held %.2f s at most, %d openings; page "
                    "images %.0f MB (%.0f MB of them shown), budget %.0f MB\n",
                    qPrintable(QFileInfo(path).fileName()), step.seconds, step.held, step.openings, bytes / 1e6,
                    documentBytes(r.browser()->model()->GetFileInfo(path).pProcess) / 1e6,
                    pageImageBudget(freeBytesOf(g_strWorkPath), bytes) / 1e6);
    }
    return 0;
}

// Answers the modal dialogs of a save as a user does: the file dialog gets the type of that index and the path typed,
// a message box is confirmed; the progress window is left alone.
class SaveAnswers {
public:
    SaveAnswers()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this]() { answer(); });
        m_timer.start();
    }
    void choose(const QString& path, int type)
    {
        m_path = path;
        m_type = type;
    }
    QString lastMessage() const { return m_message; }

private:
    void answer()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr)
            return;
        if (QMessageBox* box = qobject_cast<QMessageBox*>(modal)) {
            m_message = box->text();
            box->accept();
        } else if (QByteArray(modal->metaObject()->className()) == "FileDialog" && !m_path.isEmpty()) {
            modal->findChild<QComboBox*>(QStringLiteral("fileType"))->setCurrentIndex(m_type);
            modal->findChild<QLineEdit*>(QStringLiteral("fileName"))->setText(m_path);
            m_path.clear();
            modal->findChild<QPushButton*>(QStringLiteral("ok"))->click();
        }
    }

    QTimer m_timer;
    QString m_path;
    int m_type = 0;
    QString m_message;
};

int save(int argc, char** argv)
{
    const QString document = QString::fromLocal8Bit(argv[3]);
    Receiver r(argv[2]);
    QTemporaryDir out;
    QStringList names{QFileInfo(document).fileName()};
    QFile::copy(document, r.in(names.first()));
    for (int i = 4; i < argc; ++i) {
        names << QFileInfo(QString::fromLocal8Bit(argv[i])).fileName();
        QFile::copy(QString::fromLocal8Bit(argv[i]), r.in(names.last()));
    }
    r.browser()->model()->Refresh(true);
    r.idle();
    SaveAnswers answers;
    StallWatch watch;
    bool ended = false;
    QObject::connect(r.browser(), &FileListWidget::SaveEnd_sig, [&ended](bool) { ended = true; });
    // Runs act and serves events until until() holds and the browser is idle: seconds and the longest hold.
    const auto measure = [&r, &watch](const std::function<void()>& act, const std::function<bool()>& until) {
        watch.start();
        QElapsedTimer took;
        took.start();
        act();
        while (!until())
            settle(20);
        r.idle();
        settle(200);
        return std::make_pair(took.elapsed() / 1000.0, watch.stop());
    };
    const _tag_TScanileInfo record = r.browser()->model()->GetFileInfo(r.in(names.first()));
    std::printf("save: %s (%d pages)\n", qPrintable(names.first()), record.nPageCount);
    r.browser()->CellClicked(rowOf(r, names.first()), 1);
    r.idle();
    r.browser()->table()->item(rowOf(r, names.first()), 0)->setCheckState(Qt::Checked);
    const struct {
        const char* what;
        int type;
        const char* name;
    } saves[] = {{"PDF", 4, "saved.pdf"}, {"TIFF", 1, "saved.tiff"}};
    for (const auto& s : saves) {
        const QString target = out.path() + "/" + s.name;
        answers.choose(target, s.type);
        ended = false;
        const auto step = measure([&r]() { r.window->OnFileSave(); }, [&ended]() { return ended; });
        std::printf("  saved as %s: %.1f s, %.1f MB, \"%s\"; the GUI thread held %.2f s at most\n", s.what,
                    step.first, QFileInfo(target).size() / 1e6, qPrintable(answers.lastMessage()), step.second);
    }
    for (const QString& name : names.mid(1)) {
        r.browser()->CellClicked(rowOf(r, name), 1);
        r.idle();
        settle(500);
        const QString path = r.in(name);
        const auto turned = [&r, path]() {
            ImageProcess* process = r.browser()->model()->GetFileInfo(path).pProcess;
            return process != nullptr && process->IsFileChange();
        };
        const _tag_TScanileInfo page = r.browser()->model()->GetFileInfo(path);
        const qint64 bytes = page.pProcess != nullptr ? documentBytes(page.pProcess) : 0;
        const auto step = measure([&r]() { r.window->OnRightRotate(); }, turned);
        std::printf("  %s (page image %.0f MB) turned right: %.1f s; the GUI thread held %.2f s at most\n",
                    qPrintable(name), bytes / 1e6, step.first, step.second);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    installFileNameCodec();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc >= 6 && QByteArray(argv[1]) == "uploads")
        return uploads(argc, argv);
    if (argc >= 4 && QByteArray(argv[1]) == "refresh")
        return refresh(argc, argv);
    if (argc >= 5 && QByteArray(argv[1]) == "visits")
        return visits(argc, argv);
    if (argc >= 4 && QByteArray(argv[1]) == "firststart")
        return firstStart(argc, argv);
    if (argc >= 4 && QByteArray(argv[1]) == "stalls")
        return stalls(argc, argv);
    if (argc >= 4 && QByteArray(argv[1]) == "click")
        return click(argc, argv);
    if (argc >= 4 && QByteArray(argv[1]) == "save")
        return save(argc, argv);
    std::fprintf(stderr, "usage: %s uploads <jpegtool> <page.jpg> <page.pdf> <plain|processing> [devices each "
                         "alternating]\n       %s refresh <jpegtool> <document> [refreshes]\n"
                         "       %s visits <jpegtool> <page.jpg> <document> [folders small large visits many]\n"
                         "       %s firststart <jpegtool> <page.jpg> [many]\n"
                         "       %s stalls <jpegtool> <pages folder> [rounds]\n"
                         "       %s click <jpegtool> <document> [copies]\n"
                         "       %s save <jpegtool> <document> [page ...]\n",
                 argv[0], argv[0], argv[0], argv[0], argv[0], argv[0], argv[0]);
    return 2;
}
