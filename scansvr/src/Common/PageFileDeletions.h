// The page image files of documents that go, deleted on a thread of their own: the window never waits for a large
// file's removal. Their working names are given back once the files are gone.
#pragma once

#include <QString>
#include <QStringList>

// What a document leaves when it goes: its page image files, the working names it held for them in folder, and the
// bytes they take as the page-image budget counted them.
struct PageFiles {
    QStringList files;
    QString folder;
    QStringList stems;
    qint64 bytes = 0;
};

// Deletes the files here and now, then gives their names back. A file that cannot be deleted stays (it keeps its
// name taken); the others go all the same.
void deletePageFiles(const PageFiles& files);
// Hands the files to the deleting thread and returns at once: the ticket of that deletion.
quint64 deletePageFilesAside(PageFiles files);
// The ticket of the last deletion handed over (0: none yet).
quint64 lastPageFileDeletion();
// Waits until every deletion handed over up to ticket has been done. Never called by the GUI thread but at closing:
// the deleting thread waits for nobody.
void waitForPageFileDeletions(quint64 ticket);
// Bytes of page image files handed over and not deleted yet: room the working folder is about to have.
qint64 pageFileBytesToDelete();

// Told of every page image file about to be deleted (deletePageFiles), on the thread that deletes it; a test or a
// benchmark installs one, the program none.
class PageFileDeletionObserver {
public:
    virtual ~PageFileDeletionObserver() = default;
    virtual void deleting(const QString& path) = 0;
};
// Installs observer (nullptr: none). It must outlive every deletion it may be told of.
void setPageFileDeletionObserver(PageFileDeletionObserver* observer);
