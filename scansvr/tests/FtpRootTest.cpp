// Client paths kept inside the root folder: clean virtual paths, links that lead out, listing lines.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

#include "FtpListing.h"
#include "FtpRoot.h"
#include "testing/TempDir.h"

using kovrel_testing::TempDir;
using kovrel_testing::writeFile;

namespace {

TEST(FtpRoot, VirtualPathsNeverClimbAboveTheRoot)
{
    struct Case {
        const char* cwd;
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"/", "a.jpg", "/a.jpg"},
        {"/", "/a.jpg", "/a.jpg"},
        {"/A", "b.pdf", "/A/b.pdf"},
        {"/A", "/b.pdf", "/b.pdf"},
        {"/", "../x", "/x"},
        {"/", "../../..", "/"},
        {"/A/B", "../../../../etc/passwd", "/etc/passwd"},
        {"/A/B", "..", "/A"},
        {"/A", "./b//c/./d", "/A/b/c/d"},
        {"/", "", "/"},
        {"/A", ".", "/A"},
        {"/", "a\\..\\..\\b", "/a\\..\\..\\b"},  // a backslash is part of a name
        {"/", "$(touch x) \"q\" 'a'.jpg", "/$(touch x) \"q\" 'a'.jpg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FtpRoot::virtualPath(c.cwd, QString::fromUtf8(c.path)), QString::fromUtf8(c.expected)) << c.path;
    EXPECT_TRUE(FtpRoot::virtualPath("/", QStringLiteral("a") + QChar(0) + "b").isEmpty());
}

TEST(FtpRoot, LinksOutOfTheRootAreRefused)
{
    TempDir dir;
    const std::string root = dir.file("root");
    mkdir(root.c_str(), 0755);
    mkdir(dir.file("outside").c_str(), 0755);
    mkdir((root + "/in").c_str(), 0755);
    writeFile(root + "/in/file.jpg", "x");
    writeFile(dir.file("outside/secret"), "s");
    symlink(dir.file("outside").c_str(), (root + "/out").c_str());
    symlink(dir.file("outside/secret").c_str(), (root + "/secret.jpg").c_str());
    symlink((root + "/in").c_str(), (root + "/inlink").c_str());
    symlink((root + "/in/file.jpg").c_str(), (root + "/filelink.jpg").c_str());

    const FtpRoot ftp(QString::fromStdString(root));
    struct Case {
        const char* path;
        bool existing;
        bool folder;
        bool newFile;    // may be stored (replaced)
        bool newFolder;  // may be made
    };
    const Case cases[] = {
        {"/", true, true, false, false},
        {"/in", true, true, false, false},
        {"/in/file.jpg", true, false, true, false},
        {"/in/new.jpg", false, false, true, true},
        {"/out", false, false, false, false},
        {"/out/x.jpg", false, false, false, false},
        {"/secret.jpg", false, false, false, false},
        {"/inlink", true, true, false, false},       // a link that stays inside may be entered
        {"/inlink/new.jpg", false, false, true, true},
        {"/filelink.jpg", true, false, false, false},  // but a link is never written through
        {"/missing/x.jpg", false, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ftp.existingInside(c.path), c.existing) << c.path;
        EXPECT_EQ(ftp.folderInside(c.path), c.folder) << c.path;
        EXPECT_EQ(ftp.newEntryAllowed(c.path, false), c.newFile) << c.path;
        EXPECT_EQ(ftp.newEntryAllowed(c.path, true), c.newFolder) << c.path;
    }
    EXPECT_EQ(ftp.localPath("/in/file.jpg").toStdString(), root + "/in/file.jpg");
    EXPECT_EQ(ftp.localPath("/").toStdString(), root);
}

TEST(FtpListing, LinesInLsForm)
{
    TempDir dir;
    writeFile(dir.file("scan 1.jpg"), std::string(1234, 'x'));
    chmod(dir.file("scan 1.jpg").c_str(), 0644);
    mkdir(dir.file("A").c_str(), 0755);
    const QDateTime now = QFileInfo(QString::fromStdString(dir.file("A"))).lastModified();

    EXPECT_EQ(ftpListLine(QFileInfo(QString::fromStdString(dir.file("scan 1.jpg"))), now).toStdString(),
              "-rw-r--r-- 1 ftp ftp         1234 " +
                  QLocale::c().toString(QFileInfo(QString::fromStdString(dir.file("scan 1.jpg"))).lastModified(),
                                        "MMM dd hh:mm").toStdString() + " scan 1.jpg\r\n");
    const std::string folder = ftpListLine(QFileInfo(QString::fromStdString(dir.file("A"))), now).toStdString();
    EXPECT_EQ(folder.rfind("drwxr-xr-x 2 ftp ftp ", 0), 0u) << folder;
    // Half a year away the year takes the time's place.
    const std::string old =
        ftpListLine(QFileInfo(QString::fromStdString(dir.file("A"))), now.addDays(200)).toStdString();
    EXPECT_NE(old.find(QLocale::c().toString(now, " MMM dd  yyyy").toStdString() + " A\r\n"), std::string::npos)
        << old;
}

}  // namespace
