// Documents the browser makes again from their files on processing threads (their page images were given up), and
// the requests that wait for them.
#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

class ImageProcess;
class QObject;

class DocumentRemakes {
public:
    // What goes on with a document once it is at hand; null when it could not be had.
    using Step = std::function<void(ImageProcess*)>;
    // The end of a run: its document, the file, whether it opened, and the requests that wait for it (none when the
    // run was cancelled; the document is then to go).
    struct End {
        ImageProcess* process = nullptr;
        QString path;
        bool opened = false;
        bool cancelled = false;
        QList<Step> waiting;
    };

    // Runs report to ended on the thread of context (the browser's), which the runs' signals are queued to.
    DocumentRemakes(QObject* context, std::function<void(const End&)> ended);

    // Adds then to the run that makes the document of path; when none does, starts one for a new document (made by
    // make) on a processing thread, in the queue of arriving files and as at their arrival (no background removal,
    // no black and white). True when it started a run.
    bool request(const QString& path, Step then, const std::function<ImageProcess*()>& make);
    // Every run under way is given up: nothing waits for it any more, and its end reports it cancelled. True when a
    // run was waited for.
    bool cancelAll();
    // Whether a run is still under way for a request that waits for it.
    bool waiting() const;
    // Runs under way, cancelled ones among them.
    int size() const { return m_runs.size(); }

private:
    struct Run {
        QString path;
        QList<Step> waiting;
        bool cancelled = false;
    };

    // The end of the run of process (ok false or 0 pages: the file did not open).
    void end(ImageProcess* process, bool ok, int pageCount);

    QObject* m_context;
    std::function<void(const End&)> m_ended;
    QHash<ImageProcess*, Run> m_runs;
};
