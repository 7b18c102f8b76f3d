// Documents kept for files outside the browser's view, and the files whose opening failed for what they are.
#include "Gui/KeptDocuments.h"

#include "Document/FileIdentity.h"
#include "Document/ImageProcess.h"
#include "Gui/PageImage.h"

// m_documents and m_order hold the same paths, so a path that enters or leaves one must do so in
// the other. A document that leaves either goes through m_release or passes to the caller, as in
// take() and forget().
KeptDocuments::KeptDocuments(std::function<void(ImageProcess*)> release)
    : m_release(std::move(release))
{
}

void KeptDocuments::keep(const QString& path, ImageProcess* process)
{
    if (process == nullptr)
        return;
    // This return comes before the lookup below, so an older document kept for path stays.
    if (!process->receivedFacts().known() || process->GetPageNumber() == 0) {
        m_release(process);
        return;
    }
    // The views decode its first page again when they show it.
    process->m_preparedFirstPage.reset();
    // Keeping the same document again releases nothing; its path just moves to the young end of
    // m_order.
    ImageProcess* older = m_documents.value(path, nullptr);
    if (older != nullptr && older != process)
        m_release(older);
    m_documents.insert(path, process);
    m_order.removeOne(path);
    m_order.append(path);
    // With 256 kept, a 257th path makes the first in m_order go; the path just appended is last,
    // so it survives.
    while (m_order.size() > kMostKept)
        m_release(m_documents.take(m_order.takeFirst()));
}

ImageProcess* KeptDocuments::take(const QString& path, const FileFacts& now)
{
    // The entry goes whatever the outcome: the caller now holds the document and must call keep()
    // to store it again, or it is released below and the caller gets null.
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
        // The facts must match those the listing was given: if keep() has since stored a document
        // with other facts, it stays.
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
            // The path is read from the iterator before erase() invalidates it; erase() then
            // returns the next entry, hence no increment in this branch.
            m_order.removeOne(kept.key());
            kept = m_documents.erase(kept);
        } else {
            ++kept;
        }
    }
}

void KeptDocuments::clear()
{
    // The pointers are copied and both containers emptied first, so a release that calls back here
    // finds no entry of a document being closed.
    const QList<ImageProcess*> going = m_documents.values();
    m_documents.clear();
    m_order.clear();
    for (ImageProcess* kept : going)
        m_release(kept);
    m_failedFiles.clear();
}

QList<ImageProcess*> KeptDocuments::documents() const
{
    return m_documents.values();
}

QList<QPair<QString, FileFacts>> KeptDocuments::files() const
{
    // These pairs have the form letGoOfChanged() takes.
    QList<QPair<QString, FileFacts>> files;
    for (auto kept = m_documents.constBegin(); kept != m_documents.constEnd(); ++kept)
        files.append(qMakePair(kept.key(), kept.value()->receivedFacts()));
    return files;
}

void KeptDocuments::noteOpening(const QString& path, const ImageProcess* process, bool ok)
{
    // Only a failure for what the file is waits for it to change; one for want of room, time or memory, or of an
    // outside program, is tried again at the next listing.
    const FileFacts& facts = process->receivedFacts();
    // A cancelled opening, or one without known facts, that fails for its file reaches neither
    // branch and leaves an earlier failure as it was.
    if (ok || !process->failedForItsFile())
        m_failedFiles.remove(path);
    else if (facts.known() && !process->wasCancelled())
        m_failedFiles.insert(path, facts);
}

bool KeptDocuments::failedAsItIs(const QString& path, const FileFacts& now) const
{
    // A changed file gives false but its entry remains, so failed() still answers true.
    const auto failed = m_failedFiles.constFind(path);
    return failed != m_failedFiles.constEnd() && unchangedSinceOpened(*failed, now);
}

void KeptDocuments::addOlderFailures(const QHash<QString, FileFacts>& older)
{
    if (m_failedFiles.isEmpty()) {
        m_failedFiles = older;
        return;
    }
    for (auto failure = older.constBegin(); failure != older.constEnd(); ++failure) {
        // A path in both keeps the facts noted here, which are newer.
        if (!m_failedFiles.contains(failure.key()))
            m_failedFiles.insert(failure.key(), failure.value());
    }
}
