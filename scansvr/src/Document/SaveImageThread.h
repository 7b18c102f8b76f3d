// Save job: OCR of received pages into a text file or a searchable PDF, on a thread of its own.
#pragma once

#include <QList>
#include <QString>
#include <QThread>

#include "Document/ImageInfo.h"

// Parameters of one save job.
struct tagSaveImagePara {
    int nPageCount = 0;               // pages of the job (size of listImages)
    QString strOutPath;               // output file with its extension (".txt" or ".pdf")
    QString strFormat;                // "txt" or "search pdf"
    tagTImageInfo ocrPage;            // the page of a one-page job
    QList<tagTImageInfo> listImages;  // the pages of the job
};

class SaveImageThread : public QThread {
    Q_OBJECT
public:
    explicit SaveImageThread(QObject* parent = nullptr);

    void SetSaveInfo(const tagSaveImagePara& para);
    // Dispatch by format and page count; the outcome that run reports.
    int SaveImage();

    static bool IsBlankPage(const QString& strBmp);
    static bool ColorBmpToGray(int nDpi, const QString& strSrc, const QString& strDst);
    // Converts an image to TIFF with the JPEG tool; true only when the tool
    // succeeded and the file exists (an earlier file at strDst is deleted first).
    static bool SaveAsTiff(const QString& strDst, const QString& strSrc);

    // OCR runs: 1 done, 0 blank page (nothing run), -1 failed or cancelled.
    int saveAsText(const QString& strOutPath, const QString& strLang);
    int saveAsTesseractPdf(const QString& strLang, const QString& strOutPath);
    // All pages of the job in one run: 1 done, 0 otherwise.
    int saveAllToText(const QString& strLang);
    int saveAllToTesseractPdf(const QString& strLang);
    // The turn that makes the image upright: 0 failed, 1 none, else 90, 180, 270 ...
    int CheckTextOrientation(const QString& strPath);

    const tagSaveImagePara& para() const { return m_para; }

signals:
    void saveProgressReady(int mode, int total, int ret, QString strResult);

protected:
    void run() override;

private:
    // The OCR program run with an argument vector and its end awaited; its exit status, -1 when it did not run.
    int runOcr(const QStringList& args, const QString& stderrFile = QString());
    int saveOnePage(bool text, const QString& strLang, const QString& strOutPath);
    int saveAllPages(bool text, const QString& strLang);

    tagSaveImagePara m_para;
};

// The OCR language of every job.
extern const char* const kOcrLanguage;
