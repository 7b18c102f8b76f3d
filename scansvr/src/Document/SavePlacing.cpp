// The last step of every save: the files made in the working folder put at the names the user chose, in the folder
// the save was asked for.
#include "Document/SavePlacing.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>

#include "Common/Config.h"
#include "Common/FileCopy.h"
#include "Common/FileNames.h"
#include "Common/Globals.h"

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

bool SaveFolder::open(const QString& path)
{
    m_path = path;
    m_beneathRoot = beneathRoot(path);
    m_folder.reset();
    if (m_beneathRoot)
        return m_root.open(g_strRootPath, path);
    m_folder.reset(::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return m_folder.valid();
}

SaveFolder::Entry SaveFolder::at(const QByteArray& name) const
{
    struct stat st;
    if (!isOpen() || ::fstatat(handle(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Entry::Nothing;
    return S_ISDIR(st.st_mode) ? Entry::Folder : Entry::Other;
}

bool SaveFolder::place(const QString& made, const QString& target, const QStringList* replaceable,
                       SaveReport& report, FtpFd* written) const
{
    const QByteArray name = nameOfPath(target);
    const bool agreed = replaceable == nullptr || replaceable->contains(target);
    // Something that came at the name after the user was asked stays.
    if (!agreed && at(name) == Entry::Other) {
        OutputString(QStringLiteral("save: %1 is there, not replaced").arg(readableName(target)), 3);
        report.fail(target, SaveFault::FileInTheWay);
        return false;
    }
    if (!QFileInfo::exists(made)) {
        report.fail(target, SaveFault::Other);
        return false;
    }
    if (!isOpen())
        return notWritten(target, EBADF, report);
    if (!m_beneathRoot) {
        if (!replaceByCopyIn(m_folder.get(), name, made, agreed)) {
            if (errno == EEXIST) {
                report.fail(target, SaveFault::FileInTheWay);
                return false;
            }
            return notWritten(target, errno, report);
        }
        report.written << target;
        return true;
    }
    FtpFd file;
    if (!m_root.writeFile(name, made, FileFacts(), &file))
        return notWritten(target, errno, report);
    if (written != nullptr)
        *written = std::move(file);
    report.written << target;
    return true;
}
