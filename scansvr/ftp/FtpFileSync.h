// Puts received files on disk away from the network: written data goes to disk while more arrives, and a
// finished upload is synced and named on a helper thread; only the outcome comes back to this object's thread.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "FtpIncomingFile.h"

class FtpFileSync : public QObject {
    Q_OBJECT
public:
    explicit FtpFileSync(QObject* parent);
    // Waits for the work already handed over; its outcome is not announced
    // any more, and a file still waiting for decide() is not kept.
    ~FtpFileSync() override;

    // Starts writing bytes [from, to) of the open file fd to disk; the call
    // returns at once (the descriptor is duplicated for the helper).
    void writeOut(int fd, qint64 from, qint64 to);
    // Takes over a completely written file; the helper puts its data on disk
    // (FtpIncomingFile::prepare). Then prepared() is emitted on this object's
    // thread and the file waits for decide(), or, when that failed,
    // committed() with false. Returns the file's number in those signals.
    quint64 prepare(FtpIncomingFile* file);
    // The verdict on a prepared file: keep gives it its name on the helper
    // (FtpIncomingFile::commit), otherwise it goes; committed() follows.
    void decide(quint64 id, bool keep);
    // Files handed to prepare() whose committed() has not been emitted yet.
    int pending() const { return m_pending; }
    // Blocks until the helper has done all work, emitting what comes back
    // (a slot that decides at once has its file committed within the call).
    void drain();

signals:
    // The file's data is on disk; it waits for decide().
    void prepared(quint64 id);
    // The file is on disk under its name (ok), or nothing of it is.
    void committed(quint64 id, bool ok);

private:
    enum class Step { WriteOut, Prepare, Commit, Discard };
    struct Job {
        Step step = Step::WriteOut;
        int fd = -1;
        qint64 from = 0;
        qint64 to = 0;
        // The file's number and the file itself, owned by the helper while its step runs.
        quint64 id = 0;
        FtpIncomingFile* file = nullptr;
    };
    struct Done {
        Step step;
        quint64 id;
        bool ok;
        // A prepared file, back for its verdict.
        FtpIncomingFile* file;
    };

    void queue(const Job& job);
    void run();
    Done runFileStep(const Job& job);
    // Emits what the helper finished; false when there was nothing.
    bool deliver();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    std::vector<Done> m_done;
    bool m_busy = false;
    bool m_stop = false;
    // Touched only on this object's thread: prepared files waiting for their verdict, and files not yet committed.
    QHash<quint64, FtpIncomingFile*> m_waiting;
    int m_pending = 0;
    quint64 m_nextId = 0;
    std::thread m_thread;
};
