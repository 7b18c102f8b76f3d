// The save job kovrel::SaveImgProcess: writes a save request's pages in one of nine formats.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>

#include "SaveImgProcess/SaveImageInfo.h"

namespace kovrel {

// One job per save request. Made in the GUI thread without a parent, given
// its request with setSaveInfo; onSave runs once on a worker of the thread
// pool, reports every written page with currSavePage_sig (from 1) and ends
// with one saveFinished(result code). The OCR formats run the OCR engine as
// a child process (kovrel::runBounded); onCancel (GUI thread) stops the job
// before its next page and has a running engine killed.
class SaveImgProcess : public QObject {
    Q_OBJECT

public:
    // Result codes of saveFinished.
    enum Result {
        Done = 0,            // saved (request without pushSave)
        PushDone = 1,        // saved (request with pushSave)
        Cancelled = 2,       // cancelled; replaces what the writer returned
        NoPage = 3,          // a page file is missing or cannot be loaded
        XpsCreateFailed = 4, // the XPS writer could not create a folder, file or package
        NoSpace = 5,         // not enough free space in the save folder
        OcrNotStarted = 6,   // the OCR engine did not start
        WriteFailed = 7,     // an output was not written, a conversion or the OCR engine failed, or an unknown format
    };

    explicit SaveImgProcess(QObject* parent = nullptr);
    ~SaveImgProcess() override;

    // Copies the request (its page list replaces the job's) and clears the cancel flag.
    void setSaveInfo(SaveImageInfo info);

    // The whole job: checks pages and space, runs the format's writer; the result code.
    int saveImage();

    // Writers, one per format: 0 on success, else a result code.
    int saveAsBmp();
    int saveAsJpeg();
    int saveAsPng_Qt();
    int saveAsPdf();
    int saveAsTiff();
    int saveAsOfd();
    int saveAsXps();
    int saveAsText();
    int saveAsOcrPdf();

    // Temporary JPEG copies of the pages, appended to jpegs, in a private
    // folder of the job (removed with them by the PDF and OFD writers).
    int bmp2Jpg(QList<QString>& jpegs);

    // The OCR engine's language text of an ocrLang value.
    static QString getLang(int lang);

signals:
    void currSavePage_sig(int page);
    void saveFinished(int result);

public slots:
    // Runs saveImage and emits saveFinished with its result, whatever happens.
    void onSave();
    // Stops the job before its next page and kills a running OCR engine.
    void onCancel();
    // The OCR engine ended: a non-zero exit code fails the run.
    void onOcrFinished(int exitCode);

private:
    bool cancelled() const { return m_cancel.load(); }
    // The base path (without suffix) of page i, and of the merged document.
    QString pageBase(int i) const;
    QString mergedBase() const;
    // Whether every output name of the request is one plain file name.
    bool outputNamesValid() const;
    int runWriter(int format);
    void removeTempJpegs(QList<QString>& jpegs);

    // OCR: the writers' two ways and one run of the engine.
    int ocrPerPage(bool pdf);
    int ocrMerged(bool pdf);
    // One run of the engine; false when it did not run (cancelled first, or not started).
    bool runOcrEngine(const QString& input, const QString& outputBase, const QString& lang, bool pdf);

    std::atomic<bool> m_cancel{false};
    SaveImageInfo m_info;
    std::atomic<int> m_ocrResult{0};   // 0, OcrNotStarted or WriteFailed
    QString m_tempFolder;              // private folder of the temporary JPEG pages
};

}  // namespace kovrel
