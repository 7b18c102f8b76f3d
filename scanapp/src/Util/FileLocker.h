// Advisory lock files (flock) and the scan-running lock of the scanner application.
#pragma once

#include <cstdio>

#include "common/FixedPath.h"

// A lock on a file that other processes and programs can see: held while the
// file is open and flock-ed by this object.
class FileLocker {
public:
    // Keeps a copy of the path (at most 255 characters). A longer or missing path
    // cannot be locked: lock() and trylock() refuse it.
    explicit FileLocker(const char* path);
    ~FileLocker();
    FileLocker(const FileLocker&) = delete;
    FileLocker& operator=(const FileLocker&) = delete;

    // Takes the lock, waiting while another holder has it. 0 when held, -1 on failure.
    int lock();
    // Takes the lock without waiting. 0 when held, -1 when it cannot be opened or is taken.
    int trylock();
    // Deletes the lock file and releases the lock when this object holds it; returns 0.
    int unlock();

    bool isHeld() const { return m_file != nullptr; }
    const char* path() const { return m_path; }

private:
    int acquire(bool wait);

    FILE* m_file = nullptr;
    char m_path[256];
    bool m_pathCut = false;  // the given path was longer than m_path holds
};

// The scan-running lock kScanRunningLockPath that marks a running scan to other programs.
class RunningFileLocker {
public:
    static FileLocker& instance();
};
