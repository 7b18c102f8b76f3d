// The installer's start-up checks: the other processes it looks for, the system and the locale.
#pragma once

#include <QString>

// First argument of a process's command line (the second word of "ps -o cmd="), or "".
QString GetCommandByPid(int pid);
// A user name that may stand in a path: letters, digits, ".", "_", "-", not starting with "." or "-".
bool isPlainUserName(const QString& name);
// The LANG of /etc/default/locale, replaced by the user's ~/.config/locale.conf when it has one; "" when none.
QString systemLanguage();
// What the lsb_release check decides: 0 go on, 1 refuse ("No Permission"); *uos is set when the system is one whose locale is applied.
int checkReleaseLines(const QString& output, const QString& user, bool* uos);
