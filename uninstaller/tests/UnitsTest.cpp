// The queue model list and its rule, the package texts, the jobs decision and the command runner.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMap>
#include <QSet>
#include <QTranslator>

#include "CommonInterface.h"
#include "PackageCheck.h"
#include "QueueModelList.h"
#include "UninstallMsgView.h"
#include "testing/Waits.h"

namespace {

// Checks separate parts of the uninstaller's logic: queue matching, the reading of package tool
// output, the job count, the command runner and the Chinese catalogue. Most tests walk a table of
// cases and put the failing row's input into the message, so a new rule usually means a new row.
// The tests share no state and can run in any order. The command tests start real programs from
// /bin and /usr/bin, and the catalogue test loads its file from the Qt resources linked into the
// test program.
TEST(QueueModelList, EmbeddedListHoldsFiftySixGroupsOfTheMaker)
{
    const QStringList values = queueModelValues();
    // An ASSERT, because values.first() further down must not be called on an empty list.
    ASSERT_EQ(values.size(), 56);
    // One fewer than the size: a single name is held by two groups, and the last check of this
    // test says which one.
    EXPECT_EQ(QSet<QString>(values.begin(), values.end()).size(), 55);
    int pcl = 0;
    int series = 0;
    for (const QString& value : values) {
        EXPECT_TRUE(value.startsWith("Kovrel ")) << value.toStdString();
        if (value.endsWith(" Series PCL"))
            ++pcl;
        else if (value.endsWith(" Series"))
            ++series;
    }
    // 47 and 9 add up to the 56 entries, so every name ends in one of the two suffixes. A name
    // with another ending would raise neither counter.
    EXPECT_EQ(pcl, 47);
    EXPECT_EQ(series, 9);
    // The byte-order mark does not become part of the first group's name.
    EXPECT_EQ(values.first(), "Kovrel RX6147QN Series PCL");
    EXPECT_EQ(values.count("Kovrel RX6152QN Series PCL"), 2);
}

// The result is a number of groups, not a yes or no: "Kovrel A1 Series PCL" stands first and third
// in the list and so gives 2. The whole name has to agree, and an empty printer URI gives 0 even
// when the name fits.
TEST(QueueModelList, MatchingRule)
{
    const QStringList values{"Kovrel A1 Series PCL", "Kovrel B2 Series", "Kovrel A1 Series PCL"};
    struct Case {
        const char* model;
        const char* uri;
        int groups;
    } cases[] = {
        {"Kovrel B2 Series", "ipp://localhost/printers/q", 1},
        {"KOVREL b2 SERIES", "ipp://localhost/printers/q", 1},   // letter case does not count
        {"Kovrel B2 Series ", "ipp://localhost/printers/q", 0},  // an extra blank does
        {" Kovrel B2 Series", "ipp://localhost/printers/q", 0},
        {"Kovrel B2", "ipp://localhost/printers/q", 0},          // no prefix match
        {"Kovrel B2 Series PCL", "ipp://localhost/printers/q", 0},
        {"Other B2 Series", "ipp://localhost/printers/q", 0},    // another maker
        {"Kovrel B2 Series", "", 0},                             // no printer URI
        {"Kovrel A1 Series PCL", "ipp://x/printers/q", 2},       // the value two groups hold
        {"", "ipp://x/printers/q", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchingGroupCount(values, c.model, c.uri), c.groups) << c.model << "|" << c.uri;
}

// The text after each colon keeps its leading blank, and one more blank joins the two parts. So "
// com.kovrel.kovrel" and " 1.2.3" give two blanks between them, while "Package:p" and "Version:v"
// give "p v". Later lines such as Priority do not show in the result.
TEST(PackageCheck, AptShowText)
{
    struct Case {
        const char* out;
        const char* text;
    } cases[] = {
        {"Package: com.kovrel.kovrel\nVersion: 1.2.3\nPriority: optional\n", " com.kovrel.kovrel  1.2.3"},
        {"Package:p\nVersion:v", "p v"},
        {"Package: p\n", ""},             // the second line is empty: no colon
        {"Package: p", ""},               // one line only
        {"No colon here\nVersion: 1", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(aptShowText(c.out), QString::fromUtf8(c.text)) << c.out;
}

// The rows fix two rules. A package counts as installed in states such as "iF" and "rc", where
// something of it is still on the system, but not in "pn" or "un". The name must agree as a whole:
// an architecture suffix like ":amd64" is allowed, while "-extra", a leading "x" or other
// characters in place of the dots are not.
TEST(PackageCheck, DpkgListing)
{
    // Goes in front of every row, so the check has to cope with dpkg's own heading lines. The last
    // row adds nothing to it and shows that the heading alone does not pass for a package.
    const QString header =
        "Desired=Unknown/Install/Remove/Purge/Hold\n"
        "| Status=Not/Inst/Conf-files/Unpacked/halF-conf/Half-inst/trig-aWait/Trig-pend\n"
        "|/ Err?=(none)/Reinst-required (Status,Err: uppercase=bad)\n"
        "||/ Name              Version      Architecture Description\n"
        "+++-=================-============-============-=================\n";
    struct Case {
        const char* line;
        bool installed;
    } cases[] = {
        {"ii  com.kovrel.kovrel 1.0.0        all          Printer support\n", true},
        {"ii  com.kovrel.kovrel:amd64 1.0.0  amd64        Printer support\n", true},
        {"iF  com.kovrel.kovrel 1.0.0        all          half configured\n", true},  // a purge stopped half-way
        {"rc  com.kovrel.kovrel 1.0.0        all          config files left\n", true},
        {"iHR com.kovrel.kovrel 1.0.0        all          reinstall required\n", true},
        {"pn  com.kovrel.kovrel <none>       <none>       (no description)\n", false},
        {"un  com.kovrel.kovrel <none>       <none>       (no description)\n", false},
        {"ii  com.kovrel.kovrel-extra 1.0.0  all          another package\n", false},
        {"ii  comXkovrelYkovrel 1.0.0        all          another package\n", false},
        {"ii  xcom.kovrel.kovrel 1.0.0       all          another package\n", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dpkgListShowsInstalled(header + c.line, "com.kovrel.kovrel"), c.installed) << c.line;
}

// The count is fetched through a callback, so the test needs no CUPS: it supplies the numbers
// itself and records which queues were asked about, and in what order.
TEST(JobsCheck, CountsOnlyChosenDestinationsAndReadsErrorsAsJobs)
{
    const QVector<QString> destinations{"a", "b", "c"};
    struct Case {
        QVector<QString> chosen;
        QMap<QString, int> counts;
        int result;
        QStringList asked;
    } cases[] = {
        {{"a", "c"}, {{"b", 4}}, 0, {"a", "c"}},             // jobs on a queue not chosen do not count
        {{"c", "b"}, {{"b", 2}, {"c", 1}}, 2, {"b"}},        // destinations in CUPS order; the first count above 0 ends it
        {{"a", "b"}, {{"a", -1}}, -1, {"a"}},                // a count CUPS cannot give is no "no job"
        {{"A", "zz"}, {{"A", 3}}, 0, {}},                    // names compare exactly
        {{}, {{"a", 3}}, 0, {}},
    };
    for (const Case& c : cases) {
        QStringList asked;
        // A queue without an entry in counts has 0 jobs. In the second row b is asked first,
        // because it comes before c in destinations; its 2 ends the search, so c and its 1 never
        // show up in asked.
        const int result = activeJobsOfChosen(destinations, c.chosen, [&](const QString& name) {
            asked << name;
            return c.counts.value(name, 0);
        });
        EXPECT_EQ(result, c.result) << c.chosen.size();
        EXPECT_EQ(asked, c.asked);
    }
    // The callback would answer 3 for any name, so 0 shows that a chosen name counts only when it
    // is among the destinations.
    EXPECT_EQ(activeJobsOfChosen({}, {"a"}, [](const QString&) { return 3; }), 0);
}

// The rows tell three results apart: 0 for exit code 0, -1 for another exit code and -2 for a
// program that did not start. The error text is replaced only in the -1 row; a warning on stderr
// with exit code 0 leaves it alone. No shell reads the command: in the printf row "|grep" and
// ">/dev/null" arrive as plain arguments and are printed like "a" and "b c".
TEST(ShellCmd, ResultsOutputAndErrorText)
{
    struct Case {
        const char* command;
        int result;
        const char* out;
        const char* err;  // what err holds afterwards (it starts as "untouched")
    } cases[] = {
        {"/bin/sh -c \"echo out; echo warn >&2\"", 0, "out\n", "untouched"},
        {"/bin/sh -c \"echo partial; echo bad >&2; exit 3\"", -1, "partial\n", "err 3, string: bad\n"},
        {"/usr/bin/printf %s| a \"b c\" |grep ii >/dev/null", 0, "a|b c||grep|ii|>/dev/null|", "untouched"},
        {"/usr/bin/kovrel-no-such-program-zz", -2, "", "untouched"},
        {"", -2, "", "untouched"},
        {"/usr/bin/printf a\\0b", 0, "a", "untouched"},  // output ends at a NUL byte
        // Nothing is looked up on PATH: a bare name does not start, even one that PATH holds.
        {"sh -c \"echo out\"", -2, "", "untouched"},
        {"printf x", -2, "", "untouched"},
    };
    for (const Case& c : cases) {
        QString out;
        // A marker rather than an empty text, so that clearing err would be noticed as well as
        // writing to it.
        QString err = "untouched";
        EXPECT_EQ(CommonInterface::shellCmd(QString::fromUtf8(c.command), out, err, 10000), c.result) << c.command;
        EXPECT_EQ(out.toStdString(), c.out) << c.command;
        EXPECT_EQ(err.toStdString(), c.err) << c.command;
    }
}

TEST(ShellCmd, ArgumentsStayWholeAndTimeOutIsBounded)
{
    QString out;
    QString err;
    // Arguments given as a list are not split or unquoted: the blank and quotes survive, and
    // "$(id)" is printed, not run.
    EXPECT_EQ(CommonInterface::shellCmd("/usr/bin/printf", {"%s|", "-x", "q\"uo te'", "$(id)"}, out, err, 10000), 0);
    EXPECT_EQ(out, "-x|q\"uo te'|$(id)|");
    // Both list forms keep the rule that a bare program name does not start.
    EXPECT_EQ(CommonInterface::shellCmd("printf", {"%s|", "x"}, out, err, 10000), -2);
    EXPECT_EQ(CommonInterface::shellCmd(std::vector<std::string>{"printf", "x"}, out, err, 10000), -2);

    kovrel_testing::RunnableTime timer;
    // Running out of time gives -2, the same result as a program that does not start. The sleep
    // would last 20 seconds against a limit of 300 ms, so the generous bound below still shows
    // that the call did not wait for the program to end.
    EXPECT_EQ(CommonInterface::shellCmd("/bin/sleep 20", out, err, 300), -2);
    EXPECT_LT(timer.runnableMs(), kovrel_testing::scaledMs(10000));
}

// Context and source text together form the key of an entry, so both must agree with the catalogue
// letter by letter, spelling and dots included. "Kovrel Uninstall" therefore needs one row for
// MainWindow and another for MessageBox.
TEST(Catalogue, TranslatesExactlyItsSeventeenTexts)
{
    QTranslator catalogue;
    // Stops here on failure, since without a loaded catalogue every row below would fail as well
    // and hide the cause.
    ASSERT_TRUE(catalogue.load(":/localizable/localizable/zh_CN.qm"));
    struct Case {
        const char* context;
        const char* source;
        const char* shown;
    } cases[] = {
        {"MainWindow", "Kovrel Uninstall", "%text%"},
        {"MessageBox", "Kovrel Uninstall", "%text%"},
        {"MessageBox", "Confirm", "确定"},
        {"QObject", "Addprinter Tool is Running", "添加打印机工具正在运行"},
        {"QObject", "uninstall kovrel", "%text%"},
        {"UninstallMsgView", "Continue", "取消"},
        {"UninstallMsgView", "Uninstall Driver", "卸载"},
        {"UninstallMsgView", "Tips", "您当前添加了如下打印机，若点击卸载驱动，将无法正常使用打印机"},
        {"UninstallMsgView", "Serial Number", "序号"},
        {"UninstallMsgView", "Printer Name", "打印机名称"},
        {"UninstallMsgView", "Printer is printing", "打印机正在打印"},
        {"UninstallMsgView", "Printer is scanning", "打印机正在扫描"},
        {"UninstallProgressView", "Delete Fail", "打印机删除失败"},
        {"UninstallProgressView", "Uninstall Fail", "驱动卸载失败"},
        {"UninstallProgressView", "Is Uninstalling......", "正在卸载-版本的驱动......"},
        {"UninstallSuccessView", "Complete", "完成"},
        {"UninstallSuccessView", "Uninstall Sucess", "打印机驱动卸载成功！"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(catalogue.translate(c.context, c.source).toStdString(), c.shown) << c.context << " " << c.source;
    // A text of another context is not translated there.
    EXPECT_TRUE(catalogue.translate("MainWindow", "Confirm").isEmpty());
}

}  // namespace
