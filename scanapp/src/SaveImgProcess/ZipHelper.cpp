// Zip archive writer of the package documents (OFD, XPS): deflated entries on minizip.
#include "SaveImgProcess/ZipHelper.h"

#include <minizip/zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Util/Logger.h"

ZipHelper::ZipHelper() = default;

ZipHelper::ZipHelper(QString path)
{
    open(path);
}

ZipHelper::~ZipHelper()
{
    close();
}

int ZipHelper::close()
{
    m_valid = false;
    if (m_zip == nullptr)
        return ZIP_PARAMERROR;
    const int err = zipClose(static_cast<zipFile>(m_zip), nullptr);
    m_zip = nullptr;
    if (err != ZIP_OK)
        KLOG_INFO("error in closing \n");
    return err;
}

bool ZipHelper::setFile(QString path)
{
    m_valid = false;
    return open(path);
}

// Opens a new archive; an archive still open from before is finished first.
bool ZipHelper::open(const QString& path)
{
    if (m_zip != nullptr)
        close();
    const QByteArray name = path.toUtf8();
    m_zip = zipOpen(name.constData(), APPEND_STATUS_CREATE);
    m_valid = m_zip != nullptr;
    if (!m_valid)
        KLOG_INFO("error opening %s\n", name.constData());
    return m_valid;
}

// Opens an entry with the common options: deflate, default level, no extra
// fields or comment, attributes 0, the local time now as its stamp.
int ZipHelper::openEntry(const QByteArray& name)
{
    if (m_zip == nullptr)
        return ZIP_PARAMERROR;
    zip_fileinfo info;
    std::memset(&info, 0, sizeof info);
    const std::time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    // A name beyond ASCII is marked as UTF-8 (general purpose flag bit 11),
    // so that readers do not take it for their old code page.
    bool ascii = true;
    for (char c : name)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    const uLong utf8Flag = ascii ? 0 : (1u << 11);
    return zipOpenNewFileInZip4(static_cast<zipFile>(m_zip), name.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                                Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                nullptr, 0, 0, utf8Flag);
}

int ZipHelper::addFileToZip(char* buf, int bufSize, QString srcPath, QString entryName)
{
    const QByteArray entry = entryName.toUtf8();
    const QByteArray source = srcPath.toUtf8();
    if (openEntry(entry) != ZIP_OK) {
        KLOG_INFO("error in opening %s in zipfile\n", entry.constData());
        const int err = m_zip != nullptr ? zipCloseFileInZip(static_cast<zipFile>(m_zip)) : ZIP_PARAMERROR;
        return err != ZIP_OK ? err : ZIP_INTERNALERROR;
    }
    // A failure while copying makes the entry fail even though it is closed.
    int copyErr = ZIP_OK;
    FILE* file = nullptr;
    if (!entryName.endsWith(QLatin1Char('/'))) {
        file = std::fopen(source.constData(), "rbe");
        if (file == nullptr || buf == nullptr || bufSize <= 0) {
            KLOG_INFO("error in opening %s for reading\n", source.constData());
            copyErr = ZIP_ERRNO;
        } else {
            for (;;) {
                std::memset(buf, 0, static_cast<size_t>(bufSize));
                const size_t got = std::fread(buf, 1, static_cast<size_t>(bufSize), file);
                if (got > 0) {
                    const int err = zipWriteInFileInZip(static_cast<zipFile>(m_zip), buf, static_cast<unsigned>(got));
                    if (err != ZIP_OK) {
                        KLOG_INFO("error in writing %s in the zipfile\n", entry.constData());
                        copyErr = err;
                        break;
                    }
                }
                if (std::ferror(file) != 0) {
                    KLOG_INFO("error in reading %s\n", source.constData());
                    copyErr = ZIP_ERRNO;
                    break;
                }
                if (got < static_cast<size_t>(bufSize) || std::feof(file) != 0)
                    break;
            }
        }
    }
    const int err = zipCloseFileInZip(static_cast<zipFile>(m_zip));
    if (err != ZIP_OK)
        KLOG_INFO("error in closing %s in the zipfile\n", entry.constData());
    if (file != nullptr)
        std::fclose(file);
    return err != ZIP_OK ? err : copyErr;
}

int ZipHelper::addDataToZip(void* data, int size, QString entryName)
{
    const QByteArray entry = entryName.toUtf8();
    int err = openEntry(entry);
    if (err != ZIP_OK) {
        KLOG_INFO("error in opening %s in the zipfile", entry.constData());
        return err;
    }
    int writeErr = ZIP_OK;
    if (size > 0) {
        writeErr = zipWriteInFileInZip(static_cast<zipFile>(m_zip), data, static_cast<unsigned>(size));
        if (writeErr != ZIP_OK)
            KLOG_INFO("error in writing %s in the zipfile", entry.constData());
    }
    err = zipCloseFileInZip(static_cast<zipFile>(m_zip));
    if (err != ZIP_OK)
        KLOG_INFO("error in closing %s in the zipfile", entry.constData());
    return err != ZIP_OK ? err : writeErr;
}
