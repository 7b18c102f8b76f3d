// The page images of the documents the browser holds, as a cache bounded by bytes.
#include "Gui/PageImageCache.h"

#include <algorithm>

#include <QFileInfo>
#include <QStringList>
#include <QThread>

#include "Common/Config.h"
#include "Common/Globals.h"
#include "Common/WorkSpace.h"
#include "Document/ImageProcess.h"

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

void PageImageCache::setBusy(ImageProcess* process, bool on)
{
    if (on)
        m_busy.append(process);
    else
        m_busy.removeOne(process);
}

void PageImageCache::forget(ImageProcess* process)
{
    m_use.remove(process);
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

QList<ImageProcess*> PageImageCache::overBudget(const QSet<ImageProcess*>& held, qint64 most) const
{
    qint64 total = 0;
    QList<ImageProcess*> spare;
    for (ImageProcess* process : held) {
        total += m_use.value(process).bytes;
        if (!inUse(process))
            spare.append(process);
    }
    const qint64 budget = most >= 0 ? most : pageImageBudget(freeBytesOf(g_strWorkPath), total);
    if (total <= budget)
        return {};
    std::sort(spare.begin(), spare.end(), [this](ImageProcess* a, ImageProcess* b) {
        return m_use.value(a).used < m_use.value(b).used;
    });
    QList<ImageProcess*> going;
    for (ImageProcess* process : qAsConst(spare)) {
        if (total <= budget)
            break;
        total -= m_use.value(process).bytes;
        going.append(process);
    }
    if (!going.isEmpty())
        OutputString(QStringLiteral("page images kept: %1 bytes (budget %2)").arg(total).arg(budget), 3);
    return going;
}
