// Hidden copies: the names ".NAME.kvrecv-RANDOM.part" that a received file (or the older file it replaces) has in its
// folder while it is put on disk. Clients never see them; those a receiver left when it was killed are removed at
// the next start, and nothing else is.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>

class FtpRoot;

class FtpHiddenCopies {
public:
    // A new hidden name for a file that is to have the name: "." + (the start of) the name + ".kvrecv-" + 16
    // random lower-case hexadecimal digits + ".part".
    static QByteArray newName(const QByteArray& name);
    // Whether a name has exactly that form.
    static bool isHiddenName(const QByteArray& name);

    // Names in the root change one at a time in this process: a commit from its rename to the end of its undo,
    // a removal by the sweep. What one of them finds under a name and acts on is never another's file.
    static std::mutex& namingMutex();
    // Files of this process that are being received: they have, or may get, a hidden name that is no leftover.
    // Their hidden names are made while holding liveMutex(), so that the sweep never meets one not yet known.
    static std::mutex& liveMutex();
    static void addLive(dev_t device, ino_t inode);
    static void removeLive(dev_t device, ino_t inode);
    // renameat2 of two names in one folder with a flag (RENAME_NOREPLACE, RENAME_EXCHANGE): a hidden name put in
    // place. Fails with EINVAL on a file system without such flags, and where a test has made them fail.
    static int renameWith(int folder, const QByteArray& from, const QByteArray& to, unsigned flags);

    // Removes beneath the root (never through a link) the hidden copies left behind: plain files of this user,
    // mode 0600, of one link (or of two where the other is the very name the copy was made for), that no file of
    // this process is. Stops early when stop is set. The number removed.
    static int removeLeftovers(const FtpRoot& root, const std::atomic<bool>& stop);
};

// Runs removeLeftovers on a thread of its own from construction on, so that a large root does not delay the start;
// the destructor stops it and waits for it.
class FtpLeftoverSweep {
public:
    explicit FtpLeftoverSweep(const QString& rootPath);
    ~FtpLeftoverSweep();
    FtpLeftoverSweep(const FtpLeftoverSweep&) = delete;
    FtpLeftoverSweep& operator=(const FtpLeftoverSweep&) = delete;

    // Whether it has gone through the whole root.
    bool finished() const { return m_finished; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};
