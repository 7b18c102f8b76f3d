// The page images of the documents the browser holds, as a cache bounded by bytes.
#include "Model/PageImageCache.h"

#include <QFileInfo>
#include <QSet>
#include <QThread>

#include "Common/Config.h"
#include "Common/Globals.h"
#include "Common/PageFileDeletions.h"
#include "Common/WorkSpace.h"
#include "Document/ImageProcess.h"

void PageImageCache::use(ImageProcess* process)
{
    if (process == nullptr)
        return;
    // Every page image file of the document once: the page shown, the one before a turn, the one freed of its
    // background.
    QSet<QString> files;
    for (const tagTImageInfo& page : qAsConst(process->m_listImages)) {
        for (const QString& file : {page.strImagePath, page.strPrevPath, page.strRemoveBkPath}) {
            if (!file.isEmpty())
                files.insert(file);
        }
    }
    qint64 bytes = 0;
    for (const QString& file : qAsConst(files))
        bytes += QFileInfo(file).size();
    forget(process);
    m_use.insert(process, Use{++m_clock, bytes});
    m_order.insert(m_clock, process);
    m_total += bytes;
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

void PageImageCache::setBusy(ImageProcess* process, bool on)
{
    if (on)
        m_busy.append(process);
    else
        m_busy.removeOne(process);
}

qint64 PageImageCache::forget(ImageProcess* process)
{
    const auto found = m_use.constFind(process);
    if (found == m_use.constEnd())
        return 0;
    const Use use = found.value();
    m_use.erase(found);
    m_order.remove(use.used);
    m_total -= use.bytes;
    return use.bytes;
}

qint64 PageImageCache::freeSoon()
{
    const qint64 free = freeBytesOf(g_strWorkPath);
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

QList<ImageProcess*> PageImageCache::overBudget() const
{
    // Looked at once the documents grow past their budget: a listing of many files stays a moment of the window.
    qint64 total = m_total;
    const qint64 budget = pageImageBudget(freeSoon(), total);
    if (total <= budget)
        return {};
    QList<ImageProcess*> going;
    for (auto it = m_order.constBegin(); it != m_order.constEnd() && total > budget; ++it) {
        if (inUse(it.value()))
            continue;
        total -= m_use.value(it.value()).bytes;
        going.append(it.value());
    }
    if (!going.isEmpty())
        OutputString(QStringLiteral("page images kept: %1 bytes (budget %2)").arg(total).arg(budget), 3);
    return going;
}

QList<ImageProcess*> PageImageCache::freeing(qint64 bytes) const
{
    QList<ImageProcess*> going;
    qint64 freed = 0;
    for (auto it = m_order.constBegin(); it != m_order.constEnd() && freed < bytes; ++it) {
        if (inUse(it.value()))
            continue;
        freed += m_use.value(it.value()).bytes;
        going.append(it.value());
    }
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
