// A zip archive written entry by entry: the receiver's face of the shared zip writer (imaging/ZipArchive.h).
#include "Writers/ZipWriter.h"

#include <QFile>
#include <QFileInfo>

#include <minizip/zip.h>

#include <vector>

#include "imaging/ZipArchive.h"

namespace {

constexpr qint64 kChunkBytes = 10485760;

}  // namespace

bool zipAddEntry(void* zip, const QString& entry, const QString& file)
{
    if (zip == nullptr || entry.isEmpty())
        return false;
    auto* archive = static_cast<kovrel::imaging::ZipArchive*>(zip);
    const QByteArray name = entry.toUtf8();
    // A file entry whose file cannot be read is not begun.
    QFile source(file);
    if (!file.isEmpty() && !source.open(QIODevice::ReadOnly))
        return false;
    if (file.isEmpty()) {
        // A folder entry without data: the name is stored as given.
        return archive->addData(name.toStdString(), nullptr, 0) == ZIP_OK;
    }
    std::vector<char> chunk(static_cast<size_t>(qMin(kChunkBytes, qMax<qint64>(source.size(), 1))));
    source.close();
    return archive->addFile(name.toStdString(), QFile::encodeName(file).toStdString(), chunk.data(), chunk.size()) ==
           ZIP_OK;
}

ZipWriter::~ZipWriter()
{
    close();
}

bool ZipWriter::open(const QString& path)
{
    QFile::remove(path);
    if (m_zip == nullptr)
        m_zip = new kovrel::imaging::ZipArchive();
    return static_cast<kovrel::imaging::ZipArchive*>(m_zip)->create(QFile::encodeName(path).toStdString());
}

bool ZipWriter::add(const QString& entry, const QString& file)
{
    auto* archive = static_cast<kovrel::imaging::ZipArchive*>(m_zip);
    return archive != nullptr && archive->isOpen() && zipAddEntry(m_zip, entry, file);
}

bool ZipWriter::close()
{
    auto* archive = static_cast<kovrel::imaging::ZipArchive*>(m_zip);
    m_zip = nullptr;
    if (archive == nullptr)
        return false;
    const bool open = archive->isOpen();
    const int result = archive->close();
    delete archive;
    return open && result == ZIP_OK;
}
