// Directory listing lines in the "ls -l" form that FTP clients parse.
#include "FtpListing.h"

#include <QLocale>

namespace {

// Entries older or newer than this show their year instead of the time of day.
constexpr qint64 kRecentSeconds = 180LL * 24 * 3600;

QString permissionText(const QFileInfo& info)
{
    const QFile::Permissions p = info.permissions();
    QString text = info.isDir() ? QStringLiteral("d") : QStringLiteral("-");
    text += p & QFile::ReadOwner ? 'r' : '-';
    text += p & QFile::WriteOwner ? 'w' : '-';
    text += p & QFile::ExeOwner ? 'x' : '-';
    text += p & QFile::ReadGroup ? 'r' : '-';
    text += p & QFile::WriteGroup ? 'w' : '-';
    text += p & QFile::ExeGroup ? 'x' : '-';
    text += p & QFile::ReadOther ? 'r' : '-';
    text += p & QFile::WriteOther ? 'w' : '-';
    text += p & QFile::ExeOther ? 'x' : '-';
    return text;
}

}  // namespace

QByteArray ftpListLine(const QFileInfo& info, const QDateTime& now)
{
    const QDateTime modified = info.lastModified();
    const QLocale c = QLocale::c();
    const QString date = qAbs(modified.secsTo(now)) < kRecentSeconds ? c.toString(modified, "MMM dd hh:mm")
                                                                      : c.toString(modified, "MMM dd  yyyy");
    const qint64 size = info.isDir() ? 4096 : info.size();
    const QString line = QStringLiteral("%1 %2 ftp ftp %3 %4 %5\r\n")
                             .arg(permissionText(info))
                             .arg(info.isDir() ? 2 : 1)
                             .arg(size, 12)
                             .arg(date, info.fileName());
    return line.toUtf8();
}
