// The names a save writes, on every road (rows saved into a folder, a typed name, a document's pages, OCR output,
// the scan log's text): the name's last suffix becomes the chosen kind's and nothing else of it changes; every
// document of one save gets files of its own.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class SaveFolder;

// What decides the files a save of a document writes, besides the target and the kind.
struct SaveSource {
    QString received;      // the received file the document opened
    int pages = 0;         // its pages
    bool changed = false;  // a page was turned or freed of its background (or is of another file)
};

// Whether a save in format keeps the received file as it is: the document is unchanged and its file's suffix is
// format (in upper case). Saved to the received file's own name, such a save writes nothing.
bool savesAsReceived(const SaveSource& source, const QString& format);

// Whether suffix (without the dot, any case) is one a name ends in as a kind of file the receiver reads or writes
// (bmp, jpg, jpeg, tif, tiff, png, pdf, ofd, txt). Any other dotted ending is part of the name.
bool isKindSuffix(const QString& suffix);

// The name a save in format ("PDF", "OFD", "JPG", "TIFF", "BMP", "TXT" ...) writes for the chosen path: path itself
// when its suffix, in any case, is one of the kind's ("A.JPG" and "a.jpeg" for JPG, "x.TIF" for TIFF); else its
// last suffix, when that is a kind's (isKindSuffix), replaced by format in lower case, and added when it is none:
// "motif.tif" as PDF gives "motif.pdf", "SCAN0001.JPG" gives "SCAN0001.pdf", "report.v2" gives "report.v2.pdf",
// "scan" gives "scan.pdf", ".jpg" gives ".jpg.pdf". The folder never changes; the stem is cut at a character
// boundary where the new suffix would take the name past the file system's 255 bytes.
QString savedName(const QString& path, const QString& format);

// Every file a save of source's document to path in format writes, in the order it writes them: savedName(path,
// format); for an image format other than TIFF and a document of several pages, one file per page i instead, the
// name's stem + "_" + i + "." + its suffix in lower case. None when the save writes nothing (savesAsReceived to the
// received file's own name). The save itself writes exactly these names (ImageProcess::saveFile).
QStringList savedFiles(const QString& path, const QString& format, const SaveSource& source);

// One document of a save of several into one folder: its received file (the row's name in the folder shown) and
// what decides its files.
struct SaveRow {
    QString name;
    SaveSource source;
};
// Where a document of such a save goes: the path saveFile is given and the files that writes (none when the
// document stays as it is at its own name).
struct SaveTarget {
    QString path;
    QStringList files;
};
// The targets of a save of rows into folder in format, in the rows' order, each document with files of its own:
// a row goes to savedName(folder + "/" + name); where a file it writes meets one an earlier row writes, or the
// received file of another row (compared ignoring case, as some file systems name files), it goes to the same name
// with " (2)", " (3)" ... before the suffix, the first whose files meet none. The stem gives way, at a character, so
// that the number stays whole in every file and each fits 255 bytes.
QList<SaveTarget> distinctTargets(const QString& folder, const QString& format, const QList<SaveRow>& rows);

// Of files (paths in folder), those a save would put over something there: anything but a folder (a file, a link of
// any kind, a FIFO ...), in order; the window asks before they are replaced. A folder there is never replaced and
// does not count.
QStringList filesInTheWay(const SaveFolder& folder, const QStringList& files);
