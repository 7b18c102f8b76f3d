// Benchmark host of a year of scans (not a test): the receiver's start, visits and one upload over a root of 365
// folders whose files it has recorded (as many as its records' budget keeps: record prints how many). Run it through
// year_bench.sh, which makes the root and the records once per size and runs each measured start in a fresh process.
//
//   scansvr_year_bench seed <root> <files> <scan.jpg>...
//       makes the root: 365 folders of a day each holding `files` scans between them (the copies of the scans in
//       turn; the day visited holds kDayScans of them, YearSeed.h), and 10 more scans in the root itself
//   scansvr_year_bench record <jpegtool> <root> <data folder>
//       the records of every file beneath the root, made as the browser makes them (each different scan opened once
//       by the receiver's own opening), written through the receiver's own writer into the data folder
//   scansvr_year_bench prime <jpegtool> <root> <data folder>
//       one start left unmeasured: the window opened over the root until it is idle and its writes have settled,
//       then closed as a user closes it (whatever a first start rewrites or imports, it has done)
//   scansvr_year_bench run <jpegtool> <root> <data folder> <upload.jpg> [seconds after the upload]
//       the measured run: the window made in private folders (HOME, the data folder given) with its FTP server on a
//       free port, as the program starts; one day's folder visited and the root again; one upload of upload.jpg
//       with curl into the root; then the window closed and the uploaded file removed from the root
//
// The run prints one figure a line, name=value:
//   start_idle_s        from the window's construction until the first listing is done with no run pending
//   start_input_s       from the window's construction until a 5 ms timer armed at that idle moment has fired
//   start_server_s      the part of that start spent starting the FTP server (the window waits until it listens)
//   start_cpu_s         the receiver's own processor time (all its threads, not the JPEG tool) over that start
//   start_rss_mb        its resident memory (VmRSS) right after it
//   start_openings      received files opened during the start (0 when every record was used)
//   day_visit_s         a double click on one day's folder row until the browser is idle (day_rows rows)
//   root_back_s         the up button back to the root until idle (root_rows rows: 365 folders and 10 files)
//   visit_openings      files opened by both visits
//   start_write_bytes   bytes the process wrote (/proc/self/io write_bytes) from the construction to the upload
//   pre_upload_wait_s   the wait before the upload until the process had written under 64 KiB for 8 s
//   upload_shown_s      from curl's start until the uploaded file's row is shown
//   upload_curl_s       curl's own time of the upload (until the server's 226)
//   upload_write_bytes  bytes the process wrote from curl's start over the following seconds (30 by default); the
//                       programs it ran and waited for count too (the kernel adds them), curl writes nothing
//   records_bytes       the files of the data folder other than the settings and the logs (the records: a store's
//                       database and its log) afterwards
// Peak memory of the whole run: /usr/bin/time -v (the script).
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <utility>

#include "Common/FileNames.h"
#include "Common/Globals.h"
#include "Common/PageFileDeletions.h"
#include "Common/Startup.h"
#include "Gui/FileListWidget.h"
#include "Gui/MainWindow.h"
#include "OpenCounts.h"
#include "YearModel.h"
#include "YearSeed.h"

namespace {

// The longest any wait of a run may take before the run is given up.
constexpr qint64 kMostWaitMs = 900 * 1000;
// The writes before the upload have settled once the process wrote less than this over kQuietMs.
constexpr qint64 kQuietBytes = 64 * 1024;
constexpr qint64 kQuietMs = 8000;
const char kUser[] = "bench";
const char kPassword[] = "benchpw";

void figure(const char* name, double value)
{
    std::printf("%s=%.4f\n", name, value);
    std::fflush(stdout);
}

void count(const char* name, qint64 value)
{
    std::printf("%s=%lld\n", name, static_cast<long long>(value));
    std::fflush(stdout);
}

int fail(const QString& what)
{
    std::fprintf(stderr, "year bench: %s\n", qPrintable(what));
    return 1;
}

// The receiver's own processor seconds so far (its threads, not the programs it ran).
double ownCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A field of a /proc/self file ("VmRSS:", "write_bytes:") as a number; -1 when it is not there.
qint64 procField(const char* file, const char* field)
{
    QFile status(QString::fromLatin1(file));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

qint64 writtenBytes()
{
    return procField("/proc/self/io", "write_bytes:");
}

// A TCP port nobody listens on now.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof(address);
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// Runs the event loop, as the program's own does, until done() holds (looked at every 2 ms) or limitMs passed;
// whether it holds.
bool serveUntil(const std::function<bool()>& done, qint64 limitMs = kMostWaitMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer look;
    look.setTimerType(Qt::PreciseTimer);
    look.setInterval(2);
    QElapsedTimer took;
    took.start();
    bool held = false;
    QObject::connect(&look, &QTimer::timeout, [&]() {
        held = done();
        if (held || took.elapsed() > limitMs)
            loop.quit();
    });
    look.start();
    loop.exec();
    return held;
}

// The receiver's window over root in private folders (the data folder given, HOME a temporary one), with its FTP
// server on a free port, started as the program starts it.
class YearReceiver {
public:
    YearReceiver(const char* tool, const QString& root, const QString& data)
    {
        qputenv("HOME", QFile::encodeName(m_home.path()));
        g_strDataPath = data;
        g_strWorkPath = g_strDataPath + "/" + KOVREL_SCANSVR_WORK_FOLDER;
        QFile conf(g_strDataPath + "/kovrelscanserver.conf");
        if (conf.open(QIODevice::WriteOnly))
            conf.write("[KovrelScanServer]\nOpenDebug=true\n");
        conf.close();
        // The receiver starts programs by absolute path only.
        g_strtoolname = QFileInfo(QString::fromLocal8Bit(tool)).absoluteFilePath();
        g_strRootPath = root;
        g_strPort = QString::number(freePort());
        g_strUserName = QString::fromLatin1(kUser);
        g_strPassword = QString::fromLatin1(kPassword);
    }
    ~YearReceiver()
    {
        if (window != nullptr)
            close();
        waitForPageFileDeletions(lastPageFileDeletion());
    }
    // The window made, its server started, shown and the root listed, in the order of the program's start.
    void start()
    {
        EnsureWorkPath();
        window = new MainWindow();
        window->resize(1200, 800);
        QElapsedTimer took;
        took.start();
        window->startServer();
        serverSeconds = took.nsecsElapsed() / 1e9;
        window->show();
        window->InitFolderAndFiles();
    }
    // The window closed as the user closes it (its records written, its working folder gone).
    void close()
    {
        idle();
        window->close();
        delete window;
        window = nullptr;
    }
    FileListWidget* browser() const { return window->fileListWidget(); }
    bool isIdle() const
    {
        const FileListWidget* b = browser();
        return b->model()->refreshDone() && b->model()->pendingRuns() == 0 && b->progressDialog() == nullptr;
    }
    // Serves events until no listing, run or progress window is under way; false when that did not come.
    bool idle() { return serveUntil([this]() { return isIdle(); }); }
    // Serves events until the process has written less than kQuietBytes over kQuietMs; the seconds it took.
    double quiet()
    {
        QElapsedTimer took;
        took.start();
        std::deque<std::pair<qint64, qint64>> samples;  // (ms, bytes written)
        serveUntil([&]() {
            const qint64 now = took.elapsed();
            if (!samples.empty() && now - samples.back().first < 250)
                return false;
            samples.emplace_back(now, writtenBytes());
            while (samples.size() > 1 && now - samples[1].first >= kQuietMs)
                samples.pop_front();
            return now - samples.front().first >= kQuietMs &&
                   samples.back().second - samples.front().second < kQuietBytes;
        });
        return took.elapsed() / 1000.0;
    }
    QString port() const { return g_strPort; }

    MainWindow* window = nullptr;
    double serverSeconds = 0;  // what the start spent starting the FTP server

private:
    QTemporaryDir m_home;
};

// The table row that shows name; -1 when none does.
int rowOf(const FileListWidget* browser, const QString& name)
{
    const QTableWidget* table = browser->table();
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 1) != nullptr && table->item(row, 1)->text() == name)
            return row;
    }
    return -1;
}

// Bytes of the data folder's files but the settings, the debug switch and the logs: the records, however kept (a
// store's "-shm" is its log's index in shared memory, not records, and does not count).
qint64 recordsBytes(const QString& data)
{
    const QStringList others{QStringLiteral("Config.dat"), QStringLiteral("kovrelscanserver.conf"),
                             QStringLiteral("KovrelScanServerLog.txt"), QStringLiteral("kzScanServerLog.log")};
    qint64 bytes = 0;
    for (const QFileInfo& file : QDir(data).entryInfoList(QDir::Files | QDir::Hidden)) {
        if (!others.contains(file.fileName()) && !file.fileName().endsWith(QLatin1String("-shm")))
            bytes += file.size();
    }
    return bytes;
}

int seed(int argc, char** argv)
{
    QStringList scans;
    for (int i = 4; i < argc; ++i)
        scans << QString::fromLocal8Bit(argv[i]);
    QElapsedTimer took;
    took.start();
    QString error;
    if (!makeYearRoot(scans, QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), &error))
        return fail(error);
    count("seed_files", std::atoi(argv[3]) + kRootFiles);
    figure("seed_root_s", took.elapsed() / 1000.0);
    return 0;
}

int record(char** argv)
{
    const QString root = QString::fromLocal8Bit(argv[3]);
    const QString data = QString::fromLocal8Bit(argv[4]);
    QElapsedTimer took;
    took.start();
    YearReceiver receiver(argv[2], root, data);
    EnsureWorkPath();
    QString error;
    const QVector<YearRecord> records = yearRecords(root, &error);
    if (records.isEmpty())
        return fail(error.isEmpty() ? QStringLiteral("no files beneath %1").arg(root) : error);
    const double made = took.elapsed() / 1000.0;
    qint64 thumbnails = 0;
    for (const YearRecord& r : records)
        thumbnails += r.thumbnail.size();
    const int kept = writeYearRecords(data, records);
    if (kept < 0)
        return fail(QStringLiteral("the records were not written into %1").arg(data));
    QDir(g_strWorkPath).removeRecursively();
    count("seed_records", records.size());
    count("seed_records_kept", kept);
    count("seed_thumbnail_bytes_mean", thumbnails / records.size());
    count("seed_records_bytes", recordsBytes(data));
    figure("seed_records_made_s", made);
    figure("seed_records_s", took.elapsed() / 1000.0);
    return 0;
}

int prime(char** argv)
{
    const QString data = QString::fromLocal8Bit(argv[4]);
    QElapsedTimer took;
    took.start();
    YearReceiver receiver(argv[2], QString::fromLocal8Bit(argv[3]), data);
    resetOpenings();
    receiver.start();
    if (!receiver.idle())
        return fail(QStringLiteral("the first start did not become idle"));
    count("prime_openings", allOpenings());
    receiver.quiet();
    receiver.close();
    count("prime_records_bytes", recordsBytes(data));
    figure("prime_s", took.elapsed() / 1000.0);
    return 0;
}

// The start until idle, then until a click-like 5 ms timer is answered: its figures.
bool measureStart(YearReceiver& receiver)
{
    resetOpenings();
    const double cpu = ownCpuSeconds();
    QElapsedTimer took;
    took.start();
    receiver.start();
    if (!receiver.idle())
        return false;
    const double idle = took.nsecsElapsed() / 1e9;
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
    const double input = took.nsecsElapsed() / 1e9;
    figure("start_idle_s", idle);
    figure("start_input_s", input);
    figure("start_server_s", receiver.serverSeconds);
    figure("start_cpu_s", ownCpuSeconds() - cpu);
    figure("start_rss_mb", procField("/proc/self/status", "VmRSS:") * 1024 / 1e6);
    count("start_openings", allOpenings());
    return true;
}

// A double click on the day's folder row until idle, then the up button back to the root until idle.
bool measureVisits(YearReceiver& receiver)
{
    FileListWidget* browser = receiver.browser();
    const int row = rowOf(browser, yearDayFolder(kVisitedDay));
    if (row < 0)
        return false;
    resetOpenings();
    QElapsedTimer took;
    took.start();
    browser->CellDoubleClicked(row, 1);
    if (!receiver.idle())
        return false;
    figure("day_visit_s", took.nsecsElapsed() / 1e9);
    count("day_rows", browser->table()->rowCount());
    took.restart();
    browser->upButton()->click();
    if (!receiver.idle())
        return false;
    figure("root_back_s", took.nsecsElapsed() / 1e9);
    count("root_rows", browser->table()->rowCount());
    count("visit_openings", allOpenings());
    return true;
}

// One upload of scan into the root with curl until its row is shown, then the bytes written over `seconds` from
// curl's start. The uploaded file's path; empty when the upload failed.
QString measureUpload(YearReceiver& receiver, const QString& root, const QString& scan, int seconds)
{
    const QString name = QStringLiteral("UPLOAD_%1.jpg").arg(::getpid());
    const QString path = root + QLatin1Char('/') + name;
    qint64 shownNs = -1;
    QElapsedTimer took;
    QObject::connect(receiver.browser()->model(), &FolderModel::rowInserted,
                     [&](int, const _tag_TScanileInfo& record, const RowPicture&) {
                         if (shownNs < 0 && record.strFilePath == path)
                             shownNs = took.nsecsElapsed();
                     });
    QProcess curl;
    const qint64 written = writtenBytes();
    took.start();
    curl.start(QStringLiteral("/usr/bin/curl"),
               {QStringLiteral("-sS"), QStringLiteral("-w"), QStringLiteral("%{time_total}"), QStringLiteral("--max-time"),
                QStringLiteral("120"), QStringLiteral("-u"),
                QStringLiteral("%1:%2").arg(QLatin1String(kUser), QLatin1String(kPassword)), QStringLiteral("-T"), scan,
                QStringLiteral("ftp://127.0.0.1:%1/%2").arg(receiver.port(), name)});
    // Given up once curl failed; the row of a file comes once its processing has ended, after curl's end.
    const auto failed = [&curl]() {
        return curl.state() == QProcess::NotRunning && (curl.error() == QProcess::FailedToStart || curl.exitCode() != 0);
    };
    const bool shown = serveUntil([&]() { return shownNs >= 0 || failed(); });
    serveUntil([&]() { return curl.state() == QProcess::NotRunning; });
    if (!shown || shownNs < 0 || curl.exitCode() != 0) {
        std::fprintf(stderr, "curl: %s\n", curl.readAllStandardError().constData());
        return QString();
    }
    figure("upload_shown_s", shownNs / 1e9);
    figure("upload_curl_s", curl.readAllStandardOutput().trimmed().toDouble());
    serveUntil([&]() { return took.elapsed() >= seconds * 1000LL; });
    count("upload_write_bytes", writtenBytes() - written);
    count("upload_write_window_s", seconds);
    return path;
}

int run(int argc, char** argv)
{
    const QString root = QString::fromLocal8Bit(argv[3]);
    const QString data = QString::fromLocal8Bit(argv[4]);
    const QString scan = QFileInfo(QString::fromLocal8Bit(argv[5])).absoluteFilePath();
    const int seconds = argc > 6 ? std::atoi(argv[6]) : 30;
    const qint64 written = writtenBytes();
    YearReceiver receiver(argv[2], root, data);
    if (!measureStart(receiver))
        return fail(QStringLiteral("the start did not become idle"));
    if (!receiver.window->statusText().startsWith(QLatin1String("Listening")))
        return fail(QStringLiteral("the FTP server does not listen: %1").arg(receiver.window->statusText()));
    if (!measureVisits(receiver))
        return fail(QStringLiteral("the visit of %1 and back did not end").arg(yearDayFolder(kVisitedDay)));
    figure("pre_upload_wait_s", receiver.quiet());
    count("start_write_bytes", writtenBytes() - written);
    const QString uploaded = measureUpload(receiver, root, scan, seconds);
    if (uploaded.isEmpty())
        return fail(QStringLiteral("the upload was not shown"));
    count("records_bytes", recordsBytes(data));
    receiver.close();
    QFile::remove(uploaded);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    installFileNameCodec();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "seed" && argc >= 5)
        return seed(argc, argv);
    if (mode == "record" && argc == 5)
        return record(argv);
    if (mode == "prime" && argc == 5)
        return prime(argv);
    if (mode == "run" && argc >= 6)
        return run(argc, argv);
    std::fprintf(stderr,
                 "usage: %s seed <root> <files> <scan.jpg>...\n"
                 "       %s record <jpegtool> <root> <data folder>\n"
                 "       %s prime <jpegtool> <root> <data folder>\n"
                 "       %s run <jpegtool> <root> <data folder> <upload.jpg> [seconds after the upload]\n",
                 argv[0], argv[0], argv[0], argv[0]);
    return 2;
}
