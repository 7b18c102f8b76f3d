// Zip archive writer of the package documents (OFD, XPS): the scanner application's face of the shared zip
// writer (imaging/ZipArchive.h), with its result codes and log texts.
#pragma once

#include <QString>

#include <memory>

namespace kovrel {
namespace imaging {
class ZipArchive;
}
}  // namespace kovrel

// One zip archive being written. Entries are deflated at zlib's default level
// and stamped with the local time; the central directory is written when the
// object is destroyed, so the file is a readable zip only afterwards.
class ZipHelper {
public:
    ZipHelper();
    // Creates (or replaces) the archive at path; see isVaild().
    explicit ZipHelper(QString path);
    ~ZipHelper();
    ZipHelper(const ZipHelper&) = delete;
    ZipHelper& operator=(const ZipHelper&) = delete;

    // Creates (or replaces) the archive at path; returns whether it is open.
    bool setFile(QString path);
    // True while an archive is open for writing.
    bool isVaild() const { return m_valid; }

    // Copies the file at srcPath into a new entry named entryName, through the
    // caller's buffer of bufSize bytes. A name ending in "/" is a folder entry
    // of length 0 and reads no file. 0 (ZIP_OK) when the whole file went in;
    // non-zero when the entry could not be opened, the file could not be
    // opened or read, a write failed or the entry could not be closed.
    int addFileToZip(char* buf, int bufSize, QString srcPath, QString entryName);
    // Writes size bytes at data as a new entry; 0 when done.
    int addDataToZip(void* data, int size, QString entryName);
    // Writes the central directory and closes the archive now (the destructor
    // does it otherwise); 0 when the archive is complete on disk.
    int close();

private:
    bool open(const QString& path);

    std::unique_ptr<kovrel::imaging::ZipArchive> m_zip;
    bool m_valid = false;
};
