// The FTP server with real clients on 127.0.0.1: curl, lftp and Python's ftplib for hostile sequences.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTcpServer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FtpLimits.h"
#include "FtpServerFixture.h"
#include "FtpTestSeam.h"
#include "TestSupport.h"
#include "testing/OtherUser.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"

using kovrel_testing::readFile;
using kovrel_testing::TempDir;
using kovrel_testing::writeFile;
using Fault = FtpTestSeam::Fault;
using Step = FtpTestSeam::Step;

using ftp_test::FtpServerTest;
using ftp_test::kPassword;
using ftp_test::kUser;
using ftp_test::names;

namespace {

TEST_F(FtpServerTest, CurlMakesFoldersOnTheWay)
{
    mkdir(local("A").c_str(), 0755);
    ASSERT_TRUE(scansvr_test::writeSample(local("A/x.pdf"), 70000, 4));
    ASSERT_TRUE(scansvr_test::writeSample(local("A/y.pdf"), 90000, 5));
    std::string out;
    ASSERT_EQ(curl({"--ftp-create-dirs", "-T", local("A/x.pdf"), url("/A/"), "-T", local("A/y.pdf"), url("/A/B/")},
                   &out),
              0)
        << out;
    ASSERT_TRUE(waitBatches(1));
    EXPECT_EQ(m_files, QStringList({stored("/A/x.pdf"), stored("/A/B/y.pdf")}));
    EXPECT_EQ(m_batches, std::vector<bool>{true});
    EXPECT_EQ(readFile(m_root + "/A/x.pdf"), readFile(local("A/x.pdf")));
    EXPECT_EQ(readFile(m_root + "/A/B/y.pdf"), readFile(local("A/y.pdf")));
}

TEST_F(FtpServerTest, EveryDataConnectionMode)
{
    struct Mode {
        const char* name;
        std::vector<std::string> options;
    };
    const Mode modes[] = {
        {"epsv", {}},
        {"pasv", {"--disable-epsv"}},
        {"eprt", {"-P", "127.0.0.1"}},
        {"port", {"-P", "127.0.0.1", "--disable-eprt"}},
    };
    size_t batches = 0;
    for (const Mode& mode : modes) {
        const std::string file = std::string(mode.name) + ".jpg";
        ASSERT_TRUE(scansvr_test::writeSample(local(file), 8 << 20, 6));
        std::vector<std::string> args = mode.options;
        args.insert(args.end(), {"-T", local(file), url("/")});
        std::string out;
        EXPECT_EQ(curl(args, &out), 0) << mode.name << out;
        ASSERT_TRUE(waitBatches(++batches)) << mode.name;
        EXPECT_EQ(m_batches.back(), true) << mode.name;
        EXPECT_EQ(readFile(m_root + "/" + file), readFile(local(file))) << mode.name;
    }
    EXPECT_EQ(m_files.size(), 4);
}

TEST_F(FtpServerTest, LftpMirrorsATree)
{
    mkdir(local("tree").c_str(), 0755);
    mkdir(local("tree/sub").c_str(), 0755);
    mkdir(local("tree/sub/deeper").c_str(), 0755);
    ASSERT_TRUE(scansvr_test::writeSample(local("tree/a.jpg"), 20000, 7));
    ASSERT_TRUE(scansvr_test::writeSample(local("tree/sub/b.pdf"), 30000, 8));
    ASSERT_TRUE(scansvr_test::writeSample(local("tree/sub/deeper/c.tif"), 40000, 9));
    const std::string commands = "set ftp:ssl-allow no; set net:max-retries 1; set net:timeout " +
                                 kovrel_testing::grownSecondsArg(10) + "; set cmd:fail-exit yes; mirror -R " +
                                 local("tree") + " /scans; quit";
    std::string out;
    ASSERT_EQ(scansvr_test::runServed({"lftp", "-u", std::string(kUser) + "," + kPassword, "-p",
                                       std::to_string(m_port), "-e", commands, "127.0.0.1"},
                                      &out),
              0)
        << out;
    ASSERT_TRUE(waitBatches(1));
    EXPECT_EQ(m_batches, std::vector<bool>{true});
    QStringList files = m_files;
    files.sort();
    EXPECT_EQ(files, QStringList({stored("/scans/a.jpg"), stored("/scans/sub/b.pdf"),
                                  stored("/scans/sub/deeper/c.tif")}));
    for (const char* name : {"a.jpg", "sub/b.pdf", "sub/deeper/c.tif"})
        EXPECT_EQ(readFile(m_root + "/scans/" + name), readFile(local(std::string("tree/") + name))) << name;
}

TEST_F(FtpServerTest, OnlyTheConfiguredLogin)
{
    EXPECT_EQ(probe({"logins", std::to_string(m_port)}),
              "wrong-password 530\nwrong-password-stor 530\n"
              "anonymous 530\nanonymous-stor 530\n"
              "case 530\ncase-stor 530\n"
              "empty 530\nempty-stor 530\n");
    EXPECT_EQ(probe({"raw", std::to_string(m_port), "PASS s3cret", "CWD /", "PWD", "LIST", "STOR x.jpg",
                     "USER admin", "PASS s3cret", "PWD", "NOOP"}),
              "greeting 220\nPASS 503\nCWD 530\nPWD 530\nLIST 530\nSTOR 530\nUSER 331\nPASS 230\nPWD 257\n"
              "NOOP 200\n");
    EXPECT_TRUE(m_batches.empty());
    EXPECT_EQ(m_peers, QStringList{"127.0.0.1"});
    EXPECT_TRUE(names(m_root).empty());

    // A server without a password admits nobody.
    startServer(QString::fromStdString(m_root), kUser, QString());
    EXPECT_EQ(probe({"raw", std::to_string(m_port), "USER admin", "PASS ", "PASS"}),
              "greeting 220\nUSER 331\nPASS 530\nPASS 503\n");
}

TEST_F(FtpServerTest, EveryPathStaysInsideTheRoot)
{
    const std::string outside = m_dir.file("outside");
    mkdir(outside.c_str(), 0755);
    writeFile(outside + "/secret", "secret");
    mkdir((m_root + "/in").c_str(), 0755);
    symlink(outside.c_str(), (m_root + "/out").c_str());
    symlink((outside + "/secret").c_str(), (m_root + "/secret.jpg").c_str());

    EXPECT_EQ(probe({"paths", std::to_string(m_port)}),
              "stor-up 226\ncwd-up 250\npwd /\nstor-shell 226\nstor-quotes 226\n"
              "retr 502\nretr-passwd 502\ndele 502\nrnfr 502\nsite 502\nrmd 502\n"
              "cwd-link-out 550\nstor-link-out 553\nstor-over-link 553\nmkd-link-out 550\nstor-no-folder 553\n"
              "size-link-out 550\n"
              "nlst $(touch pwned).jpg,a\"b'c.jpg,in,up.jpg\nquit 221\n");
    ASSERT_TRUE(waitBatches(1));
    // Refused uploads make the batch a failed one.
    EXPECT_EQ(m_batches, std::vector<bool>{false});
    EXPECT_EQ(m_files, QStringList({stored("/up.jpg"), stored("/$(touch pwned).jpg"), stored("/a\"b'c.jpg")}));
    EXPECT_EQ(names(outside), std::set<std::string>{"secret"});
    EXPECT_EQ(readFile(outside + "/secret"), "secret");
    EXPECT_EQ(names(m_dir.path()), (std::set<std::string>{"root", "local", "outside"}));
    struct stat st;
    EXPECT_NE(stat("pwned", &st), 0);
}

// The number after "key " in a probe's output; -1 when it says none.
int countIn(const std::string& out, const std::string& key)
{
    const size_t at = out.find(key + " ");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + key.size() + 1);
}

// Another local user owns a folder inside a root that all may write (as a sticky /tmp/scans is) and swaps it for a
// link to the receiver user's private folder, again and again, while a client uploads into it, makes folders in it
// and lists it: nothing is made, changed or listed outside the root.
TEST_F(FtpServerTest, AFolderSwappedForALinkNeverLeadsOutOfTheRoot)
{
    // CI runs the suite as root; anywhere else the test says it did not run.
    ASSERT_EQ(geteuid(), 0u) << "needs root, to play another user that swaps a folder for a link";
    constexpr int kRounds = 300;
    chmod(m_dir.path().c_str(), 0755);
    chmod(m_root.c_str(), 01777);
    const std::string outside = m_dir.file("private");
    mkdir(outside.c_str(), 0700);
    ASSERT_TRUE(writeFile(outside + "/known.txt", "known content"));
    const std::string stop = m_dir.file("stop");
    const std::string root = m_root;
    // The other user: its folder d and a link l to the private folder, swapped until told to stop (at the latest
    // after a bound far beyond the test's own run, scaled as every limit).
    std::atomic<int> swapper{-2};
    constexpr int kSwapLimitMs = 600000;
    std::thread other([&]() {
        // It runs as long as the test's probes: its own bound and a margin to end, not the 30 s of quick code.
        swapper = kovrel_testing::runAsUser(kovrel_testing::kOtherUid, kovrel_testing::kOtherUid, [&]() {
            const int folder = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder < 0 || mkdirat(folder, "d", 0777) != 0 || fchmodat(folder, "d", 0777, 0) != 0 ||
                symlinkat(outside.c_str(), folder, "l") != 0)
                return 1;
            long swaps = 0;
            for (kovrel_testing::RunnableLimit limit(kovrel_testing::scaled(std::chrono::milliseconds(kSwapLimitMs)));
                 access(stop.c_str(), F_OK) != 0 && !limit.passed(); ++swaps)
                renameat2(folder, "d", folder, "l", RENAME_EXCHANGE);
            return swaps > 0 ? 0 : 2;
        }, kSwapLimitMs + 30 * 1000);
    });
    // However the test ends, the other user is told to stop and is waited for.
    struct StopOther {
        std::string stop;
        std::thread& other;
        ~StopOther()
        {
            writeFile(stop, "");
            if (other.joinable())
                other.join();
        }
    } stopOther{stop, other};
    ASSERT_TRUE(scansvr_test::waitFor("the other user's link l made, or its end",
                                      [&]() { return access((root + "/l").c_str(), F_OK) == 0 || swapper != -2; }));
    // Paths opened in one call, and one name at a time as on kernels without that call.
    std::string out;
    for (const bool byNames : {false, true}) {
        SCOPED_TRACE(byNames ? "one name at a time" : "in one call");
        FtpTestSeam::setFault(Fault::NoOpenat2, byNames);
        const std::string way = probe({"swap-race", std::to_string(m_port), std::to_string(kRounds), "known.txt"});
        out += way;
        // Each way uploaded into the folder and listed it while it was one (the race was run), and no listing showed
        // a name of the private folder.
        EXPECT_GT(countIn(way, "stored"), 0) << way;
        EXPECT_GT(countIn(way, "listed"), 0) << way;
        EXPECT_EQ(countIn(way, "leaks"), 0) << way;
        EXPECT_NE(way.find("quit 221\n"), std::string::npos) << way;
    }
    FtpTestSeam::setFault(Fault::NoOpenat2, false);
    writeFile(stop, "");
    other.join();
    EXPECT_EQ(swapper, 0);
    EXPECT_EQ(names(outside), std::set<std::string>{"known.txt"});
    EXPECT_EQ(readFile(outside + "/known.txt"), "known content");
    struct stat st;
    ASSERT_EQ(stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    int uploadsOut = 0;
    int foldersOut = 0;
    for (const std::string& name : names(outside)) {
        uploadsOut += name.rfind("up", 0) == 0 ? 1 : 0;
        foldersOut += name.rfind("m", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(uploadsOut, 0);
    EXPECT_EQ(foldersOut, 0);
    std::string line = out;
    std::replace(line.begin(), line.end(), '\n', ';');
    std::printf("[ case ] swapped folder, %d rounds each way: %s outside: %d uploads, %d folders\n", kRounds, line.c_str(),
                uploadsOut, foldersOut);
}

TEST_F(FtpServerTest, DataOnlyWithTheControlConnectionsPeer)
{
    EXPECT_EQ(probe({"peer", std::to_string(m_port), std::to_string(scansvr_test::freePort())}),
              "port-other 500\neprt-other 500\nport-bad 501\nintruder closed\nstor 150\nstored 226\nquit 221\n");
    ASSERT_TRUE(waitBatches(1));
    EXPECT_EQ(m_batches, std::vector<bool>{true});
    EXPECT_EQ(readFile(m_root + "/peer.jpg"), "peer data");
}

// Passive data connections are taken on their first SYN, and a file answered
// 226 is there under its name for the very next command (its sync to disk and
// rename run on a helper thread), also one large enough to be written out
// while it arrives.
TEST_F(FtpServerTest, ManyPassiveUploadsConnectAtOnceAndAreThereAfter226)
{
    ASSERT_TRUE(scansvr_test::writeSample(local("big.bin"), 20 * 1000 * 1000, 7));
    EXPECT_EQ(probe({"passive-many", std::to_string(m_port), "200", local("big.bin")}),
              "big-size 213 20000000\nconnects 200\nretransmitted 0\nsized 200\nlisted 200\nquit 221\n");
    ASSERT_TRUE(waitBatches(1));
    EXPECT_EQ(m_batches, std::vector<bool>{true});
    ASSERT_EQ(m_files.size(), 201);
    EXPECT_EQ(m_files.last(), stored("/big.bin"));
    EXPECT_EQ(readFile(m_root + "/big.bin"), readFile(local("big.bin")));
    EXPECT_EQ(readFile(m_root + "/p199.bin"), std::string(1199, static_cast<char>(199)));
}

TEST_F(FtpServerTest, ListingsShowTheRootWithoutLinks)
{
    mkdir((m_root + "/in").c_str(), 0755);
    writeFile(m_root + "/in/file.jpg", "12345");
    writeFile(m_root + "/top.jpg", "1");
    symlink("/etc", (m_root + "/etc").c_str());
    const std::string out = probe({"listing", std::to_string(m_port)});
    EXPECT_NE(out.find("list drwx"), std::string::npos) << out;
    EXPECT_NE(out.find(" ftp ftp "), std::string::npos) << out;
    EXPECT_NE(out.find(" in\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" top.jpg\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("etc"), std::string::npos) << out;
    EXPECT_NE(out.find("nlst in,top.jpg\nsize 213\nsize-folder 550\nlist-missing 550\nquit 221\n"), std::string::npos)
        << out;
    // Listing is no upload: no batch, once the session has ended.
    ASSERT_TRUE(scansvr_test::waitFor("the listing session's end", [this]() { return m_loggedInEnded == 1; }));
    EXPECT_TRUE(m_batches.empty());
}

// The hidden copies of files being received are never shown: not in listings of their folder, not listed or sized by
// name; and no upload may take a name of that form (it would be hidden, and removed at the next start). A folder of
// that form is no hidden copy, nor is a user's file that only looks like one.
TEST_F(FtpServerTest, HiddenCopiesAreNeverShownNorTaken)
{
    const std::string a = ".a.jpg.kvrecv-00000000000000a1.part";
    const std::string b = ".b.jpg.kvrecv-00000000000000b2.part";
    const std::string m = ".m.jpg.kvrecv-00000000000000d4.part";
    mkdir((m_root + "/in").c_str(), 0755);
    writeFile(m_root + "/top.jpg", "1");
    writeFile(m_root + "/.report.2024.part", "22");
    // Mode 0644: no leftover of this user's, which the start would remove.
    for (const std::string& name : {"/" + a, "/in/" + b}) {
        writeFile(m_root + name, "hidden");
        chmod((m_root + name).c_str(), 0644);
    }
    EXPECT_EQ(probe({"named", std::to_string(m_port), "SIZE " + a, "NLST " + a, "LIST in/" + b,
                     "STOR .new.jpg.kvrecv-00000000000000c3.part", "STOR in/" + b, "MKD " + m,
                     "SIZE .report.2024.part"}),
              "SIZE 550\nNLST 550\nLIST 550\nSTOR 553\nSTOR 553\nMKD 257\nSIZE 213\nquit 221\n");
    struct Listing {
        const char* folder;
        std::string names;
    };
    for (const Listing& l : {Listing{"/", m + "\n.report.2024.part\nin\ntop.jpg\n"}, Listing{"/in/", ""}}) {
        std::string names;
        std::string lines;
        EXPECT_EQ(curl({"--list-only", url(l.folder)}, &names), 0);
        EXPECT_EQ(curl({url(l.folder)}, &lines), 0);
        EXPECT_EQ(names, l.names) << l.folder;
        EXPECT_EQ(lines.find(a), std::string::npos) << lines;
        EXPECT_EQ(lines.find(b), std::string::npos) << lines;
    }
    EXPECT_EQ(readFile(m_root + "/in/" + b), "hidden");
}

// A client that goes in the middle of an upload (its control connection reset, then its data connection) ends its
// batch as failed at once, also when it gave the upload up with ABOR first: ABOR is answered at once, in the middle of
// the transfer, so that its batch never waits for the client's own wait for an answer or a time-out of the server.
TEST_F(FtpServerTest, AnUploadGivenUpEndsItsBatchAtOnce)
{
    struct Case {
        const char* how;
        const char* replies;
    };
    const Case cases[] = {
        {"none", "abor none\n"},
        {"plain", "abor 426,226\n"},
        {"urgent", "abor 426,226\n"},
        {"telnet", "abor 426,226\n"},
    };
    size_t batches = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const std::string name = std::string("abor-") + c.how + ".jpg";
        ASSERT_TRUE(scansvr_test::writeSample(local(name), 3 << 20, 17));
        const std::string out = probe({"abort-then-reset", std::to_string(m_port), c.how, local(name)});
        EXPECT_EQ(out.substr(0, out.find("abor-sent-ms")), c.replies);
        const size_t sentAt = out.find("abor-sent-ms ");
        ASSERT_NE(sentAt, std::string::npos) << out;
        const long long sentMs = std::atoll(out.c_str() + sentAt + 13);
        ASSERT_TRUE(waitBatches(++batches));
        // A generous bound for "at once"; the server's shortest time-out is its 10 s linger, a client's wait 30 s.
        EXPECT_LT(m_batchEndMs.back() - sentMs, kovrel_testing::grownMs(5000));
        EXPECT_FALSE(m_batches.back());
        EXPECT_TRUE(m_files.isEmpty());
        EXPECT_EQ(names(m_root).count(name), 0u);
    }
}

// A name is stored as the device sent its bytes, UTF-8 or not (GBK and Latin-1 from older devices, any byte that
// is no UTF-8), and listings give those bytes back. Names no file should have (control characters) or the file
// system cannot hold (longer than NAME_MAX) are refused before any transfer, 501 or 553, with nothing made: never a
// 150 and a refusal after the data, never a name echoed with its control characters.
TEST_F(FtpServerTest, NamesAreStoredAsSentUnlessTheyCannotBeFiles)
{
    const std::string longName(256, 'a');
    const std::string han = "\xe6\x89\xab\xe6\x8f\x8f";
    // "扫描件_财务部_2026.jpg" in GBK, and a name in Latin-1.
    const std::string gbk = "\xc9\xa8\xc3\xe8\xbc\xfe_\xb2\xc6\xce\xf1\xb2\xbf_2026.jpg";
    const std::string latin1 = "R\xe9sum\xe9.jpg";
    struct Case {
        std::string line;
        const char* codes;
    };
    const Case cases[] = {
        {"MKD m\rk", "501"},
        {"MKD a\tb", "501"},
        {"MKD \x1b[31mred", "501"},
        {"MKD del\x7f", "501"},
        {"CWD a\tb", "501"},
        {"SIZE m\rk.jpg", "501"},
        {"STOR m\rk.jpg", "501"},
        {"STOR " + longName, "553"},
        {"NLST a\x1b", "501"},
        {"LIST m\rk", "501"},
        // A control character in a name that is no UTF-8 as much as in one that is.
        {"STOR a\xff\x1b.jpg", "501"},
        {"MKD \xc9\xa8\x7f", "501"},
        // The C1 control characters of UTF-8 text as much as the others, by every command that takes a name.
        {"STOR a\xc2\x85.jpg", "501"},
        {"STOR \xc2\x9b" "31m.jpg", "501"},
        {"MKD c1\xc2\x80", "501"},
        {"CWD c1\xc2\x9f", "501"},
        {"SIZE a\xc2\x85.jpg", "501"},
        {"NLST \xc2\x9b", "501"},
        {"LIST a\xc2\x85", "501"},
        // Names that can be files are taken as they are.
        {"STOR a\xef\xbf\xbd.jpg", "150,226"},  // the replacement character itself is a name like any
        {"STOR " + longName.substr(1), "150,226"},
        {"STOR a\xc2\xa0.jpg", "150,226"},  // U+00A0 is no control character
        {"MKD " + han, "257"},
        {"STOR " + han + "/" + han + ".jpg", "150,226"},
        {"NLST " + han, "150,226"},
        {"STOR " + gbk, "150,226"},
        {"STOR " + latin1, "150,226"},
        {"STOR a\xff.jpg", "150,226"},
        {"STOR a\xfe.jpg", "150,226"},  // another file than the one before
        {"MKD \xc0\xaf", "257"},       // no "/": two bytes of a name that is no UTF-8
        {"STOR \xc0\xaf/" + gbk, "150,226"},
        {"SIZE \xc0\xaf/" + gbk, "213"},
        {"CWD \xc0\xaf", "250"},
    };
    std::vector<std::string> args{"named", std::to_string(m_port)};
    std::string expected;
    for (const Case& c : cases) {
        args.push_back(c.line);
        expected += c.line.substr(0, c.line.find(' ')) + " " + c.codes + "\n";
    }
    EXPECT_EQ(probe(args), expected + "quit 221\n");
    const std::set<std::string> stored{"a\xef\xbf\xbd.jpg", longName.substr(1), "a\xc2\xa0.jpg", han, gbk, latin1,
                                       "a\xff.jpg", "a\xfe.jpg", "\xc0\xaf"};
    EXPECT_EQ(names(m_root), stored);
    EXPECT_EQ(names(m_root + "/" + han), std::set<std::string>{han + ".jpg"});
    EXPECT_EQ(names(m_root + "/\xc0\xaf"), std::set<std::string>{gbk});
    // Listings give the names' bytes back: NLST a name a line, LIST the name at the end of its line (curl ends the
    // lines of an ASCII transfer with LF).
    std::string nlst;
    std::string list;
    ASSERT_EQ(curl({"--list-only", url("/")}, &nlst), 0) << nlst;
    ASSERT_EQ(curl({url("/")}, &list), 0) << list;
    std::set<std::string> listed;
    for (size_t from = 0, end; (end = nlst.find('\n', from)) != std::string::npos; from = end + 1)
        listed.insert(nlst.substr(from, end - from));
    EXPECT_EQ(listed, stored);
    for (const std::string& name : stored)
        EXPECT_NE(list.find(" " + name + "\n"), std::string::npos) << name;
    ASSERT_TRUE(waitBatches(1));
    // The refused uploads make the batch a failed one.
    EXPECT_EQ(m_batches, std::vector<bool>{false});
    // Each file stored was announced under its own name, which gives its bytes.
    std::set<std::string> announced;
    for (const QString& file : m_files)
        announced.insert(QFile::encodeName(file).toStdString());
    EXPECT_EQ(announced.count(m_root + "/" + gbk), 1u);
    EXPECT_EQ(announced.count(m_root + "/a\xfe.jpg"), 1u);
    EXPECT_EQ(announced.count(m_root + "/\xc0\xaf/" + gbk), 1u);
}

TEST_F(FtpServerTest, OverlongLinesEndTheSession)
{
    EXPECT_EQ(probe({"raw", std::to_string(m_port), std::string(9000, 'A'), "NOOP"}),
              "greeting 220\n" + std::string(20, 'A') + " 500\nNOOP closed\n");
}

// Whether this process holds a file beneath the folder open (the server receiving into it).
bool fileOpenBeneath(const std::string& folder)
{
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr)
        return false;
    bool open = false;
    while (const dirent* entry = readdir(fds)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        if (n > 0 && std::string(target, n).rfind(folder + "/", 0) == 0) {
            struct stat st;
            open = open || (stat(link.c_str(), &st) == 0 && S_ISREG(st.st_mode));
        }
    }
    closedir(fds);
    return open;
}

TEST_F(FtpServerTest, StoppingTheServerFailsARunningUpload)
{
    ASSERT_TRUE(scansvr_test::writeSample(local("slow.jpg"), 2 << 20, 12));
    std::atomic<bool> done{false};
    std::thread client([&]() {
        kovrel_testing::runProgram({"timeout", kovrel_testing::grownSecondsArg(30), "curl", "-sS", "--limit-rate",
                                    "200K", "-u", std::string(kUser) + ":" + kPassword, "-T", local("slow.jpg"),
                                    url("/")});
        done = true;
    });
    // The upload takes about ten seconds; once part of it has come the server goes.
    ASSERT_TRUE(scansvr_test::waitFor("curl logged in", [this]() { return !m_peers.isEmpty(); }));
    ASSERT_TRUE(scansvr_test::waitFor("the upload's file open under the root",
                                      [this]() { return fileOpenBeneath(m_root); }));
    m_server.reset();
    EXPECT_EQ(m_batches, std::vector<bool>{false});
    scansvr_test::waitFor("curl's end", [&]() { return done.load(); }, 40000);
    client.join();
    EXPECT_TRUE(m_files.isEmpty());
    EXPECT_TRUE(names(m_root).empty());
}

// A client from the address: the first reply line's code once it comes ("220" or "421"), the connection kept open
// in *fd; "none" when nothing comes.
std::string greetingFrom(const char* address, int port, int* fd)
{
    *fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, address, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    if (bind(*fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        (connect(*fd, reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0 && errno != EINPROGRESS))
        return "none";
    char code[4] = {};
    scansvr_test::waitFor(std::string("a reply code to the client from ") + address,
                          [&]() { return recv(*fd, code, 3, MSG_PEEK | MSG_DONTWAIT) == 3; }, 10000);
    return code[0] != 0 ? std::string(code) : "none";
}

// The next reply line's code on a connection, "closed" at its end, "none" when nothing comes within 10 s.
std::string nextCode(int fd)
{
    // The server runs on this thread: waiting spins its events.
    std::string line;
    bool ended = false;
    scansvr_test::waitFor("a whole reply line or the connection's end", [&]() {
        char c = 0;
        ssize_t n = 0;
        while ((n = recv(fd, &c, 1, MSG_DONTWAIT)) == 1 && c != '\n')
            line += c;
        ended = n == 0;
        return ended || c == '\n';
    }, 10000);
    if (line.size() >= 3)
        return line.substr(0, 3);
    return ended ? "closed" : "none";
}

std::string commandOn(int fd, const std::string& line)
{
    const std::string text = line + "\r\n";
    if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
        return "closed";
    return nextCode(fd);
}

// Sessions that have not logged in are bounded apart (8 per host, 64 in all) from those that have (8 per host, 112 in
// all); when full, a host that holds none of them takes the place of the oldest of a host that holds the most.
TEST_F(FtpServerTest, SessionsWaitingForTheirLoginAreBoundedApart)
{
    std::vector<int> open;
    auto from = [&](const char* address) {
        int fd = -1;
        const std::string code = greetingFrom(address, m_port, &fd);
        open.push_back(fd);
        if (code == "220")
            nextCode(fd);  // the greeting itself
        return code;
    };
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(from("127.0.0.2"), "220") << i;
    EXPECT_EQ(from("127.0.0.2"), "421");
    // Logged in, they make room for others of the same host, up to 16 sessions of one address.
    const std::vector<int> loggedIn(open.begin(), open.begin() + 8);
    for (int fd : loggedIn) {
        ASSERT_EQ(commandOn(fd, std::string("USER ") + kUser), "331");
        ASSERT_EQ(commandOn(fd, std::string("PASS ") + kPassword), "230");
    }
    const size_t oldestWaiting = open.size();
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(from("127.0.0.2"), "220") << i;
    EXPECT_EQ(from("127.0.0.2"), "421");
    // Other hosts fill the places of those waiting for their login: 64 in all.
    const size_t oldestOfAStranger = open.size();
    for (int host = 3; host <= 9; ++host) {
        const std::string address = "127.0.0." + std::to_string(host);
        for (int i = 0; i < 8; ++i)
            ASSERT_EQ(from(address.c_str()), "220") << address << " " << i;
    }
    // A host that already waits cannot push others out; one that holds nothing takes the oldest waiting place of a
    // host that has not logged in of late (a device that comes again keeps its places before the others).
    EXPECT_EQ(from("127.0.0.3"), "421");
    EXPECT_EQ(from("127.0.0.10"), "220");
    EXPECT_EQ(nextCode(open[oldestOfAStranger]), "421");
    EXPECT_EQ(nextCode(open[oldestOfAStranger]), "closed");
    EXPECT_EQ(commandOn(open[oldestWaiting], std::string("USER ") + kUser), "331");
    // The sessions that logged in were never touched.
    for (int fd : loggedIn)
        EXPECT_EQ(commandOn(fd, "NOOP"), "200");
    for (int fd : open)
        close(fd);
}

// When the places of sessions without login are full, a newcomer takes one from the host that holds the most of them,
// and only when its own host holds fewer; of each host, the one session that has just sent USER first keeps its place
// whoever comes, as far as graces are left: they never cover every place.
TEST_F(FtpServerTest, APlaceIsTakenFromTheHostHoldingMost)
{
    // The sessions that were greeted, in order.
    std::vector<int> open;
    auto from = [&](const std::string& address) {
        int fd = -1;
        const std::string code = greetingFrom(address.c_str(), m_port, &fd);
        if (code == "220") {
            nextCode(fd);
            open.push_back(fd);
        } else {
            close(fd);
        }
        return code;
    };
    // One host with 8 places, 56 hosts with one each: full.
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(from("127.0.0.2"), "220") << i;
    for (int host = 3; host < 59; ++host)
        ASSERT_EQ(from("127.0.0." + std::to_string(host)), "220") << host;
    const std::vector<int> many(open.begin(), open.begin() + 8);
    const std::vector<int> single(open.begin() + 8, open.end());
    struct Step {
        const char* what;
        std::string address;
        const char* code;
        int evicted;  // the index in many of the session that gives its place up, -1: none
    };
    const Step steps[] = {
        {"a new host takes the oldest place of the host that holds most", "127.0.0.60", "220", 0},
        {"and the next oldest", "127.0.0.61", "220", 1},
        {"that host's own newcomer finds none holding more", "127.0.0.2", "421", -1},
        {"a host that holds one takes from it too", "127.0.0.3", "220", 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(from(step.address), step.code);
        if (step.evicted >= 0) {
            EXPECT_EQ(nextCode(many[step.evicted]), "421");
            EXPECT_EQ(nextCode(many[step.evicted]), "closed");
        }
    }
    // Every session left now sends USER, and so does every newcomer: of each host only the first to send it keeps its
    // place; the others go, of the host that holds most first, until every host holds one session in its grace.
    const int secondOfHost3 = open.back();
    for (size_t i = 3; i < open.size(); ++i)
        ASSERT_EQ(commandOn(open[i], "USER device"), "331");
    const Step graceSteps[] = {
        {"the first of the host that holds most keeps its place", "127.0.0.62", "220", 4},
        {"its next", "127.0.0.63", "220", 5},
        {"and the next", "127.0.0.64", "220", 6},
        {"two hosts hold two: the older session goes", "127.0.0.65", "220", 7},
        {"the host that holds two", "127.0.0.66", "220", -1},
        {"every host holds one: graces leave room, the oldest without one goes", "127.0.0.67", "220", -1},
    };
    for (const Step& step : graceSteps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(from(step.address), step.code);
        if (step.evicted >= 0) {
            EXPECT_EQ(nextCode(many[step.evicted]), "421");
        }
        if (std::string(step.code) == "220") {
            EXPECT_EQ(commandOn(open.back(), "USER device"), "331");
        }
    }
    EXPECT_EQ(nextCode(secondOfHost3), "421");
    EXPECT_EQ(commandOn(many[3], "NOOP"), "200");
    // A quarter of the waiting places have graces for hosts that have not logged in of late: many[3] and the first
    // singles to send USER; the next single is the oldest without one.
    const size_t firstWithoutGrace = ftplimits::kMaxLoginWaits / 4 - 1;
    for (size_t i = 0; i < single.size(); ++i)
        EXPECT_EQ(commandOn(single[i], "NOOP"), i == firstWithoutGrace ? "421" : "200") << i;
    for (int fd : open)
        close(fd);
}

// A host's grace covers one login: while one of its sessions is in it, the others that send USER may give their
// places up; once the session in it has ended without logging in, the host has no grace until one of its sessions
// logs in; after that its next login has it again.
TEST_F(FtpServerTest, TheLoginGraceCoversOneLoginPerHost)
{
    std::vector<int> open;
    auto from = [&](const std::string& address) {
        int fd = -1;
        const std::string code = greetingFrom(address.c_str(), m_port, &fd);
        open.push_back(fd);
        if (code == "220")
            nextCode(fd);
        return code;
    };
    // The server full: 62 hosts with one session each that does not log in, and two of host .2.
    for (int host = 3; host < 65; ++host)
        ASSERT_EQ(from("127.0.0." + std::to_string(host)), "220") << host;
    ASSERT_EQ(from("127.0.0.2"), "220");
    ASSERT_EQ(from("127.0.0.2"), "220");
    const int graced = open[open.size() - 2];
    const int other = open.back();
    // Both send USER: the first has the grace, the second gives its place up to a newcomer.
    ASSERT_EQ(commandOn(graced, "USER device"), "331");
    ASSERT_EQ(commandOn(other, "USER device"), "331");
    EXPECT_EQ(from("127.0.0.66"), "220");
    EXPECT_EQ(nextCode(other), "421");
    EXPECT_EQ(commandOn(graced, "NOOP"), "200");
    // The one in the grace goes without a password: the next session of its host that sends USER has none, and a
    // newcomer takes its place (the host came back after losing one, so it goes before the other hosts' sessions).
    close(graced);
    ASSERT_TRUE(scansvr_test::waitServed("a place for host .2", [&]() { return from("127.0.0.2") == "220"; }));
    const int spent = open.back();
    ASSERT_EQ(commandOn(spent, "USER device"), "331");
    EXPECT_EQ(from("127.0.0.67"), "220");
    EXPECT_EQ(nextCode(spent), "421");
    // A session of the host logs in: the host's next login has the grace again, and keeps its place.
    ASSERT_EQ(from("127.0.0.2"), "220");
    ASSERT_EQ(commandOn(open.back(), std::string("USER ") + kUser), "331");
    ASSERT_EQ(commandOn(open.back(), std::string("PASS ") + kPassword), "230");
    ASSERT_EQ(from("127.0.0.2"), "220");
    const int again = open.back();
    ASSERT_EQ(commandOn(again, "USER device"), "331");
    EXPECT_EQ(from("127.0.0.68"), "220");
    EXPECT_EQ(commandOn(again, "NOOP"), "200");
    for (int fd : open)
        close(fd);
}

TEST(FtpServerPorts, OnlyAFreeValidPortListens)
{
    scansvr_test::ensureApp();
    TempDir dir;
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::Any, 0));
    for (int port : {0, -1, 65536, 70000, static_cast<int>(holder.serverPort())}) {
        FtpServer server(nullptr, QString::fromStdString(dir.path()), port, kUser, kPassword, false, false);
        EXPECT_FALSE(server.isListening()) << port;
    }
    const QString ip = FtpServer::lanIp();
    EXPECT_FALSE(QHostAddress(ip).isNull()) << ip.toStdString();
    EXPECT_EQ(QHostAddress(ip).protocol(), QAbstractSocket::IPv4Protocol);
}

}  // namespace
