// How a save ended: the files it wrote, those it did not and why, and the box that tells the user.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Why a file of a save was not written.
enum class SaveFault {
    FolderInTheWay,  // a folder stands at the file's name
    NoRight,         // the folder may not be written (no permission, a read-only file system)
    NoRoom,          // no room: above the uploads' reserve for the file being made, or on the target's disk
    NoFolder,        // the target folder is not there (any more)
    FileInTheWay,    // a file came at the name after the user was asked, and stays
    NotOpened,       // the document to save could not be opened
    Other,
};

// The fault of a write into a folder that failed with errno error.
SaveFault faultOfError(int error);

// What a save wrote and what it did not, each file with why.
struct SaveReport {
    struct Failure {
        QString file;
        SaveFault fault;
    };
    QStringList written;
    QList<Failure> failed;

    bool complete() const { return failed.isEmpty(); }
    void fail(const QString& file, SaveFault fault) { failed.append({file, fault}); }
    void fail(const QStringList& files, SaveFault fault);
    void add(const SaveReport& other);
};

// The text of the box that names the files a save did not write and why (text 125, a line each, text 126).
QString saveFailureText(const SaveReport& report);
