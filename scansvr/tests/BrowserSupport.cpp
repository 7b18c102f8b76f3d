// A receiver's main window in private folders (no FTP server), with helpers that wait for the browser's work.
#include "BrowserSupport.h"

#include <sys/mount.h>
#include <unistd.h>

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTimer>

#include "Common/Globals.h"
#include "Common/PageFileDeletions.h"
#include "Common/Startup.h"
#include "Common/WorkSpace.h"
#include "Gui/FileListWidget.h"
#include "Gui/MainWindow.h"
#include "Gui/ProgressDlg.h"
#include "TestSupport.h"
#include "sandbox/Sandbox.h"
#include "testing/TestEnv.h"

namespace scansvr_test {

// Lets a test drive the real main window on private folders and wait for work it does on other
// threads. ReceiverWindow points HOME and the program's globals at its own folders, then makes the
// window; ReceiverTest holds one per test and can mount a small tmpfs over its folders. Most
// helpers assume a settled window, which idle() waits for. The globals are shared by the whole
// process, so two windows at once would work on the same root and working folder.
QString tessdataFolder()
{
    for (const char* folder : {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata"}) {
        if (QFileInfo(folder).isDir())
            return folder;
    }
    return "/usr/share/tesseract-ocr/5/tessdata";
}

::testing::AssertionResult handlesEvents(int ticks)
{
    int handled = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&handled]() { ++handled; });
    // A zero interval fires whenever the event loop gets round to it, so the count grows only
    // while this thread serves events.
    tick.start(0);
    return waitFor(std::to_string(ticks) + " ticks of a timer handled",
                   [&handled, ticks]() { return handled >= ticks; });
}

kovrel_testing::ModalAnswerer::Action fileDialogSaving(const QString& path, SaveType type)
{
    return [path, type](QWidget* d) {
        // The enum value is the index in the type box, so SaveType must keep the box's order: Pdf,
        // the fifth, selects index 4.
        d->findChild<QComboBox*>("fileType")->setCurrentIndex(static_cast<int>(type));
        d->findChild<QLineEdit*>("fileName")->setText(path);
        d->findChild<QPushButton*>("ok")->click();
    };
}

kovrel_testing::ModalAnswerer::Action ocrSaveDialogSaving(const QString& path, bool pdf)
{
    return [path, pdf](QWidget* d) {
        // Without pdf no button is touched, so saving as text relies on the dialog opening with
        // that choice.
        if (pdf)
            d->findChild<QRadioButton*>("pdf")->click();
        d->findChild<QLineEdit*>("path")->setText(path);
        d->findChild<QPushButton*>("ok")->click();
    };
}

HeldTool::HeldTool()
{
    // A run is held when the file hold exists, held does not, and the third argument contains
    // hold's text; empty text matches every input. Making held first lets later runs pass. The
    // loop ends after 6000 sleeps of 0.01 s even if go never comes, and exec then hands over to
    // the build's tool, whose exit status the caller sees.
    m_stubs.add("kovrel_jpegtool",
                "if [ -e \"$FAKE_DIR/hold\" ] && [ ! -e \"$FAKE_DIR/held\" ] &&\n"
                "   case \"$3\" in *\"$(cat \"$FAKE_DIR/hold\")\"*) true;; *) false;; esac; then\n"
                "  : > \"$FAKE_DIR/held\"; i=0\n"
                "  while [ ! -e \"$FAKE_DIR/go\" ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done\n"
                "fi\nexec \"" + kovrel_testing::programPath("kovrel_jpegtool") + "\" \"$@\"\n");
    g_strtoolname = QString::fromStdString(m_stubs.folder() + "/kovrel_jpegtool");
}

HeldTool::~HeldTool()
{
    g_strtoolname = QString::fromStdString(kovrel_testing::programPath("kovrel_jpegtool"));
}

bool HeldTool::held() const
{
    // Stays true after release(), until reset() removes the file.
    return access(file("held").c_str(), F_OK) == 0;
}

void HeldTool::hold(const std::string& input) const
{
    kovrel_testing::writeFile(file("hold"), input);
}

void HeldTool::reset() const
{
    // A held left over would let the next run pass, and a go left over would end its wait at once,
    // so reset before holding again. Do it only when no run is waiting: one that misses go sits
    // out its full minute.
    for (const char* name : {"hold", "held", "go"})
        unlink(file(name).c_str());
}

void HeldTool::touch(const char* name) const
{
    kovrel_testing::writeFile(file(name), "");
}

ReceiverTest::ReceiverTest()
{
    if (kovrel_testing::inSandbox())
        ensureApp();
}

void ReceiverTest::SetUp()
{
    // The skip returns with r still null, and a derived SetUp carries on after this one, so it
    // must check r before using it.
    if (!kovrel_testing::inSandbox())
        GTEST_SKIP() << kovrel_testing::sandboxFailure();
    ensureApp();
    r = std::make_unique<ReceiverWindow>();
}

void ReceiverTest::TearDown()
{
    // The window goes first, as its destructor still waits for work in the mounted folders. The
    // mounts then go newest first, so one made inside another is detached before it.
    r.reset();
    for (const QByteArray& mount : m_mounts)
        umount2(mount.constData(), MNT_DETACH);
}

::testing::AssertionResult leaveAboveReserve(const QString& folder, qint64 bytes)
{
    // The room above the reserve as the receiver counts it.
    const qint64 above = freeBytesOf(folder);
    if (above < 0)
        return ::testing::AssertionFailure() << "cannot read the room of " << folder.toStdString();
    // With 32 MiB above the reserve and 1 MiB to leave, the filler is 31 MiB. It is built in
    // memory and its size passes through an int, so the difference must stay below 2 GiB.
    if (!writeAll(folder + "/.filler", QByteArray(static_cast<int>(above - bytes), 'x')))
        return ::testing::AssertionFailure() << "cannot fill " << folder.toStdString();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult giveRoomBack(const QString& folder, qint64 bytes)
{
    const qint64 above = freeBytesOf(folder);
    QFile filler(folder + "/.filler");
    // With 1 MiB above the reserve and 8 MiB wanted, the filler loses 7 MiB. More room than wanted
    // already is a failure, since the filler would have to grow.
    if (above < 0 || above > bytes || !filler.resize(filler.size() - (bytes - above)))
        return ::testing::AssertionFailure() << "cannot cut the filler of " << folder.toStdString() << " back to "
                                             << bytes << " bytes above the reserve (" << above << " now)";
    return ::testing::AssertionSuccess();
}

int looksFindingNoneFit(const QString& log, const QString& marker, int waiting)
{
    // A missing marker gives -1, raised to 0 so that the whole log is searched.
    const int from = qMax(log.lastIndexOf(marker), 0);
    const QRegularExpression look(
        QStringLiteral("room for refused files: -?\\d+ bytes free above the uploads' reserve, 0 of the %1 refused")
            .arg(waiting));
    int looks = 0;
    for (QRegularExpressionMatchIterator found = look.globalMatch(log, from); found.hasNext(); found.next())
        ++looks;
    return looks;
}

::testing::AssertionResult ReceiverTest::mountTmpfs(const QString& at, int sizeMiB)
{
    const QByteArray folder = QFile::encodeName(at);
    const std::string options = "size=" + std::to_string(sizeMiB) + "m,mode=0700";
    if (mount("tmpfs", folder.constData(), "tmpfs", 0, options.c_str()) != 0)
        return ::testing::AssertionFailure() << "cannot mount a tmpfs on " << folder.constData();
    // Recorded only once mounted, and at the front, which gives TearDown its order.
    m_mounts.prepend(folder);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ReceiverTest::mountWork(int sizeMiB)
{
    return mountTmpfs(r->work(), sizeMiB);
}

::testing::AssertionResult ReceiverTest::mountData(int sizeMiB)
{
    // The new mount hides the files already in the folder, so they are read into memory first and
    // written back on top of it. Subfolders are not carried over.
    QHash<QString, QByteArray> files;
    for (const QFileInfo& file : QDir(r->data()).entryInfoList(QDir::Files | QDir::Hidden))
        files.insert(file.fileName(), readAll(file.filePath()));
    const ::testing::AssertionResult mounted = mountTmpfs(r->data(), sizeMiB);
    if (!mounted)
        return mounted;
    for (auto file = files.constBegin(); file != files.constEnd(); ++file) {
        // Rights are set by hand because a new file's follow the umask, and a records store that
        // others can read is not used.
        if (!writeAll(r->data(file.key()), file.value()) ||
            !QFile::setPermissions(r->data(file.key()), QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return ::testing::AssertionFailure() << "cannot copy " << file.key().toStdString();
    }
    return ::testing::AssertionSuccess();
}

ReceiverWindow::ReceiverWindow()
{
    m_oldHome = qgetenv("HOME");
    // HOME and the globals are set before the window is made, so it starts on the private folders.
    qputenv("HOME", m_home.path().c_str());
    EnsureWorkPath();
    g_strRootPath = QString::fromStdString(m_root.path());
    g_strLastPath.clear();
    g_strPort = "0";
    g_tesseractPath = "/usr/bin/tesseract";
    g_tesseractData = tessdataFolder();
    g_bSaveImageCancle = false;
    m_window = std::make_unique<MainWindow>();
    m_window->resize(1200, 800);
    m_window->InitFolderAndFiles();
    idle();
}

void ReceiverWindow::restart(bool closed, const std::function<void()>& whileDown)
{
    idle();
    // close() runs the window's closing work; without it only the destructor runs, which stands
    // for a kill.
    if (closed)
        m_window->close();
    m_window.reset();
    // Deletions run aside and can outlast the window; waiting here lets whileDown find the folders
    // at rest.
    waitForPageFileDeletions(lastPageFileDeletion());
    if (whileDown)
        whileDown();
    // Closing removes the working folder, so it is made again before the new window needs it. The
    // root global is left alone, which brings the new window up on the same root.
    EnsureWorkPath();
    g_bSaveImageCancle = false;
    m_window = std::make_unique<MainWindow>();
    m_window->resize(1200, 800);
    m_window->InitFolderAndFiles();
    idle();
}

ReceiverWindow::~ReceiverWindow()
{
    // The window must be gone before the members holding its folders are destroyed and before HOME
    // is put back.
    idle();
    m_window.reset();
    waitForPageFileDeletions(lastPageFileDeletion());
    g_bSaveImageCancle = false;
    g_strLastPath.clear();
    qputenv("HOME", m_oldHome);
}

FileListWidget* ReceiverWindow::browser() const
{
    return m_window->fileListWidget();
}

QString ReceiverWindow::root(const QString& name) const
{
    // Read from the global on each call, so the path follows a change of root.
    return name.isEmpty() ? g_strRootPath : g_strRootPath + "/" + name;
}

QString ReceiverWindow::data(const QString& name) const
{
    return name.isEmpty() ? m_folders.data() : m_folders.data() + "/" + name;
}

QString ReceiverWindow::work(const QString& name) const
{
    return name.isEmpty() ? g_strWorkPath : g_strWorkPath + "/" + name;
}

bool ReceiverWindow::settled() const
{
    const FileListWidget* b = browser();
    const FolderModel* model = b->model();
    // A listing can be done while its files are still being converted, so neither of the first two
    // conditions stands for the other.
    return model->refreshDone() && model->pendingRuns() == 0 && b->progressDialog() == nullptr;
}

::testing::AssertionResult ReceiverWindow::answered(kovrel_testing::ModalAnswerer& answerer, int limitMs) const
{
    return answerer.waitAnswered([this]() { return settled(); }, limitMs);
}

::testing::AssertionResult ReceiverWindow::idle(int timeoutMs) const
{
    // The timeout bounds this wait only. The result is kept so that the deletions are waited for
    // even after a timeout.
    const ::testing::AssertionResult idle =
        waitFor("the window settled: no listing, run or progress window under way", [this]() { return settled(); },
                timeoutMs);
    // The page images given up meanwhile are gone too.
    waitForPageFileDeletions(lastPageFileDeletion());
    return idle;
}

void ReceiverWindow::arrive(const QStringList& paths) const
{
    for (const QString& path : paths)
        m_window->OnUpdateFinished(path);
}

QStringList ReceiverWindow::rows() const
{
    QStringList names;
    QTableWidget* table = browser()->table();
    // A row without a name item gives an empty string, so an index in the list is always the
    // table's row.
    for (int i = 0; i < table->rowCount(); ++i)
        names << (table->item(i, 1) != nullptr ? table->item(i, 1)->text() : QString());
    return names;
}

QStringList ReceiverWindow::thumbnails() const
{
    QStringList names;
    QListWidget* list = browser()->thumbnails();
    for (int i = 0; i < list->count(); ++i)
        names << list->item(i)->text();
    return names;
}

void ReceiverWindow::check(const QString& name, bool on) const
{
    QTableWidget* table = browser()->table();
    for (int i = 0; i < table->rowCount(); ++i) {
        // Sets each row of that name; if there is none, nothing changes and no failure is
        // reported.
        if (table->item(i, 1)->text() == name)
            table->item(i, 0)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
}

}  // namespace scansvr_test
