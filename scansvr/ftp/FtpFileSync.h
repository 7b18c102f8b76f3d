// Puts received files on disk away from the network: written data goes to disk while more arrives, and a
// finished upload is synced and named on a helper thread; only the outcome comes back to this object's thread.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QHash>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "FtpRoot.h"

// A received file while its data arrives: a file without a name in its
// target's folder (or, where the file system has none, under a hidden
// temporary name there), the user's alone. It gets its target's name only
// by commit(); destroyed before, it leaves nothing behind.
class FtpIncomingFile {
public:
    // The file that is to have the name in the open folder, whose descriptor it takes over.
    FtpIncomingFile(FtpFd folder, const QByteArray& name);
    ~FtpIncomingFile();
    FtpIncomingFile(const FtpIncomingFile&) = delete;
    FtpIncomingFile& operator=(const FtpIncomingFile&) = delete;

    // Opens the file in the folder; false when it cannot.
    bool open();
    int handle() const { return m_fd.get(); }
    // Writes all the bytes; false when they could not all be written.
    bool write(const char* data, qint64 size);
    // Puts the data on disk, as a mail server does before it accepts a
    // message: synced, then linked under a hidden name in the folder.
    // False when that failed.
    bool prepare();
    // Gives the prepared file its name, replacing an older plain file of
    // that name, and syncs the folder. False when any step failed; the name
    // then holds what it held before (an older file it replaced comes back,
    // on every file system that can exchange two names, as tmpfs, ext4,
    // XFS and Btrfs can). Names in the root change under one lock of the
    // process, so an undo never touches another session's file.
    bool commit();

    // Tests only: while set, prepare() fails its data sync, or commit() its folder sync.
    static void failSyncsForTest(bool fail);
    static void failFolderSyncsForTest(bool fail);

private:
    enum class Naming { Failed, New, Exchanged, Replaced };

    bool nameTemporary();
    Naming giveName();
    void takeNameBack(Naming naming);
    bool isThisFile(const QByteArray& name) const;

    FtpFd m_folder;
    QByteArray m_name;
    // The hidden name the file has in the folder before it gets its own (after the rename: that of the older
    // file it replaced, until that goes); empty while there is none.
    QByteArray m_temporary;
    FtpFd m_fd;
    // The older file that the rename moved to the hidden name.
    dev_t m_olderDevice = 0;
    ino_t m_olderInode = 0;
    static std::atomic<bool> s_failSyncs;
    static std::atomic<bool> s_failFolderSyncs;
};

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

    // Tests only: while set, the helper waits (at most 20 s) before it prepares a file.
    static void holdCommitsForTest(bool hold);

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
    static std::atomic<bool> s_holdCommits;
    std::thread m_thread;
};
