// The year of scans the year benchmark lists: its root made once, and the records the browser makes of it.
#include "YearSeed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include "Document/ImageProcess.h"
#include "YearModel.h"

namespace {

// The first day of the year, at 08:00 UTC: each scan of a day comes a minute after the one before.
const qint64 kFirstDaySecs = QDateTime(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC).toSecsSinceEpoch();
constexpr qint64 kDaySecs = 24 * 3600;

// Writes bytes as a new file at path (mode 0600) dated secs, as a device's upload leaves it.
bool writeScan(const QString& path, const QByteArray& bytes, qint64 secs)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool done = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    const timespec times[2] = {{time_t(secs), 0}, {time_t(secs), 0}};
    done = ::futimens(fd, times) == 0 && done;
    return ::close(fd) == 0 && done;
}

// What the browser takes from one scan's opening: its pages, colour type, resolution and thumbnail.
struct Opened {
    int pages = 0;
    int colorType = 0;
    int resolution = 0;
    QByteArray thumbnail;
};

// Opens the scan at path as the browser's processing run does: its first page in the thumbnail's box, as the
// records keep it. No pages when it did not open.
Opened openScan(const QString& path)
{
    Opened opened;
    ImageProcess process;
    process.setQuiet(true);
    opened.pages = process.OpenExistFile(path, QFileInfo(path).suffix().toUpper(), false);
    if (opened.pages <= 0)
        return Opened();
    process.GetImageSize(opened.colorType, opened.resolution);
    const tagTImageInfo& first = process.m_listImages.first();
    opened.thumbnail = yearThumbnail(
        loadScaledPageImage(first.strImagePath, thumbnailBox(first.nWidth, first.nHeight)));
    process.ClearFile();
    return opened;
}

// The record of the file at path (its content: bytes) from the opening of the same content, opened now when it
// is the first of its kind.
bool recordFile(const QString& path, const QByteArray& bytes, QHash<QByteArray, Opened>* openings,
                QVector<YearRecord>* records)
{
    auto opened = openings->find(bytes);
    if (opened == openings->end())
        opened = openings->insert(bytes, openScan(path));
    YearRecord record;
    record.path = path;
    record.facts = factsOfPath(path);
    if (opened->pages <= 0 || !record.facts.known())
        return false;
    _tag_TScanileInfo& row = record.row;
    row.strFilePath = path;
    row.strFormat = QFileInfo(path).suffix().toUpper();
    row.strTime = rowfields::modifiedTime(record.facts);
    row.nColorType = opened->colorType;
    row.nResolution = opened->resolution;
    row.nFileSize = rowfields::hundredBytes(record.facts.size);
    row.nPageCount = opened->pages;
    record.thumbnail = opened->thumbnail;
    records->append(record);
    return true;
}

// The records of the files of folder, by name.
bool recordFolder(const QString& folder, QHash<QByteArray, Opened>* openings, QVector<YearRecord>* records,
                  QString* error)
{
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
        const QString path = folder + QLatin1Char('/') + name;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || !recordFile(path, file.readAll(), openings, records)) {
            *error = QStringLiteral("%1 did not open").arg(path);
            return false;
        }
    }
    return true;
}

}  // namespace

QString yearDayFolder(int day)
{
    return QDateTime::fromSecsSinceEpoch(kFirstDaySecs + day * kDaySecs, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd"));
}

bool makeYearRoot(const QStringList& scans, const QString& root, int files, QString* error)
{
    QVector<QByteArray> contents;
    for (const QString& scan : scans) {
        QFile file(scan);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("%1 did not open").arg(scan);
            return false;
        }
        contents << file.readAll();
    }
    if (contents.isEmpty() || ::mkdir(QFile::encodeName(root).constData(), 0700) != 0) {
        *error = QStringLiteral("no scans, or %1 not made").arg(root);
        return false;
    }
    int made = 0;
    const int visited = qMin(files, kDayScans);
    const int others = files - visited;
    for (int day = 0; day < kYearDays; ++day) {
        const QString folder = root + QLatin1Char('/') + yearDayFolder(day);
        const int other = day < kVisitedDay ? day : day - 1;
        const int inDay = day == kVisitedDay
            ? visited
            : others / (kYearDays - 1) + (other < others % (kYearDays - 1) ? 1 : 0);
        bool done = ::mkdir(QFile::encodeName(folder).constData(), 0700) == 0;
        const QString stamp = yearDayFolder(day).remove(QLatin1Char('-'));
        for (int i = 0; i < inDay && done; ++i, ++made) {
            const QString name = QStringLiteral("SCAN_%1_%2.jpg").arg(stamp).arg(i + 1, 4, 10, QLatin1Char('0'));
            done = writeScan(folder + QLatin1Char('/') + name, contents[made % contents.size()],
                             kFirstDaySecs + day * kDaySecs + i * 60);
        }
        if (!done) {
            *error = QStringLiteral("%1 not filled").arg(folder);
            return false;
        }
    }
    for (int i = 0; i < kRootFiles; ++i, ++made) {
        const QString name = QStringLiteral("SCAN_ROOT_%1.jpg").arg(i + 1, 2, 10, QLatin1Char('0'));
        if (!writeScan(root + QLatin1Char('/') + name, contents[made % contents.size()],
                       kFirstDaySecs + kYearDays * kDaySecs + i * 60)) {
            *error = QStringLiteral("%1 not written").arg(name);
            return false;
        }
    }
    return true;
}

QVector<YearRecord> yearRecords(const QString& root, QString* error)
{
    QHash<QByteArray, Opened> openings;
    QVector<YearRecord> records;
    QStringList folders;
    for (const QString& day : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        folders << root + QLatin1Char('/') + day;
    folders << root;
    for (const QString& folder : folders) {
        if (!recordFolder(folder, &openings, &records, error))
            return QVector<YearRecord>();
    }
    return records;
}
