// ImageProcessUtils: page post-processing of a scan job (merge, ID card, split, booklet, multi-output), page edits, and the page image helpers.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QVector>

#include <opencv2/core.hpp>

#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Common/ImageInfo.h"
#include "Common/ScanOptions.h"
#include "Common/ScanParams.h"

// Quarter turns of a page edit: clockwise as displayed; any other value turns 0 degrees.
enum RotateFlags {
    Rotate90 = 0,
    Rotate180 = 1,
    Rotate270 = 2,
};

// One process-wide object (instance()). process() queues one task per page on
// the thread pool; the tasks of a job share its held pages and run their locked
// part one at a time. A job is the span between two reset() calls: tasks keep
// working on their own job's pages after a reset, never on the next job's.
class ImageProcessUtils {
public:
    // The record of one image file and its thumbnail.
    using PageResult = std::pair<kovrel::ImageInfo, QImage>;
    using PageResults = std::vector<PageResult>;

    // The box that thumbnails of the page list fit into.
    struct Box {
        int width;
        int height;
    };
    static constexpr Box thumbnailSize{105, 102};

    static ImageProcessUtils* instance();

    // --- page post-processing ---

    // Queues the page's task on the pool and returns the future of its entries
    // (empty while the page waits for its merge group, the other side of an ID
    // card or the end of a booklet). Failures reach the caller from the future:
    // ScanException (NoDiskSpace when a file cannot be written, ParameterError
    // for a page order above 3), std::out_of_range for unknown merge or split
    // values. The pixel data is shared with the caller, not copied.
    std::shared_future<PageResults> process(std::shared_ptr<kovrel::ScanParams> params,
                                            std::shared_ptr<kovrel::ImageInfo> info,
                                            std::shared_ptr<QByteArray> data, bool isLast);
    // The task of page procIndex of the current job, run on the calling thread.
    PageResults _process(int procIndex, std::shared_ptr<kovrel::ScanParams> params,
                         std::shared_ptr<kovrel::ImageInfo> info, std::shared_ptr<QByteArray> data, bool isLast);
    // Ends the current job: waits for a running page task, drops the job's
    // futures, deletes the files of its held pages and booklet halves.
    void reset();
    // The page followed by its grey and/or black-and-white copies as
    // params.imgProc.multiOutput asks; empty when it is 0.
    PageResults multiOutput(PageResult page, const kovrel::ScanParams& params);

    // --- merging and splitting (files in the page's folder, headers carrying the resolution) ---

    // Puts 2, 4 or 9 pages on one sheet ("m.bmp" beside the first page) and
    // deletes the pages' files. std::invalid_argument for no pages or merge
    // type 0; ScanException(NoDiskSpace), files kept, when the sheet cannot be written.
    static PageResult mergeImage2(std::vector<kovrel::ImageInfo>& pages, const kovrel::ScanParams& params);
    // Front above back on an A4 sheet in the temporary folder ("_idscan").
    // An empty record and a null image unless both sides load.
    static PageResult mergeIdScanImage2(std::vector<kovrel::ImageInfo>&& pages);
    // Cuts the page into num strips ("_split0.bmp", ...), top first; the last
    // height mod num rows belong to no strip.
    static PageResults split2(kovrel::ImageInfo& page, QByteArray& data, int num);
    // Turns a booklet page upright as its page order asks and cuts it into its
    // two halves ("_1.bmp", "_2.bmp"); page keeps the second half's record.
    // ScanException(ParameterError) for a page order outside 0 to 3.
    static QVector<PageResult> splitToBooklet2(kovrel::ImageInfo& page, QByteArray& data,
                                               const kovrel::ScanParams& params);

    // Older forms on OpenCV matrices and raw page data, not used by process().
    // mergeImage: pages scaled into their cells with their aspect ratio kept;
    // with PaperType::Keep the sheet is the largest page times the grid.
    static PageResult mergeImage(std::vector<kovrel::ImageInfo>& pages, const kovrel::ScanParams& params);
    // mergeIdScanImage: the same placement as mergeIdScanImage2 on OpenCV matrices.
    static PageResult mergeIdScanImage(std::vector<kovrel::ImageInfo>&& pages);
    // split: strips cut from the raw page data; std::invalid_argument
    // "split: image data length is invalid." when the data is shorter than the page.
    static PageResults split(kovrel::ImageInfo& page, QByteArray& data, int num);
    // splitToBooklet: the unturned page's halves, BMP files named with ".1" and ".2" behind the page path.
    static QVector<PageResult> splitToBooklet(kovrel::ImageInfo& page, QByteArray& data,
                                              const kovrel::ScanParams& params);

    // --- page edits ---

    // Turns the page file by angle degrees clockwise and stores it in place in
    // the format it was read in (written beside, then renamed); the record
    // gets the turned size. An empty record and a null image when the file
    // cannot be read or written (the file is unchanged then).
    static PageResult rotate(kovrel::ImageInfo info, double angle);
    static PageResult rotate(kovrel::ImageInfo info, RotateFlags flag);
    // Whitens the rectangle (Inside) or everything outside it, and writes the
    // result as a BMP file at filePath + ".whiten" (oldFilePath the old file).
    // An empty record and a null image for a rectangle not inside the image or
    // an unreadable file; ScanException(NoDiskSpace) when the file cannot be written.
    static PageResult edgeErase(const kovrel::ImageInfo& info, kovrel::EdgeEraseType type, QRect rect);
    // Whitens the dominant background tone of an 8-bit (bitCount below 24) or
    // 24-bit blue, green, red buffer when it is neither white nor outnumbered
    // by white or black. Returns true.
    static bool removeBackGround(unsigned char* data, int bitCount, int bytesPerLine, int width, int height);
    // Replaces each of the first count bytes by 255 - byte; false for a null buffer.
    static bool reverseImage(char* data, unsigned count, kovrel::ColorMode mode);
    // One byte per pixel (255 set, 0 clear) of packed 1-bit rows, and the
    // record of that form (BlackWhite, bytesPerLine the width).
    // std::invalid_argument when data is not bytesPerLine x height bytes.
    static std::pair<QByteArray, kovrel::ImageInfo> mono2Gray(const QByteArray& data, const kovrel::ImageInfo& info);
    // Exchanges the first and third byte of the first width pixels of each row.
    static void rgb2Bgr(char* data, const kovrel::ImageInfo& info);

    // --- page image helpers ---

    // The page image of raw page data (height rows of info.bytesPerLine bytes:
    // 1 bit per pixel most significant bit first with a set bit white, 8-bit
    // grey, or 24-bit red, green, blue by info.colorMode). Grey and colour
    // images are widened to a multiple of 4 columns, black-and-white to a
    // multiple of 8 (Format_Mono, colours black and white); the extra columns,
    // and rows the data does not hold, are white.
    static QImage getImgByData(kovrel::ImageInfo& info, QByteArray& data);

    // Writes info.resolution into the x and y pixels per metre of the BMP
    // file at info.filePath (Qt's BMP writer leaves its own default there).
    static void resetBmpInfoHeader(kovrel::ImageInfo info);

    // Writes an 8-bit OpenCV image (grey, or blue, green, red) as a BMP file
    // at info.filePath, rows top row first: 8-bit grey, 1 bit per pixel
    // (pixels of 255 white) or 24-bit by info.colorMode, with info.resolution
    // in the header. Throws ScanException(NoDiskSpace) when the file cannot be
    // created or written; no partial file stays then.
    static void save2BMP(const cv::Mat& image, const kovrel::ImageInfo& info);
    // The same file from a raw buffer of info.height rows info.bytesPerLine
    // apart, info.width pixels wide, written as it is (colour in blue, green,
    // red order); black-and-white rows are packed from one byte per pixel when
    // info.bytesPerLine is at least the width, else taken as packed bits.
    static void save2BMP(const char* data, const kovrel::ImageInfo& info);

    // A thumbnail that fits thumbnailSize: the longer side (the height on a
    // square) scaled to the box, the other in proportion (single precision,
    // truncated, at least one pixel); smooth scaling. Null for a null image.
    static QImage getThumbnail(QImage image);
    // The same of an OpenCV image (bilinear), blue, green, red turned into red, green, blue.
    static QImage getThumbnail(cv::Mat image);

    // A QImage copy of an 8-bit OpenCV image: RGB888 for three channels, 8-bit
    // grey otherwise. The image owns its rows. Null for an empty matrix.
    static QImage mat2Qimage(const cv::Mat& image);

    ImageProcessUtils(const ImageProcessUtils&) = delete;
    ImageProcessUtils& operator=(const ImageProcessUtils&) = delete;

private:
    struct Job;

    ImageProcessUtils();
    ~ImageProcessUtils();

    PageResults runPage(const std::shared_ptr<Job>& job, int procIndex, const kovrel::ScanParams& params,
                        kovrel::ImageInfo& info, QByteArray& data, bool isLast);
    // Writes the page image at the page's path and fixes its header; ScanException(NoDiskSpace) on failure.
    static QImage savePageImage(kovrel::ImageInfo& info, QByteArray& data);
    PageResults orderBooklet(Job& job, const kovrel::ScanParams& params);

public:
    // Helpers shared by the files of this class.

    // Writes an image file completely (flushed, closed, checked) in the given
    // format, or the format of the path's suffix when none is given; a file
    // that cannot be written completely is removed and false returned.
    static bool writeImageFile(const QImage& image, const QString& path, const char* format = nullptr);
    // The page path with its file name's ".bmp" suffix replaced by
    // replacement (appended when the name has no such suffix).
    static QString derivedPath(const QString& path, const QString& replacement);

private:
    const std::map<kovrel::ImgMerge, int> m_mergeNum;
    const std::map<kovrel::ImgSplit, int> m_splitNum;
    std::mutex m_mutex;      // serialises the page tasks' locked part and reset
    std::mutex m_listMutex;  // short lock: m_job and the job's two lists
    std::shared_ptr<Job> m_job;
    int m_procIndex = 0;
};
