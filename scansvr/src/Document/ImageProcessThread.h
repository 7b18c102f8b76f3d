// Page processing thread: prepares one received file (background removal, black-and-white) and opens it into its document.
#pragma once

#include <QString>
#include <QThread>

class ImageProcess;

class ImageProcessThread : public QThread {
    Q_OBJECT
public:
    explicit ImageProcessThread(QObject* parent = nullptr);

    // Stores the job, derives the type from the path's suffix and clears the cancel flag.
    void SetInfo(ImageProcess* process, const QString& path, bool jpegBw, bool removeBackground);
    bool ProcessScanFile();
    bool DoRemoveBackground();

    ImageProcess* m_pImageProcess = nullptr;
    QString m_strFilePath;
    QString m_strType;
    bool m_bRemoveBackground = false;
    bool m_bJpegBw = false;
    int m_nPageCount = 0;
    // Decode the opened file's first page and thumbnail here, for the views to show it.
    bool m_bPreparePage = false;

signals:
    void Finished_sig(ImageProcess* process, QString path, bool ok, int pageCount);

protected:
    void run() override;
};
