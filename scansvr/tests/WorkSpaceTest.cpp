// The working folder's room: conversions held against its free space, also when several run at once, each byte
// counted once, and the reserve for devices' uploads kept whatever the receiver writes; received files that no
// genuine file of their kind could be (sparse, oversized) refused before their copy, and files that grow after
// their checks refused without being copied beyond them. The working folder is a small tmpfs mounted in this
// program's own mount namespace (with the FTP root where a test plays a desktop of one disk), so that nothing fills
// the machine's disk even where the old road would. The moments that matter (a file's first read, a page image's
// first opening) are held with fanotify.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>

#include "BrowserSupport.h"
#include "ChangeOnFirstRead.h"
#include "Common/Config.h"
#include "Common/Globals.h"
#include "Common/LogFiles.h"
#include "Common/ReceivedFile.h"
#include "Common/ScanLog.h"
#include "Common/StringTable.h"
#include "Common/WorkSpace.h"
#include "common/FolderRoom.h"
#include "DocSupport.h"
#include "Document/ImageProcess.h"
#include "FtpServer.h"
#include "Model/FailedOpenings.h"
#include "Gui/FileListWidget.h"
#include "Gui/MainWindow.h"
#include "Records/RecordsStore.h"
#include "ModalAnswer.h"
#include "Model/FolderModel.h"
#include "OpenCounts.h"
#include "TestSupport.h"
#include "imaging/Bmp.h"
#include "imaging/PageBounds.h"
#include "sandbox/Sandbox.h"
#include "testing/RunProgram.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/TestImages.h"
#include "testing/QtWaits.h"
#include "testing/Waits.h"

using namespace scansvr_test;

namespace {

// The debug log's last line of a look at the room for refused files ("" when none).
QString lastLook(const QString& log)
{
    const int at = log.lastIndexOf(QStringLiteral("room for refused files: "));
    return at < 0 ? QString() : log.mid(at, log.indexOf(QLatin1Char('\r'), at) - at);
}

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

// Holds every opening of a page image file of the JPEG tool (its ".part-" files) on a mount until released: the
// conversions that get that far wait there, past their free-space check, before they write a byte. Other files
// on the mount open at once. With a page's name ("_6.bmp.part-"), only the openings of that page's files are held:
// a conversion then waits there with the pages before it written.
class HoldPageWrites {
public:
    explicit HoldPageWrites(const std::string& mount, const std::string& page = ".part-")
        : m_page(page)
    {
        m_fan = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE);
        m_stop = eventfd(0, EFD_CLOEXEC);
        if (m_fan < 0 || m_stop < 0 ||
            fanotify_mark(m_fan, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_PERM, AT_FDCWD, mount.c_str()) != 0)
            return;
        m_ready = true;
        m_thread = std::thread([this]() { answer(); });
    }
    ~HoldPageWrites()
    {
        releaseAll();
        if (m_thread.joinable()) {
            const uint64_t one = 1;
            if (write(m_stop, &one, sizeof one) == sizeof one)
                m_thread.join();
        }
        if (m_fan >= 0)
            close(m_fan);
        if (m_stop >= 0)
            close(m_stop);
    }
    bool ready() const { return m_ready; }

    // The processes held now.
    std::vector<pid_t> held()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<pid_t> pids;
        for (const auto& event : m_held)
            pids.push_back(event.second);
        return pids;
    }

    // Lets the held openings go, and every later one at once.
    void releaseAll()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holding = false;
        for (const auto& event : m_held)
            allow(event.first);
        m_held.clear();
    }

private:
    void allow(int fd)
    {
        const struct fanotify_response answer = {fd, FAN_ALLOW};
        if (write(m_fan, &answer, sizeof answer) != sizeof answer)
            ADD_FAILURE() << "cannot answer fanotify";
        close(fd);
    }

    void answer()
    {
        std::vector<char> events(8192);
        struct pollfd waits[2] = {{m_fan, POLLIN, 0}, {m_stop, POLLIN, 0}};
        while (poll(waits, 2, -1) >= 0 && waits[1].revents == 0) {
            const ssize_t n = read(m_fan, events.data(), events.size());
            auto* event = reinterpret_cast<struct fanotify_event_metadata*>(events.data());
            for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                char name[4096] = {};
                const std::string link = "/proc/self/fd/" + std::to_string(event->fd);
                const bool page =
                    readlink(link.c_str(), name, sizeof name - 1) > 0 && strstr(name, m_page.c_str()) != nullptr;
                std::lock_guard<std::mutex> lock(m_mutex);
                if (page && m_holding)
                    m_held.emplace_back(event->fd, event->pid);
                else
                    allow(event->fd);
            }
        }
    }

    const std::string m_page;
    int m_fan = -1;
    int m_stop = -1;
    bool m_ready = false;
    std::thread m_thread;
    std::mutex m_mutex;
    bool m_holding = true;
    std::vector<std::pair<int, pid_t>> m_held;
};

// A TIFF of grey pages of width x height, deflated (a few kilobytes).
bool makeGreyTiff(const QString& path, int pages, int width, int height)
{
    std::vector<std::string> argv{"tiffcp", "-c", "zip"};
    for (int i = 0; i < pages; ++i) {
        argv.push_back(QFile::encodeName(path).toStdString() + "." + std::to_string(i) + ".tif");
        if (!kovrel_testing::writeImage(argv.back(),
                                        kovrel_testing::makeImage(width, height, 1, kovrel_testing::Pattern::Flat,
                                                                  unsigned(100 + 20 * i)),
                                        kovrel_testing::ImageFormat::Tiff, 300))
            return false;
    }
    argv.push_back(QFile::encodeName(path).toStdString());
    const bool made = run(argv) == 0;
    for (int i = 0; i < pages; ++i)
        QFile::remove(path + QStringLiteral(".%1.tif").arg(i));
    return made;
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
        if (!m_mounted.isEmpty())
            umount2(QFile::encodeName(m_mounted).constData(), MNT_DETACH);
    }
    ::testing::AssertionResult mountWork(int sizeMiB) { return mountTmpfs(g_strWorkPath, sizeMiB); }
    // One file system of sizeMiB for the data folder (with the working folder) and the FTP root, as on a desktop of
    // one disk; g_strRootPath is that root.
    ::testing::AssertionResult mountDataAndRoot(int sizeMiB)
    {
        const QString disk = folders.data() + "/disk";
        const ::testing::AssertionResult mounted = mountTmpfs(disk, sizeMiB);
        if (!mounted)
            return mounted;
        scansvr_test::useDataFolder(QFile::encodeName(disk + "/data").toStdString());
        g_strRootPath = disk + "/root";
        if (!QDir().mkpath(g_strWorkPath) || !QDir().mkpath(g_strRootPath))
            return ::testing::AssertionFailure() << "cannot make the folders on " << disk.toStdString();
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult mountTmpfs(const QString& at, int sizeMiB)
    {
        QDir().mkpath(at);
        const std::string options = "size=" + std::to_string(sizeMiB) + "m,mode=0700";
        if (mount("tmpfs", QFile::encodeName(at).constData(), "tmpfs", 0, options.c_str()) != 0)
            return ::testing::AssertionFailure() << "cannot mount a tmpfs on " << at.toStdString();
        m_mounted = at;
        return ::testing::AssertionSuccess();
    }
    // The free bytes of the working folder's file system, and the uploads' reserve of its size.
    static qint64 freeOnDisk() { return kovrel::fileSystemFreeBytes(QFile::encodeName(g_strWorkPath).toStdString()); }
    static qint64 reserveOfDisk()
    {
        struct statvfs info;
        return statvfs(QFile::encodeName(g_strWorkPath).constData(), &info) == 0
            ? qint64(kovrel::uploadReserve(std::uint64_t(info.f_blocks) * info.f_frsize))
            : -1;
    }
    QStringList workFiles() const { return QDir(g_strWorkPath).entryList(QDir::Files | QDir::Hidden); }
    std::string work() const { return QFile::encodeName(g_strWorkPath).toStdString(); }
    // The JPEG tool's BMP conversion of input into the working folder's "out<i>.bmp", run as the scanner driver
    // runs it.
    kovrel_testing::RunResult convert(const QString& input, int i) const
    {
        kovrel_testing::RunSpec spec;
        spec.argv = {kovrel_testing::programPath("kovrel_jpegtool"), work(), "BMP", QFile::encodeName(input).toStdString(),
                     QFile::encodeName(g_strWorkPath + QStringLiteral("/out%1.bmp").arg(i)).toStdString()};
        return kovrel_testing::run(spec);
    }
    qint64 ledgerBytes() const { return QFileInfo(g_strWorkPath + "/.kovrel-room").size(); }

    DocFolders folders;
    QString m_mounted;
};

using WorkSpace = SmallWorkFolder;

// The JPEG tool holds the page images of a conversion against the free space of the folder they go to: the
// 24-page duplex letter (24 bitmaps of 4.2 MB) does not fit 16 MiB and is refused (4) before a page is written;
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
    // What its page images need (24 of 4.2 MB), for the receiver to tell a want of room now from one never met.
    ASSERT_EQ(refused.out.rfind("needed ", 0), 0u) << refused.out;
    EXPECT_GT(std::stoll(refused.out.substr(7)), 24 * 4 * 1000 * 1000) << refused.out;
    EXPECT_EQ(workFiles(), QStringList());
    EXPECT_EQ(usedBytes(g_strWorkPath), before);
    std::cout << "duplex letter into 16 MiB: status " << refused.status() << "\n";

    const kovrel_testing::RunResult fits = measuredTool(g_strWorkPath, "BMP", page, g_strWorkPath + "/out.bmp");
    EXPECT_EQ(fits.status(), 1) << fits.err;
    EXPECT_EQ(workFiles(), QStringList{"out.bmp"});
}

// The receiver's openers: a TIFF whose page images do not fit the working folder and a PDF whose rendered pages
// may not (3 pages of up to 8 MB each in the 16 MiB a working folder of 32 MiB leaves above the uploads' reserve)
// are refused with "文件打开失败！" and leave nothing there; a JPEG and a PDF of one page open.
TEST_F(WorkSpace, OpeningsThatDoNotFitAreRefusedWithTheirMessage)
{
    ASSERT_TRUE(mountWork(32));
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
        EXPECT_EQ(doc.failureHasBox(), c.pages == 0) << c.name;
        EXPECT_EQ(answer.texts, c.pages == 0 ? QStringList{GetString(kTextOpenFailed)} : QStringList()) << c.name;
        EXPECT_EQ(workFiles().size(), c.pages) << c.name << ": " << workFiles().join(", ").toStdString();
        doc.ClearFile();
    }
}

// Received files that no genuine file of their kind could be are not copied for work: a sparse JPEG of 6 GiB
// with a real JPEG's bytes at its start (another user's file in a shared root), a sparse TIFF of 20 GiB, and a
// PDF larger than the working folder's free space (16 MiB above the uploads' reserve). Each is refused before
// anything is written there, with the open's message; ReceivedFile itself makes no copy of the sparse ones. A JPEG
// beside them opens.
TEST_F(WorkSpace, SparseAndOversizedFilesAreRefusedBeforeTheirCopy)
{
    ASSERT_TRUE(mountWork(32));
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
        EXPECT_EQ(doc.failureHasBox(), c.pages == 0) << c.name;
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

// A received file that grows once the receiver has checked it (another user's file in a shared root, grown by
// 8 MiB of data the moment the receiver first reads it) is refused with the open's message, and its work copy
// never takes more than the bytes the checks saw.
TEST_F(WorkSpace, AFileThatGrowsAfterItsChecksIsRefused)
{
    ASSERT_TRUE(mountWork(32));
    kovrel_testing::TempDir root("kovrel-shared-root");
    const QString rootPath = QString::fromStdString(root.path());
    ASSERT_TRUE(makeJpeg(rootPath + "/grown.jpg", 300, 200, false, 200));
    ASSERT_TRUE(makeScan(rootPath + "/grown.tif", Scan::TypedAt200));
    ASSERT_TRUE(makePdf(rootPath + "/grown.pdf", {"One"}));
    const struct {
        const char* name;
        const char* type;
    } cases[] = {{"grown.jpg", "JPG"}, {"grown.tif", "TIF"}, {"grown.pdf", "PDF"}};
    g_strRootPath = rootPath;
    for (const auto& c : cases) {
        const QString path = rootPath + "/" + c.name;
        struct stat checked;
        ASSERT_EQ(stat(QFile::encodeName(path).constData(), &checked), 0);
        // The work copy keeps the received file's suffix.
        ChangeOnFirstRead grower(QFile::encodeName(path).toStdString(), 8 * kMiB,
                                 QFile::encodeName(g_strWorkPath).toStdString(),
                                 "." + QFileInfo(path).suffix().toStdString());
        if (!grower.ready())
            GTEST_SKIP() << "fanotify cannot be had here";
        ModalAnswer answer;
        ImageProcess doc;
        EXPECT_EQ(doc.OpenExistFile(path, c.type, false), 0) << c.name;
        EXPECT_TRUE(doc.failureHasBox()) << c.name;
        EXPECT_EQ(doc.openCause(), OpenCause::ChangedWhileRead) << c.name;
        EXPECT_EQ(answer.texts, QStringList{GetString(kTextOpenFailed)}) << c.name;
        const long long copied = grower.stop();
        std::cout << c.name << ": checked at " << checked.st_size << " bytes, grown by " << 8 * kMiB
                  << "; the work copy took " << copied << "\n";
        EXPECT_LE(copied, qint64(checked.st_size)) << c.name;
        doc.ClearFile();
        EXPECT_EQ(workFiles(), QStringList()) << c.name;
    }
}

// Conversions that run at once hold the bytes of their page images together: four JPEG-tool runs into a working
// folder of 8 MiB, each making a page image of 3 MB (each fits alone, two together), are held before they write
// their first page. Two hold the room, the other two have been refused for room (4); none fails while writing. A
// conversion killed while it holds its room holds it no more, and once the page images are removed the room is
// back.
TEST_F(WorkSpace, ConversionsAtOnceHoldTheirRoomTogether)
{
    ASSERT_TRUE(mountWork(8));
    const QString page = folders.in("page.jpg");
    ASSERT_TRUE(makeJpeg(page, 1000, 1000, false, 200));
    HoldPageWrites hold(work());
    if (!hold.ready())
        GTEST_SKIP() << "fanotify cannot be had here";
    const auto convert = [&](int i) { return SmallWorkFolder::convert(page, i); };
    constexpr int kAtOnce = 4;
    std::vector<kovrel_testing::RunResult> runs(kAtOnce);
    std::atomic<int> ended{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kAtOnce; ++i) {
        threads.emplace_back([&, i]() {
            runs[i] = convert(i);
            ++ended;
        });
    }
    EXPECT_TRUE(kovrel_testing::waitForState("each conversion held at its first page or ended",
                                             [&]() { return int(hold.held().size()) + ended == kAtOnce; }));
    const std::vector<pid_t> holding = hold.held();
    EXPECT_EQ(holding.size(), 2u);
    // One of those that hold the room dies before it writes.
    if (!holding.empty())
        kill(holding.front(), SIGKILL);
    hold.releaseAll();
    for (std::thread& thread : threads)
        thread.join();
    int done = 0;
    int refused = 0;
    int killed = 0;
    for (const kovrel_testing::RunResult& run : runs) {
        if (run.end == kovrel_testing::RunResult::End::Crashed) {
            ++killed;
        } else if (run.status() == 1) {
            ++done;
        } else {
            ++refused;
            EXPECT_EQ(run.status(), 4) << run.err;
            EXPECT_NE(run.err.find("do not fit"), std::string::npos) << run.err;
        }
    }
    std::cout << kAtOnce << " conversions at once into 8 MiB: " << done << " written, " << refused
              << " refused or failed, " << killed << " killed\n";
    EXPECT_EQ(done, 1);
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(killed, 1);

    // The killed conversion's room is free again: a second page image fits beside the one written, a third not.
    const kovrel_testing::RunResult beside = convert(kAtOnce);
    EXPECT_EQ(beside.status(), 1) << beside.err;
    const kovrel_testing::RunResult third = convert(kAtOnce + 1);
    EXPECT_EQ(third.status(), 4) << third.err;
    for (const QString& image : QDir(g_strWorkPath).entryList({"out*.bmp"}, QDir::Files))
        QFile::remove(g_strWorkPath + "/" + image);
    const kovrel_testing::RunResult later = convert(kAtOnce + 1);
    EXPECT_EQ(later.status(), 1) << later.err;
    // The ledger of the reservations goes with the last one.
    EXPECT_EQ(QDir(g_strWorkPath).entryList({".kovrel-room"}, QDir::Files | QDir::Hidden), QStringList());
}

// A conversion holds only the bytes of the pages it has not written yet: those it wrote are out of the free space
// already. Four documents of 6 colour pages (750 KB page images, 4.5 MB a document, 18 MB together) into a
// working folder of 24 MiB: three are held at their last page with five written, and the fourth, which fits beside
// them, is not refused for room; all four convert.
TEST_F(WorkSpace, ConversionsThatFitTogetherAllConvert)
{
    ASSERT_TRUE(mountWork(24));
    const QString document = folders.in("six.tif");
    ASSERT_TRUE(makeTiff(document, 6, 500, 500));
    HoldPageWrites hold(work(), "_6.bmp.part-");
    if (!hold.ready())
        GTEST_SKIP() << "fanotify cannot be had here";
    constexpr int kDocuments = 4;
    std::vector<kovrel_testing::RunResult> runs(kDocuments);
    std::atomic<int> ended{0};
    std::vector<std::thread> threads;
    const auto start = [&](int i) {
        threads.emplace_back([&, i]() {
            runs[i] = convert(document, i);
            ++ended;
        });
    };
    for (int i = 0; i < kDocuments - 1; ++i)
        start(i);
    EXPECT_TRUE(kovrel_testing::waitForState("three conversions held at their last page or ended",
                                             [&]() { return int(hold.held().size()) + ended == kDocuments - 1; }));
    EXPECT_EQ(hold.held().size(), size_t(kDocuments - 1));
    start(kDocuments - 1);
    EXPECT_TRUE(kovrel_testing::waitForState("the fourth conversion held at its last page or ended",
                                             [&]() { return int(hold.held().size()) + ended == kDocuments; }));
    const bool fourthHeld = hold.held().size() == size_t(kDocuments);
    hold.releaseAll();
    for (std::thread& thread : threads)
        thread.join();
    std::cout << "the fourth of four 6-page conversions that fit together: "
              << (runs.back().status() == 1 ? "converted" : "refused: " + runs.back().err) << "\n";
    EXPECT_TRUE(fourthHeld);
    for (const kovrel_testing::RunResult& run : runs)
        EXPECT_EQ(run.status(), 1) << run.err;
    EXPECT_EQ(outputsIn(g_strWorkPath).size(), size_t(kDocuments * 6));
    EXPECT_EQ(ledgerBytes(), 0);
}

// A ledger longer than its slots can be, left behind (8 M empty slots, a sparse 64 MiB) or damaged (slots of
// garbage no conversion holds, a length that ends within a slot), is replaced by the next conversion: while it runs
// the ledger holds its one slot, and what the folder leaves counts that slot alone. The conversion converts and the
// ledger goes with it.
TEST_F(WorkSpace, ALedgerLongerThanItsSlotsIsReplaced)
{
    ASSERT_TRUE(mountWork(16));
    const QString page = folders.in("page.jpg");
    ASSERT_TRUE(makeJpeg(page, 1000, 1000, false, 200));
    const qint64 pageImage = 3000054;
    const struct {
        const char* what;
        qint64 length;
        char fill;  // the slots' bytes, 0 for a sparse file
    } cases[] = {
        {"8 M empty slots", qint64(8) << 23, 0},
        {"damaged", 8 + 8 * 1000 + 3, '\xff'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            QFile ledger(g_strWorkPath + "/.kovrel-room");
            ASSERT_TRUE(ledger.open(QIODevice::WriteOnly));
            ASSERT_TRUE(ledger.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            if (c.fill != 0) {
                ASSERT_EQ(ledger.write(QByteArray(int(c.length), c.fill)), c.length);
            }
            ASSERT_TRUE(ledger.resize(c.length));
        }
        HoldPageWrites hold(work());
        if (!hold.ready())
            GTEST_SKIP() << "fanotify cannot be had here";
        kovrel_testing::RunResult run;
        std::atomic<bool> ended{false};
        std::thread conversion([&]() {
            run = convert(page, 0);
            ended = true;
        });
        EXPECT_TRUE(kovrel_testing::waitForState("the conversion held at its page or ended",
                                                 [&]() { return hold.held().size() == 1 || ended; }));
        const qint64 whileHeld = ledgerBytes();
        EXPECT_EQ(kovrel::freeBytes(work()), freeOnDisk() - pageImage);
        hold.releaseAll();
        conversion.join();
        std::cout << c.what << ": " << c.length << " bytes of ledger, " << whileHeld
                  << " while the next conversion ran\n";
        EXPECT_LE(whileHeld, 16);
        EXPECT_EQ(run.status(), 1) << run.err;
        EXPECT_EQ(ledgerBytes(), 0);
        QFile::remove(g_strWorkPath + "/out0.bmp");
    }

    // What is read of a ledger ends where the slots of conversions can: a slot held far beyond them (by no
    // conversion) is not read, nor the millions of empty ones before it.
    const std::string ledger = work() + "/.kovrel-room";
    const int fd = open(ledger.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const off_t far = 8 + 8 * 5000000;
    const std::uint64_t held = std::uint64_t(1) << 30;
    ASSERT_EQ(ftruncate(fd, qint64(8) << 23), 0);
    ASSERT_EQ(pwrite(fd, &held, sizeof held, far), ssize_t(sizeof held));
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = far;
    lock.l_len = sizeof held;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
    EXPECT_EQ(kovrel::freeBytes(work()), freeOnDisk());
    close(fd);
    unlink(ledger.c_str());
}

// A ledger is this user's own file under its name alone. What another user left under its name in a folder (their
// own file, or a second name of a file of this user's elsewhere) is neither written nor cut back by a reservation,
// nor removed when it ends: the reservation holds nothing beyond its check of the free space.
TEST(RoomLedger, AFileThatIsNotThisUsersOwnAloneIsLeftAsItIs)
{
    const kovrel_testing::TempDir folder;
    const std::string ledger = folder.file(".kovrel-room");
    const std::string elsewhere = folder.file("elsewhere");
    const std::string content(4096, 'k');
    const struct {
        const char* what;
        std::function<bool()> plant;
        std::string file;  // the file the ledger's name leads to, to stay as it was
    } cases[] = {
        {"a second name of a file elsewhere",
         [&]() { return kovrel_testing::writeFile(elsewhere, content) && link(elsewhere.c_str(), ledger.c_str()) == 0; },
         elsewhere},
        {"another user's file",
         [&]() {
             return kovrel_testing::writeFile(ledger, content) && chmod(ledger.c_str(), 0666) == 0 &&
                    chown(ledger.c_str(), 65534, 65534) == 0;
         },
         ledger},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(ledger.c_str());
        unlink(elsewhere.c_str());
        if (!c.plant())
            GTEST_SKIP() << "cannot plant " << c.what << ": " << std::strerror(errno);
        kovrel::RoomReservation reservation;
        std::int64_t free = -1;
        EXPECT_TRUE(reservation.reserve(folder.path(), 1000, &free));
        EXPECT_GT(free, 1000);
        reservation.written(500);
        reservation.release();
        const std::string after = kovrel_testing::readFile(c.file);
        EXPECT_TRUE(after == content) << after.size() << " bytes, " << std::count(after.begin(), after.end(), 'k')
                                      << " of them as they were";
        EXPECT_EQ(access(ledger.c_str(), F_OK), 0);
    }
}

// Fills the file system of path with the file path until it holds no byte more.
::testing::AssertionResult fillUp(const QString& path)
{
    const int fd = open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return ::testing::AssertionFailure() << "cannot make " << path.toStdString();
    const std::vector<char> block(1 << 20, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    const int error = errno;
    close(fd);
    if (error != ENOSPC)
        return ::testing::AssertionFailure() << "filling stopped on " << std::strerror(error);
    return ::testing::AssertionSuccess();
}

// A working file that the room runs out for while it is written (devices' uploads took the disk's last bytes once
// its room was held) is a refusal for room, whatever step writes it: the copy of the received file, the JPEG tool's
// page image, Qt's page image, Ghostscript's rendered page. The opening is remembered as a passing failure for room,
// opened again at the first listing that finds the room it lacked, never as the file's own failure.
TEST_F(WorkSpace, AWriteTheRoomRanOutForIsARefusalForRoomInEveryStep)
{
    ASSERT_TRUE(mountWork(16));
    ASSERT_TRUE(makeJpeg(folders.in("scan.jpg"), 300, 400, false, 200));
    QImage bitmap(300, 400, QImage::Format_RGB32);
    bitmap.fill(Qt::white);
    ASSERT_TRUE(bitmap.save(folders.in("scan.bmp"), "BMP"));
    ASSERT_TRUE(makePdf(folders.in("scan.pdf"), {"One"}));
    const struct {
        const char* step;
        const char* file;
        const char* type;
        const char* written;  // what the step writes in the working folder: the openings held
    } cases[] = {
        {"the copy of the received file", "scan.jpg", "JPG", ".jpg"},
        {"the JPEG tool's page image", "scan.jpg", "JPG", ".bmp.part-"},
        {"Qt's page image", "scan.bmp", "BMP", ".bmp"},
        {"Ghostscript's page image", "scan.pdf", "PDF", ".png"},
    };
    const QString full = g_strWorkPath + "/.full";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        HoldPageWrites hold(work(), c.written);
        if (!hold.ready())
            GTEST_SKIP() << "fanotify cannot be had here";
        const QString path = folders.in(c.file);
        ImageProcess doc;
        doc.setQuiet(true);
        int pages = -1;
        std::thread opening([&]() { pages = doc.OpenExistFile(path, c.type, false); });
        const bool held = kovrel_testing::waitForState("the step's file held as it is made",
                                                       [&]() { return !hold.held().empty() || pages >= 0; });
        const ::testing::AssertionResult filled = fillUp(full);
        hold.releaseAll();
        opening.join();
        EXPECT_TRUE(held);
        EXPECT_TRUE(filled);
        EXPECT_EQ(pages, 0);
        EXPECT_EQ(doc.openCause(), OpenCause::NoRoomNow) << causeName(doc.openCause());
        EXPECT_GT(doc.roomNeeded(), 0);
        FailedOpenings failed;
        failed.note(path, &doc, false);
        KeptFailure kept;
        ASSERT_TRUE(failed.keptOf(path, &kept));
        EXPECT_TRUE(kept.room);
        EXPECT_FALSE(kept.own);
        EXPECT_EQ(failed.next(path, doc.receivedFacts(), freeBytesOf(g_strWorkPath)), FailedOpenings::Next::Wait);
        QFile::remove(full);
        EXPECT_EQ(failed.next(path, doc.receivedFacts(), freeBytesOf(g_strWorkPath)), FailedOpenings::Next::Retry);
        doc.ClearFile();
        EXPECT_EQ(workFiles(), QStringList());
    }
}

// Room for the devices first: on a desktop of one disk (the data folder and the FTP root on one file system of
// 64 MiB, 32 MiB of it the uploads' reserve), a TIFF of 4 grey pages whose page images (48 MB) fit the free space
// but would take the reserve is refused with "文件打开失败！" and leaves nothing in the working folder; a device's
// scan of 24 MiB sent then to the receiver's FTP server gets 226.
TEST_F(WorkSpace, ADocumentThatWouldTakeTheUploadsReserveIsRefused)
{
    ASSERT_TRUE(mountDataAndRoot(64));
    const QString document = g_strRootPath + "/grey.tif";
    ASSERT_TRUE(makeGreyTiff(folders.in("grey.tif"), 4, 3000, 4000));
    ASSERT_TRUE(QFile::copy(folders.in("grey.tif"), document));
    const qint64 pageImages = 4 * qint64(kovrel::bmp::fileBytes(3000, 4000, 8));
    ASSERT_LT(pageImages, freeOnDisk());
    ASSERT_GT(pageImages, freeOnDisk() - reserveOfDisk());
    ModalAnswer answer;
    ImageProcess doc;
    EXPECT_EQ(doc.OpenExistFile(document, "TIF", false), 0);
    EXPECT_TRUE(doc.failureHasBox());
    EXPECT_EQ(answer.texts, QStringList{GetString(kTextOpenFailed)});
    EXPECT_EQ(workFiles(), QStringList());
    const qint64 left = freeOnDisk();
    EXPECT_GE(left, reserveOfDisk());

    const QString scan = folders.in("scan.bin");
    ASSERT_TRUE(writeAll(scan, QByteArray(24 << 20, 's')));
    std::unique_ptr<FtpServer> server;
    int port = 0;
    // A port found free may be taken by a test running beside this one before the server listens on it.
    for (int attempt = 0; attempt < 5 && (!server || !server->isListening()); ++attempt) {
        port = scansvr_test::freePort();
        server = std::make_unique<FtpServer>(nullptr, g_strRootPath, port, "device", "s3cret", false, false);
    }
    ASSERT_TRUE(server->isListening());
    std::string reply;
    scansvr_test::runServed({"curl", "-sS", "--max-time", kovrel_testing::grownSecondsArg(60), "-u", "device:s3cret",
                             "-T", QFile::encodeName(scan).toStdString(), "-w", "%{response_code}",
                             "ftp://127.0.0.1:" + std::to_string(port) + "/scan.bin"},
                            &reply);
    std::cout << "4 grey pages of 3000 x 4000 on one disk of 64 MiB: " << left << " bytes left, the upload of "
              << (24 << 20) << " bytes answered " << reply << "\n";
    EXPECT_EQ(reply, "226");
    EXPECT_EQ(QFileInfo(g_strRootPath + "/scan.bin").size(), 24 << 20);
    doc.ClearFile();
}

// Whatever else the receiver writes in its working folder keeps the uploads' reserve too. A colour page is open
// (noise of 1000 x 1000 pixels, a page image of 3 MB) and the disk is filled until 64 KiB are left above the
// reserve: turning the page, cleaning its background and saving it into the root as TIFF, JPEG, BMP, PDF or OFD
// each fail, and the reserve is still free afterwards.
TEST_F(WorkSpace, WhatTheReceiverWritesKeepsTheUploadsReserve)
{
    ASSERT_TRUE(mountDataAndRoot(64));
    const QString page = g_strRootPath + "/page.jpg";
    ASSERT_TRUE(kovrel_testing::writeImage(QFile::encodeName(page).toStdString(),
                                           kovrel_testing::makeImage(1000, 1000, 3, kovrel_testing::Pattern::Noise),
                                           kovrel_testing::ImageFormat::Jpeg, 200));
    ImageProcess doc;
    ASSERT_EQ(doc.OpenExistFile(page, "JPG", false), 1);
    const qint64 reserve = reserveOfDisk();
    ASSERT_TRUE(writeAll(g_strRootPath + "/.filler", QByteArray(int(freeOnDisk() - reserve - 64 * 1024), 'f')));
    const struct {
        const char* what;
        std::function<bool()> write;
    } cases[] = {
        {"turned", [&]() { return doc.Rotate(1, 0); }},
        {"cleaned", [&]() { return doc.RemoveCurrBK(0); }},
        {"saved as TIFF", [&]() { return doc.saveFile(g_strRootPath + "/saved.tif", "TIF"); }},
        {"saved as JPEG", [&]() { return doc.saveFile(g_strRootPath + "/saved.jpg", "JPG"); }},
        {"saved as BMP", [&]() { return doc.saveFile(g_strRootPath + "/saved.bmp", "BMP"); }},
        {"saved as PDF", [&]() { return doc.saveFile(g_strRootPath + "/saved.pdf", "PDF"); }},
        {"saved as OFD", [&]() { return doc.saveFile(g_strRootPath + "/saved.ofd", "OFD"); }},
    };
    for (const auto& c : cases) {
        ModalAnswer answer;
        EXPECT_FALSE(c.write()) << c.what;
        EXPECT_GE(freeOnDisk(), reserve) << c.what << ": " << reserve - freeOnDisk() << " bytes of the reserve taken";
    }
    doc.ClearFile();
}

// The receiver's own logs keep their bound and the uploads' reserve, on a desktop of one disk (64 MiB, 32 MiB of it
// the reserve): a log past 5 MiB is emptied before its next record (one of exactly 5 MiB is left alone), a record
// that would take a block of the reserve is dropped and the log stays as it was, while one that fits the log's last
// block, or the room its emptying gave back, is written. The scan record log likewise, starting anew with its count.
TEST_F(WorkSpace, AppendsToTheReceiversLogsKeepTheirBoundAndTheReserve)
{
    ASSERT_TRUE(mountDataAndRoot(64));
    constexpr qint64 kBlock = 4096;  // a page of the tmpfs
    constexpr qint64 kNone = -1;     // no log before; no filling of the disk
    const QString filler = g_strRootPath + "/.filler";
    // The log at path with size bytes (none for kNone), then the disk filled until room bytes are left above the
    // reserve (as it is for kNone).
    auto prepare = [&](const QString& path, const QByteArray& log, qint64 room) -> ::testing::AssertionResult {
        QFile::remove(path);
        QFile::remove(filler);
        if (!log.isNull() && !writeAll(path, log))
            return ::testing::AssertionFailure() << "cannot write the log";
        if (room == kNone)
            return ::testing::AssertionSuccess();
        if (!writeAll(filler, QByteArray(int(freeBytesOf(g_strDataPath) - room), 'f')) ||
            freeBytesOf(g_strDataPath) != room)
            return ::testing::AssertionFailure() << freeBytesOf(g_strDataPath) << " bytes left, not " << room;
        return ::testing::AssertionSuccess();
    };

    const QString log = g_strDataPath + "/debug.log";
    const QByteArray record(100, 'r');
    const struct {
        const char* what;
        qint64 size, room;
        LogAppend result;
        qint64 after;
    } cases[] = {
        {"a new log", kNone, kNone, LogAppend::Written, 100},
        {"a log of exactly 5 MiB is left alone", kLogSizeLimit, kNone, LogAppend::Written, kLogSizeLimit + 100},
        {"a byte more and it is emptied first", kLogSizeLimit + 1, kNone, LogAppend::Emptied, 100},
        {"a block above the reserve holds a new log's record", kNone, kBlock, LogAppend::Written, 100},
        {"no block above the reserve: dropped", kNone, 0, LogAppend::NoRoom, 0},
        {"a record that would start a block of the reserve: dropped", kBlock, 0, LogAppend::NoRoom, kBlock},
        {"a record within the log's last block", 1000, 0, LogAppend::Written, 1100},
        {"past the bound at the reserve: the room the emptying gave back", kLogSizeLimit + 1, 0, LogAppend::Emptied,
         100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray before = c.size == kNone ? QByteArray() : QByteArray(int(c.size), 'o');
        ASSERT_TRUE(prepare(log, before, c.room));
        EXPECT_EQ(appendToLog(log, record), c.result);
        const QByteArray after = readAll(log);
        EXPECT_EQ(after.size(), c.after);
        if (c.result == LogAppend::NoRoom)
            EXPECT_EQ(after, before.isNull() ? QByteArray("") : before);
        else
            EXPECT_TRUE(after.endsWith(record));
    }

    // The scan record log: a count (little-endian) and the records.
    _tag_TLogInfo scan = EmptyLogInfo();
    scan.strName = QStringLiteral("scan.jpg");
    scan.nPageCount = 1;
    scan.nFileSize = 123;
    const QByteArray encoded = EncodeLogRecord(scan);
    const QByteArray twoRecords = QByteArray::fromHex("02000000") + encoded + encoded;
    const QByteArray pastBound = twoRecords + QByteArray(int(kLogSizeLimit), '\0');
    const QString scanLog = ScanLogPath();
    const struct {
        const char* what;
        QByteArray before;
        qint64 room;
        bool written;
        QByteArray after;
    } scanCases[] = {
        {"another record", twoRecords, kNone, true, QByteArray::fromHex("03000000") + encoded + encoded + encoded},
        {"past the bound: starts anew", pastBound, kNone, true, QByteArray::fromHex("01000000") + encoded},
        {"a new log without a block above the reserve", QByteArray(), 0, false, ""},
        {"a record that would start a block of the reserve",
         QByteArray::fromHex("01000000") + QByteArray(int(kBlock) - 4, 'o'), 0, false,
         QByteArray::fromHex("01000000") + QByteArray(int(kBlock) - 4, 'o')},
        {"past the bound at the reserve", pastBound, 0, true, QByteArray::fromHex("01000000") + encoded},
    };
    for (const auto& c : scanCases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(prepare(scanLog, c.before, c.room));
        EXPECT_EQ(AppendLogRecord(scanLog, scan), c.written);
        EXPECT_EQ(readAll(scanLog).toHex().left(200), c.after.toHex().left(200));
        EXPECT_EQ(readAll(scanLog).size(), c.after.size());
    }
    QFile::remove(filler);
}

// The bytes the files under folder take on their disk (not the folders themselves, which a tmpfs keeps in memory).
qint64 bytesOnDisk(const QString& folder)
{
    qint64 bytes = 0;
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        struct stat st;
        if (lstat(QFile::encodeName(files.next()).constData(), &st) == 0)
            bytes += qint64(st.st_blocks) * 512;
    }
    return bytes;
}

// A flood of tiny uploads on a desktop of one disk (the data folder and the FTP root on one file system, half of it
// the uploads' reserve), then a device's scan.
struct Flood {
    const char* name;
    int diskMiB;
    qint64 aboveReserve;  // the disk is filled until this is left above the uploads' reserve; -1: not filled
    int boxes;            // the refusal boxes raised
};

class FloodOfUploads : public SmallWorkFolder, public ::testing::WithParamInterface<Flood> {};

// No flood of uploads makes the receiver's own files take the devices' room. One FTP connection sends 2,000 tiny
// JPEGs into a folder 15 levels deep (names of 240 bytes, paths of 3.7 KB) to the receiver's own server, which
// prepares and logs each (7.9 KB of debug log an upload, 15 MiB in all); then a device sends a scan (of a type the
// browser leaves alone, so that only its storing is seen): 226, stored whole.
// - With room (72 MiB): the uploads take 8 MiB, the browser's records of them and its working files 9 MiB; the debug
//   log, on as after every start, stays within its 5 MiB and goes on taking records (unbounded, it would leave 40
//   MiB), and the scan is of 46 MiB.
// - On a disk left with 1 MiB above the reserve (64 MiB): most uploads are refused for room and each refusal is
//   kept; nothing the receiver keeps (debug log, records store, working files) goes below the reserve, and the scan
//   is what the reserve holds once the uploads took theirs. The refusals are one burst, told with one box, also
//   where the listing at the batch's end opens the files again whose failures were not kept.
TEST_P(FloodOfUploads, AFloodOfTinyUploadsLeavesTheDevicesTheirRoom)
{
    const Flood& flood = GetParam();
    // The burst's gap is counted on a clock that only the test moves.
    scansvr_test::SteppedClock clock(scansvr_test::SteppedClock::Runs::Stopped);
    constexpr int kUploads = 2000;
    constexpr int kLevels = 15;
    constexpr int kLevelNameBytes = 240;
    ReceiverWindow r;
    bool mounted = false;
    r.restart(false, [&]() { mounted = mountDataAndRoot(flood.diskMiB) && CreateLogFlagFile(); });
    ASSERT_TRUE(mounted);
    if (flood.aboveReserve >= 0) {
        ASSERT_TRUE(leaveAboveReserve(g_strDataPath, flood.aboveReserve));
    }
    const QString tiny = folders.in("tiny.jpg");
    ASSERT_TRUE(makeJpeg(tiny, 16, 16, true));
    ASSERT_LT(QFileInfo(tiny).size(), 1024);
    g_strUserName = QStringLiteral("admin");
    g_strPassword = QStringLiteral("s3cret");
    g_strPort = QString::number(scansvr_test::freePort());
    r.window()->startServer();

    FileListWidget* browser = r.browser();
    const int batches = browser->model()->endedBatches();
    MessageBoxTexts boxes;
    std::string uploads;
    scansvr_test::runServed(scansvr_test::pythonPeer("upload_flood.py", 60,
                                                     {g_strPort.toStdString(), "admin", "s3cret",
                                                      std::to_string(kLevels), std::to_string(kLevelNameBytes),
                                                      std::to_string(kUploads), QFile::encodeName(tiny).toStdString()}),
                            &uploads, 600);
    EXPECT_NE(uploads.find("stored " + std::to_string(kUploads) + " of"), std::string::npos) << uploads;
    EXPECT_TRUE(scansvr_test::waitServed("the flood's batch end and its runs done", [browser, batches]() {
        return browser->model()->endedBatches() > batches && browser->model()->pendingRuns() == 0;
    }, 600000));
    EXPECT_TRUE(r.idle());
    const QString log = g_strDataPath + g_strLogFileName;
    const qint64 logBytes = QFileInfo(log).size();
    // The bound, and the record that may follow the emptying.
    EXPECT_LE(logBytes, kLogSizeLimit + 64 * 1024);
    if (flood.aboveReserve < 0) {
        // The log still takes records.
        OutputString(QStringLiteral("after the flood"), 3);
        EXPECT_TRUE(readAll(log).endsWith("\tafter the flood\r\n"));
    }
    // The records store, with its write-ahead log.
    const QString store = g_strDataPath + "/" + RecordsStore::kName;
    const qint64 storeBytes = QFileInfo(store).size() + QFileInfo(store + "-wal").size();

    // What the reserve holds for devices once the uploads took theirs: all of it is free.
    const qint64 uploaded = bytesOnDisk(g_strRootPath);
    const qint64 reserveLeft = reserveOfDisk() - uploaded;
    const qint64 freeBefore = freeOnDisk();
    const qint64 scanBytes = flood.aboveReserve < 0 ? 46 << 20 : reserveLeft - 256 * 1024;
    const QString scan = folders.in("scan.bin");
    ASSERT_TRUE(writeAll(scan, QByteArray(int(scanBytes), 's')));
    std::string reply;
    scansvr_test::runServed({"curl", "-sS", "--max-time", kovrel_testing::grownSecondsArg(60), "-u", "admin:s3cret",
                             "-T", QFile::encodeName(scan).toStdString(), "-w", "%{response_code}",
                             "ftp://127.0.0.1:" + g_strPort.toStdString() + "/scan.bin"},
                            &reply);
    std::cout << kUploads << " tiny uploads " << kLevels << " levels deep on one disk of " << flood.diskMiB
              << " MiB (" << flood.name << "): " << uploads << "they take " << uploaded << " bytes, the debug log "
              << logBytes << ", the records store " << storeBytes << " (" << boxes.raised(GetString(kTextOpenFailed))
              << " refusal boxes raised, " << boxes.texts.size() << " shown); "
              << freeBefore << " bytes are free, " << reserveLeft << " left of the reserve; the scan of " << scanBytes
              << " bytes answered " << reply << "\n";
    EXPECT_EQ(boxes.raised(GetString(kTextOpenFailed)), flood.boxes);
    EXPECT_EQ(boxes.texts.count(GetString(kTextOpenFailed)), boxes.texts.size());
    EXPECT_GE(freeBefore, reserveLeft);
    EXPECT_EQ(reply, "226");
    EXPECT_EQ(QFileInfo(g_strRootPath + "/scan.bin").size(), scanBytes);
}

INSTANTIATE_TEST_SUITE_P(Disks, FloodOfUploads,
                         ::testing::Values(Flood{"WithRoom", 72, -1, 0}, Flood{"NearlyFull", 64, 1 << 20, 1}),
                         [](const ::testing::TestParamInfo<Flood>& info) { return std::string(info.param.name); });

using RoomComesBack = SmallWorkFolder;

// Scans refused for room are shown once the room is back, with nothing the user does and no listing. On a desktop of
// one disk (128 MiB, 64 MiB of it the uploads' reserve) with nothing left above the reserve, one FTP connection sends
// 400 tiny JPEGs into the root shown, and a device then sends its scan (a colour page of 3000 x 3000, a page image of
// 27 MB): each opening is refused for room, with one box. Then:
// - 12 MiB come back above the reserve: every tiny scan gets its row, each opened once more. The device's scan was
//   refused before its page image was reckoned: it is tried once, learns its need and then waits; looks at the room
//   that find it still too small open nothing. The page images made leave the reserve free.
// - All the room comes back (the filler goes): the device's scan gets its row too.
// All of it quietly (the refusals' burst is over by then): no further box, no progress window, no refresh of the
// view.
TEST_F(RoomComesBack, ScansRefusedForRoomAreShownOnceTheirRoomIsBack)
{
    // The burst's gap is counted on a clock that only the test moves.
    scansvr_test::SteppedClock clock(scansvr_test::SteppedClock::Runs::Stopped);
    constexpr int kUploads = 400;
    constexpr qint64 kPartOfTheRoom = 12 * kMiB;
    ReceiverWindow r;
    bool mounted = false;
    r.restart(false, [&]() { mounted = mountDataAndRoot(128) && CreateLogFlagFile(); });
    ASSERT_TRUE(mounted);
    const QString tiny = folders.in("tiny.jpg");
    ASSERT_TRUE(makeJpeg(tiny, 16, 16, true));
    const QString scan = folders.in("scan.jpg");
    ASSERT_TRUE(makeJpeg(scan, 3000, 3000, false, 300));
    const QString log = g_strDataPath + g_strLogFileName;
    const QString filler = g_strDataPath + "/.filler";
    ASSERT_TRUE(leaveAboveReserve(g_strDataPath, 0));
    g_strUserName = QStringLiteral("admin");
    g_strPassword = QStringLiteral("s3cret");
    g_strPort = QString::number(scansvr_test::freePort());
    r.window()->startServer();
    FolderModel* model = r.browser()->model();
    MessageBoxTexts boxes;
    resetOpenings();

    std::string uploads;
    scansvr_test::runServed(scansvr_test::pythonPeer("upload_flood.py", 60,
                                                     {g_strPort.toStdString(), "admin", "s3cret", "0", "0",
                                                      std::to_string(kUploads), QFile::encodeName(tiny).toStdString()}),
                            &uploads, 600);
    EXPECT_NE(uploads.find("stored " + std::to_string(kUploads) + " of"), std::string::npos) << uploads;
    std::string reply;
    scansvr_test::runServed({"curl", "-sS", "--max-time", kovrel_testing::grownSecondsArg(60), "-u", "admin:s3cret",
                             "-T", QFile::encodeName(scan).toStdString(), "-w", "%{response_code}",
                             "ftp://127.0.0.1:" + g_strPort.toStdString() + "/scan.jpg"},
                            &reply);
    EXPECT_EQ(reply, "226");
    QStringList tinies;
    for (int i = 1; i <= kUploads; ++i)
        tinies << QStringLiteral("tiny%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
    const QString device = g_strRootPath + "/scan.jpg";
    ASSERT_TRUE(kovrel_testing::waitForQtState(
        "every upload opened once and its run ended",
        [&]() { return allOpenings() >= kUploads + 1 && model->pendingRuns() == 0; }, 600000));
    int refused = 0;
    for (const QString& name : tinies + QStringList{"scan.jpg"})
        refused += model->openingFailed(g_strRootPath + "/" + name) ? 1 : 0;
    std::cout << kUploads << " tiny uploads and a device's scan with nothing above the uploads' reserve: " << refused
              << " refused, " << r.rows().size() << " rows, " << boxes.raised(GetString(kTextOpenFailed))
              << " boxes\n";
    EXPECT_EQ(refused, kUploads + 1);
    EXPECT_EQ(r.rows(), QStringList());
    EXPECT_EQ(boxes.raised(GetString(kTextOpenFailed)), 1);

    // From here on the user does nothing, and sees no progress window nor the view listed again: the model tells
    // no work begun.
    int worked = 0;
    QObject context;
    QObject::connect(model, &FolderModel::workChanged, &context, [&]() { worked += model->working() ? 1 : 0; });
    QSignalSpy listed(model, &FolderModel::folderShown);
    const qint64 reserve = reserveOfDisk();
    // A refusal from now on begins a burst of its own: its box would show unless it is quiet.
    clock.advance(RoomRefusalBurst::kGapMs);

    // Part of the room comes back: the filler gives up what the uploads took of the reserve and 12 MiB more.
    resetOpenings();
    QElapsedTimer sincePart;
    sincePart.start();
    ASSERT_TRUE(QFile(filler).resize(QFileInfo(filler).size() - (reserve + kPartOfTheRoom - freeOnDisk())));
    const QString partMarker = QStringLiteral("the test gave part of the room back");
    OutputString(partMarker, 3);
    ASSERT_TRUE(kovrel_testing::waitForQtState("a row for every tiny scan",
                                               [&]() { return r.rows().size() >= kUploads; }, 120000));
    const qint64 tiniesShownMs = sincePart.elapsed();
    ASSERT_TRUE(kovrel_testing::waitForQtState(
        "a look at the room that finds the device's scan alone waiting and too large",
        [&]() { return looksFindingNoneFit(QString::fromUtf8(readAll(log)), partMarker, 1) > 0 && model->pendingRuns() == 0; }, 60000))
        << "the device's scan was opened " << openingsOf(device) << " times; the last look: "
        << lastLook(QString::fromUtf8(readAll(log))).toStdString();
    int tinyOpenings = 0;
    for (const QString& name : tinies)
        tinyOpenings += openingsOf(g_strRootPath + "/" + name);
    const int deviceOpenings = openingsOf(device);
    const qint64 freeWithPart = freeOnDisk();
    // A later look, after the room changed a little, opens nothing either.
    ASSERT_TRUE(writeAll(g_strRootPath + "/.nudge", QByteArray(256 * 1024, 'n')));
    const QString nudgeMarker = QStringLiteral("the test took a little of the room");
    OutputString(nudgeMarker, 3);
    ASSERT_TRUE(kovrel_testing::waitForQtState("another look that finds the device's scan too large",
                                               [&]() { return looksFindingNoneFit(QString::fromUtf8(readAll(log)), nudgeMarker, 1) > 0; },
                                               60000))
        << "the device's scan was opened " << openingsOf(device) << " times";
    std::cout << "12 MiB back above the reserve: " << r.rows().size() << " rows after " << tiniesShownMs
              << " ms, the tiny scans opened " << tinyOpenings << " times, the device's scan " << deviceOpenings
              << " (then " << openingsOf(device) << " after another look); " << freeWithPart << " bytes free, "
              << reserve << " the reserve\n";
    QStringList rows = r.rows();
    rows.sort();
    EXPECT_EQ(rows, tinies);
    EXPECT_EQ(tinyOpenings, kUploads);
    // Refused at its copy, before its page image was reckoned: one try learns that it needs more than there is.
    EXPECT_EQ(deviceOpenings, 1);
    EXPECT_EQ(openingsOf(device), deviceOpenings);
    EXPECT_TRUE(model->openingFailed(device));
    EXPECT_GE(freeWithPart, reserve);

    // All the room comes back.
    QElapsedTimer sinceAll;
    sinceAll.start();
    ASSERT_TRUE(QFile::remove(filler));
    ASSERT_TRUE(kovrel_testing::waitForQtState("the device's scan's row",
                                               [&]() { return r.rows().contains("scan.jpg"); }, 60000));
    const qint64 scanShownMs = sinceAll.elapsed();
    ASSERT_TRUE(r.idle());
    std::cout << "all the room back: the device's scan's row after " << scanShownMs << " ms, opened "
              << openingsOf(device) << " times in all; " << freeOnDisk() << " bytes free; "
              << boxes.raised(GetString(kTextOpenFailed)) << " boxes in all, " << worked << " times work told under way, "
              << listed.size() << " listings\n";
    EXPECT_EQ(r.rows().size(), kUploads + 1);
    EXPECT_EQ(openingsOf(device), 2);
    EXPECT_FALSE(model->openingFailed(device));
    EXPECT_GE(freeOnDisk(), reserve);
    EXPECT_EQ(boxes.raised(GetString(kTextOpenFailed)), 1);
    EXPECT_EQ(boxes.texts, QStringList{GetString(kTextOpenFailed)});
    EXPECT_EQ(worked, 0);
    EXPECT_EQ(listed.size(), 0);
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

TEST(UploadReserve, OneGibibyteOrAShareOfTheFileSystemWithinItsBounds)
{
    constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;
    constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;
    const struct {
        const char* name;
        std::uint64_t fileSystem, reserve;
    } cases[] = {
        {"a 2.5 GB disk: 1 GiB", 2500000000, kGiB},
        {"40 GiB: 5 % is 2 GiB", 40 * kGiB, 2 * kGiB},
        {"500 GB: 5 % is past 4 GiB", 500000000000, 4 * kGiB},
        {"64 MiB: half of it", 64 * kMiB, 32 * kMiB},
        {"2 GiB: half of it", 2 * kGiB, kGiB},
        {"nothing", 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kovrel::uploadReserve(c.fileSystem), c.reserve) << c.name;
}

}  // namespace
