// Documents the browser keeps for files outside the view while their files stay as the documents opened them.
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
    // Every kept document goes.
    void clear();
    // The file each kept document opened, for a listing to look at.
    QList<QPair<QString, FileFacts>> files() const;

private:
    std::function<void(ImageProcess*)> m_release;
    QHash<QString, ImageProcess*> m_documents;  // by path
    QStringList m_order;                        // their paths, kept longest ago first
};
