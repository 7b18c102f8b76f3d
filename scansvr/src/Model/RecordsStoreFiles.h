// The records store's files in the user's data folder: each a private regular file of this user (mode 0600, one
// name, reached without a link), anything else at their names set aside beside them.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>

namespace records {

// The database and the two files SQLite keeps beside it in WAL mode.
constexpr const char* kCompanions[] = {"", "-wal", "-shm"};

// What kind of object a mode stands for, as the debug log names it ("a folder", "a link", "a fifo" ...).
QString kindOf(mode_t mode);

// A file as it was checked: its device and inode (0 when nothing is there).
struct Checked {
    dev_t device = 0;
    ino_t inode = 0;
    bool there() const { return inode != 0; }
};

class StoreFiles {
public:
    // The store's files are folder/name and its companions.
    StoreFiles(const QString& folder, const QByteArray& name);
    ~StoreFiles();
    StoreFiles(const StoreFiles&) = delete;
    StoreFiles& operator=(const StoreFiles&) = delete;

    // Whether the folder opened.
    bool openFolder();
    // The path SQLite opens: the folder as the kernel resolves it (SQLite refuses a path through a link), then the
    // name.
    QByteArray databasePath() const;
    const QString& path() const { return m_path; }

    // Checks what stands at name + suffix: nothing, or a private regular file of this user (looked at without
    // following a link, opened without blocking on a fifo, the one opened the one looked at). Anything else is set
    // aside; false when it could not be.
    bool check(const char* suffix, Checked* checked);
    // Whether name + suffix still holds the file checked (or still nothing, when nothing was there).
    bool unchanged(const char* suffix, const Checked& checked) const;
    // Makes an empty private database file (mode 0600) where nothing is.
    bool create(Checked* checked);
    // Sets the database and its companions aside, with why in the debug log; false when one stays.
    bool setAsideAll(const QString& why);
    // Sets aside what stands at name (a file of the folder), under a hidden name with suffix and a number, with why
    // in the debug log; false when it stays.
    bool setAside(const QByteArray& name, const char* suffix, const QString& why);
    // What stands at other: a regular file, something else, or nothing.
    bool present(const QByteArray& other) const;

private:
    QString m_folder;
    QByteArray m_name;
    QString m_path;
    QByteArray m_realFolder;
    int m_fd = -1;
};

// A line of the records store in the receiver's debug log.
void note(const QString& path, const QString& what);

}  // namespace records
