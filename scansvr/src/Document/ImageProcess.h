// One received file opened as an ordered list of page images in the working folder, with its page operations and writers.
#pragma once

#include <memory>

#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "Common/OpenCause.h"
#include "Common/PageFileDeletions.h"
#include "Common/RootFolder.h"
#include "Document/ImageInfo.h"
#include "Document/SaveNames.h"
#include "Document/SavePlacing.h"
#include "Document/SaveReport.h"

class GhostScript;
class SaveImageThread;
class ReceivedFile;
struct PreparedPage;

class ImageProcess : public QObject {
    Q_OBJECT
public:
    explicit ImageProcess(QObject* parent = nullptr);
    // The page image files stay (the working folder is emptied at program end).
    ~ImageProcess() override;

    // --- Opening ---
    // Opens a received file; type is its suffix in upper case. Pages added, 0 on failure.
    // A failure is told with text 51 in a message box as its cause says (the
    // table of causes, Common/OpenCause.h), unless the document is quiet. The
    // path is opened beneath the FTP root (ReceivedFile): a link or a path
    // outside it gives 0 (FileGone).
    int OpenExistFile(const QString& path, const QString& type, bool flag);
    // The same for a received file open already: its bytes are read through its
    // descriptor (private copies in the working folder for the outside programs).
    int OpenExistFile(const ReceivedFile& file, const QString& type, bool flag);
    // The received file as the last opening found it (or as a save over it
    // made it); unknown before any opening. Where the file system numbers its
    // files anew, they name it under its name by its size and times (FileFacts).
    // A save on a thread of its own may change it while the GUI thread reads it: a copy, under a lock.
    FileFacts receivedFacts() const;
    // Whether the last opening failed for a cause whose box the table of causes shows (the refusal box), told or not.
    bool failureHasBox() const { return refusalBox(m_cause) != RefusalBox::None; }
    // The file at path is gone from its name, or another took its place: refused, with text 51 (unless quiet).
    void markFileGone(const QString& path);
    // Whether the last opening was stopped by the cancel flag (not a failure of the file).
    bool wasCancelled() const { return m_bCancelled; }
    // Why the last opening ended (Done when it opened; NotGiven before any).
    OpenCause openCause() const { return m_cause; }
    // The pages of the received file the last opening left out, each its own failure alone (a PDF page Ghostscript
    // hung on, was ended on or could not draw): the document lacks them, and a later opening may have them.
    const QList<int>& pagesLeftOut() const { return m_pagesLeftOut; }
    // The bytes the working folder's room (freeBytesOf) lacked when the last opening was refused for room (NoRoomNow):
    // what a conversion asked for, at least the received file's size; 0 otherwise.
    qint64 roomNeeded() const { return m_roomNeeded; }
    // A quiet document shows no box when its opening fails: its file's failure was told before.
    void setQuiet(bool quiet) { m_bQuiet = quiet; }
    // A document the receiver opens by itself (an upload, a listing): a refusal for room shows its box only as the
    // first of its burst (burst).
    void setRoomRefusalBurst(std::shared_ptr<RoomRefusalBurst> burst) { m_roomRefusals = std::move(burst); }
    // Renders every page of a PDF into a PNG page image.
    int GetAllPagesImage(const QString& pdf, bool flag);
    // Collects the page images work_1.bmp, work_2.bmp ... that the JPEG tool wrote for a multi-page TIFF.
    int GetAllTiffFile(const QString& source, const QString& work);

    // --- Queries and clean-up ---
    int GetPageNumber() const { return m_listImages.size(); }
    // Millimetre size of the first page; colorType and dpi set from it (untouched without pages).
    QSize GetImageSize(int& colorType, int& dpi) const;
    // Appends page image paths: all for an empty pages, else those of the listed page numbers.
    void GetFileList(QStringList& files, const QList<int>& pages) const;
    // Whether a page was turned or freed of its background.
    bool IsFileChange() const;
    // Deletes every page's image files and empties the page list.
    void ClearFile();
    // Empties the page list and hands over its image files with the working names this document holds, for
    // deleting elsewhere (bytes: what they take as counted).
    PageFiles takePageFiles(qint64 bytes);
    void showpage(int index);
    // Whether Qt can write the image format (compared without regard to case).
    static bool isSupportedImageFormat(const QString& format);

    // --- Page operations ---
    // Turns page index: mode 1 by 270 degrees, 2 by 90, 3 by 180. A failed
    // turn leaves the page record unchanged.
    bool Rotate(int mode, int index);
    void RotateCurrent(int mode, int index);
    // Turns the image file of a page as Rotate does, and the record (a copy of the page's) with it; the document is
    // not touched, so that the turn may run on a thread of its own and the record be put back afterwards. A failed
    // turn leaves the record unchanged.
    static bool TurnPage(tagTImageInfo& page, int mode);
    // Removes the background of page index (false for a blank page or a failure). A page whose pixels the
    // removal leaves as they are keeps its record (true; IsFileChange stays as it was).
    bool RemoveCurrBK(int index);
    static int ImageRemoveBK(const QString& image, QString& out);
    static int RemoveBackGround(unsigned char* data, int bitsPerPixel, int bytesPerLine, int width, int height);
    static bool IsBlankPage(const QString& bmp);
    static bool ColorBmpToGray(int dpi, const QString& src, const QString& dst);
    static bool ColorBmpToBW(const QString& src, const QString& dst, int dpi);
    static bool HalftoneDither(const unsigned char* src, unsigned len, unsigned char* dst, int line);
    static void GrayLineToBW(unsigned char* dst, const unsigned char* src, int width, int line);

    // --- Saving ---
    // Writes the document to path in format ("PDF", "OFD", "JPG", "TIFF", "BMP" ...): the files
    // savedFiles(path, format, saveSource()) names (Document/SaveNames.h), each ending in the
    // kind's suffix. They are made in a private folder of the working folder (within the room above
    // the uploads' reserve), then each is put at its name in folder, the folder of path the save
    // opened when it began (opened here when not given): what stands at a name is replaced, never
    // followed (SaveFolder::place). With replaceable given, something already at a name that it does
    // not hold stays. Files in the working folder (a cleaned file written back, no folder given) are
    // written where they are. True when every file was written; report (when given) gets each file
    // written, and each not written with why (the errno of its write, or the room refused above the
    // reserve).
    bool saveFile(const QString& path, const QString& format, const SaveFolder* folder = nullptr,
                  const QStringList* replaceable = nullptr, SaveReport* report = nullptr);
    // What the files a save writes depend on: the received file, the pages, whether one was changed.
    SaveSource saveSource() const;
    bool SaveToImage(const QString& source, const QString& path, const QString& format);
    bool SaveMixPDFFile(const QString& path);
    bool MergePDFFile(const QString& path);
    bool SaveImageToPDF(const QString& path);
    bool ConvertOnePage(const tagTImageInfo& page, QString& pdf);
    // Starts OCR of page `page` (among the pages whose image exists): text for
    // mode 0, a searchable PDF otherwise, written to path.
    // The job started; null when none was (no such page).
    SaveImageThread* runOCR(int mode, const QString& path, int page);

    // --- OFD ---
    // Writes all pages (index -1) or page index as an OFD package to path.
    bool SaveAsOfd(const QString& path, const QString& name, int index);
    bool ResetImages();
    bool CreateRootFolder(const QString& name);
    bool CreateDoc0Folder(const QString& rel, int index);
    bool CreateResFolder(const QString& rel, int index);
    bool CreatePagesFolder(const QString& rel, int index);
    bool CreatePageFolder(const QString& rel, int folderIndex, float width, float height);
    bool ZipFileToOfd(const QString& name, int index);
    bool AddFileToZip(void* zip, const QString& entry, const QString& file);
    void DeleteDirectory(const QString& folder);

    GhostScript* m_pGhostScript = nullptr;
    // The first page decoded by the processing thread for the views (none until then).
    std::shared_ptr<const PreparedPage> m_preparedFirstPage;
    // The first page's thumbnail as the processing thread made it, as the browser's record of the file keeps it
    // (JPEG, thumbnails::encode).
    QByteArray m_firstThumbnail;
    QList<tagTImageInfo> m_listImages;
    QList<tagTImageInfo> m_listJpegImages;
    QString m_strFilePath;
    int m_nTotalPages = 0;
    int m_nUnitID = 0;
    int m_nFinishCount = 0;
    QMutex m_mutex;

signals:
    void SetImage_sig(QVariant var);
    void OCREnd_sig(QString file, QString text);

public slots:
    void UpdateSaveProgress(int mode, int total, int iRet, QString strResult);

private:
    // Each road of an opening gives its pages or why it has none.
    Opening openFile(const ReceivedFile& file, const QString& type, bool flag);
    // Makes the private copy of the file in the working folder (ReceivedFile::copyForWork): no larger than a
    // genuine file of its kind, not sparse, within the free space there (made with page images given up when
    // that makes room), and no more bytes than were checked.
    OpenCause copyForWork(const ReceivedFile& file, const QString& copy);
    Opening openPdf(const ReceivedFile& file, bool flag);
    // A JPEG or TIFF: a private copy made into page images by the JPEG tool.
    Opening openByTool(const ReceivedFile& file, const QString& type);
    // Any other image, read by Qt from the file's descriptor.
    Opening openByQt(const ReceivedFile& file, const QString& type);
    // Renders every page of the PDF source into the page images stem_1.png ...; the records name the received file
    // pdf. A page whose failure is its alone (Ghostscript ran it through without an image: it could not draw it, or
    // the page is damaged) is left out, and the document opens with the others, one box naming the pages left out
    // (tellPageSkipped); when none rendered, the opening fails, with a cause that may pass when one does. A page
    // Ghostscript did not finish for another passing cause (killed, out of time, no room, its device or working
    // file) fails the whole opening with that cause, its pages gone.
    Opening renderPdf(const QString& source, const QString& pdf, const QString& stem);
    // A page of pdf rendered by Ghostscript (its record appended), or why not; *leftOut: its failure costs the page
    // alone.
    OpenCause renderPage(const QString& pdf, int page, int count, bool* leftOut);
    // Text 51 in a message box when the table of causes shows it for cause, unless the document is quiet; a
    // refusal for room only as the first of its burst (setRoomRefusalBurst). The debug log names the file at path,
    // the cause and whether a box told it.
    void tellOpenFailed(const QString& path, OpenCause cause) const;
    // Text 109 in a message box with the file's name and the numbers of pages left out, unless the document is
    // quiet.
    void tellPageSkipped(const QString& pdf, const QList<int>& pages) const;
    // A private copy of the received file in the working folder, made only
    // while its name still holds the file this document opened; "" otherwise.
    QString receivedCopy();
    // The merge list of SaveMixPDFFile; pages from the received file come from copy (made when needed).
    bool mixedPdfList(QList<tagPageInfo_t>& list, QString& copy);
    // saveFile's writing once the target is settled.
    bool writeDocument(const QString& path, const QString& format, bool plain);
    // saveFile's files made in a private folder, then each put at its name (files, as savedFiles names them).
    void saveStaged(const QString& path, const QString& format, bool plain, const QStringList& files,
                    const SaveFolder& folder, const QStringList* replaceable, SaveReport& report);
    void setReceivedFacts(const FileFacts& facts);
    // A working-name family reserved for this document (given back by ClearFile).
    QString reserveStem(const QString& stem);
    void releaseStems();
    // Fills the record of a page opened from one image file.
    bool fillSinglePage(const QString& path, const QString& type, const QString& work, const PageImageFacts& image);
    // A page of a received PDF rendered to png: a record for it.
    tagTImageInfo pdfPageRecord(const QString& pdf, const QString& png, int page, int count, const QSize& size);
    // A page image made usable by the JPEG tool: a PNG page becomes a BMP beside it.
    static QString toolInput(const QString& image);
    // The page image as a JPEG in jpeg: the JPEG tool, else Qt's JPEG writer.
    static bool pageToJpeg(const QString& image, const QString& jpeg);

    QStringList m_stems;  // working-name families this document holds
    FileFacts m_received;  // the received file as opened (see receivedFacts), guarded by m_receivedMutex
    mutable QMutex m_receivedMutex;
    QString m_receivedRoot;  // the FTP root it was opened beneath
    bool m_bCancelled = false;
    bool m_bQuiet = false;
    std::shared_ptr<RoomRefusalBurst> m_roomRefusals;  // its burst of refusals for room; none: every one tells
    OpenCause m_cause = OpenCause::NotGiven;
    QList<int> m_pagesLeftOut;  // see pagesLeftOut
    qint64 m_roomNeeded = 0;
    QString m_strOfdWork; // private folder of the OFD save under way
};
