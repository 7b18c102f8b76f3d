// Client paths kept inside the root folder: clean virtual paths, names, links never followed, listings.
#include <gtest/gtest.h>

#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QLocale>

#include <string>

#include "Common/FileNames.h"
#include "FtpCommand.h"
#include "FtpListing.h"
#include "FtpRoot.h"
#include "FtpTestSeam.h"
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

// What the entry at name in the open folder is: "folder", "file", "link" or "none".
std::string kindAt(int folder, const QByteArray& name)
{
    struct stat st;
    if (fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return "none";
    return S_ISDIR(st.st_mode) ? "folder" : S_ISREG(st.st_mode) ? "file" : S_ISLNK(st.st_mode) ? "link" : "other";
}

// Paths are opened beneath the root without following any link, whether in one call or one name at a time.
TEST(FtpRoot, LinksAreNeverFollowed)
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
    symlink("in", (root + "/relative").c_str());
    symlink((root + "/in/file.jpg").c_str(), (root + "/filelink.jpg").c_str());
    // The root itself may be reached through a link: the user chose it so.
    symlink(root.c_str(), dir.file("chosen").c_str());

    struct Case {
        const char* path;
        bool folder;        // opens as a folder
        const char* entry;  // what the entry is, seen through the folder that holds it ("-": that folder cannot be opened)
    };
    const Case cases[] = {
        {"/", true, "-"},
        {"/in", true, "folder"},
        {"/in/file.jpg", false, "file"},
        {"/in/new.jpg", false, "none"},
        {"/out", false, "link"},
        {"/out/x.jpg", false, "-"},
        {"/out/secret", false, "-"},
        {"/secret.jpg", false, "link"},
        // Links that stay inside the root are not followed either.
        {"/inlink", false, "link"},
        {"/inlink/new.jpg", false, "-"},
        {"/relative/file.jpg", false, "-"},
        {"/filelink.jpg", false, "link"},
        {"/missing/x.jpg", false, "-"},
        {"/in/file.jpg/x", false, "-"},
    };
    for (const std::string& given : {root, dir.file("chosen")}) {
        const FtpRoot ftp(QString::fromStdString(given));
        for (const bool byNames : {false, true}) {
            FtpTestSeam::setFault(FtpTestSeam::Fault::NoOpenat2, byNames);
            for (const Case& c : cases) {
                SCOPED_TRACE(given + " " + c.path + (byNames ? " by names" : " in one call"));
                EXPECT_EQ(ftp.openFolder(c.path).valid(), c.folder);
                FtpFd folder;
                QByteArray name;
                const bool parent = ftp.openParent(c.path, &folder, &name);
                EXPECT_EQ(parent ? kindAt(folder.get(), name) : "-", c.entry);
            }
        }
        FtpTestSeam::setFault(FtpTestSeam::Fault::NoOpenat2, false);
    }
    EXPECT_EQ(FtpRoot(QString::fromStdString(root)).localPath("/in/file.jpg").toStdString(), root + "/in/file.jpg");
    EXPECT_EQ(FtpRoot(QString::fromStdString(root)).localPath("/").toStdString(), root);
    // A root that is not there opens nothing.
    const FtpRoot missing(QString::fromStdString(dir.file("missing")));
    EXPECT_FALSE(missing.openFolder("/").valid());
    FtpFd folder;
    QByteArray name;
    EXPECT_FALSE(missing.openParent("/x.jpg", &folder, &name));
}

// A name the file system cannot hold is refused before anything is opened or made.
TEST(FtpRoot, OnlyNamesTheFileSystemCanHold)
{
    TempDir dir;
    const FtpRoot ftp(QString::fromStdString(dir.path()));
    const std::string han = "\xe4\xb8\xad";  // three bytes
    std::string han85;
    for (int i = 0; i < 85; ++i)
        han85 += han;
    std::string deep;
    for (int i = 0; i < 20; ++i)
        deep += "/" + std::string(250, 'd');
    struct Case {
        std::string path;
        bool fits;
    };
    const Case cases[] = {
        {"/" + std::string(255, 'a'), true},
        {"/" + std::string(256, 'a'), false},
        {"/A/" + std::string(256, 'a') + "/b.jpg", false},
        {"/" + han85, true},         // 255 bytes
        {"/" + han85 + han, false},  // 258 bytes
        {deep, false},               // longer than PATH_MAX
        {"/", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ftp.fits(QString::fromStdString(c.path)), c.fits) << c.path.size();
        FtpFd folder;
        QByteArray name;
        if (!c.fits) {
            EXPECT_FALSE(ftp.openParent(QString::fromStdString(c.path), &folder, &name)) << c.path.size();
        }
    }
}

// Arguments are names of any bytes but control characters (C0, DEL, and C1 in UTF-8 text); the command line keeps
// its verb and the argument's exact bytes either way.
TEST(FtpCommand, NamesAreAnyBytesWithoutControlCharacters)
{
    struct Case {
        const char* bytes;
        bool name;
    };
    const Case cases[] = {
        {"scan 1.jpg", true},
        {"\xe6\x89\xab\xe6\x8f\x8f.pdf", true},  // two Han characters
        {"\xf0\x9f\x93\x84.tif", true},          // four bytes
        {"\xef\xbf\xbd.jpg", true},              // the replacement character itself, sent as such
        {"\xc2\xa0.jpg", true},                  // U+00A0, the first after the C1 control characters
        {"\xc4\x80.jpg", true},                  // U+0100
        {"\xc9\xa8\xc3\xe8\xbc\xfe.jpg", true},  // GBK
        {"R\xe9sum\xe9.jpg", true},              // Latin-1
        {"\xb2\xc2\x85\x40.jpg", true},          // GBK whose bytes hold C2 85 between two characters
        {"a\xff.jpg", true},
        {"\xc0\xaf", true},              // no "/": two bytes that are no UTF-8
        {"\xe0\x80\xaf", true},          // the same in three bytes
        {"\xed\xa0\x80", true},          // a surrogate's form
        {"\xf4\x90\x80\x80", true},      // above U+10FFFF
        {"\xe6\x89", true},              // cut short
        {"\xe6\x89\xab\x80", true},      // a stray continuation byte
        {"\xf8\x88\x80\x80\x80", true},  // five bytes
        {"\xef\x9e\x80\xef\x9f\xbf", true},  // the characters that carry such bytes, sent as UTF-8
        {"m\rk", false},
        {"a\tb", false},
        {"\x1b[31m.jpg", false},
        {"del\x7f", false},
        {"a\xff\x1b.jpg", false},  // a control character in a name that is no UTF-8
        {"a\xc2\x85.jpg", false},  // U+0085, the C1 line end
        {"\xc2\x9b" "31m.jpg", false},  // U+009B, the C1 escape that starts a terminal command
        {"\xc2\x80", false},       // the first C1 control character
        {"\xc2\x9f", false},       // and the last
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isFileName(QByteArray(c.bytes)), c.name) << c.bytes;
        const FtpCommandLine line = parseCommandLine(QByteArray("stor ") + c.bytes);
        EXPECT_EQ(line.verb, QStringLiteral("STOR"));
        EXPECT_EQ(line.argIsName, c.name) << c.bytes;
        EXPECT_EQ(fileNameBytes(line.arg), QByteArray(c.bytes)) << c.bytes;
    }
    EXPECT_FALSE(isFileName(QByteArray("a\0b", 3)));
    EXPECT_TRUE(parseCommandLine("NOOP").argIsName);
    EXPECT_TRUE(parseCommandLine("NOOP").arg.isEmpty());
}

// While a transfer runs, the lines that arrive are looked at for ABOR as they complete, each once: in pieces, with
// the Telnet interrupt and synch before it, in any case; never a line that was looked at or taken before.
TEST(FtpCommand, ArrivedLinesAreLookedAtOnce)
{
    struct Case {
        const char* what;
        std::vector<QByteArray> pieces;
        std::vector<bool> found;  // after each piece
    };
    const Case cases[] = {
        {"in pieces", {"NOOP\r\nAB", "OR", "\r", "\n", "NOOP\r\n"}, {false, false, false, true, false}},
        {"Telnet commands, lower case, blanks", {"\xff\xf4\xff\xf2 abor  \r\n"}, {true}},
        {"a bare LF", {"ABOR\n"}, {true}},
        {"other verbs", {"ABORT\r\n", "XABOR\r\n", "ABOR x\r\n"}, {false, false, false}},
        {"two in one piece", {"ABOR\r\nABOR\r\n", "NOOP\r\n"}, {true, false}},
    };
    for (const Case& c : cases) {
        FtpLineBuffer buffer;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            buffer.append(c.pieces[i]);
            EXPECT_EQ(buffer.arrivedLineIs("ABOR"), c.found[i]) << c.what << ", piece " << i;
        }
    }

    // Lines taken before they were looked at are not looked at; once the taken lines are dropped from the
    // buffer, what arrives is still looked at from where it starts.
    FtpLineBuffer buffer;
    buffer.append("ABOR\r\nNOOP\r\n");
    QByteArray line;
    ASSERT_EQ(buffer.next(&line, 512), FtpLineBuffer::Next::Line);
    ASSERT_EQ(buffer.next(&line, 512), FtpLineBuffer::Next::Line);
    buffer.append("NOOP\r");
    EXPECT_FALSE(buffer.arrivedLineIs("ABOR"));
    buffer.append("\nAB");
    EXPECT_FALSE(buffer.arrivedLineIs("ABOR"));
    buffer.append("OR\r\n");
    EXPECT_TRUE(buffer.arrivedLineIs("ABOR"));
    EXPECT_FALSE(buffer.arrivedLineIs("ABOR"));
    EXPECT_TRUE(buffer.holds("ABOR"));
}

TEST(FtpListing, LinesInLsForm)
{
    TempDir dir;
    writeFile(dir.file("scan 1.jpg"), std::string(1234, 'x'));
    chmod(dir.file("scan 1.jpg").c_str(), 0644);
    mkdir(dir.file("A").c_str(), 0755);
    struct stat file;
    struct stat folder;
    ASSERT_EQ(lstat(dir.file("scan 1.jpg").c_str(), &file), 0);
    ASSERT_EQ(lstat(dir.file("A").c_str(), &folder), 0);
    const QDateTime now = QDateTime::fromSecsSinceEpoch(folder.st_mtim.tv_sec);

    EXPECT_EQ(ftpListLine("scan 1.jpg", file, now).toStdString(),
              "-rw-r--r-- 1 ftp ftp         1234 " +
                  QLocale::c().toString(QDateTime::fromSecsSinceEpoch(file.st_mtim.tv_sec), "MMM dd hh:mm").toStdString() +
                  " scan 1.jpg\r\n");
    const std::string line = ftpListLine("A", folder, now).toStdString();
    EXPECT_EQ(line.rfind("drwxr-xr-x 2 ftp ftp         4096 ", 0), 0u) << line;
    // Half a year away the year takes the time's place.
    const std::string old = ftpListLine("A", folder, now.addDays(200)).toStdString();
    EXPECT_NE(old.find(QLocale::c().toString(now, " MMM dd  yyyy").toStdString() + " A\r\n"), std::string::npos) << old;
}

// A folder is listed from its descriptor, in name order, without links and names no client could have sent (control
// characters); a name of any other bytes is listed as its bytes.
TEST(FtpListing, FolderFromItsDescriptor)
{
    TempDir dir;
    writeFile(dir.file("b.jpg"), "12");
    writeFile(dir.file(".hidden"), "1");
    writeFile(dir.file("m\rk.jpg"), "1");
    writeFile(dir.file("a\xff.jpg"), "1");
    mkdir(dir.file("A").c_str(), 0755);
    symlink("/etc", dir.file("etc").c_str());
    symlink("b.jpg", dir.file("c.jpg").c_str());
    const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const QDateTime now = QDateTime::currentDateTime();
    const std::string names = ".hidden\r\nA\r\na\xff.jpg\r\nb.jpg\r\n";
    EXPECT_EQ(ftpListFolder(fd, true, now).toStdString(), names);
    const QByteArray lines = ftpListFolder(fd, false, now);
    EXPECT_EQ(lines.count("\r\n"), 4) << lines.toStdString();
    EXPECT_TRUE(lines.startsWith("-rw")) << lines.toStdString();
    EXPECT_TRUE(lines.contains(" a\xff.jpg\r\n")) << lines.toStdString();
    EXPECT_TRUE(lines.endsWith(" b.jpg\r\n")) << lines.toStdString();
    // The folder can be listed again: the descriptor is still the caller's and unread.
    EXPECT_EQ(ftpListFolder(fd, true, now).toStdString(), names);
    close(fd);
}

}  // namespace
