// The records store's files in the user's data folder: the database and every name SQLite opens beside it, each a
// private regular file of this user (mode 0600, one name, reached without a link); anything else at those names is
// set aside beside them, under a hidden name. What is set aside is bounded in count and bytes, the oldest removed
// first, so that a place can always be set aside again.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include "Records/KeptBounds.h"

namespace store {

// The names beside the database that SQLite opens: its rollback journal (looked for at every first read), its
// write-ahead log and the log's shared memory.
constexpr const char* kCompanions[] = {"-journal", "-wal", "-shm"};

// A file as it was checked: its device and inode (0 when nothing is there).
struct Checked {
    dev_t device = 0;
    ino_t inode = 0;
    bool there() const { return inode != 0; }
};

class StoreFiles {
public:
    // Set-asides of one name kept at most, and their bytes together (the newest always stays).
    static constexpr int kMostSetAsides = 4;
    static constexpr qint64 kMostSetAsideBytes = kept::kRecordsBudget;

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
    const QString& folder() const { return m_folder; }

    // Checks the database's place and its companions': each holds nothing, or a private regular file of this user
    // (looked at without following a link, opened without blocking, the one opened the one looked at). Anything else
    // is set aside, as are companions without their database (a new database must not take them for its own).
    // database: what stands at the database's name. False when something could not be set aside. While the store is
    // open (storeOpen) its files are only looked at, never opened here: closing a descriptor of a file SQLite holds
    // would end the locks its connections hold on it.
    bool checkPlaces(Checked* database, bool storeOpen = false);
    // Whether the database's name still holds the file checked, and the companions nothing but a private file.
    bool unchanged(const Checked& database) const;
    // Makes an empty private database file (mode 0600) where nothing is.
    bool create(Checked* checked);
    // Sets the database and its companions aside, with why in the debug log; false when one stays.
    bool setAsideAll(const QString& why);
    // Sets aside what stands at name (a file of the folder) as "." + name + "." + kind + "-" + a number, with why in
    // the debug log; false when it stays. The set-asides of name past their bounds go, the oldest first.
    bool setAside(const QByteArray& name, const char* kind, const QString& why);
    // Whether anything stands at other.
    bool present(const QByteArray& other) const;

private:
    bool check(const QByteArray& name, Checked* checked, bool storeOpen);
    void trimSetAsides(const QByteArray& name, const QByteArray& newest);

    QString m_folder;
    QByteArray m_name;
    QString m_path;
    QByteArray m_realFolder;
    int m_fd = -1;
};

// A line of the records store in the receiver's debug log.
void note(const QString& path, const QString& what);

}  // namespace store
