// Private working folders of the package writers, and the files they write there.
#include "SaveImgProcess/WorkFolder.h"

#include <cstdlib>

#include <QDir>
#include <QFile>

#include "Util/FileHelper.h"

namespace kovrel {

// Supplies the package writers with a private folder and file writing into it; the caller owns the
// folder made here and hands its path to removeWorkFolder.
QString makeWorkFolder(const QString& prefix)
{
    // mkdtemp overwrites the six X characters in this buffer, so the pattern must be writable and
    // end with them.
    QByteArray pattern = QFile::encodeName(getTempPath().absoluteFilePath(prefix + QStringLiteral("XXXXXX")));
    if (mkdtemp(pattern.data()) == nullptr)
        return QString();
    return QFile::decodeName(pattern);
}

void removeWorkFolder(const QString& path)
{
    if (!path.isEmpty())
        QDir(path).removeRecursively();
}

bool writeWholeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = file.write(data) == data.size();
    return file.flush() && written;
}

QString xmlEscaped(const QString& text)
{
    QString out = text.toHtmlEscaped();  // &, <, >, "
    // toHtmlEscaped leaves the apostrophe alone.
    out.replace(QLatin1Char('\''), QLatin1String("&apos;"));
    return out;
}

}  // namespace kovrel
