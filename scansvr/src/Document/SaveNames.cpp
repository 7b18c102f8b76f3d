// The names a save writes, every document of a save its own files, and the files already there that it would replace.
#include "Document/SaveNames.h"

#include <QDir>
#include <QSet>

#include "Common/FileNames.h"
#include "Common/RootFolder.h"
#include "Common/WorkNames.h"
#include "Document/SavePlacing.h"

namespace {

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

// A path as two names of one save are compared: some file systems take names that differ in case for one.
QString comparable(const QString& path)
{
    return QDir::cleanPath(path).toCaseFolded();
}

// The name numbered number (" (2)" ...) for a row of a save whose files under named (savedName) meet another's:
// the mark goes before the suffix, and the stem gives way so that every file the row writes keeps the mark whole.
QString numberedName(const QString& named, int number, const QString& format, const SaveSource& source)
{
    const QString stem = fileStem(named);
    const QString suffix = fileSuffix(named);
    const QString mark = QStringLiteral(" (%1)").arg(number);
    // The longest tail of its files: the last page's number with the suffix in lower case, or the suffix.
    const bool pages = source.pages > 1 && writesPageFiles(format);
    const QString longest =
        mark + (pages ? "_" + QString::number(source.pages - 1) + "." + suffix.toLower() : "." + suffix);
    const QString fitted = fittedName(stem, longest);
    return folderPart(named) + fitted.left(fitted.size() - longest.size()) + mark + "." + suffix;
}

// The paths a row of a save holds: the files it writes, or its own name when it stays as it is.
QStringList heldPaths(const SaveTarget& target)
{
    return target.files.isEmpty() ? QStringList{target.path} : target.files;
}

bool meets(const QStringList& paths, const QSet<QString>& taken)
{
    for (const QString& path : paths) {
        if (taken.contains(comparable(path)))
            return true;
    }
    return false;
}

}  // namespace

bool savesAsReceived(const SaveSource& source, const QString& format)
{
    return !source.changed && fileSuffix(source.received).toUpper() == format;
}

bool isKindSuffix(const QString& suffix)
{
    static const QStringList kinds{"bmp", "jpg", "jpeg", "tif", "tiff", "png", "pdf", "ofd", "txt"};
    return kinds.contains(suffix.toLower());
}

QString savedName(const QString& path, const QString& format)
{
    const QString folder = folderPart(path);
    const QString name = path.mid(folder.size());
    const QString suffix = fileSuffix(name);
    if (kindSuffixes(format).contains(suffix.toLower()))
        return folder + fittedName(name.left(name.size() - suffix.size() - 1), "." + suffix);
    const QString stem = isKindSuffix(suffix) ? name.left(name.size() - suffix.size() - 1) : name;
    return folder + fittedName(stem, "." + format.toLower());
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

QList<SaveTarget> distinctTargets(const QString& folder, const QString& format, const QList<SaveRow>& rows)
{
    const QString base = folder.endsWith('/') ? folder : folder + "/";
    QList<SaveTarget> targets;
    QSet<QString> taken;  // what earlier rows hold
    for (int i = 0; i < rows.size(); ++i) {
        // No row writes over the file another row is saved from.
        QSet<QString> blocked = taken;
        for (int j = 0; j < rows.size(); ++j) {
            if (j != i)
                blocked.insert(comparable(rows.at(j).source.received));
        }
        const SaveSource& source = rows.at(i).source;
        const QString named = savedName(base + rows.at(i).name, format);
        SaveTarget target{named, savedFiles(named, format, source)};
        // Each number gives other names, so a free one comes within one try more than the names blocked.
        for (int number = 2; meets(heldPaths(target), blocked); ++number) {
            target.path = numberedName(named, number, format, source);
            target.files = savedFiles(target.path, format, source);
        }
        for (const QString& path : heldPaths(target))
            taken.insert(comparable(path));
        targets << target;
    }
    return targets;
}

QStringList filesInTheWay(const SaveFolder& folder, const QStringList& files)
{
    QStringList inTheWay;
    for (const QString& file : files) {
        if (folder.at(nameOfPath(file)) == SaveFolder::Entry::Other && !inTheWay.contains(file))
            inTheWay << file;
    }
    return inTheWay;
}
