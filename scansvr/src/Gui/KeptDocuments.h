// Documents the browser keeps for files outside the view while their files stay as the documents opened them, and
// the files whose opening failed for what they are, remembered until they change.
#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

#include "Common/RootFolder.h"

class ImageProcess;

class KeptDocuments {
public:
    // Documents kept at most; the one kept longest ago goes first.
    static constexpr int kMostKept = 256;

    // release closes a document that goes (its page images and the object).
    explicit KeptDocuments(std::function<void(ImageProcess*)> release);

    // --- Kept documents ---
    // Keeps process for the file at path; an older document kept for path goes, and past the most kept, the one
    // kept longest ago. A document without pages or without a known file goes at once.
    void keep(const QString& path, ImageProcess* process);
    // Takes the document kept for path when its file is still the one it opened (now: the file as it is); else it
    // goes. Null when there is none.
    ImageProcess* take(const QString& path, const FileFacts& now);
    // The document kept for path goes, unless it is keep: its file was replaced or is gone.
    void letGoOf(const QString& path, ImageProcess* keep);
    // Kept documents whose files a listing found changed or gone (facts: as they were kept then) go; one kept since
    // is of a newer file and stays.
    void letGoOfChanged(const QList<QPair<QString, FileFacts>>& changed);
    // Takes process out of the kept documents without closing it.
    void forget(ImageProcess* process);
    // Every kept document goes, and every failure is forgotten.
    void clear();
    // The kept documents, and the file each one opened, for a listing to look at.
    QList<ImageProcess*> documents() const;
    QList<QPair<QString, FileFacts>> files() const;

    // --- Failures ---
    // The end of an opening of the file at path into process: a failure for what the file is is remembered, as the
    // file was then; a success, or a failure for want of room, time or memory or of an outside program, forgets it.
    void noteOpening(const QString& path, const ImageProcess* process, bool ok);
    // Whether the last opening of path failed for what the file was.
    bool failed(const QString& path) const { return m_failedFiles.contains(path); }
    // Whether path failed as the file is now (now): it is not opened again until it changes.
    bool failedAsItIs(const QString& path, const FileFacts& now) const;
    void forgetFailure(const QString& path) { m_failedFiles.remove(path); }
    // The failures remembered, by path (a shared copy).
    const QHash<QString, FileFacts>& failures() const { return m_failedFiles; }
    // Takes failures remembered before any of these (as a records file kept them) where none is remembered now.
    void addOlderFailures(const QHash<QString, FileFacts>& older);

private:
    std::function<void(ImageProcess*)> m_release;
    QHash<QString, ImageProcess*> m_documents;  // by path
    QStringList m_order;                        // their paths, kept longest ago first
    // Files whose opening failed, as they were then.
    QHash<QString, FileFacts> m_failedFiles;
};
