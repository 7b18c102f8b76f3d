// A zip archive written entry by entry with minizip (deflate, UTF-8 names).
#include "Writers/ZipWriter.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <cstring>
#include <vector>

namespace {

constexpr qint64 kChunkBytes = 10485760;
constexpr uLong kUtf8NameFlag = 1 << 11;  // general purpose bit 11: the name is UTF-8

zip_fileinfo entryInfo()
{
    zip_fileinfo info;
    std::memset(&info, 0, sizeof info);
    const QDateTime now = QDateTime::currentDateTime();
    info.tmz_date.tm_sec = static_cast<uInt>(now.time().second());
    info.tmz_date.tm_min = static_cast<uInt>(now.time().minute());
    info.tmz_date.tm_hour = static_cast<uInt>(now.time().hour());
    info.tmz_date.tm_mday = static_cast<uInt>(now.date().day());
    info.tmz_date.tm_mon = static_cast<uInt>(now.date().month() - 1);
    info.tmz_date.tm_year = static_cast<uInt>(now.date().year());
    return info;
}

}  // namespace

bool zipAddEntry(void* zip, const QString& entry, const QString& file)
{
    if (zip == nullptr || entry.isEmpty())
        return false;
    QFile source(file);
    if (!file.isEmpty() && !source.open(QIODevice::ReadOnly))
        return false;
    const QByteArray name = entry.toUtf8();
    bool ascii = true;
    for (const char c : name)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    const zip_fileinfo info = entryInfo();
    const int large = !file.isEmpty() && source.size() >= 0xFFFFFFFFLL ? 1 : 0;
    if (zipOpenNewFileInZip4_64(zip, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                0, ascii ? 0 : kUtf8NameFlag, large) != ZIP_OK)
        return false;
    bool ok = true;
    if (!file.isEmpty()) {
        std::vector<char> chunk(static_cast<size_t>(qMin(kChunkBytes, qMax<qint64>(source.size(), 1))));
        while (ok) {
            const qint64 got = source.read(chunk.data(), static_cast<qint64>(chunk.size()));
            if (got < 0)
                ok = false;
            if (got <= 0)
                break;
            ok = zipWriteInFileInZip(zip, chunk.data(), static_cast<unsigned>(got)) == ZIP_OK;
        }
    }
    return zipCloseFileInZip(zip) == ZIP_OK && ok;
}

ZipWriter::~ZipWriter()
{
    if (m_zip != nullptr)
        zipClose(m_zip, nullptr);
}

bool ZipWriter::open(const QString& path)
{
    QFile::remove(path);
    m_zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    return m_zip != nullptr;
}

bool ZipWriter::add(const QString& entry, const QString& file)
{
    return zipAddEntry(m_zip, entry, file);
}

bool ZipWriter::close()
{
    if (m_zip == nullptr)
        return false;
    const int result = zipClose(m_zip, nullptr);
    m_zip = nullptr;
    return result == ZIP_OK;
}
