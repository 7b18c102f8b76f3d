// The browser's records kept across runs: one file in the user's data folder, read once at the start on a thread of
// its own, and written by a writer thread of its own from copies the window hands over without waiting.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "Common/RootFolder.h"
#include "Gui/FailedOpenings.h"
#include "Gui/FileRecords.h"

// What the browser remembers of the files it has listed: their records, and the files whose opening failed (as they
// were then, with their tries). Copies are cheap: the containers are shared until one side changes.
struct KeptRecords {
    FileRecords records;
    QHash<QString, KeptFailure> failures;
};

class RecordsFile {
public:
    // The file's name in the user's data folder.
    static const char kName[];
    // The most bytes the file may have: the records' budget, the failures' bound and the header.
    static const qint64 kMostBytes;

    explicit RecordsFile(const QString& path);
    // Ends the writer thread once what it was handed is written.
    ~RecordsFile();
    RecordsFile(const RecordsFile&) = delete;
    RecordsFile& operator=(const RecordsFile&) = delete;

    const QString& path() const { return m_path; }

    // The file's bytes: a header (magic, version, length and SHA-256 of what follows), then the records, the one
    // used longest ago first, then the failures. An OCR's text is not kept: it lives in the working folder. A file
    // of the first version (without change times, its failures without their kind and tries) is still read: its
    // failures are taken as passing ones that have had their tries.
    static QByteArray encode(const KeptRecords& kept);
    // Takes the bytes field by field, every length bounded before anything is made of it; false (kept untouched)
    // when anything is amiss: another magic or version, a length or checksum that does not match, a field out of
    // its bounds, bytes left over.
    static bool decode(const QByteArray& bytes, KeptRecords* kept);
    // The records of the file at path; none when it is missing or not to be trusted: it must be a regular file of
    // this user, reached without a link, with no other name, of mode 0600 and at most kMostBytes, and decode.
    static KeptRecords read(const QString& path);
    // Writes bytes to path now: into a private file beside it (mode 0600, a leftover of a write that was killed
    // replaced), synced, then renamed over path; a folder in path's place is set aside first. False (path as it
    // was) when anything failed, with a line in the debug log.
    static bool write(const QString& path, const QByteArray& bytes);

    // Reads the file on a thread of its own.
    std::shared_future<KeptRecords> readLater() const;
    // Hands kept over to the writer thread; what was handed before and is not written yet is dropped for it.
    void save(const KeptRecords& kept);
    // Waits until what was handed over is written.
    void flush();
    // Milliseconds the last write took.
    qint64 lastWriteMs() const { return m_lastWriteMs.load(); }
    // Whether the last write failed (what it was handed is not in the file).
    bool lastWriteFailed() const { return m_failed.load(); }
    // Bytes the last write was to hold.
    qint64 lastWriteBytes() const { return m_lastWriteBytes.load(); }

private:
    void run();
    // Sets a folder in the place of the file at path (folder: its folder, open) aside under a hidden name beside
    // it, with a line in the debug log; false when nothing was set aside.
    static bool setAside(int folder, const QString& path);

    QString m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_written;
    std::unique_ptr<KeptRecords> m_pending;
    bool m_writing = false;
    bool m_stop = false;
    std::atomic<qint64> m_lastWriteMs{0};
    std::atomic<bool> m_failed{false};
    std::atomic<qint64> m_lastWriteBytes{0};
    std::thread m_thread;
};
