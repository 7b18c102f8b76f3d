// Benchmark host of the receiver's browser (not a test): uploads from many devices at once, and folder refreshes.
//
//   scansvr_work_bench uploads <jpegtool> <page.jpg> <page.pdf> <plain|processing> [devices] [each] [alternating]
//       devices x each uploads at once (devices of odd number into a folder each, 4 folders), one upload a batch,
//       then `alternating` uploads one at a time between the root and one folder (remove background on with
//       "processing")
//   scansvr_work_bench refresh <jpegtool> <document> [refreshes]
//       the document in a folder, shown once, then that folder refreshed `refreshes` times
//   scansvr_work_bench visits <jpegtool> <page.jpg> <document> [folders] [small] [large] [visits]
//       `small` copies of page.jpg and `large` copies of the document spread over `folders` folders, then each
//       folder visited in turn `visits` times: openings per visit of unchanged folders, seconds per visit and the
//       most bytes in the working folder
//   scansvr_work_bench stalls <jpegtool> <pages folder> [rounds]
//       the files of `pages folder` (large scans) in a folder of the root, listed (its first visit), then each row
//       clicked and the page shown zoomed to 50, 100 and 200 %, `rounds` times: the longest time the GUI thread
//       answered no timer in each of these steps
//
// Prints the openings of received files, the most threads at once, the seconds until the browser was idle and the
// size of the debug log. Peak memory: run it under /usr/bin/time -v.
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <QLabel>
#include <QTableWidget>
#include <QTimer>

#include "Common/Globals.h"
#include "Common/Startup.h"
#include "Gui/DisplayImageWidget.h"
#include "Gui/FileListWidget.h"
#include "Gui/MainWindow.h"
#include "OpenCounts.h"

namespace {

int threadsNow()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// The receiver's window in private folders, with what the runs measure.
struct Receiver {
    QTemporaryDir data;
    QTemporaryDir root;
    QTemporaryDir home;
    MainWindow* window = nullptr;
    int mostThreads = 0;
    qint64 mostWorkBytes = 0;
    int polls = 0;

    explicit Receiver(const char* tool)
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
        window = new MainWindow();
        window->resize(1200, 800);
        window->InitFolderAndFiles();
        idle();
    }
    FileListWidget* browser() const { return window->fileListWidget(); }
    QString in(const QString& name) const { return name.isEmpty() ? root.path() : root.path() + "/" + name; }
    // Serves events until no refresh, run or progress window is under way; the seconds it took.
    double idle()
    {
        QElapsedTimer timer;
        timer.start();
        FileListWidget* b = browser();
        while (!(b->refreshDone() && b->pendingRuns() == 0 && b->progressDialog() == nullptr)) {
            mostThreads = std::max(mostThreads, threadsNow());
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
    void upload(const QString& from, const QString& to)
    {
        QFile::copy(from, to);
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
    r.browser()->m_bRemoveBackground = processing;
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
    const double burstIdle = r.idle();
    const int burstOpenings = allOpenings();
    const int burstThreads = r.mostThreads;
    for (int k = 0; k < alternating; ++k) {
        files << r.in(QString::fromLatin1(k % 2 == 0 ? "alt_%1.jpg" : "dev0/alt_%1.jpg").arg(k));
        r.upload(jpeg, files.last());
        r.idle();
    }
    int most = 0;
    for (const QString& file : files)
        most = std::max(most, openingsOf(file));
    std::printf("uploads: %d at once + %d alternating, %s\n", devices * each, alternating,
                processing ? "remove background" : "no processing");
    std::printf("  burst: %d openings, %d threads at most, idle %.1f s after the last upload\n", burstOpenings,
                burstThreads, burstIdle);
    std::printf("  all: %d openings (%d at most for one file), %d threads at most, %.1f s in all\n", allOpenings(),
                most, r.mostThreads, all.elapsed() / 1000.0);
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
    r.browser()->SetCurrentDir(r.in(QStringLiteral("big")), false);
    const double first = r.idle();
    const int pages = r.browser()->records().isEmpty() ? 0 : r.browser()->records().first().nPageCount;
    std::printf("refresh of a folder holding %s (%d pages)\n", qPrintable(QFileInfo(document).fileName()), pages);
    std::printf("  first showing: %.2f s, %d openings\n", first, allOpenings());
    for (int i = 0; i < refreshes; ++i) {
        const int before = allOpenings();
        r.browser()->Refresh(false);
        const double took = r.idle();
        std::printf("  refresh %d: %.2f s, %d openings\n", i + 1, took, allOpenings() - before);
    }
    std::printf("  %d threads at most\n", r.mostThreads);
    return 0;
}

int visits(int argc, char** argv)
{
    const QString page = QString::fromLocal8Bit(argv[3]);
    const QString document = QString::fromLocal8Bit(argv[4]);
    const int folders = argc > 5 ? std::atoi(argv[5]) : 5;
    const int small = argc > 6 ? std::atoi(argv[6]) : 200;
    const int large = argc > 7 ? std::atoi(argv[7]) : 4;
    const int rounds = argc > 8 ? std::atoi(argv[8]) : 10;
    Receiver r(argv[2]);
    QStringList names;
    for (int f = 0; f < folders; ++f) {
        names << r.in(QStringLiteral("folder%1").arg(f));
        QDir().mkpath(names.last());
    }
    for (int i = 0; i < small; ++i)
        QFile::copy(page, names[i % folders] + QStringLiteral("/scan%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
    for (int i = 0; i < large; ++i)
        QFile::copy(document, names[i % folders] + QStringLiteral("/document%1.tif").arg(i));
    std::printf("visits: %d folders holding %d small scans and %d copies of %s, each visited %d times\n", folders,
                small, large, qPrintable(QFileInfo(document).fileName()), rounds);
    resetOpenings();
    double firstSeconds = 0;
    double laterSeconds = 0;
    double slowest = 0;
    int laterOpenings = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const QString& folder : names) {
            const int before = allOpenings();
            r.browser()->SetCurrentDir(folder, false);
            const double took = r.idle();
            if (round == 0) {
                firstSeconds += took;
            } else {
                laterSeconds += took;
                slowest = std::max(slowest, took);
                laterOpenings += allOpenings() - before;
            }
        }
    }
    const int laterVisits = (rounds - 1) * folders;
    std::printf("  first visits: %d openings, %.1f s in all\n", allOpenings() - laterOpenings, firstSeconds);
    if (laterVisits > 0)
        std::printf("  later visits: %.1f openings a visit, %.2f s a visit (%.2f s at most)\n",
                    double(laterOpenings) / laterVisits, laterSeconds / laterVisits, slowest);
    std::printf("  working folder: %.0f MB at most, %.0f MB at the end; %d threads at most\n",
                r.mostWorkBytes / 1e6, Receiver::workBytes() / 1e6, r.mostThreads);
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
    double listing = 0, clicks = 0, zooms = 0, listingSeconds = 0;
    for (int round = 0; round < rounds; ++round) {
        // The first visit of the folder opens every file (a full refresh in later rounds).
        watch.start();
        QElapsedTimer took;
        took.start();
        if (round == 0)
            r.browser()->SetCurrentDir(folder, false);
        else
            r.browser()->Refresh(true);
        r.idle();
        listingSeconds += took.elapsed() / 1000.0;
        settle(kSettleMs);
        listing = std::max(listing, watch.stop());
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
    std::printf("  listing: %.2f s at most (%.1f s a listing until idle)\n", listing, listingSeconds / rounds);
    std::printf("  click on a row: %.2f s at most\n", clicks);
    std::printf("  zoom to 50, 100 or 200 %%: %.2f s at most\n", zooms);
    std::printf("  %d threads at most\n", r.mostThreads);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc >= 6 && QByteArray(argv[1]) == "uploads")
        return uploads(argc, argv);
    if (argc >= 4 && QByteArray(argv[1]) == "refresh")
        return refresh(argc, argv);
    if (argc >= 5 && QByteArray(argv[1]) == "visits")
        return visits(argc, argv);
    if (argc >= 4 && QByteArray(argv[1]) == "stalls")
        return stalls(argc, argv);
    std::fprintf(stderr, "usage: %s uploads <jpegtool> <page.jpg> <page.pdf> <plain|processing> [devices each "
                         "alternating]\n       %s refresh <jpegtool> <document> [refreshes]\n"
                         "       %s visits <jpegtool> <page.jpg> <document> [folders small large visits]\n"
                         "       %s stalls <jpegtool> <pages folder> [rounds]\n",
                 argv[0], argv[0], argv[0], argv[0]);
    return 2;
}
