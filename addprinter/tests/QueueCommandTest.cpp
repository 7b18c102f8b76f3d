// Queue creation with options and renaming through lpadmin, against the private scheduler.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <QVector>

#include <map>
#include <string>

#include "QueueTestEnv.h"
#include "commoninterface.h"
#include "common/ProgramPaths.h"
#include "lpadmin.h"
#include "testing/StubPrograms.h"
#include "testing/CupsdFixture.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

using namespace queue_testing;

namespace {

// Runs addPrinter, renamePrinterName, shellCmd and the installer's update mode against the
// scheduler behind cupsd(), and checks both the queue that results and the record text handed
// back. Where a test has to see the lpadmin calls or make them fail, a FakeLpadmin stands in and
// its recorded argument lists are compared. addPrinter works in two steps, one call that creates
// the queue and a second that sets the options, and the expected call counts follow from that. The
// tests share one scheduler, so each removes the queues it made, in its body or in TearDown.
const std::string kTrays = "Kovrel_RV8320DN_Series_PCL.ppd";  // OptTray1, OptTray2
const std::string kPrints = "Kovrel_KV4583_Series_PCL.ppd";   // a model the raster filter prints

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// The record is a text to read and cut apart, not a shell command: values stand between the quotes
// unescaped. It leaves out the installable options even when addPrinter got some, and names the
// PPD without the root that lpadmin is given in front of it.
std::string expectedRecord(const std::string& name, const std::string& desc, const std::string& uri,
                           const std::string& ppd)
{
    return "lpadmin -p '" + name + "' -D '" + desc + "' -E -v '" + uri + "' -P '" + ppd +
           "' -o printer-is-shared=false";
}

// Creates a queue with addPrinter; the record in *record.
bool add(const std::string& name, const std::string& uri, const std::string& ppdFile, QVector<QString> options = {},
         QString* record = nullptr, const std::string& desc = "Kovrel RV8320DN")
{
    QString r;
    const bool ok = CommonInterface::addPrinter(q(uri), q(name), q(desc), q(tablePpd(ppdFile)), options, r);
    // Handed over before the result is looked at, so a caller gets the record of a failed creation
    // too.
    if (record != nullptr)
        *record = r;
    return ok;
}

}  // namespace

TEST(QueueCommands, AddPrinterCreatesTheQueueWithItsOptions)
{
    kovrel_testing::SocketPrinter printer;
    QString record;
    ASSERT_TRUE(add("Kovrel-RV8320DN", printer.uri(), kTrays, {"OptTray1=Installed"}, &record));
    EXPECT_EQ(record.toStdString(),
              expectedRecord("Kovrel-RV8320DN", "Kovrel RV8320DN", printer.uri(), tablePpd(kTrays)));
    EXPECT_EQ(client({"lpstat", "-v", "Kovrel-RV8320DN"}),
              "device for Kovrel-RV8320DN: " + printer.uri() + "\n");
    // Read back from the scheduler, this shows that the -o of the creating call took effect and is
    // not just text in the record.
    EXPECT_NE(client({"lpoptions", "-p", "Kovrel-RV8320DN"}).find("printer-is-shared=false"), std::string::npos);
    EXPECT_NE(client({"lpstat", "-l", "-p", "Kovrel-RV8320DN"}).find("Description: Kovrel RV8320DN"),
              std::string::npos);
    const std::string ppd = queuePpd("Kovrel-RV8320DN");
    EXPECT_EQ(defaultChoice(ppd, "OptTray1"), "Installed");
    // Only OptTray1 was asked for; the second tray keeps the default of its PPD.
    EXPECT_EQ(defaultChoice(ppd, "OptTray2"), "NotInstalled");
    EXPECT_NE(ppd.find("*ModelName: \"Kovrel RV8320DN Series\""), std::string::npos);
    removeQueue("Kovrel-RV8320DN");
}

TEST(QueueCommands, TextsReachTheQueueAsUtf8)
{
    kovrel_testing::SocketPrinter printer;
    // Characters of two and three bytes in UTF-8: a conversion through Latin-1 or a byte count
    // taken for a character count would show in the description.
    const std::string desc = "凯沃 Drucker für Büro";
    ASSERT_TRUE(add("utf8-queue", printer.uri(), kTrays, {}, nullptr, desc));
    EXPECT_NE(client({"lpstat", "-l", "-p", "utf8-queue"}).find("Description: " + desc), std::string::npos);
    removeQueue("utf8-queue");
}

TEST(QueueCommands, RefusedQueuesGiveFalseWithTheRecord)
{
    struct Case {
        const char* name;
        const char* uri;
        std::string ppd;
    };
    // Each case has a single cause of failure: a bad URI with a good PPD, then a well-formed URI
    // with a PPD that does not exist.
    const Case cases[] = {
        {"bad-uri", "no uri at all", tablePpd(kTrays)},
        {"no-ppd", "socket://127.0.0.1:9", "/usr/share/cups/model/kovrel/Kovrel_NoSuchModel_Series_PCL.ppd"},
    };
    for (const Case& c : cases) {
        QString record;
        EXPECT_FALSE(CommonInterface::addPrinter(c.uri, c.name, "Kovrel RV8320DN", q(c.ppd), {"OptTray1=Installed"},
                                                 record))
            << c.name;
        // The record is filled in although no queue was made.
        EXPECT_EQ(record.toStdString(), expectedRecord(c.name, "Kovrel RV8320DN", c.uri, c.ppd));
        EXPECT_FALSE(queueExists(c.name)) << c.name;
    }
}

TEST(QueueCommands, ArgumentsReachLpadminWhole)
{
    FakeLpadmin lpadmin;
    // In a shell this name would close its quotes and start a second command, and the description
    // would run a substitution. Both must arrive as one argument each, byte for byte.
    const QString name = "q'; touch /tmp/x #";
    const QString desc = "Kovrel $(id) \"RV\" 'x'";
    const QString uri = "socket://[fe80::1+eth0]:9100";
    QString record;
    ASSERT_TRUE(CommonInterface::addPrinter(uri, name, desc, q(tablePpd(kTrays)), {"A=1", "B=two words"}, record));
    const auto calls = lpadmin.calls();
    ASSERT_EQ(calls.size(), 2u);
    // The PPD argument carries root() in front, unlike the path in the record.
    const std::vector<std::string> create = {"-p", name.toStdString(), "-D", desc.toStdString(), "-E", "-v",
                                             uri.toStdString(), "-P", root() + tablePpd(kTrays), "-o",
                                             "printer-is-shared=false"};
    EXPECT_EQ(calls[0], create);
    // All options go into one call, each behind its own -o, and the blank in "two words" does not
    // split the argument.
    EXPECT_EQ(calls[1], (std::vector<std::string>{"-p", name.toStdString(), "-o", "A=1", "-o", "B=two words"}));
}

TEST(QueueCommands, OneCommandWithoutOptionsAndNoneAfterAFailure)
{
    {
        // With an empty option list the second call is left out.
        FakeLpadmin lpadmin;
        QString record;
        EXPECT_TRUE(CommonInterface::addPrinter("socket://h:9100", "a", "d", "p", {}, record));
        EXPECT_EQ(lpadmin.calls().size(), 1u);
    }
    {
        // The creating call fails, so the options are not tried: one call, and still a full
        // record.
        FakeLpadmin lpadmin(1);
        QString record;
        EXPECT_FALSE(CommonInterface::addPrinter("socket://h:9100", "a", "d", "p", {"A=1"}, record));
        EXPECT_EQ(lpadmin.calls().size(), 1u);
        EXPECT_EQ(record.toStdString(), expectedRecord("a", "d", "socket://h:9100", "p"));
    }
    {
        FakeLpadmin lpadmin;
        // The creating call succeeds and the one with the options fails. addPrinter reports false
        // for that as well, so false does not mean that no queue was created.
        lpadmin.failFrom(2, 3);
        QString record;
        EXPECT_FALSE(CommonInterface::addPrinter("socket://h:9100", "a", "d", "p", {"A=1"}, record));
        EXPECT_EQ(lpadmin.calls().size(), 2u);
    }
}

TEST(QueueCommands, AQueueOfAKnownModelPrints)
{
    kovrel_testing::SocketPrinter printer;
    ASSERT_TRUE(add("prints", printer.uri(), kPrints, {}, nullptr, "Kovrel KV4583"));
    kovrel_testing::TempDir dir("addprinter-job");
    const std::string pdf = dir.file("page.pdf");
    // Ghostscript makes a one-page A4 PDF with a single word on it, so the job has to pass the
    // whole filter chain.
    ASSERT_EQ(kovrel_testing::runProgram({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                                          "-sPAPERSIZE=a4", "-sOutputFile=" + pdf, "-c",
                                          "/Helvetica findfont 24 scalefont setfont 72 700 moveto (Kovrel) show showpage"}),
              0);
    std::string out;
    ASSERT_EQ(cupsd().run({"lp", "-d", "prints", pdf}, &out), 0) << out;
    // lp returns once the job is queued; filtering and sending come later. Hence the wait of up to
    // 120000 ms, two minutes, with the scheduler's log shown if nothing arrives.
    ASSERT_TRUE(printer.waitForJobs(1, 120000)) << cupsd().errorLog();
    const std::string job = printer.jobs().front();
    // rfind from position 0 can match only at the very start, so this asks whether the job begins
    // with the escape sequence that opens a PJL job.
    EXPECT_EQ(job.rfind("\x1b%-12345X", 0), 0u);
    // The opening sequence alone is 9 bytes; more than 100 shows that page data followed it.
    EXPECT_GT(job.size(), 100u);
    removeQueue("prints");
}

// Three queues made by addPrinter, each with its own option choice.
class RenameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ren0 and ren1 differ in the tray that is installed, so a rename that took its options
        // from the wrong queue would show.
        const char* trays[] = {"OptTray1=Installed", "OptTray2=Installed", "OptTray1=NotInstalled"};
        for (int i = 0; i < 3; ++i) {
            const std::string name = "ren" + std::to_string(i);
            QString record;
            ASSERT_TRUE(add(name, m_printer.uri(), kTrays, {trays[i]}, &record));
            m_records[i] = record;
        }
        // The PPDs are read once all three queues stand, as the state that a rename must leave
        // alone.
        for (int i = 0; i < 3; ++i)
            m_ppds[i] = queuePpd("ren" + std::to_string(i));
    }
    void TearDown() override
    {
        // No test creates all of these, so removeQueue is also called for names that have no
        // queue.
        for (const char* name : {"ren0", "ren1", "ren2", "renamed", "foreign", "other"})
            removeQueue(name);
    }
    kovrel_testing::SocketPrinter m_printer;
    // The index here is also the key of the name map given to renamePrinterName: {1, "renamed"}
    // means the queue of record 1. Tests pass a copy, because the call rewrites the records in
    // place.
    std::map<int, QString> m_records;
    std::string m_ppds[3];
};

TEST_F(RenameTest, OnlyTheRenamedQueueChanges)
{
    std::map<int, QString> records = m_records;
    const int result = CommonInterface::renamePrinterName(records, {{0, "ren0"}, {1, "renamed"}, {2, "ren2"}});
    // Of the results, 0 means renamed, 1 that there was nothing to rename, and -1 that a rename
    // failed or was refused.
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(queueExists("ren1"));
    ASSERT_TRUE(queueExists("renamed"));
    EXPECT_EQ(client({"lpstat", "-v", "renamed"}), "device for renamed: " + m_printer.uri() + "\n");
    EXPECT_NE(client({"lpoptions", "-p", "renamed"}).find("printer-is-shared=false"), std::string::npos);
    // ren1 was made with OptTray2 installed; the new queue must carry that over, although the
    // record does not hold it.
    EXPECT_EQ(defaultChoice(queuePpd("renamed"), "OptTray2"), "Installed");
    EXPECT_EQ(records[1].toStdString(),
              expectedRecord("renamed", "Kovrel RV8320DN", m_printer.uri(), tablePpd(kTrays)));
    // The others are untouched, options and all.
    EXPECT_EQ(records[0], m_records[0]);
    EXPECT_EQ(records[2], m_records[2]);
    EXPECT_EQ(queuePpd("ren0"), m_ppds[0]);
    EXPECT_EQ(queuePpd("ren2"), m_ppds[2]);
    EXPECT_EQ(defaultChoice(queuePpd("ren0"), "OptTray1"), "Installed");
}

TEST_F(RenameTest, QueuesMissingFromTheNameMapStay)
{
    std::map<int, QString> records = m_records;
    // Indexes 0 and 2 have no entry, which must count as "keep the name", not as an empty new
    // name.
    EXPECT_EQ(CommonInterface::renamePrinterName(records, {{1, "renamed"}}), 0);
    EXPECT_TRUE(queueExists("ren0"));
    EXPECT_TRUE(queueExists("ren2"));
    EXPECT_TRUE(queueExists("renamed"));
    EXPECT_EQ(queuePpd("ren0"), m_ppds[0]);
}

TEST_F(RenameTest, NoChangeRunsNothing)
{
    FakeLpadmin lpadmin;
    std::map<int, QString> records = m_records;
    EXPECT_EQ(CommonInterface::renamePrinterName(records, {{0, "ren0"}, {1, "ren1"}, {2, "ren2"}}), 1);
    // CUPS names compare without letter case: no new name either.
    EXPECT_EQ(CommonInterface::renamePrinterName(records, {{0, "REN0"}}), 1);
    EXPECT_TRUE(lpadmin.calls().empty());
    EXPECT_EQ(records, m_records);
}

TEST_F(RenameTest, ANameAnotherDestinationHasIsRefused)
{
    // This queue is in none of the records, so the name check has to ask the scheduler as well.
    ASSERT_TRUE(cupsd().addQueue("foreign", builtPpd(kTrays), m_printer.uri()));
    const std::string foreignPpd = queuePpd("foreign");
    // The three names are a queue from elsewhere, the same in other letter case, and a queue of
    // the same set. lpadmin -p on an existing name would change that queue instead of making one,
    // hence the PPD comparisons after the loop.
    for (const char* taken : {"foreign", "FOREIGN", "ren2"}) {
        std::map<int, QString> records = m_records;
        EXPECT_EQ(CommonInterface::renamePrinterName(records, {{0, taken}}), -1) << taken;
        EXPECT_EQ(records[0], m_records[0]);
        EXPECT_TRUE(queueExists("ren0"));
        EXPECT_EQ(queuePpd("ren0"), m_ppds[0]);
    }
    EXPECT_EQ(queuePpd("foreign"), foreignPpd);
    EXPECT_EQ(queuePpd("ren2"), m_ppds[2]);
}

TEST_F(RenameTest, AFailingLpadminKeepsTheOldQueue)
{
    FakeLpadmin lpadmin(1);
    std::map<int, QString> records = m_records;
    EXPECT_EQ(CommonInterface::renamePrinterName(records, {{1, "renamed"}, {2, "other"}}), -1);
    // A record may take the new name only once the new queue exists, and the old queue may go only
    // after that; otherwise a failure would lose the printer.
    EXPECT_EQ(records, m_records);
    EXPECT_TRUE(queueExists("ren1"));
    EXPECT_TRUE(queueExists("ren2"));
    // Both renames were tried.
    EXPECT_EQ(lpadmin.calls().size(), 2u);
}

TEST(QueueCommands, ShellCmdResults)
{
    QString out = "untouched";
    QString err = "untouched";
    // The sleep outlasts the limit of 200 ms. A timeout gives -2 and leaves both output strings as
    // they were.
    EXPECT_EQ(CommonInterface::shellCmd("/bin/sleep 5", out, err, 200), -2);
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(err, "untouched");
    EXPECT_EQ(CommonInterface::shellCmd("/bin/sh -c \"echo oops >&2; exit 2\"", out, err, 10000), -1);
    // A program that ends with a code other than 0 gives -1, and the error text combines its exit
    // code, here 2, with what it wrote to stderr.
    EXPECT_EQ(err, "err 2, string: oops\n");
    EXPECT_EQ(CommonInterface::shellCmd("/usr/bin/printf \"a b|c\"", out, err, 10000), 0);
    EXPECT_EQ(out, "a b|c");
    // No shell: a pipe is a plain argument.
    EXPECT_EQ(CommonInterface::shellCmd("/bin/echo x | tr x y", out, err, 10000), 0);
    EXPECT_EQ(out, "x | tr x y\n");
    // No PATH: a program named without its absolute path does not start, even one that PATH holds.
    out = err = "untouched";
    // A bare name, a relative path and an empty command all give -2, the same result as a timeout.
    for (const char* command : {"sh -c \"exit 0\"", "no-such-program-here", "./sh", ""}) {
        EXPECT_EQ(CommonInterface::shellCmd(command, out, err, 10000), -2) << command;
        EXPECT_EQ(out, "untouched") << command;
        EXPECT_EQ(err, "untouched") << command;
    }
}

// lpadmin runs from its place in the program table: a desktop user's PATH
// lacks /usr/sbin, and whatever PATH holds first is never run instead.
TEST(QueueCommands, LpadminRunsFromItsPlaceNeverFromPath)
{
    kovrel_testing::StubPrograms onPath;
    onPath.add("lpadmin", "exit 0");
    const std::string place = kovrel::programPath(kovrel::Program::Lpadmin);
    // With its place empty, the stub on PATH is the lpadmin a search would find. It exits with 0,
    // so a fallback to PATH would turn the result below into true.
    ASSERT_EQ(unlink(place.c_str()), 0);
    QString record;
    EXPECT_FALSE(CommonInterface::addPrinter("socket://h:9100", "a", "d", "p", {}, record));
    EXPECT_EQ(onPath.calls(), "") << "the lpadmin on PATH ran";
    ASSERT_EQ(symlink("/usr/sbin/lpadmin", place.c_str()), 0);
    FakeLpadmin atItsPlace;
    EXPECT_TRUE(CommonInterface::addPrinter("socket://h:9100", "a", "d", "p", {}, record));
    EXPECT_EQ(atItsPlace.calls().size(), 1u);
    EXPECT_EQ(onPath.calls(), "");
}

// A user outside the scheduler's SystemGroup (lpadmin): CUPS refuses the
// queue, and the installer counts that as the failure it is, for creation,
// options and the update mode alike.
TEST(QueueCommands, AQueueCupsRefusesIsAFailure)
{
    if (getuid() != 0)
        GTEST_SKIP() << "another user's lpadmin needs root";
    // A root open to every user, its lpadmin the real one run as nobody.
    kovrel_testing::TempDir other("addprinter-nobody");
    // The stub's lpadmin runs as uid 65534, which must be able to pass through this folder to
    // reach the PPD.
    chmod(other.path().c_str(), 0755);
    ASSERT_EQ(kovrel_testing::runProgram({"mkdir", "-p", "-m", "755", other.file("usr/share/cups/model/kovrel"),
                                          other.file("usr/sbin"), other.file("etc/cups")}),
              0);
    ASSERT_TRUE(kovrel_testing::writeFile(other.path() + tablePpd(kTrays), kovrel_testing::readFile(builtPpd(kTrays))));
    // If that user could not read the PPD, lpadmin would fail on the file and the refusal by CUPS
    // would go untested.
    chmod((other.path() + tablePpd(kTrays)).c_str(), 0644);
    ASSERT_EQ(symlink((cupsd().serverRoot() + "/ppd").c_str(), other.file("etc/cups/ppd").c_str()), 0);
    // The root of the other tests is back however this one ends.
    struct RootSwap {
        // KOVREL_ROOT must be set by now, since a std::string cannot be built from a null getenv
        // result.
        std::string saved = getenv("KOVREL_ROOT");
        explicit RootSwap(const std::string& root) { setenv("KOVREL_ROOT", root.c_str(), 1); }
        ~RootSwap() { setenv("KOVREL_ROOT", saved.c_str(), 1); }
    } swap(other.path());
    kovrel_testing::StubPrograms stubs;
    // Dropping uid and gid is not enough: a supplementary group kept from root could still be in
    // SystemGroup. exec makes lpadmin's exit code that of the stub, and stderr is kept for the
    // check below.
    stubs.add(kovrel::Program::Lpadmin,
              "exec setpriv --reuid=65534 --regid=65534 --clear-groups /usr/sbin/lpadmin \"$@\" "
              "2>>\"$FAKE_DIR/lpadmin.err\"\n");
    kovrel_testing::SocketPrinter printer;
    QString record;
    EXPECT_FALSE(add("refused", printer.uri(), kTrays, {"OptTray1=Installed"}, &record));
    EXPECT_FALSE(queueExists("refused"));
    // Shows that the scheduler refused, rather than lpadmin failing for some other reason.
    EXPECT_NE(kovrel_testing::readFile(stubs.folder() + "/lpadmin.err").find("Forbidden"), std::string::npos)
        << kovrel_testing::readFile(stubs.folder() + "/lpadmin.err");

    // A queue root made: the user may neither set its options nor update it.
    ASSERT_TRUE(cupsd().addQueue("theirs", builtPpd(kTrays), printer.uri()));
    EXPECT_FALSE(run_lpadmin(QStringList{"-p", "theirs", "-o", "OptTray1=Installed"}));
    std::string err;
    // The installer exits with 0 even though the queue could not be updated; the failure shows
    // only in its messages.
    EXPECT_EQ(runInstaller({"update"}, &err), 0);
    EXPECT_NE(err.find(") theirs\n   Operate update..\n"), std::string::npos) << err;
    EXPECT_NE(err.find("   Failed to operate queue."), std::string::npos) << err;
    EXPECT_EQ(err.find("   Operate queue finished."), std::string::npos) << err;
    EXPECT_EQ(defaultChoice(queuePpd("theirs"), "OptTray1"), "NotInstalled");
    removeQueue("theirs");
}
