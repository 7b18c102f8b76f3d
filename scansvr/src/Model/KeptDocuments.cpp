// Documents kept for files outside the browser's view.
#include "Model/KeptDocuments.h"

#include "Document/FileIdentity.h"
#include "Document/ImageProcess.h"
#include "Image/PageImage.h"

// Holds opened documents by path so that a later listing can show an unchanged file without
// opening it again. The hash finds a document and the order list says which was kept longest ago;
// both must change together, since eviction looks up in the hash the path it takes from the list.
// A document leaves either through the release callback or, by take and forget, unreleased.
KeptDocuments::KeptDocuments(std::function<void(ImageProcess*)> release)
    : m_release(std::move(release))
{
}

void KeptDocuments::keep(const QString& path, ImageProcess* process)
{
    if (process == nullptr)
        return;
    // Without known facts a later take could not tell whether the file changed. An older document
    // kept for the path stays in this case.
    if (!process->receivedFacts().known() || process->GetPageNumber() == 0) {
        m_release(process);
        return;
    }
    // The views decode its first page again when they show it.
    process->m_preparedFirstPage.reset();
    ImageProcess* older = m_documents.value(path, nullptr);
    // Keeping the same document again must not release it, as it goes straight back in below.
    if (older != nullptr && older != process)
        m_release(older);
    m_documents.insert(path, process);
    // Keeping a path again moves it to the end, so it counts as the newest.
    m_order.removeOne(path);
    m_order.append(path);
    // With 256 kept, a 257th path pushes out the first in the order; the one just added is last
    // and stays.
    while (m_order.size() > kMostKept)
        m_release(m_documents.take(m_order.takeFirst()));
}

ImageProcess* KeptDocuments::take(const QString& path, const FileFacts& now)
{
    // The entry goes whatever the comparison says: the caller gets the document, or it is released
    // and null returned.
    ImageProcess* process = m_documents.take(path);
    if (process == nullptr)
        return nullptr;
    m_order.removeOne(path);
    if (process->GetPageNumber() > 0 && unchangedSinceOpened(process->receivedFacts(), now))
        return process;
    m_release(process);
    return nullptr;
}

void KeptDocuments::letGoOf(const QString& path, ImageProcess* keep)
{
    ImageProcess* kept = m_documents.value(path, nullptr);
    if (kept == nullptr || kept == keep)
        return;
    m_documents.remove(path);
    m_order.removeOne(path);
    m_release(kept);
}

void KeptDocuments::letGoOfChanged(const QList<QPair<QString, FileFacts>>& changed)
{
    for (const QPair<QString, FileFacts>& file : changed) {
        ImageProcess* kept = m_documents.value(file.first, nullptr);
        // A match with the listing's older facts means this is still the document it found
        // changed; a mismatch means another was kept meanwhile.
        if (kept == nullptr || !unchangedSinceOpened(kept->receivedFacts(), file.second))
            continue;
        m_documents.remove(file.first);
        m_order.removeOne(file.first);
        m_release(kept);
    }
}

void KeptDocuments::forget(ImageProcess* process)
{
    for (auto kept = m_documents.begin(); kept != m_documents.end();) {
        if (kept.value() == process) {
            m_order.removeOne(kept.key());
            kept = m_documents.erase(kept);
        } else {
            ++kept;
        }
    }
}

void KeptDocuments::clear()
{
    // Both containers are emptied before the first release, so the callback never meets a
    // half-cleared store.
    const QList<ImageProcess*> going = m_documents.values();
    m_documents.clear();
    m_order.clear();
    for (ImageProcess* kept : going)
        m_release(kept);
}

QList<QPair<QString, FileFacts>> KeptDocuments::files() const
{
    QList<QPair<QString, FileFacts>> files;
    for (auto kept = m_documents.constBegin(); kept != m_documents.constEnd(); ++kept)
        files.append(qMakePair(kept.key(), kept.value()->receivedFacts()));
    return files;
}
