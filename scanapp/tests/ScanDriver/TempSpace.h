// Private mounts for the disk-space gate: a mount namespace of the test program's own,
// tmpfs folders of a chosen size in it, and TMPDIR pointed at one of them.
#pragma once

#include <string>

namespace job_test {

// Moves the process into a new mount namespace whose mounts stay private.
// Call before the program starts threads. False (with the reason) where
// namespaces cannot be made; the caller then skips.
bool enterMountNamespace(std::string* why);
bool inPrivateMountNamespace();

// A tmpfs of the given size mounted on a fresh folder, unmounted again by the destructor.
class Tmpfs {
public:
    explicit Tmpfs(unsigned long sizeKiB);
    ~Tmpfs();
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    bool mounted() const { return m_mounted; }
    const std::string& path() const { return m_path; }
    const std::string& why() const { return m_why; }

private:
    std::string m_path;
    std::string m_why;
    bool m_mounted = false;
};

// Writes the file until its file system has no byte left (leaveBytes: then shortens it by that
// many); false when the file cannot be made.
bool fillFileSystem(const std::string& file, long leaveBytes = 0);

// Sets TMPDIR while it lives, then restores it.
class TmpDirOverride {
public:
    explicit TmpDirOverride(const std::string& dir);
    ~TmpDirOverride();

private:
    std::string m_previous;
    bool m_had = false;
};

}  // namespace job_test
