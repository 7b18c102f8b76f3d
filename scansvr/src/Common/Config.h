// "Config.dat" with the FTP settings and folders, the debug switch file and the debug log.
#pragma once

#include <QByteArray>
#include <QString>

// Reads g_strDataPath + "/Config.dat" into the setting variables; true when
// the file was read with the version g_nConfigVer (the variables stay
// unchanged otherwise).
bool LoadConfig();
// Writes the setting variables to g_strDataPath + "/Config.dat" (mode 0600:
// the password is kept in clear). The old file is replaced only once the new
// one is complete.
void SaveConfig();
// The seven fields of "Config.dat" as a Qt data stream (version, user name,
// password, port, save folder, last folder, FTP root).
QByteArray EncodeConfig();
// Sets the variables from a "Config.dat" image; false (variables unchanged)
// when the version differs.
bool DecodeConfig(const QByteArray& data);

// Writes "kovrelscanserver.conf" with the debug switch on and the version.
bool CreateLogFlagFile();
// Whether the switch file says the debug log is on ("true" in any letter case).
bool DebugLogEnabled();
// Appends one debug record "Debug: (yyyy-MM-dd hh:mm:ss)\t<text>\r\n";
// level 0 writes nothing. The log is kept to its last few MiB and out of the
// uploads' reserve (appendToLog): a record it has no room for is dropped.
void OutputString(const QString& text, int level = 3);
// One debug record with the bytes as lower-case hex pairs, each followed by a blank.
void OutputString_Hex(const QByteArray& data);
