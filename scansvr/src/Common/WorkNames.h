// Names of the receiver's working files: suffix changes on the file name only, time stamps, unique name families.
#pragma once

#include <QString>

// The file name's last extension without the dot ("" when the name has none).
QString fileSuffix(const QString& path);
// The file name without its last extension (the folder is dropped).
QString fileStem(const QString& path);
// path with the file name's last extension replaced by suffix (added when the
// name has none); folders are never touched: ("/a.jpg/b.jpg", "bmp") gives "/a.jpg/b.bmp".
QString replaceSuffix(const QString& path, const QString& suffix);
// path with text put between the file name's stem and its last extension:
// ("/x/page.bmp", "_r") gives "/x/page_r.bmp".
QString insertBeforeSuffix(const QString& path, const QString& text);
// path without a final ext (such as ".txt", compared as written) when it ends with one.
QString removeFinalExtension(const QString& path, const QString& ext);
// The current local time as "_yyyyMMddhhmmss".
QString timeStamp();
// The stem of a working file of a kind ("page", "pdf", "copy" ...): the kind and the time stamp. It never
// depends on the name of the received file the working file is made for, so that every working name is short
// whatever that name's length or bytes.
QString workStem(const QString& kind);

// Whether a file name is one of the family of names of stem: stem itself, or stem followed by "." or "_" and more.
bool isOfWorkFamily(const QString& name, const QString& stem);

// Reserves a family of working names in folder: stem itself, or stem + "-2", "-3" ..., one that no other
// reservation holds, of this process or of another that shares the folder (each is claimed by a file created
// exclusively in the folder's hidden ".kovrel-stems"). The folder is never listed: its files are named only through
// reservations. Returns the reserved stem (without the folder). Safe on any thread.
QString reserveWorkStem(const QString& folder, const QString& stem);
// Gives a reserved stem back: a family whose files are gone (a file that could not be deleted keeps its family
// reserved instead).
void releaseWorkStem(const QString& folder, const QString& stem);
