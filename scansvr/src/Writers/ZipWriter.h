// A zip archive written entry by entry: the receiver's face of the shared zip writer (imaging/ZipArchive.h).
#pragma once

#include <QString>

// Adds one entry to an open archive (a ZipWriter's handle()): a folder entry
// when file is empty, else the file's bytes copied in chunks of 10 MiB. False
// when the entry cannot be opened, the file cannot be read or the entry not closed.
bool zipAddEntry(void* zip, const QString& entry, const QString& file);

class ZipWriter {
public:
    ZipWriter() = default;
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Creates a new archive at path (an existing file is replaced).
    bool open(const QString& path);
    // Adds a folder entry such as "Doc_0/" (file empty) or a file entry.
    bool add(const QString& entry, const QString& file = QString());
    // Writes the central directory; false when that fails.
    bool close();
    void* handle() const { return m_zip; }

private:
    void* m_zip = nullptr;  // the shared writer's archive
};
