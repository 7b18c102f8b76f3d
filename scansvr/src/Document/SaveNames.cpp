// The names a save of a document writes, and the question before it replaces files already there.
#include "Document/SaveNames.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "Common/FileNames.h"
#include "Common/StringTable.h"
#include "Common/Utils.h"
#include "Common/WorkNames.h"

namespace {

constexpr int kTextReplace = 124;
// Names the question lists at most; the count tells the rest.
constexpr int kNamesListed = 10;

// The suffixes, in lower case, that name a file of format's kind.
QStringList kindSuffixes(const QString& format)
{
    if (format == QLatin1String("JPG") || format == QLatin1String("JPEG"))
        return {QStringLiteral("jpg"), QStringLiteral("jpeg")};
    if (format == QLatin1String("TIF") || format == QLatin1String("TIFF"))
        return {QStringLiteral("tif"), QStringLiteral("tiff")};
    return {format.toLower()};
}

// Whether a save in format writes a file per page when the document has several: the image formats but TIFF.
bool writesPageFiles(const QString& format)
{
    for (const char* single : {"PDF", "OFD", "TIF", "TIFF"}) {
        if (format == QLatin1String(single))
            return false;
    }
    return true;
}

// The folder part of path, with its slash ("" when path has none).
QString folderPart(const QString& path)
{
    return path.left(path.lastIndexOf('/') + 1);
}

}  // namespace

bool savesAsReceived(const SaveSource& source, const QString& format)
{
    return !source.changed && fileSuffix(source.received).toUpper() == format;
}

QString savedName(const QString& path, const QString& format)
{
    if (kindSuffixes(format).contains(fileSuffix(path).toLower()))
        return path;
    const QString name = path.mid(folderPart(path).size());
    return folderPart(path) + fittedName(name, "." + format.toLower());
}

QStringList savedFiles(const QString& path, const QString& format, const SaveSource& source)
{
    const QString named = savedName(path, format);
    if (savesAsReceived(source, format) && named == source.received)
        return {};
    if (source.pages <= 1 || !writesPageFiles(format))
        return {named};
    const QString stem = fileStem(named);
    const QString suffix = fileSuffix(named).toLower();
    QStringList files;
    for (int i = 0; i < source.pages; ++i)
        files << folderPart(named) + fittedName(stem, "_" + QString::number(i) + "." + suffix);
    return files;
}

QStringList filesInTheWay(const QStringList& files)
{
    QStringList inTheWay;
    QSet<QString> written;
    for (const QString& file : files) {
        struct stat st;
        const bool there = lstat(QFile::encodeName(file).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
        if ((there || written.contains(file)) && !inTheWay.contains(file))
            inTheWay << file;
        written.insert(file);
    }
    return inTheWay;
}

bool mayReplace(const QStringList& inTheWay)
{
    if (inTheWay.isEmpty())
        return true;
    QStringList names;
    for (const QString& file : inTheWay.mid(0, kNamesListed))
        names << readableName(QFileInfo(file).fileName());
    if (inTheWay.size() > kNamesListed)
        names << QStringLiteral("……");
    return XMessageBox(GetString(kTextReplace).arg(QString::number(inTheWay.size()), names.join('\n')), 1, 0) == 1;
}
