// The real user's name, home folder and private data folder, shared by the desktop programs.
#pragma once

#include <QString>

namespace kovrel {

// User name of the real user id (its number when the system has no entry).
QString realUserName();
// Home folder of the real user id, moved under $KOVREL_ROOT in tests.
QString realUserHome();
// The private folder in the home that takes the user's data when the shared
// data root cannot: the scanner application, the launcher and the scan
// receiver keep their files side by side there as in the shared one.
QString userDataFallbackFolder();
// Whether the path names a folder itself (not a link to one) that the real user owns.
bool isOwnFolder(const QString& path);
// Creates one folder level that only its owner may enter; false when the name is taken.
bool makePrivateFolder(const QString& path);

// Where a program keeps the user's data. The shared data root is writable by
// every user, so an existing entry under the user's name is used only when it
// is a real folder of the user; an absent one is made with mode 0700. When
// neither works, the fallback folder (in the user's home) is used when it
// exists, else made with mode 0700.
// Returns the folder in use, or an empty string when none could be had;
// *usedFallback tells which one it is.
QString ensureUserDataFolder(const QString& userFolder, const QString& fallback, bool* usedFallback = nullptr);

}  // namespace kovrel
