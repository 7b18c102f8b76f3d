// One user's files in folders that every local user shares (/tmp and the log folders in it): made,
// opened and checked so that no user writes through, empties or removes another user's file.
#pragma once

#include <cstddef>
#include <string>

namespace kovrel {

// The functions taking and filling character buffers are async-signal-safe (no heap, no locks,
// no stdio): the crash handler uses them. "The user" is the real user id.

// Opens a folder itself (no link followed, also with a trailing "/") when the user owns it; its
// descriptor, or -1.
int openOwnFolder(const char* folder);
// Makes `folder` a place where every user keeps files of their own, as /tmp is (mode 1777: all may
// create, the sticky bit keeps each file its owner's): made with that mode when missing, given it
// when it is the user's own. A folder of another owner is never changed; it is used only when it is
// sticky and writable by all already. Its descriptor, or -1 (a link, not a folder, another owner's
// folder without those bits, or none could be made).
int openSharedFolder(const char* folder);
// Opens the user's own folder, made with mode 0700 when missing; its descriptor, or -1.
int openPrivateFolder(const char* folder);
// Opens `name` inside the open folder for appending, made when missing, and gives it exactly `mode`
// whatever the umask; never through a link, and only when it is a regular file of the user with no
// other name (a hard link another user made to one of the user's files is refused). `truncate`
// empties it after that check (never another user's file). Nothing of another user is opened. Its
// descriptor, or -1.
int openOwnFileAt(int folder, const char* name, int mode, bool truncate = false);
// openOwnFileAt on the file a path names, in the folder its path names (no link followed there).
int openOwnFile(const char* path, int mode, bool truncate = false);
// A lock file that every user's programs share (flock): opened read-write without following a
// link, made with mode 0666 when missing (given that mode when it is the user's own); refused when it
// is not a regular file or has another name too (so a planted hard link to a file of the user is
// never chmod-ed). Its descriptor, or -1.
int openSharedLockFile(const char* path);
// Whether someone holds the lock file (an exclusive flock on it). A missing file, a link, a special
// file or a file nobody holds (a leftover, or one any user could make) is not held.
bool lockFileHeld(const char* path);
// `name` with "_<uid>" put before its last ".log", or at its end when it has none
// ("log_x.log" -> "log_x_1001.log", "Log/" -> "Log_1001/"); false when `out` is too small.
bool perUserName(const char* name, unsigned uid, char* out, std::size_t size);
// Writes "<wanted> cannot be used safely by this user; using <used> instead" on standard error.
void noteOwnFileFallback(const char* wanted, const char* used);

// The user's file `name` in `folder`: the file itself when it is absent or the user's own regular
// file, otherwise the per-user name beside it (perUserName). `used` receives the path in use
// ("" when neither could be opened), and `perUser` whether it is the per-user one. Its descriptor,
// or -1 with errno of the last attempt.
int openOwnFileIn(const char* folder, const char* name, int mode, bool truncate, char* used, std::size_t usedSize,
                  bool* perUser);
// The folder to keep the user's files of a shared folder in: `folder` itself made shared
// (openSharedFolder), else the user's own per-user folder beside it (openPrivateFolder on
// perUserName(folder)). `used` receives that path, ending in "/" when `folder` does; false when
// neither can be had.
bool sharedOrOwnFolder(const char* folder, char* used, std::size_t usedSize, bool* perUser);
// The user's private folder `folder` (made with mode 0700, no access for others), else the user's
// own private per-user folder beside it, as sharedOrOwnFolder does; false when neither can be had.
bool privateOrOwnFolder(const char* folder, char* used, std::size_t usedSize, bool* perUser);

// The same for ordinary callers; none of them writes a note.
int openOwnFolder(const std::string& folder);
// Opens `name` inside `folder` as openOwnFileAt does, only when `folder` is the user's own; -1 otherwise.
int openOwnLogFile(const std::string& folder, const char* name, int mode);
// openOwnFileIn; *used (when given) receives the path in use.
int openOwnFileIn(const std::string& folder, const std::string& name, int mode, std::string* used = nullptr,
                  bool* perUser = nullptr);
// sharedOrOwnFolder; "" when neither can be had.
std::string sharedOrOwnFolder(const std::string& folder, bool* perUser = nullptr);
// privateOrOwnFolder; "" when neither can be had.
std::string privateOrOwnFolder(const std::string& folder, bool* perUser = nullptr);

}  // namespace kovrel
