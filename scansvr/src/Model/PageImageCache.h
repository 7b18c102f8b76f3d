// The page images of the documents the browser holds, as a cache bounded by bytes: the document shown and the
// documents being saved or recognised stay, the others go past the budget, those used longest ago first. Only the
// document shown (or in use) may take the page images past the budget, and only while it is.
#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>

class ImageProcess;

class PageImageCache {
public:
    // A document the browser holds was used now (opened, listed, shown, saved, recognised): its page images are the
    // last to go. Its bytes are counted as its page image files are now.
    void use(ImageProcess* process);
    // The document's pages were put up in the page view (null: the view shows no document).
    void showing(ImageProcess* process);
    ImageProcess* shown() const;
    // The document is being saved (on) or no longer (off): its page images stay meanwhile.
    void setBusy(ImageProcess* process, bool on);
    // The browser lets go of the document: nothing of it is counted any more. The bytes it was counted with.
    qint64 forget(ImageProcess* process);
    // Whether the browser holds the document (it was used and not let go of since).
    bool holds(ImageProcess* process) const { return m_use.contains(process); }
    // Of the documents counted, those whose page images are to go, used longest ago first, until what all keep fits
    // the working folder's page-image budget. Documents in use (shown, being saved or recognised) never go.
    QList<ImageProcess*> overBudget() const;
    // Of the documents counted, those whose page images are to go to free `bytes` for a conversion, used longest ago
    // first: none when all those not in use hold fewer (giving them up would not make the conversion fit).
    QList<ImageProcess*> freeing(qint64 bytes) const;
    // The working folder's free space above the uploads' reserve as it is about to be: with the page images handed
    // over for deleting gone. -1 when it cannot say.
    static qint64 freeSoon();

private:
    bool inUse(ImageProcess* process) const;

    // When a document was used last, and the bytes of its page images then.
    struct Use {
        quint64 used = 0;
        qint64 bytes = 0;
    };
    QHash<ImageProcess*, Use> m_use;
    QMap<quint64, ImageProcess*> m_order;  // the documents counted, by when they were used last
    qint64 m_total = 0;                    // the bytes of all of them
    quint64 m_clock = 0;
    QPointer<ImageProcess> m_shown;  // the document whose page the page view shows
    QList<ImageProcess*> m_busy;     // documents being saved
};
