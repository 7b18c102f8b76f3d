// Start-up of the scan receiver: install paths, the per-user data folder, the FTP root, one instance per user.
#include "Common/Startup.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

#include <csignal>
#include <cstdlib>
#include <string>

#include "Common/Config.h"
#include "Common/Globals.h"
#include "common/FixedPath.h"
#include "common/ProcessLookup.h"
#include "common/SignalPipe.h"
#include "common/UserFolders.h"
#include "Gui/MainWindow.h"

namespace {

QString fixed(const char* path)
{
    return QString::fromStdString(fixedPath(path));
}

// Makes the folder and the parents it lacks, each one private to the user.
void makePrivatePath(const QString& path)
{
    // Cleaning drops a trailing slash, so that the last slash really parts the folder from its
    // parent: "/a/b/" becomes "/a/b", with the parent "/a".
    const QString clean = QDir::cleanPath(path);
    // The recursion ends at the nearest folder that exists; that one and those above it keep their
    // permissions.
    if (clean.isEmpty() || QFileInfo(clean).isDir())
        return;
    const int slash = clean.lastIndexOf('/');
    // A slash at position 0 means the parent is the file system's root, and -1 means a relative
    // name without a parent; neither needs making.
    if (slash > 0)
        makePrivatePath(clean.left(slash));
    kovrel::makePrivateFolder(clean);
}

}  // namespace

// Must run before CreateDataPath(), which builds the user's folder from g_strFolderName.
void ConfigurePath()
{
    g_strHelpDoc = fixed(KOVREL_SCANSVR_HELP_DOC);
    g_strFolderName = fixed(KOVREL_SCANSVR_DATA_ROOT);
    g_strtoolname = fixed(KOVREL_SCANSVR_JPEG_TOOL);
    g_tesseractPath = fixed(KOVREL_SCANSVR_OCR_PROGRAM);
    g_tesseractData = fixed(KOVREL_SCANSVR_OCR_DATA);
}

bool CreateDataPath()
{
    // The folder is named after the real user, which gives each user of the machine a separate one
    // under the shared data root.
    const QString candidate = g_strFolderName + "/" + kovrel::realUserName();
    const QString folder = kovrel::ensureUserDataFolder(candidate, kovrel::userDataFallbackFolder());
    if (folder.isEmpty())
        return false;
    // Set only once a folder was obtained; on failure both path globals keep their former values.
    g_strDataPath = folder;
    g_strWorkPath = g_strDataPath + "/" + KOVREL_SCANSVR_WORK_FOLDER;
    CreateLogFlagFile();
    // A different result means the fallback folder is in use. That is logged but still counts as
    // success.
    if (folder != candidate)
        OutputString(QStringLiteral("Create DataPath false : %1").arg(candidate), 3);
    EnsureWorkPath();
    OutputString(g_strDataPath, 3);
    return true;
}

// Can be called repeatedly: an existing folder of the user's own is accepted as it is. Before
// CreateDataPath() has set the path, the result is false.
bool EnsureWorkPath()
{
    if (g_strWorkPath.isEmpty())
        return false;
    return kovrel::isOwnFolder(g_strWorkPath) || kovrel::makePrivateFolder(g_strWorkPath);
}

void RemoveOrphanWorkFiles()
{
    // Only the receiver's own private folder is touched; links in it are removed, never followed.
    if (g_strWorkPath.isEmpty() || !kovrel::isOwnFolder(g_strWorkPath))
        return;
    const QDir folder(g_strWorkPath);
    int removed = 0;
    // Hidden and System are needed because the listing otherwise leaves out dot files, broken
    // links and special files such as sockets.
    for (const QFileInfo& entry :
         folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        // isDir() is also true for a link to a folder, hence the second test: such a link goes to
        // QFile::remove(), which deletes the link and not its target.
        const bool gone = entry.isDir() && !entry.isSymLink() ? QDir(entry.absoluteFilePath()).removeRecursively()
                                                              : QFile::remove(entry.absoluteFilePath());
        // Counts top-level entries: a folder adds one, however much it held.
        if (gone)
            ++removed;
    }
    if (removed > 0)
        OutputString(QStringLiteral("removed %1 working files left by an earlier run").arg(removed), 3);
}

void CreateRootPath()
{
    const QString home = kovrel::realUserHome();
    QString candidate = g_strRootPath;
    // Both sides are cleaned so that "/home/u/" and "/home/u" compare equal. A root that already
    // is the subfolder doesn't match and stays unchanged.
    if (QDir::cleanPath(g_strRootPath) == QDir::cleanPath(home))
        candidate = home + "/KovrelImages";
    // Received scans are the user's alone.
    if (!QFileInfo(candidate).isDir())
        makePrivatePath(candidate);
    g_strRootPath = candidate;
    OutputString(g_strRootPath, 3);
}

// Overwrites these settings whatever they hold. The root is set to the bare home folder, which
// CreateRootPath() later turns into its subfolder, so that call has to come after this one.
void SetDefaultConfig()
{
    const QString home = kovrel::realUserHome();
    g_strSavePath = home;
    g_strRootPath = home;
    g_strPort = QStringLiteral("2121");
    g_strUserName = QStringLiteral("admin");
    g_strPassword = QStringLiteral("qorbez");
}

int GetPerPID()
{
    const std::string name = g_strProcessName.toStdString();
    kovrel::InstanceLookup lookup;
    lookup.name = name;
    lookup.onLine = [](const std::string& line) { OutputString(QString::fromStdString(line).trimmed(), 3); };
    // Captures the name by reference, which holds because the lookup is used only within this
    // function.
    lookup.owner = [&name](int pid) {
        if (pid <= 0)
            return -1;
        // The owner is read before the name is checked, so a process that took over the number in
        // between under another name is refused with -1.
        const int owner = GetUidByPid(pid);
        // pgrep may list a process that has ended or been replaced since: the name is checked again.
        return kovrel::processHasName(pid, name) ? owner : -1;
    };
    return kovrel::findOwnInstance(lookup);
}

int GetUidByPid(int pid)
{
    return kovrel::processOwnerUid(pid, [](const std::string& line) {
        OutputString(QString::fromStdString(line).trimmed(), 3);
    });
}

void ShowMainWindow(int sig)
{
    OutputString(QStringLiteral("ShowMainWindow sig = %1").arg(sig), 3);
    // The request may arrive while there is no main window; it is then only logged.
    if (g_pMainWindow == nullptr)
        return;
    QWidget* window = g_pMainWindow;
    window->show();
    // show() alone does nothing for a window that is already visible behind others, so it is also
    // raised and activated.
    window->raise();
    window->activateWindow();
}

namespace {
std::function<void()> g_beforeQuit;
}  // namespace

// Holds one function: a later call replaces the earlier one, and an empty function clears it.
void setBeforeQuit(std::function<void()> fn)
{
    g_beforeQuit = std::move(fn);
}

void QuitMain(int sig)
{
    OutputString(QStringLiteral("term sig = %1").arg(sig), 3);
    if (g_beforeQuit)
        g_beforeQuit();
    // _Exit() runs no destructors or atexit handlers and need not flush stdio buffers, so whatever
    // must be kept has to be stored by the function run just before.
    std::_Exit(0);
}

bool InstallSignalHandlers()
{
    // Both are installed before the results are combined, so a failure of the first doesn't keep
    // SIGTERM from getting its handler.
    const bool show = kovrel::installSignalPipe(SIGRTMIN + 1, ShowMainWindow);
    const bool term = kovrel::installSignalPipe(SIGTERM, QuitMain);
    return show && term;
}
