// The names a save of a document writes: every file ends in the suffix of the kind chosen, whatever the case of the
// name's own suffix, and a document of several pages saved as images writes one numbered file per page.
#pragma once

#include <QString>
#include <QStringList>

// What decides the files a save of a document writes, besides the target and the kind.
struct SaveSource {
    QString received;      // the received file the document opened
    int pages = 0;         // its pages
    bool changed = false;  // a page was turned or freed of its background (or is of another file)
};

// Whether a save in format keeps the received file as it is: the document is unchanged and its file's suffix is
// format (in upper case). Saved to the received file's own name, such a save writes nothing.
bool savesAsReceived(const SaveSource& source, const QString& format);

// The name a save in format ("PDF", "OFD", "JPG", "TIFF", "BMP" ...) writes for the chosen path: path itself when
// its suffix, in any case, is one of the kind's ("A.JPG" and "a.jpeg" for JPG, "a.tif" for TIFF), else path with
// "." + format in lower case added ("SCAN.JPG" as PDF gives "SCAN.JPG.pdf", "scan" gives "scan.pdf"); the name is
// cut at a character boundary where the added suffix would take it past the file system's limit.
QString savedName(const QString& path, const QString& format);

// Every file a save of source's document to path in format writes, in the order it writes them: savedName(path,
// format); for an image format other than TIFF and a document of several pages, one file per page i instead, the
// name's stem + "_" + i + "." + its suffix in lower case. None when the save writes nothing (savesAsReceived to the
// received file's own name). The save itself writes exactly these names (ImageProcess::saveFile).
QStringList savedFiles(const QString& path, const QString& format, const SaveSource& source);

// Of files (in the order a save writes them), those a save would put over a file: those already there (a folder
// is never replaced and does not count) and those an earlier file of the same save writes again.
QStringList filesInTheWay(const QStringList& files);

// Asks whether the files in the way may be replaced (text 124, their count and names), on the GUI thread: true
// when there are none or the user says yes.
bool mayReplace(const QStringList& inTheWay);
