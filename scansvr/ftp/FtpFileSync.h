// Puts received files on disk away from the network: written data goes to disk while more arrives, and the last
// sync and rename of a finished upload run on a helper thread.
#pragma once

#include <QObject>
#include <QString>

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
    // Takes over a completely written file: syncs it to disk and gives it its
    // name (QSaveFile::commit), then emits committed() on this object's thread.
    void commit(QSaveFile* file, const QString& path);
    // Files handed to commit() whose committed() has not been emitted yet.
    int pending() const { return m_pending; }
    // Blocks until the helper has done all work, then emits what is left.
    void drain();

signals:
    // The file for path is on disk under its name (ok), or was dropped.
    void committed(const QString& path, bool ok);

private:
    struct Job {
        int fd = -1;
        qint64 from = 0;
        qint64 to = 0;
        QSaveFile* file = nullptr;
        QString path;
    };
    struct Done {
        QSaveFile* file;
        QString path;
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
    int m_pending = 0;
    std::thread m_thread;
};
