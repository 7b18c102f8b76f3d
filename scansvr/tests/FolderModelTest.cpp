// The browser's model without a window: a view that knows it only through its signals shows what it holds.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <memory>

#include "Common/Globals.h"
#include "Common/PageFileDeletions.h"
#include "Common/Startup.h"
#include "DocSupport.h"
#include "Common/FileNames.h"
#include "Model/FolderModel.h"
#include "Model/RoomWatch.h"
#include "TestSupport.h"
#include "sandbox/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

using scansvr_test::makeJpeg;
using scansvr_test::waitFor;

namespace {

// A view built from the model's signals alone: the names of its rows, their check marks and the current row, and
// what it found amiss on the way (a row put where there is none, a row without a record, rows, marks or a current
// row that are not the model's, a name the model takes for shown though no row shows it, or the other way round).
class SignalView {
public:
    explicit SignalView(FolderModel* model)
        : m_model(model)
    {
        QObject::connect(model, &FolderModel::rowInserted, &m_context,
                         [this](int at, const _tag_TScanileInfo& record, const RowPicture&) {
                             if (at < 0 || at > rows.size())
                                 faults << QString("row %1 put among %2").arg(at).arg(rows.size());
                             if (m_model->GetFileInfo(record.strFilePath).strFilePath != record.strFilePath)
                                 faults << "a row without a record: " + record.strFilePath;
                             rows.insert(qBound(0, at, rows.size()), QFileInfo(record.strFilePath).fileName());
                             marks.insert(qBound(0, at, marks.size()), false);
                             // A row put before the current one moves it down, as in a widget.
                             if (current >= at)
                                 ++current;
                             m_seen.insert(QFileInfo(record.strFilePath).fileName());
                             compare("a row went in");
                         });
        QObject::connect(model, &FolderModel::rowRemoved, &m_context, [this](int at) {
            if (at < 0 || at >= rows.size())
                faults << QString("row %1 taken of %2").arg(at).arg(rows.size());
            else
                rows.removeAt(at);
            if (at >= 0 && at < marks.size())
                marks.removeAt(at);
            current = current == at ? -1 : current > at ? current - 1 : current;
            compare("a row went");
        });
        QObject::connect(model, &FolderModel::rowsCleared, &m_context, [this]() {
            rows.clear();
            marks.clear();
            current = -1;
            compare("the rows were cleared");
        });
        QObject::connect(model, &FolderModel::rowChecked, &m_context, [this](int row, bool on) {
            if (row >= 0 && row < marks.size())
                marks[row] = on;
            else
                faults << QString("row %1 marked of %2").arg(row).arg(marks.size());
        });
        QObject::connect(model, &FolderModel::rowChosen, &m_context, [this](int row) { current = row; });
        // Each step of a listing ends with the model's rows as the view has them.
        model->setGuiStepWatch([this]() { compare("a listing's step"); });
    }

    // The model's rows, in order.
    QStringList modelRows() const
    {
        QStringList names;
        for (int i = 0; i < m_model->rowCount(); ++i)
            names << m_model->rowName(i);
        return names;
    }

    QStringList rows;
    QList<bool> marks;
    int current = -1;
    QStringList faults;

private:
    void compare(const QString& when)
    {
        if (modelRows() != rows)
            faults << when + ": the view shows " + rows.join(", ") + ", the model holds " + modelRows().join(", ");
        // What the model answers for a name (an arrival under it gets a row only when none shows it) follows the
        // rows, also once a row went.
        for (const QString& name : qAsConst(m_seen)) {
            const bool shown = m_model->isShown(joinPath(m_model->currentDir(), name));
            if (shown != rows.contains(name))
                faults << when + ": the model takes " + name + (shown ? " for shown" : " for not shown");
        }
        for (int i = 0; i < marks.size(); ++i) {
            if (marks[i] != m_model->isChecked(i))
                faults << when + QString(": row %1 shows the mark %2").arg(i).arg(marks[i]);
        }
        if (current != m_model->currentRow())
            faults << when + QString(": the current row shown is %1, the model's %2").arg(current).arg(m_model->currentRow());
    }

    FolderModel* m_model;
    QObject m_context;
    // Every name a row has shown.
    QSet<QString> m_seen;
};

class FolderModelAlone : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kovrel_testing::inSandbox())
            GTEST_SKIP() << kovrel_testing::sandboxFailure();
        // Its steps and the runs' ends come through the GUI thread's events.
        scansvr_test::ensureApp();
        g_strRootPath = QString::fromStdString(m_root.path());
        EnsureWorkPath();
        g_bSaveImageCancle = false;
        model = std::make_unique<FolderModel>();
    }
    void TearDown() override
    {
        if (model) {
            EXPECT_TRUE(idle());
        }
        model.reset();
        waitForPageFileDeletions(lastPageFileDeletion());
    }

    ::testing::AssertionResult idle() const
    {
        return waitFor("the model's listing and runs done",
                       [this]() { return model->refreshDone() && model->pendingRuns() == 0; }, 120000);
    }
    QString root(const QString& name = QString()) const
    {
        return name.isEmpty() ? g_strRootPath : g_strRootPath + "/" + name;
    }
    // A JPEG under the root whose size follows width.
    void jpeg(const QString& name, int width) const
    {
        QDir().mkpath(QFileInfo(root(name)).absolutePath());
        EXPECT_TRUE(makeJpeg(root(name), width, width * 4 / 3, false, 200)) << name.toStdString();
    }
    // An upload of the files (already under the root) in one batch, as the main window hands them over.
    void upload(const QStringList& names) const
    {
        for (const QString& name : names)
            EXPECT_TRUE(model->AddtoList(root(name), false, true, 0));
        model->endUploadBatch();
    }

    scansvr_test::DocFolders folders;
    std::unique_ptr<FolderModel> model;

private:
    kovrel_testing::TempDir m_root{"kovrel-root"};
};

// Through listings, uploads (one under a name shown, one into a new folder), a deletion and a refresh begun while
// another still lists, the model makes no widget, and a view that follows its signals alone shows its rows, in
// order, at every step: each row put where the rows are, each with its record. The model takes a name for shown
// exactly while a row shows it: a row deleted, or replaced by an upload of its name, counts no more.
TEST_F(FolderModelAlone, AViewThatFollowsItsSignalsShowsItsRowsAtEveryStep)
{
    for (const char* folder : {"A", "B"})
        QDir().mkpath(root(folder));
    jpeg("one.jpg", 300);
    jpeg("two.jpg", 340);
    ASSERT_TRUE(scansvr_test::makePdf(root("doc.pdf"), {"Page"}));
    SignalView view(model.get());
    const int widgets = QApplication::allWidgets().size();

    const struct Case {
        const char* what;
        std::function<void()> act;
        QString dir;          // the folder shown afterwards (a name under the root; empty: the root)
        QStringList rows;     // its rows, folders first in order, then the files in any order
        QString last;         // the row that comes last (empty: any)
    } cases[] = {
        {"a full listing of the root", [&]() { model->Refresh(true); }, "",
         {"A", "B", "doc.pdf", "one.jpg", "two.jpg"}, ""},
        {"an upload into the root", [&]() { jpeg("three.jpg", 380); upload({"three.jpg"}); }, "",
         {"A", "B", "doc.pdf", "one.jpg", "two.jpg", "three.jpg"}, "three.jpg"},
        {"two rows checked, then the row of one.jpg goes before them and comes back last",
         [&]() {
             model->setChecked(view.rows.indexOf("doc.pdf"), true);
             model->setChecked(view.rows.indexOf("three.jpg"), true);
             model->setCurrentRow(view.rows.indexOf("two.jpg"));
             jpeg("one.jpg", 420);
             upload({"one.jpg"});
             ASSERT_TRUE(idle());
             // The marks stay with their rows, the upload's row comes unchecked and current.
             EXPECT_EQ(model->checkedNames(), QStringList({"doc.pdf", "three.jpg"}));
             EXPECT_EQ(model->currentRow(), view.rows.indexOf("one.jpg"));
             model->checkAll(false);
         },
         "", {"A", "B", "doc.pdf", "two.jpg", "three.jpg", "one.jpg"}, "one.jpg"},
        {"an upload into a new folder", [&]() { jpeg("C/four.jpg", 460); upload({"C/four.jpg"}); }, "C",
         {"four.jpg"}, ""},
        {"back up, shown from the records", [&]() { model->openFolder(model->upFolder()); }, "",
         {"A", "B", "C", "doc.pdf", "one.jpg", "three.jpg", "two.jpg"}, ""},
        {"a received file deleted",
         [&]() {
             const int row = view.rows.indexOf("three.jpg");
             EXPECT_TRUE(model->DeleteOneItem(row));
             EXPECT_EQ(view.rows.indexOf("three.jpg"), -1);
             model->Refresh(false);
         },
         "", {"A", "B", "C", "doc.pdf", "one.jpg", "two.jpg"}, ""},
        {"a listing begun while another lists",
         [&]() {
             model->Refresh(false);
             model->Refresh(true);
         },
         "", {"A", "B", "C", "doc.pdf", "one.jpg", "two.jpg"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        ASSERT_TRUE(idle());
        EXPECT_EQ(model->currentDir(), c.dir.isEmpty() ? root() : root(c.dir));
        EXPECT_TRUE(view.faults.isEmpty()) << view.faults.join("\n").toStdString();
        view.faults.clear();
        EXPECT_EQ(view.rows, view.modelRows());
        QStringList shown = view.rows;
        QStringList expected = c.rows;
        // Folders come first, in their order; files as their runs end.
        const int folderRows = static_cast<int>(std::count_if(
            expected.begin(), expected.end(), [](const QString& name) { return !name.contains('.'); }));
        EXPECT_EQ(shown.mid(0, folderRows), expected.mid(0, folderRows));
        shown.sort();
        expected.sort();
        EXPECT_EQ(shown, expected);
        if (!c.last.isEmpty()) {
            EXPECT_EQ(view.rows.value(view.rows.size() - 1), c.last);
        }
        for (int i = 0; i < view.rows.size(); ++i)
            EXPECT_EQ(model->GetFileInfo(model->rowPath(i)).strFilePath, model->rowPath(i)) << i;
        EXPECT_EQ(QApplication::allWidgets().size(), widgets);
    }
}

// The current row stays with its item when a row goes in before it, at its place or after it: the model's current
// row and that of a view that follows its signals name the item the user chose.
TEST_F(FolderModelAlone, TheCurrentRowStaysWithItsItemAsRowsGoIn)
{
    for (const char* folder : {"B", "D"})
        QDir().mkpath(root(folder));
    jpeg("one.jpg", 300);
    jpeg("two.jpg", 340);
    SignalView view(model.get());
    model->Refresh(true);
    ASSERT_TRUE(idle());
    ASSERT_EQ(view.rows.size(), 4);
    const struct Case {
        const char* what;
        const char* folder;  // whose row goes in
        int at;              // where, counted from the current row
    } cases[] = {
        {"first of all", "A", -100},
        {"just before it", "C", -1},
        {"at its place", "E", 0},
        {"after it", "F", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir().mkpath(root(c.folder));
        model->setCurrentRow(view.rows.indexOf("one.jpg"));
        ASSERT_EQ(view.current, view.rows.indexOf("one.jpg"));
        ASSERT_TRUE(model->AddtoList(root(c.folder), true, false, qMax(0, model->currentRow() + c.at)));
        EXPECT_EQ(model->rowName(model->currentRow()), "one.jpg");
        EXPECT_EQ(view.current, model->currentRow());
        EXPECT_TRUE(view.faults.isEmpty()) << view.faults.join("\n").toStdString();
        view.faults.clear();
    }
    EXPECT_EQ(view.rows.first(), "A");
    EXPECT_EQ(view.rows.indexOf("F"), view.rows.indexOf("one.jpg") + 1);
}

// The model tells the work it has under way as its own state: a refresh is work of loading until its listing has
// ended and its files are done. Its own cancel stops the listing before any row, the flag that the documents' work
// shares left as it is.
TEST_F(FolderModelAlone, ItTellsItsWorkUnderWayAndStopsItAtItsOwnCancel)
{
    QDir().mkpath(root("A"));
    jpeg("one.jpg", 300);
    jpeg("two.jpg", 340);
    QList<bool> told;
    QObject context;
    QObject::connect(model.get(), &FolderModel::workChanged, &context, [this, &told]() { told << model->working(); });
    EXPECT_FALSE(model->working());

    model->Refresh(true);
    EXPECT_TRUE(model->working());
    EXPECT_EQ(model->work(), FolderModel::Work::Loading);
    ASSERT_TRUE(idle());
    EXPECT_EQ(model->rowCount(), 3);
    EXPECT_FALSE(model->working());
    ASSERT_FALSE(told.isEmpty());
    EXPECT_TRUE(told.first());
    EXPECT_FALSE(told.last());

    told.clear();
    model->Refresh(true);
    // The listing's first step needs this thread: the cancel comes before it.
    model->cancelWork();
    EXPECT_FALSE(model->working());
    EXPECT_EQ(told, QList<bool>({true, false}));
    ASSERT_TRUE(idle());
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_FALSE(model->working());
    EXPECT_FALSE(g_bSaveImageCancle);

    // The next refresh is not cancelled.
    model->Refresh(false);
    ASSERT_TRUE(idle());
    EXPECT_EQ(model->rowCount(), 3);
    EXPECT_FALSE(model->working());
}

// The looks at the working folder's room go on at their pace while refusals for room wait, and stop once none does.
// The pace and the refusals waiting are the test's own; a look asked for at once stands for the pace's next.
TEST(RoomLooks, StopOnceNoRefusalWaits)
{
    // A look's end comes through the GUI thread's events.
    scansvr_test::ensureApp();
    QList<FailedOpenings::RoomWait> waiting{{QStringLiteral("/nowhere/scan.jpg"), FileFacts(), 1}};
    int looks = 0;  // looks begun
    int found = 0;  // looks ended
    QList<bool> pace;
    RoomWatch watch([&]() {
                        ++looks;
                        return waiting;
                    },
                    []() { return true; }, [&](const RoomWatch::Found&) { ++found; }, nullptr,
                    [&](bool on) { pace << on; });
    EXPECT_TRUE(pace.isEmpty());
    watch.wake();
    watch.wake();
    EXPECT_EQ(pace, QList<bool>{true});

    watch.lookNow();
    ASSERT_TRUE(waitFor("a look at the room for the refusal", [&]() { return found == 1; }));
    EXPECT_EQ(pace, QList<bool>{true});

    waiting.clear();
    watch.lookNow();
    ASSERT_TRUE(waitFor("a look that finds no refusal waiting", [&]() { return looks == 2; }));
    EXPECT_EQ(pace, QList<bool>({true, false}));
    EXPECT_EQ(found, 1);

    // A refusal again: the looks go on again.
    watch.wake();
    EXPECT_EQ(pace, QList<bool>({true, false, true}));
}

}  // namespace
