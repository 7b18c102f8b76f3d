// Puts received files on disk away from the network: written data goes to disk while more arrives, and a
// finished upload is synced and renamed on a helper thread; only the announcement comes back to this object's
// thread.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class QSaveFile;

class FtpFileSync : public QObject {
    Q_OBJECT
public:
    explicit FtpFileSync(QObject* parent);
    // Waits for the work already handed over; what it yields is not announced any more.
    ~FtpFileSync() override;

    // Starts writing bytes [from, to) of the open file fd to disk; the call
    // returns at once (the descriptor is duplicated for the helper).
    void writeOut(int fd, qint64 from, qint64 to);
    // Takes over a completely written and flushed file: the helper syncs it
    // to disk and gives it its name (QSaveFile::commit); committed() is then
    // emitted on this object's thread.
    void commit(QSaveFile* file, const QString& path);
    // Files handed to commit() whose committed() has not been emitted yet.
    int pending() const { return m_paths.size(); }
    // Blocks until the helper has done all work, then emits what is left.
    void drain();

    // Tests only: while set, the helper waits (at most 20 s) before syncing a finished file.
    static void holdCommitsForTest(bool hold);

signals:
    // The file for path is on disk under its name (ok), or was dropped.
    void committed(const QString& path, bool ok);

private:
    struct Job {
        int fd = -1;
        qint64 from = 0;
        qint64 to = 0;
        // Set for a finished file: its number in m_paths, and the file, owned by the helper from then on.
        quint64 id = 0;
        QSaveFile* file = nullptr;
    };
    struct Done {
        quint64 id;
        bool ok;
    };

    void run();
    void deliver();
    // Syncs a finished file and gives it its name; false if either failed.
    static bool finish(QSaveFile* file);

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
