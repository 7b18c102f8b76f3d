// Documents made again from their files on processing threads, and the requests that wait for them.
#include "Model/DocumentRemakes.h"

#include <QPointer>

#include "Document/ImageProcess.h"
#include "Document/ImageProcessThread.h"

DocumentRemakes::DocumentRemakes(QObject* context, std::function<void(const End&)> ended)
    : m_context(context)
    , m_ended(std::move(ended))
{
}

bool DocumentRemakes::request(const QString& path, Step then, const std::function<ImageProcess*()>& make)
{
    // A request while the document is being made waits for that run.
    for (Run& run : m_runs) {
        if (run.path == path && !run.cancelled) {
            run.waiting.append(std::move(then));
            return false;
        }
    }
    ImageProcess* process = make();
    m_runs.insert(process, Run{path, {std::move(then)}, false});
    ImageProcessThread* thread = new ImageProcessThread(nullptr);
    thread->SetInfo(process, path, false, false);
    QObject::connect(thread, &ImageProcessThread::Finished_sig, m_context,
                     [this](ImageProcess* made, QString, bool ok, int pageCount) { end(made, ok, pageCount); });
    // Queued after Finished_sig: a run that ended without reporting (cancelled while it waited) ends all the same.
    // Its document is followed by a guard: once the report has let it go, another may have its address.
    QObject::connect(thread, &QThread::finished, m_context, [this, document = QPointer<ImageProcess>(process)]() {
        if (document)
            end(document, false, 0);
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->StartInTurn();
    return true;
}

bool DocumentRemakes::cancelAll()
{
    bool waited = false;
    for (Run& run : m_runs) {
        waited = waited || !run.cancelled;
        run.cancelled = true;
        run.waiting.clear();
    }
    return waited;
}

bool DocumentRemakes::waiting() const
{
    for (const Run& run : m_runs) {
        if (!run.cancelled)
            return true;
    }
    return false;
}

void DocumentRemakes::end(ImageProcess* process, bool ok, int pageCount)
{
    const auto found = m_runs.find(process);
    if (found == m_runs.end())
        return;
    const Run run = found.value();
    m_runs.erase(found);
    m_ended(End{process, run.path, ok && pageCount > 0, run.cancelled, run.waiting});
}
