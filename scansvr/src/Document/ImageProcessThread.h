// Page processing thread: prepares one received file (background removal, black-and-white) and opens it into its document.
#pragma once

#include <QString>
#include <QThread>

#include "Common/ReceivedFile.h"
#include "Common/Utils.h"

class ImageProcess;

class ImageProcessThread : public QThread {
    Q_OBJECT
public:
    explicit ImageProcessThread(QObject* parent = nullptr);

    // Stores the job, derives the type from the path's suffix and clears the
    // cancel flag. The path is resolved beneath the FTP root of this moment.
    void SetInfo(ImageProcess* process, const QString& path, bool jpegBw, bool removeBackground);
    // Opens the received file once, beneath the root without following a
    // link; every step then works on that file. A file that is not there,
    // or whose name no longer holds it when a step writes it back, ends the
    // work with text 51 (the document is marked refused).
    bool ProcessScanFile();
    // Opens the file into the document and removes the background of its pages. True when the document then
    // holds the file's pages as they are (the removal changed none, or the opening left a page out, which keeps
    // the file from being written): nothing was written back, and the file need not be opened again. Otherwise
    // the cleaned pages have replaced the received file (when all went well), and the document is to be opened
    // from the file as it now is.
    bool DoRemoveBackground();
    // Starts the run once it has its turn among the four that work at a time;
    // until then it waits in the turns' queue, without a thread of its own
    // (a try again after the others, TurnOrder::AfterOthers).
    void StartInTurn();

    ImageProcess* m_pImageProcess = nullptr;
    QString m_strFilePath;
    QString m_strRootPath;
    QString m_strType;
    bool m_bRemoveBackground = false;
    bool m_bJpegBw = false;
    int m_nPageCount = 0;
    // Decode the opened file's first page and thumbnail here, for the views to show it.
    bool m_bPreparePage = false;
    // A try again of a file whose opening failed for a passing cause (room, time, memory, an outside program): it
    // waits for its turn after every other run, and its document shows no box (the failure was told at its first
    // try).
    bool m_bRetry = false;

signals:
    void Finished_sig(ImageProcess* process, QString path, bool ok, int pageCount);

protected:
    void run() override;

private:
    TurnOrder turnOrder() const { return m_bRetry ? TurnOrder::AfterOthers : TurnOrder::AsAsked; }
    // The JPEG tool's black and white on a private copy, which then replaces the received file; whether the tool
    // turned it (a PDF it does not).
    bool blackAndWhite();
    // The end of the work for a file that is gone from its name.
    bool fileGone();

    ReceivedFile m_file;
    bool m_bTurnTaken = false;  // StartInTurn took the turn before the thread began
};
