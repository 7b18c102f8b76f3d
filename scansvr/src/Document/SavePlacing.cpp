// The last step of every save: a file made in the working folder put at the name the user chose.
#include "Document/SavePlacing.h"

#include <errno.h>
#include <string.h>

#include <QFile>
#include <QFileInfo>

#include "Common/Config.h"
#include "Common/FileCopy.h"
#include "Common/FileNames.h"
#include "Common/Globals.h"
#include "Document/SaveNames.h"

namespace {

// Notes that target was not written for error (an errno).
bool notWritten(const QString& target, int error, SaveReport& report)
{
    OutputString(QStringLiteral("save: %1 not written: %2")
                     .arg(readableName(target), QString::fromLocal8Bit(strerror(error))),
                 3);
    report.fail(target, faultOfError(error));
    return false;
}

}  // namespace

bool beneathRoot(const QString& path)
{
    return !FtpRoot(g_strRootPath).virtualPathOf(path).isEmpty();
}

bool placeSavedFile(const QString& made, const QString& target, const QStringList* replaceable, SaveReport& report,
                    const RootFolder* folder, FtpFd* written)
{
    // A file that came at the name after the user was asked stays.
    if (replaceable != nullptr && !filesInTheWay({target}).isEmpty() && !replaceable->contains(target)) {
        OutputString(QStringLiteral("save: %1 is there, not replaced").arg(readableName(target)), 3);
        report.fail(target, SaveFault::FileInTheWay);
        return false;
    }
    if (!QFileInfo::exists(made)) {
        report.fail(target, SaveFault::Other);
        return false;
    }
    if (!beneathRoot(target)) {
        if (!replaceByCopy(made, target))
            return notWritten(target, errno, report);
        report.written << target;
        return true;
    }
    RootFolder own;
    if (folder == nullptr) {
        if (!own.open(g_strRootPath, folderOfPath(target)))
            return notWritten(target, errno, report);
        folder = &own;
    }
    FtpFd file;
    if (!folder->writeFile(nameOfPath(target), made, FileFacts(), &file))
        return notWritten(target, errno, report);
    if (written != nullptr)
        *written = std::move(file);
    report.written << target;
    return true;
}
