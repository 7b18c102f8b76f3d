// The working folder's room: conversions held against its free space, also when several run at once, received
// files that no genuine file of their kind could be (sparse, oversized) refused before their copy, and files that
// grow after their checks refused without being copied beyond them. The working folder is a small tmpfs mounted
// in this program's own mount namespace, so that nothing fills the machine's disk even where the old road would.
// The moments that matter (a file's first read, a page image's first opening) are held with fanotify.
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
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "ChangeOnFirstRead.h"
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
#include "testing/RunProgram.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"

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

// Holds every opening of a page image file of the JPEG tool (its ".part-" files) on a mount until released: the
// conversions that get that far wait there, past their free-space check, before they write a byte. Other files
// on the mount open at once.
class HoldPageWrites {
public:
    explicit HoldPageWrites(const std::string& mount)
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
                const bool page = readlink(link.c_str(), name, sizeof name - 1) > 0 && strstr(name, ".part-") != nullptr;
                std::lock_guard<std::mutex> lock(m_mutex);
                if (page && m_holding)
                    m_held.emplace_back(event->fd, event->pid);
                else
                    allow(event->fd);
            }
        }
    }

    int m_fan = -1;
    int m_stop = -1;
    bool m_ready = false;
    std::thread m_thread;
    std::mutex m_mutex;
    bool m_holding = true;
    std::vector<std::pair<int, pid_t>> m_held;
};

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

// A received file that grows once the receiver has checked it (another user's file in a shared root, grown by
// 8 MiB of data the moment the receiver first reads it) is refused with the open's message, and its work copy
// never takes more than the bytes the checks saw.
TEST_F(WorkSpace, AFileThatGrowsAfterItsChecksIsRefused)
{
    ASSERT_TRUE(mountWork(16));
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
        ChangeOnFirstRead grower(QFile::encodeName(path).toStdString(), 8 * kMiB,
                               QFile::encodeName(g_strWorkPath).toStdString(), "grown");
        if (!grower.ready())
            GTEST_SKIP() << "fanotify cannot be had here";
        ModalAnswer answer;
        ImageProcess doc;
        EXPECT_EQ(doc.OpenExistFile(path, c.type, false), 0) << c.name;
        EXPECT_TRUE(doc.wasRefused()) << c.name;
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
    HoldPageWrites hold(QFile::encodeName(g_strWorkPath).toStdString());
    if (!hold.ready())
        GTEST_SKIP() << "fanotify cannot be had here";
    const auto convert = [&](int i) {
        kovrel_testing::RunSpec spec;
        spec.argv = {kovrel_testing::programPath("kovrel_jpegtool"), QFile::encodeName(g_strWorkPath).toStdString(),
                     "BMP", QFile::encodeName(page).toStdString(),
                     QFile::encodeName(g_strWorkPath + QStringLiteral("/out%1.bmp").arg(i)).toStdString()};
        return kovrel_testing::run(spec);
    };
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
