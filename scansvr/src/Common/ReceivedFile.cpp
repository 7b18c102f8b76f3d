// A received file opened beneath the FTP root without following any link: its folder, its name there and the file
// itself. Every step after the opening reads the file through its descriptor and writes beside it through the
// folder's descriptor, so that a folder or name swapped for a link meanwhile leads nowhere outside the root.
#include "Common/ReceivedFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "Common/FileCopy.h"
#include "Common/WorkNames.h"
#include "Common/WorkSpace.h"

bool ReceivedFile::open(const QString& root, const QString& path)
{
    m_root = root;
    m_path = path;
    m_lost = false;
    m_file.reset();
    m_name = nameOfPath(path);
    if (m_name.isEmpty() || m_name == "." || m_name == ".." || !m_folder.open(root, folderOfPath(path)))
        return false;
    // Not blocked by a pipe standing where a file was expected; only a regular file is taken.
    m_file.reset(::openat(m_folder.handle(), m_name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (isOpen() && !facts().known())
        m_file.reset();
    return isOpen();
}

QString ReceivedFile::workCopyRefusal() const
{
    struct stat info;
    if (!isOpen() || ::fstat(m_file.get(), &info) != 0)
        return QStringLiteral("no file");
    return ::workCopyRefusal(fileSuffix(m_path).toUpper(), info.st_size, qint64(info.st_blocks) * 512);
}

OpenCause ReceivedFile::copyForWork(const QString& copy, QString* refusal, qint64* neededBytes) const
{
    // One look at the file: the checks and the copy go by the same size.
    struct stat info;
    if (!isOpen() || ::fstat(m_file.get(), &info) != 0)
        return OpenCause::WorkFileFailed;
    if (neededBytes != nullptr)
        *neededBytes = info.st_size;
    QString why = ::workCopyRefusal(fileSuffix(m_path).toUpper(), info.st_size, qint64(info.st_blocks) * 512);
    OpenCause cause = why.isEmpty() ? OpenCause::Done : OpenCause::BeyondBounds;
    // The copy's bytes are held in the working folder while it is made.
    WorkRoom room;
    qint64 free = -1;
    if (cause == OpenCause::Done && !room.hold(copy, info.st_size, &free)) {
        why = QStringLiteral("%1 bytes, more than the %2 free beside %3").arg(info.st_size).arg(free).arg(copy);
        cause = OpenCause::NoRoomNow;
    }
    if (cause == OpenCause::Done) {
        switch (::copyForWork(m_file.get(), info.st_size, copy)) {
        case WorkCopy::Made:
            break;
        case WorkCopy::Changed:
            why = QStringLiteral("not %1 bytes any more, as it was checked").arg(info.st_size);
            cause = OpenCause::ChangedWhileRead;
            break;
        case WorkCopy::Failed:
            cause = workWriteFailure(copy, info.st_size);
            break;
        }
    }
    if (refusal != nullptr)
        *refusal = why;
    return cause;
}

bool ReceivedFile::replaceWith(const QString& source)
{
    if (!isOpen())
        return false;
    FtpFd made;
    if (!m_folder.writeFile(m_name, source, facts(), &made, &m_lost))
        return false;
    m_file.reset(made.release());
    return true;
}
