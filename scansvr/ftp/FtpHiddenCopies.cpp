// Hidden copies: the names ".NAME.kvrecv-RANDOM.part" that a received file (or the older file it replaces) has in its
// folder while it is put on disk; those a killed receiver left are removed at the next start, and nothing else is.
#include "FtpHiddenCopies.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRandomGenerator>
#include <QStringList>

#include <set>
#include <utility>
#include <vector>

#include "Common/FileNames.h"
#include "FtpCommand.h"
#include "FtpRoot.h"
#include "FtpTestSeam.h"

namespace {

// The name's part of a hidden name stays well within a file name's 255 bytes. After it comes a marker and a 64-bit
// random number in exactly 16 lower-case hexadecimal digits: a form of the server's own that users' files (such as
// ".report.2024.part") do not have, so that the sweep never takes one of them.
constexpr int kMaxNameInHidden = 200;
const char kHiddenMarker[] = ".kvrecv-";
constexpr int kRandomDigits = 16;
const char kHiddenEnd[] = ".part";
// The bytes after the name's part: marker, digits, end.
constexpr int kHiddenTailBytes = int(sizeof(kHiddenMarker) - 1) + kRandomDigits + int(sizeof(kHiddenEnd) - 1);

std::set<std::pair<dev_t, ino_t>>& liveFiles()
{
    static std::set<std::pair<dev_t, ino_t>> files;
    return files;
}

// The name a hidden name was made for, when it holds all of it; empty when it was cut short (or is no hidden name).
QByteArray wholeTargetOf(const QByteArray& hidden)
{
    if (!FtpHiddenCopies::isHiddenName(hidden))
        return QByteArray();
    const QByteArray target = hidden.mid(1, hidden.size() - 1 - kHiddenTailBytes);
    return target.size() < kMaxNameInHidden ? target : QByteArray();
}

// Whether the hidden name in the open folder is a leftover: a plain file of this user, mode 0600, no file of this
// process, with no other name (or only the one it was made for: the older file of a killed commit, still under its
// own name, which keeps it). Called with both locks held.
bool isLeftover(int folder, const QByteArray& name)
{
    struct stat st;
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0600 || liveFiles().count({st.st_dev, st.st_ino}) != 0)
        return false;
    if (st.st_nlink == 1)
        return true;
    const QByteArray target = wholeTargetOf(name);
    struct stat named;
    return st.st_nlink == 2 && !target.isEmpty() &&
           ::fstatat(folder, target.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev &&
           named.st_ino == st.st_ino;
}

// The entries of the open folder: hidden names into *hidden, folders the server can reach into *folders.
void readFolder(int folder, std::vector<QByteArray>* hidden, std::vector<QByteArray>* folders)
{
    const int copy = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy < 0 ? nullptr : fdopendir(copy);
    if (dir == nullptr) {
        if (copy >= 0)
            ::close(copy);
        return;
    }
    rewinddir(dir);
    while (const dirent* entry = readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        unsigned char type = entry->d_type;
        struct stat st;
        if (type == DT_UNKNOWN && ::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        if (type == DT_DIR)
            folders->push_back(name);
        else if (type == DT_REG && FtpHiddenCopies::isHiddenName(name))
            hidden->push_back(name);
    }
    closedir(dir);
}

// Removes the leftovers among the hidden names in the open folder; the number removed.
int removeIn(int folder, const std::vector<QByteArray>& hidden)
{
    int removed = 0;
    for (const QByteArray& name : hidden) {
        std::lock_guard<std::mutex> naming(FtpHiddenCopies::namingMutex());
        std::lock_guard<std::mutex> live(FtpHiddenCopies::liveMutex());
        if (isLeftover(folder, name) && ::unlinkat(folder, name.constData(), 0) == 0)
            ++removed;
    }
    return removed;
}

}  // namespace

QByteArray FtpHiddenCopies::newName(const QByteArray& name)
{
    const QByteArray digits = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    return "." + name.left(kMaxNameInHidden) + kHiddenMarker + QByteArray(kRandomDigits - digits.size(), '0') +
           digits + kHiddenEnd;
}

bool FtpHiddenCopies::isHiddenName(const QByteArray& name)
{
    // A dot, at least one byte of the name (at most kMaxNameInHidden), the marker, exactly kRandomDigits digits, the
    // end; nothing else passes.
    const int nameBytes = name.size() - 1 - kHiddenTailBytes;
    if (nameBytes < 1 || nameBytes > kMaxNameInHidden || !name.startsWith('.') || !name.endsWith(kHiddenEnd))
        return false;
    const int marker = 1 + nameBytes;
    if (name.mid(marker, int(sizeof(kHiddenMarker) - 1)) != kHiddenMarker)
        return false;
    const int digits = marker + int(sizeof(kHiddenMarker) - 1);
    for (int i = digits; i < digits + kRandomDigits; ++i) {
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f')))
            return false;
    }
    return true;
}

std::mutex& FtpHiddenCopies::namingMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::mutex& FtpHiddenCopies::liveMutex()
{
    static std::mutex mutex;
    return mutex;
}

void FtpHiddenCopies::addLive(dev_t device, ino_t inode)
{
    liveFiles().insert({device, inode});
}

void FtpHiddenCopies::removeLive(dev_t device, ino_t inode)
{
    liveFiles().erase({device, inode});
}

int FtpHiddenCopies::renameWith(int folder, const QByteArray& from, const QByteArray& to, unsigned flags)
{
    if (FtpTestSeam::fails(FtpTestSeam::Fault::NoRenameFlags)) {
        errno = EINVAL;
        return -1;
    }
    return ::renameat2(folder, from.constData(), folder, to.constData(), flags);
}

int FtpHiddenCopies::removeLeftovers(const FtpRoot& root, const std::atomic<bool>& stop)
{
    // Folder by folder, each opened beneath the root as the server opens it: never through a link.
    QStringList pending{QStringLiteral("/")};
    int removed = 0;
    while (!pending.isEmpty() && !stop) {
        const QString path = pending.takeLast();
        const FtpFd folder = root.openFolder(path);
        if (!folder.valid())
            continue;
        std::vector<QByteArray> hidden;
        std::vector<QByteArray> folders;
        readFolder(folder.get(), &hidden, &folders);
        removed += removeIn(folder.get(), hidden);
        for (const QByteArray& name : folders)
            pending.append((path == QLatin1String("/") ? path : path + "/") + fileNameText(name));
    }
    return removed;
}

FtpLeftoverSweep::FtpLeftoverSweep(const QString& rootPath)
    : m_thread([this, rootPath]() {
        FtpHiddenCopies::removeLeftovers(FtpRoot(rootPath), m_stop);
        m_finished = !m_stop;
    })
{
}

FtpLeftoverSweep::~FtpLeftoverSweep()
{
    m_stop = true;
    m_thread.join();
}
