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

// Reserves a family of working names in folder: stem itself, or stem + "-2",
// "-3" ..., such that no other reservation of this process holds it and the
// folder has no entry named it or beginning with it followed by "." or "_".
// Returns the reserved stem (without the folder). Safe on any thread.
QString reserveWorkStem(const QString& folder, const QString& stem);
// Gives a reserved stem back (its files may stay; they keep it taken).
void releaseWorkStem(const QString& folder, const QString& stem);
