// The browser's records file of versions 1 to 3 ("KovrelScanServerRecords.dat"): read once into the records store
// (RecordsStore), which keeps the records now. Until the browser's model keeps its records there, it still saves
// them into this file by a writer thread of its own (RecordsFileSaving.cpp, through the writer the tests keep:
// tests/oldrecords).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "Common/RootFolder.h"
#include "Model/FailedOpenings.h"
#include "Model/FileRecords.h"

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
    // The most bytes of a path the file keeps: the longest path the kernel takes, of any bytes. A write leaves out
    // the record or failure of a longer path, and a read skips it.
    static constexpr int kMostPathBytes = 4096;
    // The most bytes the file may have: the records' budget, the failures' bound and the header.
    static const qint64 kMostBytes;
    // A write that failed is tried again, without a change, at most this many times, after pauses that double
    // from the first; a change, or the next start, writes again.
    static constexpr int kMostTries = 10;
    static constexpr qint64 kFirstPauseMs = 4000;

    explicit RecordsFile(const QString& path);
    // Ends the writer thread once what it was handed is written.
    ~RecordsFile();
    RecordsFile(const RecordsFile&) = delete;
    RecordsFile& operator=(const RecordsFile&) = delete;

    const QString& path() const { return m_path; }

    // Takes the bytes field by field, every length bounded before anything is made of it. A record or failure that
    // is out of its bounds is skipped alone; false (kept untouched) when the file as a whole is amiss: another magic
    // or version, a length or checksum that does not match, a count or length beyond the bytes there are. Files of
    // the two earlier versions (paths as the UTF-8 of their text; the first without change times, its failures
    // without their kind and tries, taken as passing ones that have had their tries) still read.
    static bool decode(const QByteArray& bytes, KeptRecords* kept);
    // The records of the file at path; none when it is missing or not to be trusted: it must be a regular file of
    // this user, reached without a link, with no other name, of mode 0600 and at most kMostBytes, and decode.
    static KeptRecords read(const QString& path);
    // Reads the file on a thread of its own.
    std::shared_future<KeptRecords> readLater() const;
    // Hands kept over to the writer thread; what was handed before and is not written yet is dropped for it.
    void save(const KeptRecords& kept);
    // Hands what make() gives over to the writer when changes (a count that grows with every change of what is
    // kept) differs from the one handed last, or, after a write that failed, when a try again is due: its pause
    // over, fewer than kMostTries since the last write that held, and the room the write needs there (a look costs
    // no try). After a write refused for room, nothing is handed over before that room is there. The pauses are
    // counted on the clock in use (common/Clock.h). Returns whether it handed anything over.
    bool saveWhenDue(quint64 changes, const std::function<KeptRecords()>& make);
    // Waits until what was handed over is written.
    void flush();
    // Milliseconds the last write took.
    qint64 lastWriteMs() const { return m_lastWriteMs.load(); }
    // Whether the last write failed (what it was handed is not in the file).
    bool lastWriteFailed() const { return m_failed.load(); }

private:
    void run();
    // Whether the room the last write needed is free above the uploads' reserve now (true when unknown).
    bool roomForLastWrite() const;

    QString m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_written;
    std::unique_ptr<KeptRecords> m_pending;
    bool m_writing = false;
    bool m_stop = false;
    std::atomic<qint64> m_lastWriteMs{0};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_noRoom{false};
    std::atomic<qint64> m_lastWriteBytes{0};
    std::thread m_thread;
    // The browser's side (saveWhenDue): the changes handed last, and the tries again since the last write that held.
    quint64 m_handedChanges = 0;
    int m_tries = 0;
    quint64 m_nextTryMs = 0;
};
