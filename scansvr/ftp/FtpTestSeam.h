// The one place through which tests make the FTP server meet a failing file system or hold its work at a step of
// putting a received file on disk. The server only asks; nothing changes unless a test has set something.
#pragma once

#include <sys/types.h>

class FtpTestSeam {
public:
    // What a test may make fail, as the server meets it on kernels and file systems that lack the call.
    enum class Fault {
        NoOpenat2,        // paths are opened one name at a time, as without openat2
        NoTmpFile,        // no file without a name (O_TMPFILE)
        NoRenameFlags,    // renameat2 without RENAME_NOREPLACE and RENAME_EXCHANGE
        NoHardLinks,      // no second name for a file (linkat)
        DataSyncFails,    // the data sync of a received file
        FolderSyncFails,  // the folder's sync after the rename
    };
    // A file system that numbers its files anew each time the kernel loads them again (FAT, exFAT, many FUSE
    // ones), played by a test on the file system at hand: while one is installed, every file system counts as
    // such, and the receiver sees inode numbers through it. The test keeps what it needs to number them.
    class InodeNumbering {
    public:
        virtual ~InodeNumbering() = default;
        // The number of the file in the present numbering.
        virtual ino_t seen(dev_t device, ino_t inode) = 0;
        // An open descriptor of the file (the kernel keeps such a file's number) comes and goes.
        virtual void held(dev_t device, ino_t inode) = 0;
        virtual void released(dev_t device, ino_t inode) = 0;
    };
    // Steps of putting a received file on disk, in their order; each counts its passes and can be held.
    enum class Step {
        Prepare,       // the data is complete, before its sync
        HiddenNamed,   // synced and under its hidden name, before the verdict
        OlderKept,     // without RENAME_EXCHANGE: the older file also under a hidden name, before the rename
        Named,         // under its own name, before the folder's sync
        FolderSynced,  // the folder synced, before the older file's hidden name goes
        Discard,       // a prepared file that is not kept goes
    };

    // The server's side: whether the fault is set; and a pass of the step, which waits while a test holds it (at
    // most two minutes, so that a test that fails never leaves a thread waiting for good).
    static bool fails(Fault fault);
    static void reach(Step step);
    // Whether a test's numbering is installed; the inode number of a file as the receiver sees it (through that
    // numbering, else its own); an open descriptor of the file comes and goes (told to that numbering).
    static bool numbersInodesAnew();
    static ino_t seenInode(dev_t device, ino_t inode);
    static void holdInode(dev_t device, ino_t inode);
    static void releaseInode(dev_t device, ino_t inode);

    // The tests' side.
    static void setFault(Fault fault, bool on);
    static void setHold(Step step, bool on);
    // Installs numbering (nullptr: none). It must outlive every call the receiver may make through it.
    static void setInodeNumbering(InodeNumbering* numbering);
    // Whether a thread waits at the step now; waitHeld blocks until one does, at most ms milliseconds.
    static bool held(Step step);
    static bool waitHeld(Step step, int ms);
    // Passes of the step since the last reset().
    static int reached(Step step);
    // Every fault and hold off (held threads go on), every count 0, no numbering of inodes installed.
    static void reset();
};
