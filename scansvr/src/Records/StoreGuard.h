// The files SQLite opens for the records store, guarded: where something stands at a name SQLite opens (the
// database, its rollback journal, its log) that is not a private regular file of this user (a link, a fifo, a
// folder, a device, another user's file, one of several names), the open is refused and nothing there is opened, so
// that nothing at the store's places can block an open or lead elsewhere. The store then sets it aside.
#pragma once

#include <sys/stat.h>

#include <QString>

namespace store {

// The name of the guarded files' SQLite VFS, registered at the first call (null when it could not be).
const char* guardedFiles();

// Why the object st describes may not be one of the store's files; empty when it may.
QString doubtOf(const struct stat& st);
// What kind of object a mode stands for, as the debug log names it ("a folder", "a link", "a fifo" ...).
QString kindOf(mode_t mode);

}  // namespace store
