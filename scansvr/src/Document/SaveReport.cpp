// How a save ended, and the box that names the files it did not write.
#include "Document/SaveReport.h"

#include <errno.h>

#include <QFileInfo>

#include "Common/FileNames.h"
#include "Common/StringTable.h"

namespace {

// Text 125 takes the number of failed files, then their joined lines; text 126 takes a file's
// name, then its reason.
constexpr int kTextNotSaved = 125;
constexpr int kTextNotSavedLine = 126;
// Lines the box lists at most; the count tells the rest.
constexpr int kFilesListed = 10;

// Other breaks out of the switch to 133, the text that also serves a value outside the
// enumeration.
int textOf(SaveFault fault)
{
    switch (fault) {
    case SaveFault::FolderInTheWay:
        return 127;
    case SaveFault::NoRight:
        return 128;
    case SaveFault::NoRoom:
        return 129;
    case SaveFault::NoFolder:
        return 130;
    case SaveFault::FileInTheWay:
        return 131;
    case SaveFault::NotOpened:
        return 132;
    case SaveFault::Other:
        break;
    }
    return 133;
}

}  // namespace

// EEXIST gets no case and gives Other, so SaveFolder::place tests for it after replaceByCopyIn,
// before coming here.
SaveFault faultOfError(int error)
{
    switch (error) {
    case EISDIR:
        return SaveFault::FolderInTheWay;
    case EACCES:
    case EPERM:
    case EROFS:
        return SaveFault::NoRight;
    case ENOSPC:
    case EDQUOT:
        return SaveFault::NoRoom;
    case ENOENT:
    case ENOTDIR:
        return SaveFault::NoFolder;
    default:
        return SaveFault::Other;
    }
}

// An empty list adds no failure, so complete() stays as it was.
void SaveReport::fail(const QStringList& files, SaveFault fault)
{
    for (const QString& file : files)
        fail(file, fault);
}

void SaveReport::add(const SaveReport& other)
{
    written += other.written;
    failed += other.failed;
}

QString saveFailureText(const SaveReport& report)
{
    QStringList lines;
    // With 12 failures, ten get a line, an ellipsis follows, and the count still says 12.
    for (const SaveReport::Failure& failure : report.failed.mid(0, kFilesListed)) {
        // Both values go in through one arg call, so a "%1" within a file name is not taken for a
        // placeholder.
        lines << GetString(kTextNotSavedLine)
                     .arg(readableName(QFileInfo(failure.file).fileName()), GetString(textOf(failure.fault)));
    }
    if (report.failed.size() > kFilesListed)
        lines << QStringLiteral("……");
    return GetString(kTextNotSaved).arg(QString::number(report.failed.size()), lines.join('\n'));
}
