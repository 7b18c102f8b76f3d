// Puts received files on disk away from the network: written data goes to disk while more arrives, and a
// finished upload is synced and named on a helper thread; only the outcome comes back to this object's thread.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// A received file while its data arrives: a file without a name in its
// target's folder (or, where the file system has none, under a hidden
// temporary name there), the user's alone. It gets its target's name only
// by commit(); destroyed before, it leaves nothing behind.
class FtpIncomingFile {
public:
    explicit FtpIncomingFile(const QString& path);
    ~FtpIncomingFile();
    FtpIncomingFile(const FtpIncomingFile&) = delete;
    FtpIncomingFile& operator=(const FtpIncomingFile&) = delete;

    // Opens the file in the target's folder; false when it cannot.
    bool open();
    int handle() const { return m_fd; }
    // Writes all the bytes; false when they could not all be written.
    bool write(const char* data, qint64 size);
    // Puts the file on disk under its name, as a mail server does before it
    // accepts a message: its data synced, then its name given (replacing an
    // older file of that name), then the folder synced. False when any step
    // failed; nothing of this file is left under the name then.
    bool commit();

    // Tests only: while set, commit() fails its data sync.
    static void failSyncsForTest(bool fail);

private:
    bool nameTemporary();
    void closeAll();

    QByteArray m_folder;
    QByteArray m_name;
    // The hidden name the file has in the folder before it gets its own; empty while it has none.
    QByteArray m_temporary;
    int m_folderFd = -1;
    int m_fd = -1;
    static std::atomic<bool> s_failSyncs;
};

class FtpFileSync : public QObject {
    Q_OBJECT
public:
    explicit FtpFileSync(QObject* parent);
    // Waits for the work already handed over; its outcome is not announced any more.
    ~FtpFileSync() override;

    // Starts writing bytes [from, to) of the open file fd to disk; the call
    // returns at once (the descriptor is duplicated for the helper).
    void writeOut(int fd, qint64 from, qint64 to);
    // Takes over a completely written file: the helper commits it (puts it
    // on disk under its name); committed() is then emitted on this object's
    // thread.
    void commit(FtpIncomingFile* file, const QString& path);
    // Files handed to commit() whose committed() has not been emitted yet.
    int pending() const { return m_paths.size(); }
    // Blocks until the helper has done all work, then emits what is left.
    void drain();

    // Tests only: while set, the helper waits (at most 20 s) before it commits a file.
    static void holdCommitsForTest(bool hold);

signals:
    // The file for path is on disk under its name (ok), or nothing of it is.
    void committed(const QString& path, bool ok);

private:
    struct Job {
        int fd = -1;
        qint64 from = 0;
        qint64 to = 0;
        // Set for a finished file: its number in m_paths, and the file, owned by the helper from then on.
        quint64 id = 0;
        FtpIncomingFile* file = nullptr;
    };
    struct Done {
        quint64 id;
        bool ok;
    };

    void run();
    void deliver();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    std::vector<Done> m_done;
    bool m_busy = false;
    bool m_stop = false;
    // Paths of the files handed to commit(), touched only on this object's thread.
    QHash<quint64, QString> m_paths;
    quint64 m_nextId = 0;
    static std::atomic<bool> s_holdCommits;
    std::thread m_thread;
};
