// The records the browser keeps across runs, as the file system changes under them: a file rewritten in place with
// its modification time put back is opened again, a records write that failed is tried again once it can succeed,
// and a folder in the records file's place is set aside.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include "BrowserSupport.h"
#include "Common/StringTable.h"
#include "Gui/FileListWidget.h"
#include "Gui/RecordsFile.h"
#include "ModalAnswer.h"
#include "OpenCounts.h"
#include "TestSupport.h"

using scansvr_test::makeJpeg;
using scansvr_test::readAll;
using scansvr_test::waitFor;
using scansvr_test::writeAll;

namespace {

using RecordsKept = scansvr_test::ReceiverTest;

using BoxTexts = scansvr_test::MessageBoxTexts;

// Writes bytes over the file at path in place (the same inode, the same size) and puts its access and modification
// times back as they were.
::testing::AssertionResult rewriteInPlace(const QString& path, const QByteArray& bytes)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat before;
    if (stat(name.constData(), &before) != 0 || before.st_size != bytes.size())
        return ::testing::AssertionFailure() << "not a file of " << bytes.size() << " bytes";
    const int fd = open(name.constData(), O_WRONLY);
    if (fd < 0)
        return ::testing::AssertionFailure() << "not opened";
    const bool written = pwrite(fd, bytes.constData(), size_t(bytes.size()), 0) == bytes.size();
    close(fd);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    struct stat after;
    if (!written || utimensat(AT_FDCWD, name.constData(), times, 0) != 0 || stat(name.constData(), &after) != 0)
        return ::testing::AssertionFailure() << "not rewritten";
    if (after.st_ino != before.st_ino || after.st_size != before.st_size ||
        after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
        return ::testing::AssertionFailure() << "not in place with its time put back";
    return ::testing::AssertionSuccess();
}

// A file rewritten in place with the same size and its modification time put back is another file to the browser:
// a scan that had failed and is now whole is opened and shown, and a shown one that is now damaged is opened again
// and refused with a box, whether it changed while the program ran or while it was down (the records file then
// knew it as it was).
TEST_F(RecordsKept, AFileRewrittenInPlaceWithItsTimePutBackIsOpenedAgain)
{
    const QString sample = r->in("sample.jpg");
    ASSERT_TRUE(makeJpeg(sample, 300, 400, false, 100));
    const QByteArray whole = readAll(sample);
    const QByteArray damaged(whole.size(), 'x');
    const struct Case {
        const char* what;
        const char* name;
        bool wholeFirst;
        bool whileDown;
    } cases[] = {
        {"damaged, then whole, while it runs", "a.jpg", false, false},
        {"damaged, then whole, while it is down", "b.jpg", false, true},
        {"whole, then damaged, while it runs", "c.jpg", true, false},
        {"whole, then damaged, while it is down", "d.jpg", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = r->root(QString::fromLatin1(c.name).left(1));
        QDir().mkpath(folder);
        const QString path = folder + "/" + c.name;
        ASSERT_TRUE(writeAll(path, c.wholeFirst ? whole : damaged));
        BoxTexts boxes;
        browser()->model()->SetCurrentDir(folder, false);
        ASSERT_TRUE(r->idle());
        EXPECT_EQ(r->rows(), c.wholeFirst ? QStringList({c.name}) : QStringList());
        EXPECT_EQ(boxes.texts.size(), c.wholeFirst ? 0 : 1);
        const QByteArray now = c.wholeFirst ? damaged : whole;
        resetOpenings();
        if (c.whileDown) {
            r->restart(true, [&]() { ASSERT_TRUE(rewriteInPlace(path, now)); });
            browser()->model()->SetCurrentDir(folder, false);
        } else {
            ASSERT_TRUE(rewriteInPlace(path, now));
            browser()->model()->Refresh(false);
        }
        ASSERT_TRUE(r->idle());
        std::cout << c.what << ": opened again " << openingsOf(path) << " times, rows "
                  << r->rows().join(",").toStdString() << ", boxes " << boxes.texts.size() << "\n";
        EXPECT_EQ(openingsOf(path), 1);
        EXPECT_EQ(r->rows(), c.wholeFirst ? QStringList() : QStringList({c.name}));
        EXPECT_EQ(boxes.texts, QStringList({GetString(51)}));
        // The records file knows it as it is now.
        const bool recorded = waitFor(
            [&]() {
                const KeptRecords kept = RecordsFile::read(r->data(RecordsFile::kName));
                return (kept.records.peek(path) != nullptr) == !c.wholeFirst &&
                       kept.failures.contains(path) == c.wholeFirst;
            },
            30000);
        EXPECT_TRUE(recorded);
    }
}

// A records write that failed is tried again without waiting for anything to change, once it can succeed; a folder
// in the records file's place is set aside once, told in the debug log, and the records take its place.
TEST_F(RecordsKept, AFailedWriteIsTriedAgainAndAFolderInItsPlaceIsSetAside)
{
    scansvr_test::SteppedClock clock;
    const QString recordsFile = r->data(RecordsFile::kName);
    const QString part = r->data(QString(".") + RecordsFile::kName + ".part");
    const auto holds = [&](const QString& path) {
        return waitFor([&]() { return RecordsFile::read(recordsFile).records.peek(path) != nullptr; }, 30000);
    };
    const struct Case {
        const char* what;
        const char* name;
        // What stands in the way of the write, and takes it away again (empty: it stays).
        std::function<void()> block;
        std::function<void()> unblock;
    } cases[] = {
        {"a folder in the place of its private file, taken away later", "a.jpg",
         [&]() { QDir().mkpath(part + "/inside"); },
         [&]() { QDir(part).removeRecursively(); }},
        {"a folder in its place", "b.jpg",
         [&]() {
             QFile::remove(recordsFile);
             QDir().mkpath(recordsFile + "/inside");
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = r->root(c.name);
        c.block();
        ASSERT_TRUE(makeJpeg(path, 300, 400, false, 100));
        browser()->model()->Refresh(false);
        ASSERT_TRUE(r->idle());
        ASSERT_EQ(r->rows().size(), 1);
        if (c.unblock) {
            // The write failed; it is tried again once the way is free, though nothing changes.
            EXPECT_TRUE(waitFor([&]() { return r->log().contains("not written"); }, 30000));
            c.unblock();
            clock.advance(10 * 60 * 1000);
        }
        const bool written = holds(path);
        std::cout << c.what << ": records " << (written ? "written" : "not written") << "\n";
        EXPECT_TRUE(written);
        QFile::remove(path);
    }
    // The folder was set aside whole, once, under a hidden name beside the file.
    const QStringList aside = QDir(r->data()).entryList({"." + QString(RecordsFile::kName) + ".set-aside-*"},
                                                        QDir::Dirs | QDir::Hidden);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(r->data(aside.first() + "/inside")));
    EXPECT_EQ(r->log().count("set aside"), 1);
    struct stat st;
    ASSERT_EQ(lstat(QFile::encodeName(recordsFile).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

}  // namespace
