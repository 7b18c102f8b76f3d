// "kv_addprinter update": existing queues of supported models are pointed at their table PPD again, keeping their defaults.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include <string>
#include <vector>

#include "QueueTestEnv.h"
#include "commoninterface.h"
#include "testing/CupsdFixture.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "updateprinter.h"

using namespace queue_testing;

namespace {

// The built PPD behind the scheduler queues and edited copies here. The tests rely on it declaring
// FileVersion 1.0, the model "Kovrel RV8320DN Series" and the options OptTray1, OptTray2 and
// Duplex.
const std::string kTrays = "Kovrel_RV8320DN_Series_PCL.ppd";

// The lines of the report, without what lpadmin itself and the program's
// own log say about lpadmin runs.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    // The loop stops once start reaches the end, so a final newline adds no empty element: "a\n"
    // gives {"a"}, "a\n\n" gives {"a", ""}.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        // With position 0, rfind can match only at the start of the line, so this is a prefix
        // test. Dropping these lines keeps a queue's announcement, action and result next to each
        // other, which the at + 1 and at + 2 lookups depend on.
        if (line.rfind("lpadmin", 0) != 0)
            out.push_back(line);
        start = end + 1;
    }
    return out;
}

// Index of the first line equal to text at or after from; -1 when none.
long lineIndex(const std::vector<std::string>& all, const std::string& text, size_t from = 0)
{
    for (size_t i = from; i < all.size(); ++i) {
        if (all[i] == text)
            return static_cast<long>(i);
    }
    return -1;
}

// Index of the line that announces a queue ("<n>) <name>"); -1 when none.
long queueLine(const std::vector<std::string>& all, const std::string& name)
{
    // The ") " is part of the match so that a longer name with the same ending is not taken:
    // "old-model" does not match "3) very-old-model".
    const std::string tail = ") " + name;
    for (size_t i = 0; i < all.size(); ++i) {
        // The size check comes first because the subtraction is unsigned and would wrap on a line
        // shorter than tail.
        if (all[i].size() > tail.size() && all[i].compare(all[i].size() - tail.size(), tail.size(), tail) == 0)
            return static_cast<long>(i);
    }
    return -1;
}

// A copy of a built PPD with one text replaced.
std::string editedPpd(const kovrel_testing::TempDir& dir, const std::string& file, const std::string& from,
                      const std::string& to)
{
    std::string text = kovrel_testing::readFile(builtPpd(file));
    const size_t at = text.find(from);
    // An EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value.
    // When the text is not found the test fails, but the copy is still written, unchanged.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    // The path depends only on file, so a second edit of the same PPD in the same directory goes
    // to the same path as the first. Create a queue from one copy before asking for the next.
    const std::string path = dir.file("edited-" + file);
    kovrel_testing::writeFile(path, text);
    return path;
}

class UpdateMode : public ::testing::Test {
protected:
    // gtest runs this after a failed ASSERT too, so these three names never leak into the next
    // test. A test that adds queues under other names has to remove them itself.
    void TearDown() override
    {
        for (const char* name : {"old-model", "foreign-model", "raw-queue"})
            removeQueue(name);
    }
    // Members are destroyed after TearDown, so the printer and the edited PPDs still exist while
    // the queues are being removed.
    kovrel_testing::SocketPrinter m_printer;
    kovrel_testing::TempDir m_dir{"addprinter-update"};
};

}  // namespace

TEST_F(UpdateMode, QueuesOfTableModelsGetTheirPpdAgainWithTheirDefaults)
{
    // A queue made from an older copy of a table PPD, its choices changed.
    const std::string older = editedPpd(m_dir, kTrays, "*FileVersion: \"1.0\"", "*FileVersion: \"0.9\"");
    // The version serves as a marker: the queue starts at 0.9, and finding 1.0 later shows that
    // its PPD was replaced.
    ASSERT_TRUE(cupsd().addQueue("old-model", older, m_printer.uri()));
    client({"lpadmin", "-p", "old-model", "-o", "OptTray1=Installed", "-o", "Duplex=DuplexNoTumble"});
    // A queue of another maker's model, and one without a PPD.
    const std::string foreign = editedPpd(m_dir, kTrays, "*ModelName: \"Kovrel RV8320DN Series\"",
                                          "*ModelName: \"Other Printer 9\"");
    ASSERT_TRUE(cupsd().addQueue("foreign-model", foreign, m_printer.uri()));
    // Taken from the installed queue, not from the edited file, so that anything changed while
    // adding the queue does not count as a difference later.
    const std::string foreignBefore = queuePpd("foreign-model");
    ASSERT_EQ(cupsd().run({"lpadmin", "-p", "raw-queue", "-E", "-v", m_printer.uri()}), 0);

    std::string err;
    // The exit status is 0 although two of the three queues are skipped; only the report tells
    // what happened to each.
    EXPECT_EQ(runInstaller({"update"}, &err), 0);
    const auto out = lines(err);
    const long at = queueLine(out, "old-model");
    // An ASSERT, because the lookups below index from at: with -1, at + 1 would silently read the
    // first line of the report.
    ASSERT_GE(at, 0) << err;
    EXPECT_EQ(out[at + 1], "   Operate update..") << err;
    EXPECT_EQ(out[at + 2], "   Operate queue finished.") << err;
    const long foreignAt = queueLine(out, "foreign-model");
    const long rawAt = queueLine(out, "raw-queue");
    ASSERT_GE(foreignAt, 0) << err;
    EXPECT_EQ(out[foreignAt + 1], "   No need to operate,next one ..");
    ASSERT_GE(rawAt, 0) << err;
    EXPECT_EQ(out[rawAt + 1], root() + "/etc/cups/ppd/raw-queue.ppd does not exist.");
    // The report ends with a blank line. The newline that ends the last line of text would not by
    // itself give this empty element.
    EXPECT_EQ(out.back(), "");

    const std::string ppd = queuePpd("old-model");
    // The three checks belong together: the version shows that the PPD was replaced, and the two
    // choices show that the replacement did not reset what was set with lpadmin.
    EXPECT_NE(ppd.find("*FileVersion: \"1.0\""), std::string::npos) << "not pointed at the table PPD";
    EXPECT_EQ(defaultChoice(ppd, "OptTray1"), "Installed");
    EXPECT_EQ(defaultChoice(ppd, "Duplex"), "DuplexNoTumble");
    EXPECT_EQ(queuePpd("foreign-model"), foreignBefore);
}

// Queue names as CUPS keeps them, bytes that are no UTF-8 included: each
// queue is updated under its own name, with its defaults, and no queue is added.
TEST_F(UpdateMode, OddQueueNamesAreUpdatedUnderTheirOwnBytes)
{
    const std::string older = editedPpd(m_dir, kTrays, "*FileVersion: \"1.0\"", "*FileVersion: \"0.9\"");
    // Adjacent literals are joined, so "q\xc3" "z" is the three bytes q, 0xC3, z. Percent decoding
    // anywhere on the way would turn "q%41z" into "qAz", since 0x41 is A, and so name another
    // queue.
    const std::vector<std::string> names = {
        "q\xff" "z",                  // a byte that is never UTF-8
        "q\xc3" "z",                  // a sequence cut short
        "q\xed\xa0\x80" "z",          // an encoded surrogate
        "\xe9\x98\x9f\xe5\x88\x97",  // UTF-8 as it should be
        "q%41z",                       // a percent sign
        "plain",
    };
    for (const std::string& name : names) {
        ASSERT_TRUE(cupsd().addQueue(name, older, m_printer.uri())) << name;
        client({"lpadmin", "-p", name, "-o", "OptTray1=Installed"});
    }
    // lpadmin -p creates a queue when the name is unknown, so a name altered on its way there
    // would show up as an extra entry. Comparing the whole listing catches that.
    const std::string before = client({"lpstat", "-e"});
    // The locale can decide how a program converts between bytes and text, so the names have to
    // survive under a UTF-8 locale and under the plain C one.
    for (const char* locale : {"C.UTF-8", "C"}) {
        std::string err;
        EXPECT_EQ(runInstaller({"update"}, &err, {{"LC_ALL", locale}}), 0);
        EXPECT_EQ(client({"lpstat", "-e"}), before) << locale << ": no queue may be added\n" << err;
        const auto out = lines(err);
        for (const std::string& name : names) {
            const long at = queueLine(out, name);
            ASSERT_GE(at, 0) << locale << " " << name << "\n" << err;
            EXPECT_EQ(out[at + 1], "   Operate update..") << name;
            EXPECT_EQ(out[at + 2], "   Operate queue finished.") << name;
            const std::string ppd = queuePpd(name);
            EXPECT_NE(ppd.find("*FileVersion: \"1.0\""), std::string::npos) << locale << " " << name;
            EXPECT_EQ(defaultChoice(ppd, "OptTray1"), "Installed") << locale << " " << name;
        }
        // Puts every queue back on the 0.9 copy with its tray installed. Without this the second
        // locale would find version 1.0 left by the first round, and its checks would prove
        // nothing.
        for (const std::string& name : names)
            client({"lpadmin", "-p", name, "-P", older, "-o", "OptTray1=Installed"});
    }
    // TearDown knows only the fixture's three names, so these queues are removed here.
    for (const std::string& name : names)
        removeQueue(name);
}

TEST_F(UpdateMode, TheQueueAndItsDefaultsReachLpadminAsArguments)
{
    // The queue already has the current PPD, yet one lpadmin run is expected below: the update
    // does not depend on a version difference.
    ASSERT_TRUE(cupsd().addQueue("old-model", builtPpd(kTrays), m_printer.uri()));
    client({"lpadmin", "-p", "old-model", "-o", "OptTray2=Installed"});
    // Created after the setup above, so that the one recorded call is the one made by
    // operateQueue.
    FakeLpadmin lpadmin;
    UpdatePrinter updater;
    ASSERT_TRUE(updater.loadPPD(QString::fromLatin1(kDeviceTable)));
    EXPECT_TRUE(updater.operateQueue("old-model"));
    const auto calls = lpadmin.calls();
    ASSERT_EQ(calls.size(), 1u);
    // Six arguments: -p, the name, -P, the PPD path, -o and the defaults. Both sizes are asserted
    // because the lines below index into the call.
    ASSERT_EQ(calls[0].size(), 6u);
    // No "-E": the queue's state is not touched.
    EXPECT_EQ(std::vector<std::string>(calls[0].begin(), calls[0].begin() + 5),
              (std::vector<std::string>{"-p", "old-model", "-P", root() + tablePpd(kTrays), "-o"}));
    // All defaults in one option argument, each "keyword=choice ".
    const std::string& defaults = calls[0][5];
    // The space at the end of the searched text makes the choice match as a whole: "PageSize=A4 "
    // would not be found in "PageSize=A4Small ". PageSize was not set by this test, so untouched
    // defaults have to be passed along too.
    EXPECT_NE(defaults.find("OptTray2=Installed "), std::string::npos) << defaults;
    EXPECT_NE(defaults.find("PageSize=A4 "), std::string::npos) << defaults;
    EXPECT_EQ(defaults.back(), ' ');
}

// An administrator's stop survives the update: a queue that was disabled
// and rejecting stays so, one that was enabled and accepting stays so.
TEST_F(UpdateMode, EachQueueKeepsItsStateAndAcceptance)
{
    const std::string older = editedPpd(m_dir, kTrays, "*FileVersion: \"1.0\"", "*FileVersion: \"0.9\"");
    ASSERT_TRUE(cupsd().addQueue("old-model", older, m_printer.uri()));
    // Despite its name this queue has a supported model's PPD and is updated as well. It is the
    // enabled and accepting counterpart to old-model, under a name TearDown removes.
    ASSERT_TRUE(cupsd().addQueue("foreign-model", older, m_printer.uri()));
    int status = -1;
    // Printing and accepting jobs are separate states in CUPS, so each is switched off by its own
    // command. The reason text is looked for after the update.
    client({"cupsdisable", "-r", "kept for repair", "old-model"}, &status);
    ASSERT_EQ(status, 0);
    client({"cupsreject", "-r", "kept for repair", "old-model"}, &status);
    ASSERT_EQ(status, 0);

    std::string err;
    EXPECT_EQ(runInstaller({"update"}, &err), 0);
    const auto out = lines(err);
    for (const char* queue : {"old-model", "foreign-model"}) {
        const long at = queueLine(out, queue);
        ASSERT_GE(at, 0) << err;
        // Both queues must really have been updated, since an unchanged state would say nothing
        // about a queue that was skipped.
        EXPECT_EQ(out[at + 2], "   Operate queue finished.") << queue << "\n" << err;
        EXPECT_NE(queuePpd(queue).find("*FileVersion: \"1.0\""), std::string::npos) << queue;
    }
    const std::string stopped = client({"lpstat", "-p", "old-model"});
    EXPECT_NE(stopped.find("printer old-model disabled"), std::string::npos) << stopped;
    EXPECT_NE(stopped.find("kept for repair"), std::string::npos) << stopped;
    EXPECT_NE(client({"lpstat", "-a", "old-model"}).find("old-model not accepting requests"), std::string::npos)
        << client({"lpstat", "-a", "old-model"});
    EXPECT_NE(client({"lpstat", "-p", "foreign-model"}).find("printer foreign-model is idle.  enabled"),
              std::string::npos)
        << client({"lpstat", "-p", "foreign-model"});
    EXPECT_NE(client({"lpstat", "-a", "foreign-model"}).find("foreign-model accepting requests"), std::string::npos);
}

TEST_F(UpdateMode, AFailingLpadminIsReported)
{
    ASSERT_TRUE(cupsd().addQueue("old-model", builtPpd(kTrays), m_printer.uri()));
    // With this argument the replacement lpadmin makes the queue operation fail.
    FakeLpadmin lpadmin(1);
    std::string err;
    // A failed queue does not change the exit status; the failure appears only in the report line
    // checked below.
    EXPECT_EQ(runInstaller({"update"}, &err), 0);
    const auto out = lines(err);
    const long at = queueLine(out, "old-model");
    ASSERT_GE(at, 0) << err;
    EXPECT_EQ(out[at + 1], "   Operate update..");
    EXPECT_EQ(out[at + 2], "   Failed to operate queue.");
}

TEST_F(UpdateMode, WithoutTablePpdsNothingIsTouched)
{
    ASSERT_TRUE(cupsd().addQueue("old-model", builtPpd(kTrays), m_printer.uri()));
    // As root this directory offers no table PPD at all, while the scheduler still has a queue
    // that would otherwise be updated.
    kovrel_testing::TempDir emptyRoot("addprinter-noppd");
    FakeLpadmin lpadmin;
    std::string err;
    EXPECT_EQ(runInstaller({"update"}, &err, {{"KOVREL_ROOT", emptyRoot.path()}}), 0);
    const auto out = lines(err);
    EXPECT_NE(lineIndex(out, "Failed to load ppd."), -1) << err;
    // Searched in the raw text, not in lines(): the run ends before any announcement of the queue,
    // and the check below shows that lpadmin was not run either.
    EXPECT_EQ(err.find(") old-model"), std::string::npos);
    EXPECT_TRUE(lpadmin.calls().empty());
}

// A plain TEST with a scheduler of its own, because the message appears only when there is no
// queue whatsoever.
TEST(UpdateModeNoQueue, ASchedulerWithoutQueues)
{
    kovrel_testing::CupsdFixture empty;
    std::string error;
    ASSERT_TRUE(empty.start(&error)) << error;
    std::string err;
    EXPECT_EQ(runInstaller({"update"}, &err, {{"CUPS_SERVER", empty.socketPath()}}), 0);
    EXPECT_NE(lineIndex(lines(err), "There is no print queue."), -1) << err;
}

TEST(UpdateModeTable, ALaterRowWithTheSameModelWins)
{
    // A table of two rows whose PPDs declare one model, and a queue PPD of it.
    kovrel_testing::TempDir dir("addprinter-table");
    const std::string first = dir.file("first.ppd");
    const std::string second = dir.file("second.ppd");
    // Both files have the same content, so the two rows collide on the model, and only the path
    // passed to lpadmin can tell which row was used.
    for (const std::string& path : {first, second})
        ASSERT_TRUE(kovrel_testing::writeFile(path, kovrel_testing::readFile(builtPpd(kTrays))));
    const std::string table = dir.file("table.ini");
    // Item0 names a file that does not exist. loadPPD is still expected to return true, so one row
    // without a PPD does not spoil the rest of the table.
    ASSERT_TRUE(kovrel_testing::writeFile(
        table, "[Item1]\nppdPath=/first.ppd\n[Item0]\nppdPath=/nowhere.ppd\n[Item2]\nppdPath=/second.ppd\n"));
    kovrel_testing::TempDir root("addprinter-rowroot");
    ASSERT_EQ(kovrel_testing::runProgram({"mkdir", "-p", root.path() + "/etc/cups/ppd"}), 0);
    // The table's paths are looked up below KOVREL_ROOT, so the links make /first.ppd and
    // /second.ppd resolve there.
    ASSERT_EQ(symlink(first.c_str(), (root.path() + "/first.ppd").c_str()), 0);
    ASSERT_EQ(symlink(second.c_str(), (root.path() + "/second.ppd").c_str()), 0);
    // Queue PPDs are found as etc/cups/ppd/<queue>.ppd below the root, so placing the files by
    // hand is enough and this test needs no scheduler.
    ASSERT_TRUE(kovrel_testing::writeFile(root.path() + "/etc/cups/ppd/Q.ppd", kovrel_testing::readFile(first)));
    // A PPD without options gives a command without "-o".
    ASSERT_TRUE(kovrel_testing::writeFile(
        root.path() + "/etc/cups/ppd/bare.ppd",
        "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*ModelName: \"Kovrel RV8320DN Series\"\n"));
    // setenv changes the whole process, so the old root is kept for the tests that run after this
    // one.
    const std::string savedRoot = getenv("KOVREL_ROOT");
    setenv("KOVREL_ROOT", root.path().c_str(), 1);
    FakeLpadmin lpadmin;
    UpdatePrinter updater;
    EXPECT_TRUE(updater.loadPPD(QString::fromStdString(table)));
    EXPECT_TRUE(updater.operateQueue("Q"));
    EXPECT_TRUE(updater.operateQueue("bare"));
    // There is no missing.ppd, so the call fails before lpadmin is run; that is why only two calls
    // are expected below.
    EXPECT_FALSE(updater.operateQueue("missing"));
    // Restored before the ASSERT below, which would leave the test at once on failure and skip the
    // restoring.
    setenv("KOVREL_ROOT", savedRoot.c_str(), 1);
    const auto calls = lpadmin.calls();
    ASSERT_EQ(calls.size(), 2u);
    // Index 3 is the argument after -P. first.ppd was just as valid, so the second path shows that
    // the later row replaced it.
    EXPECT_EQ(calls[0][3], root.path() + "/second.ppd");
    EXPECT_EQ(calls[1], (std::vector<std::string>{"-p", "bare", "-P", root.path() + "/second.ppd"}));
}
