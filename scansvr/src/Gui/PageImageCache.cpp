// The page images of the documents the browser holds, as a cache bounded by bytes.
#include "Gui/PageImageCache.h"

#include <algorithm>

#include <QFileInfo>
#include <QStringList>
#include <QThread>

#include "Common/Config.h"
#include "Common/Globals.h"
#include "Common/PageFileDeletions.h"
#include "Common/WorkSpace.h"
#include "Document/ImageProcess.h"

// Keeps, for each document, the bytes of its page image files and a clock value of its last use,
// and from these picks the documents whose images may go. use() records both, and showing() also
// marks the document as the one on view. overBudget() and freeing() take their candidates from
// spare(), which leaves out documents in use and puts the longest unused first. They only return a
// choice: an entry stays counted until forget() takes it out.
void PageImageCache::use(ImageProcess* process)
{
    if (process == nullptr)
        return;
    // Every page image file of the document once: the page shown, the one before a turn, the one freed of its
    // background.
    QStringList files;
    for (const tagTImageInfo& page : qAsConst(process->m_listImages)) {
        for (const QString& file : {page.strImagePath, page.strPrevPath, page.strRemoveBkPath}) {
            if (!file.isEmpty() && !files.contains(file))
                files.append(file);
        }
    }
    qint64 bytes = 0;
    for (const QString& file : qAsConst(files))
        bytes += QFileInfo(file).size();
    m_use.insert(process, Use{++m_clock, bytes});
}

void PageImageCache::showing(ImageProcess* process)
{
    m_shown = process;
    use(process);
}

ImageProcess* PageImageCache::shown() const
{
    return m_shown.data();
}

// Each call with on adds an entry and each call without it removes one, so two overlapping
// operations on a document keep it busy until both have ended.
void PageImageCache::setBusy(ImageProcess* process, bool on)
{
    if (on)
        m_busy.append(process);
    else
        m_busy.removeOne(process);
}

qint64 PageImageCache::forget(ImageProcess* process)
{
    return m_use.take(process).bytes;
}

qint64 PageImageCache::freeSoon()
{
    const qint64 free = freeBytesOf(g_strWorkPath);
    // A negative result is passed on unchanged, since adding the bytes awaiting deletion could
    // turn it into a believable amount: -1 + 500 would read as 499.
    return free < 0 ? free : free + pageFileBytesToDelete();
}

bool PageImageCache::inUse(ImageProcess* process) const
{
    // Only documents in use keep their page images past the budget: the one shown, while it is, and those being
    // saved or recognised.
    if (process == m_shown.data() || m_busy.contains(process))
        return true;
    // An OCR job works on its pages.
    for (const QThread* job : process->findChildren<QThread*>()) {
        if (job->isRunning())
            return true;
    }
    return false;
}

QList<ImageProcess*> PageImageCache::spare(const QSet<ImageProcess*>& held) const
{
    QList<ImageProcess*> spare;
    for (ImageProcess* process : held) {
        if (!inUse(process))
            spare.append(process);
    }
    // A QSet has no useful order, so the sort by clock value is what puts the longest unused
    // document first.
    std::sort(spare.begin(), spare.end(), [this](ImageProcess* a, ImageProcess* b) {
        return m_use.value(a).used < m_use.value(b).used;
    });
    return spare;
}

QList<ImageProcess*> PageImageCache::overBudget(const QSet<ImageProcess*>& held) const
{
    qint64 total = 0;
    // Documents in use count towards the total as well, though they cannot be chosen below; the
    // total may therefore stay over the budget.
    for (ImageProcess* process : held)
        total += m_use.value(process).bytes;
    const qint64 budget = pageImageBudget(freeSoon(), total);
    if (total <= budget)
        return {};
    QList<ImageProcess*> going;
    // With a budget of 100 and spare documents of 60, 50 and 40 bytes, oldest first, the total of
    // 150 falls to 90 after the first, and the other two stay.
    for (ImageProcess* process : spare(held)) {
        if (total <= budget)
            break;
        total -= m_use.value(process).bytes;
        going.append(process);
    }
    if (!going.isEmpty())
        OutputString(QStringLiteral("page images kept: %1 bytes (budget %2)").arg(total).arg(budget), 3);
    return going;
}

QList<ImageProcess*> PageImageCache::freeing(const QSet<ImageProcess*>& held, qint64 bytes) const
{
    QList<ImageProcess*> going;
    qint64 freed = 0;
    for (ImageProcess* process : spare(held)) {
        if (freed >= bytes)
            break;
        freed += m_use.value(process).bytes;
        going.append(process);
    }
    // All or nothing: when even all the spare documents hold too little, none is returned.
    if (freed < bytes) {
        OutputString(QStringLiteral("page images not in use: %1 bytes, fewer than the %2 a conversion needs; none "
                                    "given up")
                         .arg(freed)
                         .arg(bytes),
                     3);
        return {};
    }
    OutputString(QStringLiteral("page images given up for a conversion: %1 bytes of %2 documents for %3 needed")
                     .arg(freed)
                     .arg(going.size())
                     .arg(bytes),
                 3);
    return going;
}
